#pragma once
#include <cassert>
#include <cstdint>

#include "firmware/base/number_text.h"

// The flight log's value encodings. Frames are built in memory and handed to
// the output device whole, so a failed write never leaves half a frame.

namespace avq::fw {

struct FrameBytes {
    uint8_t bytes[1024];
    int length;
};

// Inline: a frame is some fifty of these calls, once per PID iteration.
inline void putByte(FrameBytes* f, uint8_t b)
{
    assert(f->length < int(sizeof f->bytes));
    f->bytes[f->length++] = b;
}

inline void writeUnsignedVarint(FrameBytes* f, uint32_t value)
{
    assert(f->length + 5 <= int(sizeof f->bytes));
    // Through a local cursor: a byte store may alias the length, which
    // would otherwise be reloaded after every byte.
    uint8_t* at = f->bytes + f->length;
    while (value >= 0x80) {
        *at++ = uint8_t((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *at++ = uint8_t(value);
    f->length = int(at - f->bytes);
}

inline void writeSignedVarint(FrameBytes* f, int32_t value) { writeUnsignedVarint(f, encodeZigZag(value)); }

// The reference minus the value in 14 bits, as an unsigned varint.
void writeNegative14Bit(FrameBytes* f, int32_t reference, int32_t value);
void writeTagged3x32(FrameBytes* f, const int32_t values[3]);
void writeNibbleTagged4x16(FrameBytes* f, const int32_t values[4]);
void writeMaskedVarintGroup(FrameBytes* f, const int32_t* values, int count);
void writeFloatBits(FrameBytes* f, float value);

}  // namespace avq::fw
