/*
 * Checks the CRC-16-CCITT, CRC-8 and FNV-1 routines against known check values over the digits 1
 * to 9, and checks the ByteStream writers and readers. The stream append helpers must cover the
 * bytes from a given start up to the cursor and write their checksum at the cursor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/base/byte_stream.h"
#include "firmware/base/crc.h"

namespace avq::fw {
namespace {

// Nine characters; the length 9 passed below leaves out the terminating NUL.
const char kDigits[] = "123456789";

TEST(Crc, Crc16CcittCheckValues) {
    // The seed changes the result, so the two check values differ.
    EXPECT_EQ(crc16Ccitt(0xFFFF, kDigits, 9), 0x29B1);
    EXPECT_EQ(crc16Ccitt(0x0000, kDigits, 9), 0x31C3);
    // Stepping byte by byte is the same as the block form.
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < 9; i++) crc = crc16CcittStep(crc, uint8_t(kDigits[i]));
    EXPECT_EQ(crc, 0x29B1);
}

TEST(Crc, StreamAppendersCoverStartToCursor) {
    uint8_t buf[32] = {};
    ByteStream s;
    initStream(&s, buf, buf + sizeof(buf));
    putStreamU8(&s, 0xAA);  // header outside the checked range
    uint8_t* start = streamCursor(&s);
    putStreamText(&s, kDigits);
    appendCrc16ToStream(&s, start);
    // One header byte and nine digits put the CRC at buf[10], low byte first; 0x31C3 is the
    // zero-seed value from the first test.
    EXPECT_EQ(buf[10], 0xC3);
    EXPECT_EQ(buf[11], 0x31);

    initStream(&s, buf, buf + sizeof(buf));
    // An empty range XORs to 0 and still writes one byte.
    appendXorChecksumToStream(&s, streamCursor(&s));
    EXPECT_EQ(streamCursor(&s) - buf, 1);
    EXPECT_EQ(buf[0], 0);

    initStream(&s, buf, buf + sizeof(buf));
    putStreamBytes(&s, "\x01\x02\x04", 3);
    appendXorChecksumToStream(&s, buf);
    // 0x01 ^ 0x02 ^ 0x04 = 0x07, written right after the three bytes.
    EXPECT_EQ(buf[3], 0x07);
}

TEST(Crc, Crc8AndFnv) {
    // CRC-8/DVB-S2 (polynomial 0xD5) check value.
    EXPECT_EQ(crc8Block(0, kDigits, 9, 0xD5), 0xBC);
    // CRC-8 with polynomial 0x07 check value.
    EXPECT_EQ(crc8Block(0, kDigits, 9, 0x07), 0xF4);
    uint8_t buf[16];
    ByteStream s;
    initStream(&s, buf, buf + sizeof(buf));
    putStreamText(&s, kDigits);
    appendCrc8ToStream(&s, buf, 0xD5);
    EXPECT_EQ(buf[9], 0xBC);
    // FNV-1 (not FNV-1a) of "a".
    EXPECT_EQ(fnv1Hash32(0x811C9DC5, "a", 1), 0x050C5D7Eu);
    // Zero length leaves the seed unchanged.
    EXPECT_EQ(fnv1Hash32(0x811C9DC5, "", 0), 0x811C9DC5u);
}

TEST(ByteStream, WritesLittleAndBigEndianAndReadsBack) {
    uint8_t buf[32] = {};
    ByteStream s;
    initStream(&s, buf, buf + sizeof(buf));
    putStreamU16(&s, 0x1234);
    putStreamU32(&s, 0xA1B2C3D4);
    putStreamU16BigEndian(&s, 0x1234);
    putStreamU32BigEndian(&s, 0xA1B2C3D4);
    fillStreamBytes(&s, 0xEE, 2);
    putStreamTextWithNul(&s, "hi");
    // Plain puts store the low byte first and the BigEndian ones the high byte first; the NUL form
    // adds a terminator, for 17 bytes in all.
    const uint8_t expect[] = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x12, 0x34, 0xA1,
                              0xB2, 0xC3, 0xD4, 0xEE, 0xEE, 'h',  'i',  0};
    ASSERT_EQ(streamCursor(&s) - buf, int(sizeof(expect)));
    EXPECT_EQ(memcmp(buf, expect, sizeof(expect)), 0);

    switchStreamToReading(&s, buf);
    EXPECT_EQ(streamBytesLeft(&s), int(sizeof(expect)));
    EXPECT_EQ(getStreamU16(&s), 0x1234);
    EXPECT_EQ(getStreamU32(&s), 0xA1B2C3D4u);
    // Skips the two big-endian values, 2 + 4 bytes.
    skipStreamBytes(&s, 6);
    uint8_t two[2];
    getStreamBytes(&s, two, 2);
    EXPECT_EQ(two[1], 0xEE);
    EXPECT_EQ(getStreamU8(&s), 'h');
    // 17 − 2 − 4 − 6 − 2 − 1 = 2, so only 'i' and its NUL remain.
    EXPECT_EQ(streamBytesLeft(&s), 2);
}

TEST(ByteStream, CountedTextIsCappedAt255) {
    std::string text(300, 'x');
    uint8_t buf[600];
    ByteStream s;
    initStream(&s, buf, buf + sizeof(buf));
    putStreamCountedText(&s, text.c_str());
    putStreamCountedText(&s, "");
    // The 300-character text gets the length byte 255 and 255 characters in buf[1..255]; 1 + 255 +
    // 1 = 257 bytes in total.
    EXPECT_EQ(buf[0], 255);
    EXPECT_EQ(buf[255], 'x');
    EXPECT_EQ(buf[256], 0);  // the empty text is just its length byte
    EXPECT_EQ(streamCursor(&s) - buf, 257);
}

}  // namespace
}  // namespace avq::fw
