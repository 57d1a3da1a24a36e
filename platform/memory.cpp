/*
 * Rounds the range inward to whole 2 MiB blocks and asks madvise for huge pages only there.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace avq::platform {

void adviseLargePages(void* data, size_t bytes) {
    constexpr uintptr_t kBlock = uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    // For begin 0x201000 with 5 MiB, first is 0x400000 and end is 0x600000, so one block is
    // advised.
    const uintptr_t first = (begin + kBlock - 1) & ~(kBlock - 1);
    const uintptr_t end = (begin + bytes) & ~(kBlock - 1);
    if (!data || end <= first) return;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace avq::platform
