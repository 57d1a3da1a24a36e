#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/assert.h"
#include "core/lanes.h"
#include "firmware/base/number_text.h"

// The flight log's value encodings. Each writer takes a cursor into a frame
// buffer and returns the cursor past what it wrote: the frame writers keep
// the cursor in a register instead of a length in memory. Frames are built
// whole before they count, so a failed write never leaves half a frame.

namespace avq::fw {

// The most bytes one logging iteration writes (events, S, P, H and G
// frames together stay far below it).
constexpr int kRecorderFrameRoom = 1024;

inline uint8_t* putUnsignedVarint(uint8_t* at, uint32_t value) {
    while (value >= 0x80) {
        *at++ = uint8_t(value | 0x80);
        value >>= 7;
    }
    *at++ = uint8_t(value);
    return at;
}

inline uint8_t* putSignedVarint(uint8_t* at, int32_t value) { return putUnsignedVarint(at, encodeZigZag(value)); }

// The reference minus the value in 14 bits, as an unsigned varint.
inline uint8_t* putNegative14Bit(uint8_t* at, int32_t reference, int32_t value) {
    return putUnsignedVarint(at, uint32_t(reference - value) & 0x3FFF);
}

// r - p lane by lane, wrapping as the fields' deltas do.
inline LaneInts wrappedDifferences(LaneInts r, LaneInts p) {
    return lanes::as<LaneInts>(lanes::as<LaneBits>(r) - lanes::as<LaneBits>(p));
}
// r - (p + b) / 2 for 16-bit fields: their sum and its half are exact as
// floats, and the conversion truncates toward zero as the division does.
// Lanes past a run may hold anything: the sum wraps there too.
inline LaneInts averagedDifferences(LaneInts r, LaneInts p, LaneInts b) {
    const LaneInts sum = lanes::as<LaneInts>(lanes::as<LaneBits>(p) + lanes::as<LaneBits>(b));
    return wrappedDifferences(r, lanes::truncate(lanes::toFloats(sum) * lanes::splat(0.5f)));
}
// Sixteen deltas, packed by eights into saturated 16-bit lanes, to their
// one-byte varints: saturated again to 8 bits, a delta past the byte range
// stays past it. The zigzag wraps in the byte: a code under 128 is the
// delta's varint, and every delta outside -64..63 comes out at 128 or more.
inline LaneBytes zigZagBytes(LaneShorts lo, LaneShorts hi) {
    const LaneBytes x = lanes::packSaturated(lo, hi);
    const LaneOctets twice = lanes::as<LaneOctets>(x) + lanes::as<LaneOctets>(x);
    return lanes::as<LaneBytes>(twice) ^ (x < 0);
}
// Byte lanes 0 to n - 1 set.
inline LaneBytes firstBytes(int n) {
    return LaneBytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} < int8_t(n);
}

// The deltas of a run of fields: r - p (wrapping), and r - (p + b) / 2
// (truncating; 16-bit fields, so the sum cannot overflow). Both read and
// write up to three past the run. Inline: with a count known to the
// caller the sweeps unroll.
inline void signedDeltas(int32_t* out, const int32_t* r, const int32_t* p, int count) {
    for (int i = 0; i < count; i += 4) {
        lanes::store(out + i, wrappedDifferences(lanes::load(r + i), lanes::load(p + i)));
    }
}

inline void averagedDeltas(int32_t* out, const int32_t* r, const int32_t* p, const int32_t* b, int count) {
    for (int i = 0; i < count; i += 4) {
        lanes::store(out + i, averagedDifferences(lanes::load(r + i), lanes::load(p + i), lanes::load(b + i)));
    }
}

// Up to 64 deltas coded at once as signed varints: most take one byte, and
// a run of those is copied whole.
constexpr int kCodedRoom = 64 + 48;
struct CodedDeltas {
    uint8_t bytes[kCodedRoom];  // each delta's one-byte varint, where it has one; room for 48-byte copies
    uint64_t oneByte = 0;       // bit k: delta k takes one byte
};
// Pads the deltas with zeros to a multiple of eight (the array holds
// count + 16) and codes them in groups of sixteen, the last maybe of eight.
inline void codeDeltas(CodedDeltas* coded, int32_t* deltas, int count) {
    AVQ_ASSERT(count >= 0 && count <= 64);
    const int padded = (count + 7) & ~7;
    lanes::store(deltas + count, LaneInts{});
    lanes::store(deltas + count + 4, LaneInts{});
    auto packed = [deltas](int k) {
        return lanes::packSaturated(lanes::load(deltas + k), lanes::load(deltas + k + 4));
    };
    uint64_t oneByte = 0;
    int k = 0;
    for (; k + 16 <= padded; k += 16) {
        const LaneBytes bytes = zigZagBytes(packed(k), packed(k + 8));
        lanes::store(coded->bytes + k, bytes);
        oneByte |= uint64_t(uint16_t(~lanes::signBits(bytes))) << k;
    }
    if (k < padded) {
        const LaneBytes bytes = zigZagBytes(packed(k), LaneShorts{});
        lanes::storeHalf(coded->bytes + k, bytes);
        oneByte |= uint64_t(uint8_t(~lanes::signBits(bytes))) << k;
    }
    coded->oneByte = oneByte;
}

// A sample's deltas coded in one pass, in registers: fields 1..count-1 by
// their predictor (r - (p + b) / 2 of 16-bit values from averagedStart to
// averagedEnd, else r - p; field 0 is coded apart), each delta's one-byte
// varint, where it has one, into bytes[k]. Returns bit k - 1 set for each field k whose
// delta takes more than one byte; AnyWide, only whether one does (nonzero),
// which saves gathering the flags run by run. Reads up to three past the
// last field; p + 1 and b + 1 must be 16-byte aligned.
template <bool AnyWide = false>
inline uint64_t codeFieldDeltas(uint8_t* bytes, const int32_t* r, const int32_t* p, const int32_t* b, int averagedStart,
                                int averagedEnd, int count) {
    AVQ_ASSERT(count >= 1 && count <= 64 && averagedStart <= averagedEnd);
    const uint64_t used = count > 1 ? ~uint64_t(0) >> (65 - count) : 0;
    auto delta = [&](int first) {
        if (first >= count) return LaneInts{};
        const LaneInts rv = lanes::load(r + first), pv = lanes::loadAligned(p + first);
        const LaneInts plain = wrappedDifferences(rv, pv);
        if (first + 4 <= averagedStart || first >= averagedEnd) return plain;
        const LaneInts averaged = averagedDifferences(rv, pv, lanes::loadAligned(b + first));
        if (first >= averagedStart && first + 4 <= averagedEnd) return averaged;
        // Four fields across an end of the averaged ones.
        const LaneInts index = first + LaneInts{0, 1, 2, 3};
        return lanes::select((index >= averagedStart) & (index < averagedEnd), averaged, plain);
    };
    uint64_t wide = 0;
    LaneBytes anyWide{};
    // Only a run of four cut by the last field reads fields past it; whole
    // runs missing are zeros.
    const bool cut = (count - 1) % 4 != 0;
    // Unrolled, so that with the plan known each run's predictor is too.
#pragma GCC unroll 4
    for (int k = 1; k < count; k += 16) {
        const LaneShorts hi = k + 8 < count ? lanes::packSaturated(delta(k + 8), delta(k + 12)) : LaneShorts{};
        const LaneBytes coded = zigZagBytes(lanes::packSaturated(delta(k), delta(k + 4)), hi);
        lanes::store(bytes + k, coded);
        if constexpr (AnyWide) {
            // A cut last run's fields past the last do not count.
            const bool last = k + 16 >= count;
            anyWide |= cut && last ? coded & firstBytes(count - k) : coded;
        } else {
            wide |= uint64_t(uint32_t(lanes::signBits(coded))) << (k - 1);
        }
    }
    if constexpr (AnyWide) return uint32_t(lanes::signBits(anyWide));
    return cut ? wide & used : wide;
}

// Deltas first..end-1 as signed varints; up to 15 bytes past the end are
// overwritten.
inline uint8_t* putCodedRun(uint8_t* at, const CodedDeltas& coded, const int32_t* deltas, int first, int end) {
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
inline uint8_t* putTagged3x32(uint8_t* at, const int32_t v[3]) {
    if (uint32_t(v[0]) + 2u < 4u && uint32_t(v[1]) + 2u < 4u && uint32_t(v[2]) + 2u < 4u) {
        *at++ = uint8_t(((v[0] & 3) << 4) | ((v[1] & 3) << 2) | (v[2] & 3));
        return at;
    }
    return putTagged3x32Wide(at, v);
}

// Inline for its common case: sticks held still, four zero deltas.
inline uint8_t* putNibbleTagged4x16(uint8_t* at, const int32_t v[4]) {
    if ((v[0] | v[1] | v[2] | v[3]) == 0) {
        *at++ = 0;
        return at;
    }
    return putNibbleTagged4x16Wide(at, v);
}

// n bytes (up to 48) copied in whole pieces of 4, 8 or 16, so up to 15
// past the end; returns at + n.
inline uint8_t* putBytes(uint8_t* at, const uint8_t* from, int n) {
    AVQ_ASSERT(n >= 0 && n <= 48);
    if (n <= 4) {
        std::memcpy(at, from, 4);
    } else if (n <= 8) {
        std::memcpy(at, from, 8);
    } else {
        for (int i = 0; i < n; i += 16) std::memcpy(at + i, from + i, 16);
    }
    return at + n;
}

// The value of a one-byte signed varint.
inline int32_t oneByteValue(uint8_t z) { return int32_t(z >> 1) ^ -int32_t(z & 1); }

// The writers below take deltas by their one-byte varints (each under 128).

// Three I-term deltas: in -2..1 (each code under 4) the one-byte form,
// looked up by the codes side by side.
inline uint8_t* putTagged3x32Coded(uint8_t* at, const uint8_t* codes) {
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
inline uint8_t* putNibbleTagged4x16Coded(uint8_t* at, const uint8_t* codes) {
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
inline uint8_t* putMaskedVarintGroupCoded(uint8_t* at, const uint8_t* codes, int count) {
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

inline uint8_t* putMaskedVarintGroup(uint8_t* at, const int32_t* values, int count) {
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

inline uint8_t* putFloatBits(uint8_t* at, float value) {
    const uint32_t bits = floatBitsAsU32(value);
    for (int b = 0; b < 4; ++b) *at++ = uint8_t(bits >> (8 * b));
    return at;
}

}  // namespace avq::fw
