#pragma once
#include <cstdint>

// The flight log's value encodings. Frames are built in memory and handed to
// the output device whole, so a failed write never leaves half a frame.

namespace avq::fw {

struct FrameBytes {
    uint8_t bytes[1024];
    int length;
};

void putByte(FrameBytes* f, uint8_t b);
void writeUnsignedVarint(FrameBytes* f, uint32_t value);
void writeSignedVarint(FrameBytes* f, int32_t value);
// The reference minus the value in 14 bits, as an unsigned varint.
void writeNegative14Bit(FrameBytes* f, int32_t reference, int32_t value);
void writeTagged3x32(FrameBytes* f, const int32_t values[3]);
void writeNibbleTagged4x16(FrameBytes* f, const int32_t values[4]);
void writeMaskedVarintGroup(FrameBytes* f, const int32_t* values, int count);
void writeFloatBits(FrameBytes* f, float value);

}  // namespace avq::fw
