/*
 * Reads and writes little-endian integers, text and zero runs at a frame's cursor. A write that
 * does not fit sets overflowed and stores nothing, and every later write is then dropped too;
 * reads past the end supply zero for the missing bytes, so a short request reads as zeros rather
 * than failing.
 */
#include "firmware/io/msp_payload.h"

#include <cstring>

namespace avq::fw {

int mspRoomLeft(const MspFrame* f) { return int(f->data.end - f->data.cursor); }
int mspBytesLeft(const MspFrame* f) { return int(f->data.end - f->data.cursor); }

void mspPutBytes(MspFrame* f, const void* data, int n) {
    if (n <= 0) return;
    if (f->overflowed || n > mspRoomLeft(f)) {
        f->overflowed = true;
        return;
    }
    std::memcpy(f->data.cursor, data, size_t(n));
    f->data.cursor += n;
}

void mspPutU8(MspFrame* f, uint8_t v) { mspPutBytes(f, &v, 1); }

void mspPutU16(MspFrame* f, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    mspPutBytes(f, b, 2);
}

void mspPutU32(MspFrame* f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    mspPutBytes(f, b, 4);
}

void mspPutZeros(MspFrame* f, int n) {
    static const uint8_t zeros[32] = {};
    // Zeros go in chunks of up to 32: 70 gives 32, 32 and 6.
    for (; n > 0; n -= 32) mspPutBytes(f, zeros, n < 32 ? n : 32);
}

void mspPutText(MspFrame* f, const char* text) { mspPutBytes(f, text, int(std::strlen(text))); }

void mspPutCountedText(MspFrame* f, const char* text) {
    const size_t length = std::strlen(text);
    // Text longer than 255 bytes is cut to 255 bytes behind a length byte of 255.
    const uint8_t n = uint8_t(length > 255 ? 255 : length);
    mspPutU8(f, n);
    mspPutBytes(f, text, n);
}

namespace {

uint32_t getLittleEndian(MspFrame* f, int bytes) {
    uint32_t v = 0;
    // Bytes 0x34 0x12 give 0x1234; with only 0x34 left a 16-bit read gives 0x0034.
    for (int i = 0; i < bytes && f->data.cursor < f->data.end; ++i) v |= uint32_t(*f->data.cursor++) << (8 * i);
    return v;
}

}  // namespace

uint8_t mspGetU8(MspFrame* f) { return uint8_t(getLittleEndian(f, 1)); }
uint16_t mspGetU16(MspFrame* f) { return uint16_t(getLittleEndian(f, 2)); }
uint32_t mspGetU32(MspFrame* f) { return getLittleEndian(f, 4); }

void mspSkip(MspFrame* f, int n) {
    const int left = mspBytesLeft(f);
    f->data.cursor += n < left ? n : left;
}

}  // namespace avq::fw
