#pragma once
#include <cassert>
#include <cstdint>
#include <cstring>

#include "firmware/base/number_text.h"

// The flight log's value encodings. Each writer takes a cursor into a frame
// buffer and returns the cursor past what it wrote: the frame writers keep
// the cursor in a register instead of a length in memory. Frames are built
// whole before they count, so a failed write never leaves half a frame.

namespace avq::fw {

// The most bytes one logging iteration writes (events, S, P, H and G
// frames together stay far below it).
constexpr int kRecorderFrameRoom = 1024;

inline uint8_t* putUnsignedVarint(uint8_t* at, uint32_t value)
{
    while (value >= 0x80) {
        *at++ = uint8_t(value | 0x80);
        value >>= 7;
    }
    *at++ = uint8_t(value);
    return at;
}

inline uint8_t* putSignedVarint(uint8_t* at, int32_t value) { return putUnsignedVarint(at, encodeZigZag(value)); }

// The reference minus the value in 14 bits, as an unsigned varint.
inline uint8_t* putNegative14Bit(uint8_t* at, int32_t reference, int32_t value)
{
    return putUnsignedVarint(at, uint32_t(reference - value) & 0x3FFF);
}

// The deltas of a run of fields: r - p (wrapping), and r - (p + b) / 2
// (truncating; 16-bit fields, so the sum cannot overflow). Both read and
// write up to three past the run.
void signedDeltas(int32_t* out, const int32_t* r, const int32_t* p, int count);
void averagedDeltas(int32_t* out, const int32_t* r, const int32_t* p, const int32_t* b, int count);

// Up to 64 deltas coded at once as signed varints: most take one byte, and
// a run of those is copied whole.
struct CodedDeltas {
    uint8_t bytes[64 + 16];  // each delta's one-byte varint, where it has one
    uint64_t oneByte = 0;    // bit k: delta k takes one byte
};
// Pads the deltas with 16 zeros (the array holds count + 16) and codes them
// in groups of 16.
void codeDeltas(CodedDeltas* coded, int32_t* deltas, int count);

// Deltas first..end-1 as signed varints; up to 15 bytes past the end are
// overwritten.
inline uint8_t* putCodedRun(uint8_t* at, const CodedDeltas& coded, const int32_t* deltas, int first, int end)
{
    for (int k = first; k < end; k += 16) {
        const int n = end - k < 16 ? end - k : 16;
        const uint64_t bits = ((uint64_t(1) << n) - 1) << k;
        if ((coded.oneByte & bits) == bits) {
            std::memcpy(at, coded.bytes + k, 16);
            at += n;
        } else {
            for (int i = k; i < k + n; ++i) at = putSignedVarint(at, deltas[i]);
        }
    }
    return at;
}

uint8_t* putTagged3x32Wide(uint8_t* at, const int32_t values[3]);
uint8_t* putNibbleTagged4x16Wide(uint8_t* at, const int32_t values[4]);

// Inline for its common case: three small I-term deltas in one byte.
inline uint8_t* putTagged3x32(uint8_t* at, const int32_t v[3])
{
    if (uint32_t(v[0] + 2) < 4 && uint32_t(v[1] + 2) < 4 && uint32_t(v[2] + 2) < 4) {
        *at++ = uint8_t(((v[0] & 3) << 4) | ((v[1] & 3) << 2) | (v[2] & 3));
        return at;
    }
    return putTagged3x32Wide(at, v);
}

// Inline for its common case: sticks held still, four zero deltas.
inline uint8_t* putNibbleTagged4x16(uint8_t* at, const int32_t v[4])
{
    if ((v[0] | v[1] | v[2] | v[3]) == 0) {
        *at++ = 0;
        return at;
    }
    return putNibbleTagged4x16Wide(at, v);
}

inline uint8_t* putMaskedVarintGroup(uint8_t* at, const int32_t* values, int count)
{
    assert(count >= 0 && count <= 8);
    if (count <= 1) return count ? putSignedVarint(at, values[0]) : at;
    uint8_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= values[i] != 0 ? uint8_t(1u << i) : 0;
    *at++ = mask;
    for (int i = 0; i < count; ++i) {
        if (values[i] != 0) at = putSignedVarint(at, values[i]);
    }
    return at;
}

inline uint8_t* putFloatBits(uint8_t* at, float value)
{
    const uint32_t bits = floatBitsAsU32(value);
    for (int b = 0; b < 4; ++b) *at++ = uint8_t(bits >> (8 * b));
    return at;
}

}  // namespace avq::fw
