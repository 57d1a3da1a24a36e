#include "platform/memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace avq::platform {
namespace {

constexpr uintptr_t kBlock = uintptr_t{2} << 20;

// The address ranges of this process's mappings inside [lo, hi) that carry
// the large-page advice.
std::vector<std::pair<uintptr_t, uintptr_t>> advisedRanges(uintptr_t lo, uintptr_t hi) {
    std::vector<std::pair<uintptr_t, uintptr_t>> out;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    uintptr_t start = 0, end = 0;
    while (std::getline(smaps, line)) {
        unsigned long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2) {
            start = a, end = b;
        } else if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos && start < hi && end > lo) {
            out.emplace_back(start, end);
        }
    }
    return out;
}

// The advice covers exactly the whole blocks inside the range: never memory
// beside it, which another owner may hold, and nothing for a range without a
// whole block. What lies there stays as it was.
TEST(PlatformMemory, LargePageAdviceStaysInsideWholeBlocks) {
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no large pages here";
    const size_t mapped = 8 * kBlock;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto base = (reinterpret_cast<uintptr_t>(map) + kBlock - 1) & ~(kBlock - 1);  // first whole block
    auto* bytes = reinterpret_cast<char*>(base);
    std::memset(bytes, 7, 4 * kBlock);

    struct Case {
        uintptr_t begin, end;                // offsets from base
        uintptr_t advisedBegin, advisedEnd;  // equal when nothing is advised
    };
    const Case cases[] = {
        {kBlock + 5, 3 * kBlock - 1, kBlock * 2, kBlock * 2},  // no whole block inside
        {kBlock / 2, 3 * kBlock + 9, kBlock, 3 * kBlock},
        {0, 2 * kBlock, 0, 2 * kBlock},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(madvise(map, mapped, MADV_NOHUGEPAGE), 0);
        adviseLargePages(bytes + c.begin, c.end - c.begin);
        const auto advised = advisedRanges(reinterpret_cast<uintptr_t>(map), reinterpret_cast<uintptr_t>(map) + mapped);
        if (c.advisedBegin == c.advisedEnd) {
            EXPECT_TRUE(advised.empty()) << c.begin;
        } else {
            ASSERT_EQ(advised.size(), 1u) << c.begin;
            EXPECT_EQ(advised[0].first, base + c.advisedBegin) << c.begin;
            EXPECT_EQ(advised[0].second, base + c.advisedEnd) << c.begin;
        }
    }
    adviseLargePages(nullptr, 4 * kBlock);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[4 * kBlock - 1], 7);
    munmap(map, mapped);
}

}  // namespace
}  // namespace avq::platform
