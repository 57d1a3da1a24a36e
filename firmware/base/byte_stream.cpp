/*
 * Writes and reads little-endian integers, big-endian 16 and 32-bit values, raw bytes and text
 * through a ByteStream cursor. A frame is written from the buffer start, then
 * switchStreamToReading turns the written span into the readable range. Writers and readers
 * advance the cursor without comparing it to end; only streamBytesLeft uses end.
 */
#include "firmware/base/byte_stream.h"

#include <cstring>

namespace avq::fw {

void initStream(ByteStream* s, uint8_t* begin, uint8_t* end) {
    s->cursor = begin;
    s->end = end;
}

void putStreamU8(ByteStream* s, uint8_t v) { *s->cursor++ = v; }

void putStreamU16(ByteStream* s, uint16_t v) {
    putStreamU8(s, uint8_t(v));
    putStreamU8(s, uint8_t(v >> 8));
}

// The low half goes first, so 0x11223344 goes out as 44 33 22 11.
void putStreamU32(ByteStream* s, uint32_t v) {
    putStreamU16(s, uint16_t(v));
    putStreamU16(s, uint16_t(v >> 16));
}

void putStreamU16BigEndian(ByteStream* s, uint16_t v) {
    putStreamU8(s, uint8_t(v >> 8));
    putStreamU8(s, uint8_t(v));
}

// The high half goes first, so 0x11223344 goes out as 11 22 33 44.
void putStreamU32BigEndian(ByteStream* s, uint32_t v) {
    putStreamU16BigEndian(s, uint16_t(v >> 16));
    putStreamU16BigEndian(s, uint16_t(v));
}

// A zero or negative count writes nothing and leaves the cursor where it is; the same holds for
// putStreamBytes and getStreamBytes.
void fillStreamBytes(ByteStream* s, uint8_t value, int32_t n) {
    if (n <= 0) return;
    memset(s->cursor, value, size_t(n));
    s->cursor += n;
}

void putStreamBytes(ByteStream* s, const void* src, int32_t n) {
    if (n <= 0) return;
    memcpy(s->cursor, src, size_t(n));
    s->cursor += n;
}

void putStreamText(ByteStream* s, const char* text) { putStreamBytes(s, text, int32_t(strlen(text))); }

void putStreamTextWithNul(ByteStream* s, const char* text) { putStreamBytes(s, text, int32_t(strlen(text) + 1)); }

// One length byte, then the text, capped at 255: a 300-character text writes 255 and then its
// first 255 bytes, with no terminating nul.
void putStreamCountedText(ByteStream* s, const char* text) {
    size_t len = strlen(text);
    uint8_t n = len > 255 ? 255 : uint8_t(len);
    putStreamU8(s, n);
    putStreamBytes(s, text, n);
}

uint8_t getStreamU8(ByteStream* s) { return *s->cursor++; }

uint16_t getStreamU16(ByteStream* s) {
    uint16_t lo = getStreamU8(s);
    uint16_t hi = getStreamU8(s);
    return uint16_t(lo | (hi << 8));
}

uint32_t getStreamU32(ByteStream* s) {
    uint32_t lo = getStreamU16(s);
    uint32_t hi = getStreamU16(s);
    // hi is a 32-bit value before the shift, so its bits land in the top half intact.
    return lo | (hi << 16);
}

void getStreamBytes(ByteStream* s, void* dst, int32_t n) {
    if (n <= 0) return;
    memcpy(dst, s->cursor, size_t(n));
    s->cursor += n;
}

int32_t streamBytesLeft(const ByteStream* s) { return int32_t(s->end - s->cursor); }

uint8_t* streamCursor(const ByteStream* s) { return s->cursor; }

uint8_t* streamPosition(const ByteStream* s) { return s->cursor; }

void skipStreamBytes(ByteStream* s, int32_t n) { s->cursor += n; }

void switchStreamToReading(ByteStream* s, uint8_t* start) {
    // The end becomes what was written, so reads stop after the frame's last byte.
    s->end = s->cursor;
    s->cursor = start;
}

}  // namespace avq::fw
