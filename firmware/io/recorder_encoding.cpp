#include "firmware/io/recorder_encoding.h"

#include <cassert>

namespace avq::fw {

void writeNegative14Bit(FrameBytes* f, int32_t reference, int32_t value)
{
    writeUnsignedVarint(f, uint32_t(reference - value) & 0x3FFF);
}

namespace {

int smallClass(int32_t v)
{
    if (v >= -2 && v <= 1) return 0;
    if (v >= -8 && v <= 7) return 1;
    return 2;
}

int byteWidthCode(int32_t v)
{
    if (v >= -128 && v <= 127) return 0;
    if (v >= -32768 && v <= 32767) return 1;
    if (v >= -8388608 && v <= 8388607) return 2;
    return 3;
}

}  // namespace

void writeTagged3x32(FrameBytes* f, const int32_t v[3])
{
    bool small = true;
    for (int i = 0; i < 3; ++i) small = small && v[i] >= -32 && v[i] <= 31;
    if (small) {
        int cls = 0;
        for (int i = 0; i < 3; ++i) cls = smallClass(v[i]) > cls ? smallClass(v[i]) : cls;
        if (cls == 0) {
            putByte(f, uint8_t(((v[0] & 3) << 4) | ((v[1] & 3) << 2) | (v[2] & 3)));
        } else if (cls == 1) {
            putByte(f, uint8_t(0x40 | (v[0] & 0x0F)));
            putByte(f, uint8_t(((v[1] & 0x0F) << 4) | (v[2] & 0x0F)));
        } else {
            putByte(f, uint8_t(0x80 | (v[0] & 0x3F)));
            putByte(f, uint8_t(v[1]));
            putByte(f, uint8_t(v[2]));
        }
        return;
    }
    int w[3];
    for (int i = 0; i < 3; ++i) w[i] = byteWidthCode(v[i]);
    putByte(f, uint8_t(0xC0 | w[0] | (w[1] << 2) | (w[2] << 4)));
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b <= w[i]; ++b) putByte(f, uint8_t(uint32_t(v[i]) >> (8 * b)));
    }
}

void writeNibbleTagged4x16(FrameBytes* f, const int32_t v[4])
{
    uint8_t header = 0;
    int codes[4];
    for (int i = 0; i < 4; ++i) {
        if (v[i] == 0)
            codes[i] = 0;
        else if (v[i] >= -8 && v[i] <= 7)
            codes[i] = 1;
        else if (v[i] >= -128 && v[i] <= 127)
            codes[i] = 2;
        else
            codes[i] = 3;
        header |= uint8_t(codes[i] << (2 * i));
    }
    putByte(f, header);
    // The nibbles form one stream, high half of each byte first.
    bool half = false;
    uint8_t pending = 0;
    auto nibble = [&](uint8_t n) {
        if (half) {
            putByte(f, uint8_t(pending | (n & 0x0F)));
        } else {
            pending = uint8_t(n << 4);
        }
        half = !half;
    };
    static constexpr int kNibbles[4] = {0, 1, 2, 4};
    for (int i = 0; i < 4; ++i) {
        for (int n = kNibbles[codes[i]] - 1; n >= 0; --n) nibble(uint8_t(uint32_t(v[i]) >> (4 * n)));
    }
    if (half) putByte(f, pending);
}

void writeMaskedVarintGroup(FrameBytes* f, const int32_t* values, int count)
{
    assert(count >= 0 && count <= 8);
    if (count == 0) return;
    if (count == 1) {
        writeSignedVarint(f, values[0]);
        return;
    }
    uint8_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= values[i] != 0 ? uint8_t(1u << i) : 0;
    putByte(f, mask);
    for (int i = 0; i < count; ++i) {
        if (values[i] != 0) writeSignedVarint(f, values[i]);
    }
}

void writeFloatBits(FrameBytes* f, float value)
{
    const uint32_t bits = floatBitsAsU32(value);
    for (int b = 0; b < 4; ++b) putByte(f, uint8_t(bits >> (8 * b)));
}

}  // namespace avq::fw
