/*
 * Exercises the simulated board: the EEPROM buffer backed by a file, the save that replaces that
 * file whole, the simulated clock and delay requests, the reset paths, the text helpers and the
 * beeper. Each test runs from reset firmware state in its own temporary directory, and checks most
 * behaviour through log lines captured as the level number, a space and the message. A file name
 * is set first; FLASH_Unlock then loads or creates the file, FLASH_ProgramWord writes into the
 * buffer, and FLASH_Lock saves and closes it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "tests/platform/file_faults.h"

namespace avq::fw {
namespace {

// Collects each log message as "level text", and has() looks for an exact match.
struct LogCapture {
    std::vector<std::string> lines;
    static void sink(void* user, int level, const char* text) {
        static_cast<LogCapture*>(user)->lines.push_back(std::to_string(int(level)) + " " + text);
    }
    bool has(const std::string& line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

class SimPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        // mkdtemp replaces the six X characters and creates a fresh directory for each test.
        char tmpl[] = "/tmp/avq_simplat_XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/quad.bin";
        setLogCallback(&LogCapture::sink, &log, kLogDetail);
    }
    void TearDown() override {
        resetFirmwareState();
        // The callback is detached before the fixture and its log object go away.
        setLogCallback(nullptr, nullptr, kLogInfo);
        // The file is removed first, because rmdir only removes an empty directory.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::vector<uint8_t> readFile() const {
        std::vector<uint8_t> bytes;
        FILE* f = fopen(path.c_str(), "rb");
        // A missing file reads as an empty vector.
        if (!f) return bytes;
        int c;
        while ((c = fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        fclose(f);
        return bytes;
    }
    void writeFile(size_t n, uint8_t value) const {
        std::vector<uint8_t> bytes(n, value);
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, n, f);
        fclose(f);
    }
    std::string dir;
    std::string path;
    LogCapture log;
};

// Both the first and the last buffer byte reach the new file, so creation writes all 32768 bytes
// of the buffer.
TEST_F(SimPlatformTest, MissingFileIsCreatedWithTheCurrentBuffer) {
    eepromStorage()[0] = 0xB2;
    eepromStorage()[kEepromSize - 1] = 0x5A;
    setEepromFileName(path.c_str());
    EXPECT_TRUE(log.has("0 [skyvane] SV::setEepromFileName " + path));
    EXPECT_EQ(FLASH_Unlock(), 1);
    EXPECT_TRUE(log.has("0 [skyvane] [FLASH_Unlock] created '" + path + "', size = 32768"));
    auto bytes = readFile();
    ASSERT_EQ(bytes.size(), kEepromSize);
    EXPECT_EQ(bytes[0], 0xB2);
    EXPECT_EQ(bytes[kEepromSize - 1], 0x5A);
    EXPECT_TRUE(isEepromFileOpen());
}

TEST_F(SimPlatformTest, ShortFileLoadsAndKeepsTheRestOfTheBuffer) {
    writeFile(100, 0x11);
    eepromStorage()[100] = 0x77;
    setEepromFileName(path.c_str());
    EXPECT_EQ(FLASH_Unlock(), 1);
    // Only the 100 file bytes replace the buffer, so byte 100 keeps 0x77.
    EXPECT_EQ(eepromStorage()[0], 0x11);
    EXPECT_EQ(eepromStorage()[99], 0x11);
    EXPECT_EQ(eepromStorage()[100], 0x77);
    EXPECT_TRUE(log.has("0 [skyvane] [FLASH_Unlock] loaded '" + path + "', size = 100 / 32768"));
}

TEST_F(SimPlatformTest, OversizedFileFailsToLoadButFillsTheBuffer) {
    writeFile(kEepromSize + 4, 0x22);
    setEepromFileName(path.c_str());
    // A file 4 bytes longer than the buffer makes Unlock return 0. The last buffer byte still
    // holds the file's value, so the first 32768 bytes were read in.
    EXPECT_EQ(FLASH_Unlock(), 0);
    EXPECT_EQ(eepromStorage()[kEepromSize - 1], 0x22);
    EXPECT_TRUE(log.has("1 [skyvane] [FLASH_Unlock] failed to load '" + path + ", 32768 < 32772'"));
}

TEST_F(SimPlatformTest, ProgramLockAndReopenRoundTrip) {
    setEepromFileName(path.c_str());
    ASSERT_EQ(FLASH_Unlock(), 1);
    uint32_t word = 0xDEADBEEF;
    EXPECT_EQ(FLASH_ProgramWord(reinterpret_cast<uintptr_t>(eepromStorage() + 8), &word), 0);
    // Out of range stores nothing yet still reports success.
    EXPECT_EQ(FLASH_ProgramWord(reinterpret_cast<uintptr_t>(eepromStorage() + kEepromSize - 2), &word), 0);
    // A 4-byte word at offset 32766 would end 2 bytes past the buffer, so nothing is stored and
    // the byte stays 0.
    EXPECT_EQ(eepromStorage()[kEepromSize - 2], 0);
    bool sawRange = false;
    for (const auto& l : log.lines) {
        if (l.find("out of range!") != std::string::npos) sawRange = true;
    }
    EXPECT_TRUE(sawRange);
    FLASH_Lock();
    EXPECT_FALSE(isEepromFileOpen());
    // The saved line is accepted at either log level.
    EXPECT_TRUE(log.has("1 [skyvane] [FLASH_Lock] saved '" + path + " size: 32768'") ||
                log.has("0 [skyvane] [FLASH_Lock] saved '" + path + " size: 32768'"));

    // Reopen into a cleared buffer: the word comes back from the file.
    memset(eepromStorage(), 0, kEepromSize);
    ASSERT_EQ(FLASH_Unlock(), 1);
    uint32_t back;
    memcpy(&back, eepromStorage() + 8, 4);
    EXPECT_EQ(back, 0xDEADBEEFu);
    // Unlocking again while open closes the old handle first.
    EXPECT_EQ(FLASH_Unlock(), 1);
    // The second Unlock logged that a handle was still open before it reopened the file.
    EXPECT_TRUE(log.has("1 [skyvane] [FLASH_Unlock] eepromFd != NULL"));
    FLASH_Lock();
    // A second Lock without an Unlock only logs and changes nothing.
    FLASH_Lock();
    EXPECT_TRUE(log.has("1 [skyvane] [FLASH_Lock] eeprom is not unlocked"));
}

// A save replaces the file by a whole, flushed copy: when the disk fills
// part-way, the previous image stays whole instead of half old and half new
// (which the next start would reject for defaults), and no partial copy is
// left beside it.
TEST_F(SimPlatformTest, LockReplacesTheFileWholeOrNotAtAll) {
    setEepromFileName(path.c_str());
    memset(eepromStorage(), 0xAA, kEepromSize);
    ASSERT_EQ(FLASH_Unlock(), 1);
    FLASH_Lock();
    const std::vector<uint8_t> previous = readFile();
    ASSERT_EQ(previous, std::vector<uint8_t>(kEepromSize, 0xAA));

    ASSERT_EQ(FLASH_Unlock(), 1);
    memset(eepromStorage(), 0x55, kEepromSize);
    {
        // The disk-full fault lasts only for this block and stops writes after half the image,
        // 16384 bytes.
        const avq::test::DiskFullAfter full(kEepromSize / 2);
        EXPECT_FALSE(FLASH_Lock());
    }
    // The failed save leaves the previous 0xAA image and no .tmp file. The log reports size 0, and
    // the file is closed anyway.
    EXPECT_EQ(readFile(), previous);
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    EXPECT_TRUE(log.has("0 [skyvane] [FLASH_Lock] saved '" + path + " size: 0'"));
    EXPECT_FALSE(isEepromFileOpen());

    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(FLASH_Unlock(), 1);
    memset(eepromStorage(), 0x55, kEepromSize);
    EXPECT_TRUE(FLASH_Lock());
    EXPECT_EQ(readFile(), std::vector<uint8_t>(kEepromSize, 0x55));
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A different inode shows the saved copy was renamed over the old file.
    EXPECT_NE(before.st_ino, after.st_ino);  // renamed into place, not rewritten
}

TEST_F(SimPlatformTest, UncreatableFileFails) {
    // The directory does not exist, so creation fails and Unlock returns 0.
    setEepromFileName((dir + "/no/such/dir/x.bin").c_str());
    EXPECT_EQ(FLASH_Unlock(), 0);
    EXPECT_TRUE(log.has("1 [skyvane] [FLASH_Unlock] failed to create '" + dir + "/no/such/dir/x.bin'"));
}

TEST_F(SimPlatformTest, FileNameIsCutTo511Characters) {
    std::string longPath(700, 'a');
    setEepromFileName(longPath.c_str());
    // setEepromFileName keeps 511 of the 700 characters. copyEepromFileName takes the whole name
    // and returns 0.
    EXPECT_EQ(strlen(eepromFileName()), 511u);
    EXPECT_EQ(copyEepromFileName(longPath.c_str()), 0);
    EXPECT_EQ(std::string(eepromFileName()), longPath);
}

TEST_F(SimPlatformTest, ClockAndDelays) {
    advanceSimMicros(125);
    EXPECT_EQ(getSimMicros64(), 125u);
    setSimMicros(0x100000000ull + 4999);
    EXPECT_EQ(getSimMicros(), 4999u);
    // 0x100000000 + 4999 is 4294972295 µs, which divided by 1000 gives 4294972 ms. The wrapped
    // 4999 would give only 4.
    EXPECT_EQ(getSimMillis(), 4294972u);  // from the 64-bit count, not the wrapped one
    EXPECT_EQ(readCycleCounter(), 4999u);
    // Cycles and microseconds are one to one here.
    EXPECT_EQ(cpuCyclesToMicros(77), 77u);

    requestDelayMs(5);
    EXPECT_EQ(pendingSimDelayMicros(), 5000);
    requestDelayUs(10);
    EXPECT_EQ(pendingSimDelayMicros(), 10);  // overwritten, not added

    initSimulatedSystem();
    EXPECT_EQ(simClockHz(), 500000000u);
    // Init sets a 500 MHz clock and clears any pending delay.
    EXPECT_EQ(pendingSimDelayMicros(), 0);
    EXPECT_TRUE(log.has("0 [skyvane] [system] Init..."));
}

TEST_F(SimPlatformTest, ResetRebootsInPlaceWhileTheClockRuns) {
    setEepromFileName(path.c_str());
    setSimMicros(7777777);
    setPendingSimDelayMicros(0);
    resetSimulatedSystem();
    EXPECT_TRUE(log.has("0 [skyvane] [system] Reset!"));
    EXPECT_TRUE(log.has("0 [skyvane] [system] Init..."));  // the start-up ran again
    // The reset keeps the clock at 7777777 µs.
    EXPECT_EQ(getSimMicros64(), 7777777u);
    EXPECT_EQ(simClockHz(), 500000000u);
    EXPECT_GT(pendingSimDelayMicros(), 0);  // the start-up beeps leave a delay behind

    log.lines.clear();
    resetSimulatedSystemToBootloader();
    // Going to the bootloader logs exactly one line.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"0 [skyvane] [system] ResetToBootloader!"}));
    failureMode(17);
    flashFailureCode(1);
    EXPECT_TRUE(log.has("0 [skyvane] [failureMode]!!! 17"));
    EXPECT_TRUE(log.has("0 [skyvane] Failure LED flash for: [failureMode]!!! 1"));
}

TEST_F(SimPlatformTest, TextHelpers) {
    char text[] = "set a=1";
    char* cursor = text;
    // Splits at any of the delimiters, so "set a=1" gives set, a and 1. After the last token the
    // cursor becomes null, and a further call returns null.
    EXPECT_STREQ(splitToken(&cursor, " ="), "set");
    EXPECT_STREQ(splitToken(&cursor, " ="), "a");
    EXPECT_STREQ(splitToken(&cursor, " ="), "1");
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(splitToken(&cursor, " "), nullptr);

    const char* hay = "Gyro_LPF1";
    // "lpf" matches "LPF" at index 5. An empty needle matches at the start, and an absent one
    // gives null.
    EXPECT_EQ(findTextIgnoringCase(hay, "lpf"), hay + 5);
    EXPECT_EQ(findTextIgnoringCase(hay, ""), hay);
    EXPECT_EQ(findTextIgnoringCase(hay, "acc"), nullptr);

    SimTimeSpec a{5, 100}, b{3, 200}, d{};
    // 5.000000100 − 3.000000200 = 1.999999900 s, which borrows a second. False marks a
    // non-negative result, and the reversed order returns true.
    EXPECT_FALSE(subtractTimeSpec(&d, &a, &b));
    EXPECT_EQ(d.seconds, 1);
    EXPECT_EQ(d.nanoseconds, 999999900);
    EXPECT_TRUE(subtractTimeSpec(&d, &b, &a));
}

TEST_F(SimPlatformTest, BeeperRecordsItsState) {
    initBeeperOutput(0, false, 0);
    EXPECT_FALSE(isBeeperOn());
    setBeeperState(true);
    EXPECT_TRUE(isBeeperOn());
    setBeeperState(false);
    EXPECT_FALSE(isBeeperOn());
}

}  // namespace
}  // namespace avq::fw
