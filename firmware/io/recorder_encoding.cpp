/*
 * Out-of-line forms of the two tagged group encodings, reached from the header's inline writers
 * when values miss their fast path. Each writes at the cursor and returns the cursor past its
 * bytes.
 */
#include "firmware/io/recorder_encoding.h"

namespace avq::fw {

namespace {

int smallClass(int32_t v) {
    if (v >= -2 && v <= 1) return 0;
    if (v >= -8 && v <= 7) return 1;
    return 2;
}

int byteWidthCode(int32_t v) {
    if (v >= -128 && v <= 127) return 0;
    if (v >= -32768 && v <= 32767) return 1;
    if (v >= -8388608 && v <= 8388607) return 2;
    return 3;
}

}  // namespace

// The first byte's top two bits pick the form. 00 is three 2-bit fields in one byte, 01 is 4-bit
// fields in two bytes, and 10 is 6-bit fields in three. 11 is per-value byte counts followed by
// little-endian bytes. {1, -5, 3} gives 0x41 0xB3.
uint8_t* putTagged3x32Wide(uint8_t* at, const int32_t v[3]) {
    bool small = true;
    for (int i = 0; i < 3; ++i) small = small && v[i] >= -32 && v[i] <= 31;
    if (small) {
        int cls = 0;
        for (int i = 0; i < 3; ++i) cls = smallClass(v[i]) > cls ? smallClass(v[i]) : cls;
        if (cls == 0) {
            *at++ = uint8_t(((v[0] & 3) << 4) | ((v[1] & 3) << 2) | (v[2] & 3));
        } else if (cls == 1) {
            *at++ = uint8_t(0x40 | (v[0] & 0x0F));
            *at++ = uint8_t(((v[1] & 0x0F) << 4) | (v[2] & 0x0F));
        } else {
            *at++ = uint8_t(0x80 | (v[0] & 0x3F));
            *at++ = uint8_t(v[1]);
            *at++ = uint8_t(v[2]);
        }
        return at;
    }
    int w[3];
    for (int i = 0; i < 3; ++i) w[i] = byteWidthCode(v[i]);
    *at++ = uint8_t(0xC0 | w[0] | (w[1] << 2) | (w[2] << 4));
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b <= w[i]; ++b) *at++ = uint8_t(uint32_t(v[i]) >> (8 * b));
    }
    return at;
}

// The header holds two bits per value from bit 0: 0 for zero (no nibbles), 1 for -8..7, 2 for
// -128..127, 3 for four nibbles. The nibbles follow high first, padded to a byte: {0, 3, 0, -2}
// gives 0x44 0x3E.
uint8_t* putNibbleTagged4x16Wide(uint8_t* at, const int32_t v[4]) {
    // The written nibbles gather in one word, the first value highest; at
    // most four values of four nibbles fit.
    uint32_t header = 0;
    uint64_t nibbles = 0;
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t x = v[i];
        if (x == 0) continue;
        int code = 3, n = 4;
        if (uint32_t(x + 8) < 16) {
            code = 1, n = 1;
        } else if (uint32_t(x + 128) < 256) {
            code = 2, n = 2;
        }
        header |= uint32_t(code) << (2 * i);
        nibbles = (nibbles << (4 * n)) | (uint32_t(x) & ((1u << (4 * n)) - 1));
        count += n;
    }
    *at++ = uint8_t(header);
    if (count & 1) {
        nibbles <<= 4;  // the trailing half byte is zero
        ++count;
    }
    for (int shift = 4 * count - 8; shift >= 0; shift -= 8) *at++ = uint8_t(nibbles >> shift);
    return at;
}

}  // namespace avq::fw
