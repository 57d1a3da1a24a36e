/*
 * Tests the clock epoch and the file helpers. An unset epoch is fixed by the first reading and
 * agreed by threads that race for it. Paths and UTF-16 text convert to and from UTF-8 and refuse
 * malformed input with illegal_byte_sequence. writeFileAtomic either replaces a file whole or
 * leaves the old one. The file tests run in a fresh folder under the temp directory. Failures are
 * provoked with a /dev/full symlink at the temporary's name, a directory at the target, or
 * test::DiskFullAfter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/clock.h"
#include "core/files.h"
#include "tests/platform/file_faults.h"

namespace fs = std::filesystem;

namespace avq {
namespace {

// SetEpochMovesTimeBase brackets nowSeconds with readings of this clock taken just before and
// after it.
int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The tests pass this value to setClockEpoch to leave the epoch unset.
constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();

TEST(Clock, UnsetEpochIsSetByFirstReading) {
    setClockEpoch(kUnset);
    double first = nowSeconds();
    // The first reading fixes the epoch, so it comes out within a millisecond at or below zero.
    EXPECT_LE(first, 0.0);
    EXPECT_GT(first, -1e-3);
    double later = nowSeconds();
    EXPECT_GE(later, first);
    int64_t e = clockEpoch();
    // Once set, the epoch stays the same across readings.
    EXPECT_EQ(clockEpoch(), e);
}

TEST(Clock, RacingThreadsAgreeOnEpoch) {
    // Twenty rounds give the four threads repeated chances to race for the first reading of an
    // unset epoch.
    for (int round = 0; round < 20; ++round) {
        setClockEpoch(kUnset);
        int64_t seen[4];
        std::thread threads[4];
        for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = clockEpoch(); });
        for (auto& t : threads) t.join();
        for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(clockEpoch(), seen[0]);
    }
}

TEST(Clock, SetEpochMovesTimeBase) {
    // An epoch 5 s in the past, so nowSeconds should read about 5.0.
    int64_t e = steadyNs() - 5'000'000'000LL;
    setClockEpoch(e);
    EXPECT_EQ(clockEpoch(), e);
    int64_t before = steadyNs();
    double now = nowSeconds();
    int64_t after = steadyNs();
    // The clock in seconds since e must fall between the two surrounding readings.
    EXPECT_GE(now, static_cast<double>(before - e) * 1e-9);
    EXPECT_LE(now, static_cast<double>(after - e) * 1e-9);
}

// Passes only when f throws filesystem_error with illegal_byte_sequence; returning normally
// records a failure, and any other exception escapes and fails the test.
void expectIllegalSequence(const std::function<void()>& f, const std::string& label) {
    try {
        f();
        ADD_FAILURE() << label << ": no error";
    } catch (const fs::filesystem_error& err) {
        EXPECT_EQ(err.code(), std::make_error_code(std::errc::illegal_byte_sequence)) << label;
    }
}

TEST(Paths, InvalidUtf8IsRefused) {
    const char* bad[] = {
        "\xFF",              // never valid
        "ab\xC3",            // cut short at the end
        "\xE2\x82",          // cut short
        "\xC0\xAF",          // overlong
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "a\x80z",            // stray continuation byte
    };
    for (const char* s : bad) {
        // Each bad string is checked in both directions: into a path and back out of one.
        expectIllegalSequence([&] { pathFromUtf8(s); }, s);
        expectIllegalSequence([&] { pathToUtf8(fs::path(s)); }, s);
    }
}

TEST(Paths, Utf8RoundTrips) {
    EXPECT_TRUE(pathFromUtf8("").empty());
    EXPECT_EQ(pathToUtf8(fs::path()), "");
    // A name with multi-byte sequences and a folder separator must come back byte for byte.
    const std::string name = "Fl\xC3\xBCge/\xE3\x83\x89\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\xB3 \xF0\x9F\x9A\x81.json";
    EXPECT_EQ(pathToUtf8(pathFromUtf8(name)), name);
}

TEST(Paths, WideToUtf8) {
    const char16_t pair[] = {u'a', 0xD83D, 0xDE81, 0x00FC};
    EXPECT_EQ(wideToUtf8(pair, 4), "a\xF0\x9F\x9A\x81\xC3\xBC");
    // A count of zero gives an empty string.
    EXPECT_EQ(wideToUtf8(pair, 0), "");
    const char16_t loneHigh[] = {u'a', 0xD83D};
    const char16_t highThenLetter[] = {0xD83D, u'a'};
    const char16_t loneLow[] = {0xDE81, u'a'};
    // Unpaired surrogates in each position must be refused rather than written out.
    expectIllegalSequence([&] { wideToUtf8(loneHigh, 2); }, "lone high");
    expectIllegalSequence([&] { wideToUtf8(highThenLetter, 2); }, "high then letter");
    expectIllegalSequence([&] { wideToUtf8(loneLow, 2); }, "lone low");
}

class FileHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart, and remove_all clears anything
        // left by an earlier run.
        dir = fs::temp_directory_path() / ("avq-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string contents(const fs::path& p) {
        std::string s;
        EXPECT_TRUE(readFileBytes(p, s));
        return s;
    }
    fs::path dir;
};

TEST_F(FileHelpers, ReadIsByteExact) {
    // The length constructor keeps the embedded NULs, 9 bytes in all, and the CRLF pairs check
    // that no text-mode translation happens.
    const std::string bytes("a\0b\r\nc\r\n\0", 9);
    ASSERT_TRUE(writeFileAtomic(dir / "x.bin", bytes));
    EXPECT_EQ(contents(dir / "x.bin"), bytes);

    std::string untouched = "keep";
    EXPECT_FALSE(readFileBytes(dir / "missing", untouched));
    // A failed read, including one on a directory, leaves the output string unchanged.
    EXPECT_FALSE(readFileBytes(dir, untouched));
    EXPECT_EQ(untouched, "keep");
}

TEST_F(FileHelpers, WriteReplacesWholeFile) {
    fs::path target = dir / "settings.json";
    ASSERT_TRUE(writeFileAtomic(target, std::string(1000, 'x')));
    ASSERT_TRUE(writeFileAtomic(target, "short"));
    EXPECT_EQ(contents(target), "short");
    ASSERT_TRUE(writeFileAtomic(target, ""));
    EXPECT_EQ(fs::file_size(target), 0u);
    // A successful write leaves nothing at the temporary name, which the later tests take to be
    // target plus ".tmp".
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST_F(FileHelpers, WriteIntoMissingFolderFails) {
    EXPECT_FALSE(writeFileAtomic(dir / "nope" / "a.txt", "data"));
    // A failed write does not create the missing folder.
    EXPECT_FALSE(fs::exists(dir / "nope"));
}

// A write that fails only when the data is flushed must not replace the file.
TEST_F(FileHelpers, FailedFlushKeepsOldFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fs::path target = dir / "good.json";
    ASSERT_TRUE(writeFileAtomic(target, "good contents"));
    // With /dev/full at the temporary's name, the write fails when the data is flushed.
    fs::create_symlink("/dev/full", dir / "good.json.tmp");
    EXPECT_FALSE(writeFileAtomic(target, "new"));
    EXPECT_EQ(contents(target), "good contents");
}

// A temporary that holds part of the new bytes is removed: on a full disk it
// would only take the room the next save needs. One that was written whole
// but could not be renamed stays, as it may be the only copy left.
TEST_F(FileHelpers, FailedWritesLeaveNoPartialTemporary) {
    const fs::path target = dir / "settings.json";
    const fs::path tmp = dir / "settings.json.tmp";
    const std::string next(5000, 'n');
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        bool diskFull;
        bool tmpStays;
    };
    const Case cases[] = {
        {"disk fills during the write", [] {}, true, false},
        {"write fails at once", [&] { fs::create_symlink("/dev/full", tmp); }, false, false},
        {"rename fails",
         [&] {
             fs::remove(target);
             // A non-empty directory at the target makes the final rename fail after the temporary
             // was written whole.
             fs::create_directories(target / "busy");
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        fs::remove_all(tmp);
        ASSERT_TRUE(writeFileAtomic(target, "old"));
        c.breakIt();
        {
            std::optional<test::DiskFullAfter> full;
            // The simulated full disk is active only inside this block, and the 5000-byte write is
            // expected to fail under it.
            if (c.diskFull) full.emplace(1000);
            EXPECT_FALSE(writeFileAtomic(target, next));
        }
        // In the rename case the target is a directory, so its content is checked only when it is
        // a regular file.
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(contents(target), "old");
        }
        if (c.tmpStays) {
            ASSERT_TRUE(fs::is_regular_file(tmp));
            EXPECT_EQ(contents(tmp), next);
        } else {
            // symlink_status also detects a leftover symlink whose target is gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        }
    }
}

}  // namespace
}  // namespace avq
