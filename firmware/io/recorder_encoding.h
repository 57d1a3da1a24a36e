#pragma once
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "firmware/base/number_text.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
namespace lanes {
inline __m128i load4(const int32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }
inline void store4(int32_t* v, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(v), x); }
}  // namespace lanes
#endif

// The deltas of a run of fields: r - p (wrapping), and r - (p + b) / 2
// (truncating; 16-bit fields, so the sum cannot overflow). Both read and
// write up to three past the run. Inline: with a count known to the
// caller the sweeps unroll.
inline void signedDeltas(int32_t* out, const int32_t* r, const int32_t* p, int count)
{
#if defined(__SSE2__)
    using namespace lanes;
    for (int i = 0; i < count; i += 4) store4(out + i, _mm_sub_epi32(load4(r + i), load4(p + i)));
#else
    for (int i = 0; i < count; ++i) out[i] = int32_t(uint32_t(r[i]) - uint32_t(p[i]));
#endif
}

inline void averagedDeltas(int32_t* out, const int32_t* r, const int32_t* p, const int32_t* b, int count)
{
#if defined(__SSE2__)
    using namespace lanes;
    for (int i = 0; i < count; i += 4) {
        const __m128i sum = _mm_add_epi32(load4(p + i), load4(b + i));
        // Halved toward zero, as the division: negative odd sums round up.
        const __m128i half = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);
        store4(out + i, _mm_sub_epi32(load4(r + i), half));
    }
#else
    for (int i = 0; i < count; ++i) out[i] = r[i] - (p[i] + b[i]) / 2;
#endif
}

// Up to 64 deltas coded at once as signed varints: most take one byte, and
// a run of those is copied whole.
struct CodedDeltas {
    uint8_t bytes[64 + 48];  // each delta's one-byte varint, where it has one; room for 48-byte copies
    uint64_t oneByte = 0;    // bit k: delta k takes one byte
};
// Pads the deltas with zeros to a multiple of eight (the array holds
// count + 16) and codes them in groups of sixteen, the last maybe of eight.
inline void codeDeltas(CodedDeltas* coded, int32_t* deltas, int count)
{
    assert(count >= 0 && count <= 64);
#if defined(__SSE2__)
    using namespace lanes;
    const int padded = (count + 7) & ~7;
    store4(deltas + count, _mm_setzero_si128());
    store4(deltas + count + 4, _mm_setzero_si128());
    // In 16-bit lanes, saturated: a delta past the 16-bit range stays past
    // the one-byte range. The zigzag doubles with saturation too, so every
    // lane is 0..32767 and the byte pack keeps what is under 256: a byte
    // under 128 is the delta's varint.
    auto zigZag8 = [](__m128i lo, __m128i hi) {
        const __m128i x = _mm_packs_epi32(lo, hi);
        return _mm_xor_si128(_mm_adds_epi16(x, x), _mm_srai_epi16(x, 15));
    };
    uint64_t oneByte = 0;
    int k = 0;
    for (; k + 16 <= padded; k += 16) {
        const __m128i zlo = zigZag8(load4(deltas + k), load4(deltas + k + 4));
        const __m128i zhi = zigZag8(load4(deltas + k + 8), load4(deltas + k + 12));
        const __m128i bytes = _mm_packus_epi16(zlo, zhi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coded->bytes + k), bytes);
        oneByte |= uint64_t(uint16_t(~_mm_movemask_epi8(bytes))) << k;
    }
    if (k < padded) {
        const __m128i bytes = _mm_packus_epi16(zigZag8(load4(deltas + k), load4(deltas + k + 4)), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(coded->bytes + k), bytes);
        oneByte |= uint64_t(uint8_t(~_mm_movemask_epi8(bytes))) << k;
    }
    coded->oneByte = oneByte;
#else
    const int padded = (count + 15) & ~15;
    coded->oneByte = 0;
    for (int k = count; k < count + 16; ++k) deltas[k] = 0;
    for (int k = 0; k < padded; ++k) {
        const uint32_t z = encodeZigZag(deltas[k]);
        coded->bytes[k] = uint8_t(z);
        coded->oneByte |= uint64_t(z < 0x80) << k;
    }
#endif
}

// Deltas first..first+count-1 (count up to 4) each take one byte whose
// value is under the limit, a power of two up to 128: 1 for zeros, 4 for
// -2..1.
inline bool codedBelow(const CodedDeltas& coded, int first, int count, uint32_t limit)
{
    assert(count >= 1 && count <= 4 && limit >= 1 && limit <= 128 && (limit & (limit - 1)) == 0);
    const uint32_t flags = (uint32_t(1) << count) - 1;
    if (((coded.oneByte >> first) & flags) != flags) return false;
    // The bytes as one word, masked to the first count of them.
    uint32_t word;
    std::memcpy(&word, coded.bytes + first, 4);
    uint32_t used = ~uint32_t(0);
    if (count < 4) used = std::endian::native == std::endian::little ? ~(used << (8 * count)) : ~(used >> (8 * count));
    return (word & used & (0x01010101u * uint8_t(~(limit - 1)))) == 0;
}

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

// The same for four deltas already coded: held still when every coded byte is 0.
inline uint8_t* putHeldOrNibbles(uint8_t* at, const CodedDeltas& coded, const int32_t* d, int first)
{
    if (codedBelow(coded, first, 4, 1)) {
        *at++ = 0;
        return at;
    }
    return putNibbleTagged4x16Wide(at, d + first);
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
