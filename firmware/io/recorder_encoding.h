#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/assert.h"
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
inline __m128i loadAligned4(const int32_t* v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v)); }
inline void store4(int32_t* v, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(v), x); }
// r - (p + b) / 2 for 16-bit fields: their sum and its half are exact as
// floats, and the conversion truncates toward zero as the division does.
inline __m128i averaged4(__m128i r, __m128i p, __m128i b)
{
    const __m128 half = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(p, b)), _mm_set1_ps(0.5f));
    return _mm_sub_epi32(r, _mm_cvttps_epi32(half));
}
// Sixteen deltas, packed by eights into saturated 16-bit lanes, to their
// one-byte varints: saturated again to 8 bits, a delta past the byte range
// stays past it. The zigzag wraps in the byte: a code under 128 is the
// delta's varint, and every delta outside -64..63 comes out at 128 or more.
inline __m128i zigZag16(__m128i lo, __m128i hi)
{
    const __m128i x = _mm_packs_epi16(lo, hi);
    return _mm_xor_si128(_mm_add_epi8(x, x), _mm_cmpgt_epi8(_mm_setzero_si128(), x));
}
// Byte lanes 0 to n - 1 set.
inline __m128i firstBytes(int n)
{
    return _mm_cmpgt_epi8(_mm_set1_epi8(char(n)), _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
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

// One field's r - (p + b) / 2, as the lanes take it. The averaged fields
// are 16-bit values: the lanes halve their sums as floats.
inline int32_t averagedDelta(int32_t r, int32_t p, int32_t b) { return r - (p + b) / 2; }

inline void averagedDeltas(int32_t* out, const int32_t* r, const int32_t* p, const int32_t* b, int count)
{
#if defined(__SSE2__)
    using namespace lanes;
    for (int i = 0; i < count; i += 4) store4(out + i, averaged4(load4(r + i), load4(p + i), load4(b + i)));
#else
    for (int i = 0; i < count; ++i) out[i] = averagedDelta(r[i], p[i], b[i]);
#endif
}

// Up to 64 deltas coded at once as signed varints: most take one byte, and
// a run of those is copied whole.
constexpr int kCodedRoom = 64 + 48;
struct CodedDeltas {
    uint8_t bytes[kCodedRoom];  // each delta's one-byte varint, where it has one; room for 48-byte copies
    uint64_t oneByte = 0;    // bit k: delta k takes one byte
};
// Pads the deltas with zeros to a multiple of eight (the array holds
// count + 16) and codes them in groups of sixteen, the last maybe of eight.
inline void codeDeltas(CodedDeltas* coded, int32_t* deltas, int count)
{
    AVQ_ASSERT(count >= 0 && count <= 64);
#if defined(__SSE2__)
    using namespace lanes;
    const int padded = (count + 7) & ~7;
    store4(deltas + count, _mm_setzero_si128());
    store4(deltas + count + 4, _mm_setzero_si128());
    uint64_t oneByte = 0;
    int k = 0;
    for (; k + 16 <= padded; k += 16) {
        const __m128i lo = _mm_packs_epi32(load4(deltas + k), load4(deltas + k + 4));
        const __m128i bytes = zigZag16(lo, _mm_packs_epi32(load4(deltas + k + 8), load4(deltas + k + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coded->bytes + k), bytes);
        oneByte |= uint64_t(uint16_t(~_mm_movemask_epi8(bytes))) << k;
    }
    if (k < padded) {
        const __m128i lo = _mm_packs_epi32(load4(deltas + k), load4(deltas + k + 4));
        const __m128i bytes = zigZag16(lo, _mm_setzero_si128());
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

// A sample's deltas coded in one pass, in registers: fields 1..count-1 by
// their predictor (r - (p + b) / 2 from averagedStart to averagedEnd, of
// 16-bit values as averagedDelta says, else r - p; field 0 is coded
// apart), each delta's one-byte varint, where it has one, into bytes[k]. Returns bit k - 1 set for each field k whose
// delta takes more than one byte; AnyWide, only whether one does (nonzero),
// which saves gathering the flags run by run. Reads up to three past the
// last field; p + 1 and b + 1 must be 16-byte aligned.
template <bool AnyWide = false>
inline uint64_t codeFieldDeltas(uint8_t* bytes, const int32_t* r, const int32_t* p, const int32_t* b,
                                int averagedStart, int averagedEnd, int count)
{
    AVQ_ASSERT(count >= 1 && count <= 64 && averagedStart <= averagedEnd);
    const uint64_t used = count > 1 ? ~uint64_t(0) >> (65 - count) : 0;
#if defined(__SSE2__)
    using namespace lanes;
    auto delta = [&](int first) {
        if (first >= count) return _mm_setzero_si128();
        const __m128i rv = load4(r + first), pv = loadAligned4(p + first);
        if (first + 4 <= averagedStart || first >= averagedEnd) return _mm_sub_epi32(rv, pv);
        const __m128i averaged = averaged4(rv, pv, loadAligned4(b + first));
        if (first >= averagedStart && first + 4 <= averagedEnd) return averaged;
        // Four fields across an end of the averaged ones.
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i inside = _mm_andnot_si128(_mm_cmpgt_epi32(_mm_set1_epi32(averagedStart), index),
                                                _mm_cmpgt_epi32(_mm_set1_epi32(averagedEnd), index));
        return _mm_or_si128(_mm_and_si128(inside, averaged), _mm_andnot_si128(inside, _mm_sub_epi32(rv, pv)));
    };
    uint64_t wide = 0;
    __m128i anyWide = _mm_setzero_si128();
    // Only a run of four cut by the last field reads fields past it; whole
    // runs missing are zeros.
    const bool cut = (count - 1) % 4 != 0;
    // Unrolled, so that with the plan known each run's predictor is too.
#pragma GCC unroll 4
    for (int k = 1; k < count; k += 16) {
        const __m128i hi = k + 8 < count ? _mm_packs_epi32(delta(k + 8), delta(k + 12)) : _mm_setzero_si128();
        const __m128i coded = zigZag16(_mm_packs_epi32(delta(k), delta(k + 4)), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + k), coded);
        if constexpr (AnyWide) {
            // A cut last run's fields past the last do not count.
            const bool last = k + 16 >= count;
            anyWide = _mm_or_si128(anyWide, cut && last ? _mm_and_si128(coded, firstBytes(count - k)) : coded);
        } else {
            wide |= uint64_t(uint32_t(_mm_movemask_epi8(coded))) << (k - 1);
        }
    }
    if constexpr (AnyWide) return uint32_t(_mm_movemask_epi8(anyWide));
    return cut ? wide & used : wide;
#else
    uint64_t wide = 0;
    for (int k = 1; k < count; ++k) {
        const int32_t d = k >= averagedStart && k < averagedEnd ? averagedDelta(r[k], p[k], b[k])
                                                                 : int32_t(uint32_t(r[k]) - uint32_t(p[k]));
        const uint32_t z = encodeZigZag(d);
        bytes[k] = uint8_t(z);
        wide |= uint64_t(z >= 0x80) << (k - 1);
    }
    return wide & used;
#endif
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
    if (uint32_t(v[0]) + 2u < 4u && uint32_t(v[1]) + 2u < 4u && uint32_t(v[2]) + 2u < 4u) {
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

// n bytes (up to 48) copied in whole pieces of 4, 8 or 16, so up to 15
// past the end; returns at + n.
inline uint8_t* putBytes(uint8_t* at, const uint8_t* from, int n)
{
    AVQ_ASSERT(n >= 0 && n <= 48);
#if defined(__SSE2__)
    if (n <= 4) {
        std::memcpy(at, from, 4);
    } else if (n <= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
    } else {
        for (int i = 0; i < n; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        }
    }
#else
    std::memcpy(at, from, size_t(n));
#endif
    return at + n;
}

// The value of a one-byte signed varint.
inline int32_t oneByteValue(uint8_t z) { return int32_t(z >> 1) ^ -int32_t(z & 1); }

// The writers below take deltas by their one-byte varints (each under 128).

// Three I-term deltas: in -2..1 (each code under 4) the one-byte form,
// looked up by the codes side by side.
inline uint8_t* putTagged3x32Coded(uint8_t* at, const uint8_t* codes)
{
    static constexpr auto kSmallTags = [] {
        struct Tags {
            uint8_t tag[64];
        } t{};
        // Each two bits: the code's value & 3 (codes 0, 1, 2, 3: 0, -1, 1, -2).
        for (int x = 0; x < 64; ++x) t.tag[x] = uint8_t(((x >> 1) & 0x15) ^ ((x & 0x15) * 3));
        return t;
    }();
    uint32_t word;
    std::memcpy(&word, codes, 4);
    if (std::endian::native == std::endian::little && (word & 0x00FCFCFCu) == 0) {
        // codes[0] << 4 | codes[1] << 2 | codes[2], gathered by one product.
        *at++ = kSmallTags.tag[((word * 0x100401u) >> 16) & 0x3F];
        return at;
    }
    const int32_t v[3] = {oneByteValue(codes[0]), oneByteValue(codes[1]), oneByteValue(codes[2])};
    return putTagged3x32(at, v);
}

// Four rc or setpoint deltas: held still when every code is 0.
inline uint8_t* putNibbleTagged4x16Coded(uint8_t* at, const uint8_t* codes)
{
    uint32_t word;
    std::memcpy(&word, codes, 4);
    if (word == 0) {
        *at++ = 0;
        return at;
    }
    const int32_t v[4] = {oneByteValue(codes[0]), oneByteValue(codes[1]), oneByteValue(codes[2]),
                          oneByteValue(codes[3])};
    return putNibbleTagged4x16Wide(at, v);
}

// The masked group: a one-byte varint is its own code.
inline uint8_t* putMaskedVarintGroupCoded(uint8_t* at, const uint8_t* codes, int count)
{
    AVQ_ASSERT(count >= 2 && count <= 8);
    uint8_t* const maskAt = at++;
    uint8_t mask = 0;
    for (int i = 0; i < count; ++i) {
        if (codes[i] == 0) continue;
        mask |= uint8_t(1u << i);
        *at++ = codes[i];
    }
    *maskAt = mask;
    return at;
}

inline uint8_t* putMaskedVarintGroup(uint8_t* at, const int32_t* values, int count)
{
    AVQ_ASSERT(count >= 0 && count <= 8);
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
