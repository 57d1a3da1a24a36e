/*
 * Tests the text helpers: printf-style formatting into a character sink or a bounded buffer,
 * integer and float text conversions, date and time arithmetic on the real-time clock with
 * local-offset formatting, and a byte buffer that flushes through a callback. fmt gathers the
 * formatter's output into a std::string through a capture-free callback. ClockTest resets the
 * shared firmware state and the time-zone offset before and after each clock test, so the tests do
 * not leak clock state into one another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/base/board_calls.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/number_text.h"
#include "firmware/base/print_format.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/base/write_buffer.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

// The lambda has no captures, so it can pass as a plain callback. The string travels as the void*
// context.
std::string fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out;
    formatToSink(
        &out, [](void* arg, char c) { static_cast<std::string*>(arg)->push_back(c); }, format, args);
    va_end(args);
    return out;
}

// An unknown conversion like %q consumes no argument, so 5 goes to %d. A lone trailing % prints
// nothing. %n prints nothing and stores the count of characters written so far, here 3.
TEST(PrintFormat, ConversionsAndPadding) {
    EXPECT_EQ(fmt("%05d", -42), "00-42");  // the sign belongs to the padded digits
    EXPECT_EQ(fmt("%5s|", "ab"), "   ab|");
    EXPECT_EQ(fmt("[%s]", ""), "[]");
    EXPECT_EQ(fmt("%u %x %X %c %%", 4000000000u, 0xBEEFu, 0xBEEFu, 'q'), "4000000000 beef BEEF q %");
    EXPECT_EQ(fmt("%ld/%lu", long(-7), 9ul), "-7/9");
    EXPECT_EQ(fmt("%04x", 0xAu), "000a");
    // An unknown conversion prints nothing and leaves its argument to the next.
    EXPECT_EQ(fmt("%q%d", 5), "5");
    EXPECT_EQ(fmt("ab%"), "ab");
    int32_t where = -1;
    EXPECT_EQ(fmt("abc%n!", &where), "abc!");
    EXPECT_EQ(where, 3);
}

// With capacity 8, at most 7 characters are written plus the terminator. The return value is the
// number written, not the full length. A one-byte buffer holds only the terminator and returns 0.
TEST(PrintFormat, BufferHasACapacity) {
    char buf[8];
    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(printToBuffer(buf, sizeof(buf), "%s", "0123456789"), 7);
    EXPECT_STREQ(buf, "0123456");
    // Outside text goes in as an argument: a "%n" in it is plain text.
    EXPECT_EQ(printToBuffer(buf, sizeof(buf), "%s", "%n%n"), 4);
    EXPECT_STREQ(buf, "%n%n");
    char one[1] = {'x'};
    EXPECT_EQ(printToBuffer(one, 1, "abc"), 0);
    EXPECT_EQ(one[0], '\0');
}

// INT32_MIN converts without overflowing. Base 36 shows -35 as "-Z", and base 99 still gives "12".
// appendDigitsInBase returns the position after the last digit, so the caller adds the terminator.
TEST(NumberText, Conversions) {
    char buf[40];
    unsignedToText(255, 16, true, buf);
    EXPECT_STREQ(buf, "FF");
    unsignedToText(5, 2, false, buf);
    EXPECT_STREQ(buf, "101");
    signedToDecimalText(INT32_MIN, buf);
    EXPECT_STREQ(buf, "-2147483648");
    EXPECT_STREQ(formatSignedInBase(-35, buf, 36), "-Z");
    EXPECT_STREQ(formatSignedInBase(12, buf, 99), "12");
    *appendDigitsInBase(0, buf, 10) = '\0';
    EXPECT_STREQ(buf, "0");

    // The parser takes the first character separately and the cursor just after it. It returns the
    // first character that is not a digit in the base: hex stops at 'g' with 0x1f7, and decimal
    // stops at 'f' with 1.
    const char* text = "1f7g";
    int32_t value = 0;
    char first = *text;
    const char* cursor = text + 1;
    EXPECT_EQ(parseDigitsInBase(first, &cursor, 16, &value), 'g');
    EXPECT_EQ(value, 0x1f7);
    cursor = text + 1;
    EXPECT_EQ(parseDigitsInBase(first, &cursor, 10, &value), 'f');
    EXPECT_EQ(value, 1);

    struct FloatCase {
        float x;
        const char* text;
    } floats[] = {{-0.0004f, " 0.000"}, {-1.5f, "-1.500"}, {2.0f, " 2.000"}, {123.4567f, " 123.457"}};
    for (const auto& c : floats) EXPECT_STREQ(floatToText(c.x, buf), c.text) << c.x;

    // Leading whitespace is skipped, a sign is accepted, the exponent marker may be either case,
    // and overflow gives infinity.
    EXPECT_FLOAT_EQ(textToFloat(" \t-12.5e1"), -125.0f);
    EXPECT_FLOAT_EQ(textToFloat("+0.25"), 0.25f);
    EXPECT_FLOAT_EQ(textToFloat("3E-2"), 0.03f);
    EXPECT_TRUE(std::isinf(textToFloat("1e999")));
    EXPECT_EQ(floatBitsAsU32(1.0f), 0x3F800000u);
    // Zigzag puts negatives on odd codes and positives on even ones: -1 becomes 1, 1 becomes 2,
    // and INT32_MIN becomes 0xFFFFFFFF.
    EXPECT_EQ(encodeZigZag(-1), 1u);
    EXPECT_EQ(encodeZigZag(1), 2u);
    EXPECT_EQ(encodeZigZag(INT32_MIN), 0xFFFFFFFFu);
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        timeZoneConfig().timezone_offset_minutes = 0;
    }
    void TearDown() override {
        resetFirmwareState();
        timeZoneConfig().timezone_offset_minutes = 0;
    }
};

// Covers the leap days of 2000 and 2024 and a year-end millisecond. Any time before 2000 prints as
// the all-zero invalid form. The round trip back to Unix milliseconds is checked only for valid
// dates.
TEST_F(ClockTest, DatesFromUnixTime) {
    struct Case {
        int64_t ms;
        const char* iso;
    } cases[] = {
        {951782400000, "2000-02-29T00:00:00.000+00:00"},
        {946684800000, "2000-01-01T00:00:00.000+00:00"},
        {1709164800123, "2024-02-29T00:00:00.123+00:00"},
        {1735689599999, "2024-12-31T23:59:59.999+00:00"},
        {1000000000000, "2001-09-09T01:46:40.000+00:00"},
        {0, "0000-01-01T00:00:00.000+00:00"},  // before 2000: the invalid form
        {946684799999, "0000-01-01T00:00:00.000+00:00"},
    };
    for (const auto& c : cases) {
        DateTime dt;
        dateTimeFromUnixMs(&dt, c.ms);
        char text[kDateTimeTextSize];
        formatDateTimeIso(text, &dt);
        EXPECT_STREQ(text, c.iso) << c.ms;
        if (isDateTimeValid(&dt)) {
            EXPECT_EQ(int64_t(unixSecondsFromDateTime(&dt)) * 1000 + dt.millis, c.ms);
        }
    }
}

// An unset clock reads false and fills in year 0, month 1. After the clock is set at 5 s of
// simulated time, it advances with the simulation: 90 s later, 00:30:00 reads as 00:31:30.
// setClockMs(5000) sets a Unix time before 2000, so it reads as invalid.
TEST_F(ClockTest, SetAndReadFollowTheSimulatedClock) {
    DateTime dt;
    EXPECT_FALSE(isClockSet());
    EXPECT_FALSE(readClockDateTime(&dt));
    EXPECT_EQ(dt.year, 0);
    EXPECT_EQ(dt.month, 1);

    setSimMicros(5000000);
    DateTime set = {2024, 1, 1, 0, 30, 0, 0};
    ASSERT_TRUE(setClockFromDateTime(&set));
    advanceSimMicros(90000000);  // 90 s later
    ASSERT_TRUE(readClockDateTime(&dt));
    EXPECT_EQ(dt.minutes, 31);
    EXPECT_EQ(dt.seconds, 30);

    // A time-set before 2000 is refused and keeps the clock.
    DateTime old = {1999, 12, 31, 23, 0, 0, 0};
    EXPECT_FALSE(setClockFromDateTime(&old));
    ASSERT_TRUE(readClockDateTime(&dt));
    EXPECT_EQ(dt.year, 2024);
    // A Unix time before 2000 reads back as the invalid form.
    setClockMs(5000);
    EXPECT_FALSE(readClockDateTime(&dt));
    EXPECT_EQ(dt.year, 0);

    // A clock time packs seconds*1000 + milliseconds, so 12 and 345 give 12345.
    EXPECT_EQ(composeClockTime(12, 345), 12345);
    EXPECT_EQ(clockSeconds(12345), 12);
    EXPECT_EQ(clockMillis(12345), 345);
}

// The offset shifts the local time, even across a year boundary. Offsets print as signed hours and
// minutes, so -30 gives -00:30 and 330 gives +05:30.
TEST_F(ClockTest, LocalTimeUsesTheZoneOffset) {
    char text[kDateTimeTextSize];
    DateTime dt = {2024, 1, 1, 0, 30, 0, 0};
    timeZoneConfig().timezone_offset_minutes = -60;
    EXPECT_TRUE(formatLocalDateTimeIso(text, &dt));
    EXPECT_STREQ(text, "2023-12-31T23:30:00.000-01:00");
    EXPECT_TRUE(formatLocalDateTimeShort(text, &dt));
    EXPECT_STREQ(text, "2023-12-31 23:30:00");
    timeZoneConfig().timezone_offset_minutes = -30;
    formatLocalDateTimeIso(text, &dt);
    EXPECT_STREQ(text, "2024-01-01T00:00:00.000-00:30");
    timeZoneConfig().timezone_offset_minutes = 330;
    formatLocalDateTimeIso(text, &dt);
    EXPECT_STREQ(text, "2024-01-01T06:00:00.000+05:30");

    // Shifted before 2000: invalid, printed with the offset.
    DateTime early = {2000, 1, 1, 0, 10, 0, 0};
    timeZoneConfig().timezone_offset_minutes = -60;
    EXPECT_FALSE(formatLocalDateTimeIso(text, &early));
    EXPECT_STREQ(text, "0000-01-01T00:00:00.000-01:00");
    DateTime bad = {2024, 13, 1, 0, 0, 0, 0};
    EXPECT_FALSE(formatLocalDateTimeShort(text, &bad));
    EXPECT_STREQ(text, "0000-01-01 00:00:00");

    // The split works in place on a writable buffer and returns date and time parts on either side
    // of the 'T'. Without a 'T' it returns false.
    char iso[] = "2024-01-01T10:00:00";
    char *date, *time;
    ASSERT_TRUE(splitDateTimeAtT(iso, &date, &time));
    EXPECT_STREQ(date, "2024-01-01");
    EXPECT_STREQ(time, "10:00:00");
    char plain[] = "2024";
    EXPECT_FALSE(splitDateTimeAtT(plain, &date, &time));
}

// flushed is static because the callback must not capture anything. With capacity 3, the fourth
// append pushes out the first three bytes. A flush on an empty buffer does not call the callback.
TEST(WriteBuffer, FlushesWhenFullAndOnDemand) {
    static std::vector<std::vector<uint8_t>> flushed;
    flushed.clear();
    uint8_t storage[3];
    WriteBuffer w;
    initWriteBuffer(
        &w, storage, 3, [](void*, const uint8_t* b, int32_t n) { flushed.emplace_back(b, b + n); }, nullptr);
    for (uint8_t i = 1; i <= 4; i++) appendToWriteBuffer(&w, i);
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0], (std::vector<uint8_t>{1, 2, 3}));
    flushWriteBuffer(&w);
    flushWriteBuffer(&w);  // empty: nothing
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[1], (std::vector<uint8_t>{4}));
}

}  // namespace
}  // namespace avq::fw
