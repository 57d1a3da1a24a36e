#pragma once
// Lanes: sixteen bytes worked side by side, read as four floats, four 32-bit
// integers, eight 16-bit or sixteen 8-bit ones. Arithmetic, comparisons and
// bit operations are the GCC/Clang vector extensions' operators; each lane
// rounds as the scalar operation would (no contraction, no reordering), so
// lane code matches a loop over the lanes bit for bit. A comparison gives a
// mask: -1 in the lanes where it holds, 0 elsewhere.
//
// The few operations with no operator are here. Where the target has SSE2
// they use it; the plain form is for machines without a vector unit, and
// AVQ_PLAIN_LANES builds it everywhere so that it stays tested. This header
// is the only code that asks what the processor has.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if !defined(AVQ_PLAIN_LANES) && defined(__SSE2__)
#define AVQ_LANES_SSE2 1
#include <emmintrin.h>
#endif

namespace avq {

using Lanes = float __attribute__((vector_size(16)));
using LaneInts = int32_t __attribute__((vector_size(16)));  // also the masks of float comparisons
using LaneBits = uint32_t __attribute__((vector_size(16)));
using LaneShorts = int16_t __attribute__((vector_size(16)));
using LaneWords = uint16_t __attribute__((vector_size(16)));
using LaneBytes = int8_t __attribute__((vector_size(16)));
using LaneOctets = uint8_t __attribute__((vector_size(16)));

namespace lanes {

inline Lanes splat(float v) { return Lanes{v, v, v, v}; }
inline LaneInts splatInts(int32_t v) { return LaneInts{v, v, v, v}; }

// Unaligned loads and stores of whole lanes; the 8-byte forms move the
// first half only (the rest of a loaded value is zero).
inline Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline LaneInts load(const int32_t* p) {
    LaneInts v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// p on a 16-byte boundary: the load may fold into the instruction using it.
inline LaneInts loadAligned(const int32_t* p) {
    LaneInts v;
    std::memcpy(&v, __builtin_assume_aligned(p, 16), sizeof v);
    return v;
}
inline LaneBytes loadBytes(const void* p) {
    LaneBytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline LaneBytes loadHalf(const void* p) {
    LaneBytes v{};
    std::memcpy(&v, p, 8);
    return v;
}
inline void store(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }
inline void store(int32_t* p, LaneInts v) { std::memcpy(p, &v, sizeof v); }
inline void store(void* p, LaneBytes v) { std::memcpy(p, &v, sizeof v); }
inline void storeHalf(void* p, LaneBytes v) { std::memcpy(p, &v, 8); }

// The same sixteen bytes read another way.
template <typename To, typename From>
inline To as(From v) {
    static_assert(sizeof(To) == sizeof(From));
    return std::bit_cast<To>(v);
}
inline LaneBits bits(Lanes v) { return as<LaneBits>(v); }
inline Lanes fromBits(LaneBits v) { return as<Lanes>(v); }
inline Lanes fromBits(LaneInts v) { return as<Lanes>(v); }

// Lanes of a where the mask is set, else of b; every mask lane all ones
// or zero, as comparisons give them.
inline Lanes select(LaneInts mask, Lanes a, Lanes b) {
    return fromBits((as<LaneInts>(a) & mask) | (as<LaneInts>(b) & ~mask));
}
inline LaneInts select(LaneInts mask, LaneInts a, LaneInts b) { return (a & mask) | (b & ~mask); }

// std::min and std::max lane by lane: where either lane is NaN (or the two
// are equal), the first argument's lane.
inline Lanes min(Lanes a, Lanes b) { return b < a ? b : a; }
inline Lanes max(Lanes a, Lanes b) { return a < b ? b : a; }
inline Lanes abs(Lanes a) { return fromBits(bits(a) & 0x7FFFFFFFu); }

inline Lanes sqrt(Lanes a) {
#if defined(AVQ_LANES_SSE2)
    return _mm_sqrt_ps(a);
#else
    for (int i = 0; i < 4; ++i) a[i] = std::sqrt(a[i]);
    return a;
#endif
}

// The processor's estimate of 1 / sqrt (x86's, about 12 bits), the same in
// each lane as its one-value form. The plain form takes `estimate` lane by
// lane: a caller that matches a scalar estimate passes that one.
template <typename Estimate>
inline Lanes rsqrtEstimate(Lanes a, Estimate estimate) {
#if defined(AVQ_LANES_SSE2)
    (void)estimate;
    return _mm_rsqrt_ps(a);
#else
    for (int i = 0; i < 4; ++i) a[i] = estimate(a[i]);
    return a;
#endif
}

// Bit i: the top bit of lane i (a mask lane that is set).
inline int signBits(LaneInts mask) {
#if defined(AVQ_LANES_SSE2)
    return _mm_movemask_ps(_mm_castsi128_ps(as<__m128i>(mask)));
#else
    int out = 0;
    for (int i = 0; i < 4; ++i) out |= (mask[i] < 0 ? 1 : 0) << i;
    return out;
#endif
}
inline int signBits(LaneBytes mask) {
#if defined(AVQ_LANES_SSE2)
    return _mm_movemask_epi8(as<__m128i>(mask));
#else
    int out = 0;
    for (int i = 0; i < 16; ++i) out |= (mask[i] < 0 ? 1 : 0) << i;
    return out;
#endif
}
inline bool any(LaneInts mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// To integers toward zero; every lane within the int32_t range.
inline LaneInts truncate(Lanes a) {
#if defined(AVQ_LANES_SSE2)
    return as<LaneInts>(_mm_cvttps_epi32(a));
#else
    return __builtin_convertvector(a, LaneInts);
#endif
}

// To the nearest integers, ties to even (the default rounding mode); a lane
// beyond the int32_t range, or NaN, gives INT32_MIN.
inline LaneInts roundToInts(Lanes a) {
#if defined(AVQ_LANES_SSE2)
    return as<LaneInts>(_mm_cvtps_epi32(a));
#else
    LaneInts out;
    for (int i = 0; i < 4; ++i) {
        const float r = std::nearbyint(a[i]);
        out[i] = r >= -2147483648.0f && r < 2147483648.0f ? static_cast<int32_t>(r) : INT32_MIN;
    }
    return out;
#endif
}

// One value to the nearest 64-bit integer, ties to even (lrint without the
// library call).
inline int64_t roundToInt64(float v) {
#if defined(AVQ_LANES_SSE2) && defined(__x86_64__)
    return _mm_cvtss_si64(_mm_set_ss(v));
#else
    return std::llrint(v);
#endif
}

inline Lanes toFloats(LaneInts a) { return __builtin_convertvector(a, Lanes); }

// Narrowed with saturation: lo's lanes, then hi's.
inline LaneShorts packSaturated(LaneInts lo, LaneInts hi) {
#if defined(AVQ_LANES_SSE2)
    return as<LaneShorts>(_mm_packs_epi32(as<__m128i>(lo), as<__m128i>(hi)));
#else
    LaneShorts out;
    for (int i = 0; i < 8; ++i) {
        const int32_t v = i < 4 ? lo[i] : hi[i - 4];
        out[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    return out;
#endif
}
inline LaneBytes packSaturated(LaneShorts lo, LaneShorts hi) {
#if defined(AVQ_LANES_SSE2)
    return as<LaneBytes>(_mm_packs_epi16(as<__m128i>(lo), as<__m128i>(hi)));
#else
    LaneBytes out;
    for (int i = 0; i < 16; ++i) {
        const int v = i < 8 ? lo[i] : hi[i - 8];
        out[i] = static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
    }
    return out;
#endif
}
// Into 0..255.
inline LaneOctets packUnsigned(LaneShorts lo, LaneShorts hi) {
#if defined(AVQ_LANES_SSE2)
    return as<LaneOctets>(_mm_packus_epi16(as<__m128i>(lo), as<__m128i>(hi)));
#else
    LaneOctets out;
    for (int i = 0; i < 16; ++i) {
        const int v = i < 8 ? lo[i] : hi[i - 8];
        out[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return out;
#endif
}

// Lanes picked from a (0 to 3) and b (4 to 7).
template <int I0, int I1, int I2, int I3>
inline Lanes shuffle(Lanes a, Lanes b) {
    return __builtin_shufflevector(a, b, I0, I1, I2, I3);
}

// A 4x4 transpose: lane j of row i becomes lane i of row j.
inline void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    const Lanes ab01 = shuffle<0, 4, 1, 5>(a, b);
    const Lanes cd01 = shuffle<0, 4, 1, 5>(c, d);
    const Lanes ab23 = shuffle<2, 6, 3, 7>(a, b);
    const Lanes cd23 = shuffle<2, 6, 3, 7>(c, d);
    a = shuffle<0, 1, 4, 5>(ab01, cd01);
    b = shuffle<2, 3, 6, 7>(ab01, cd01);
    c = shuffle<0, 1, 4, 5>(ab23, cd23);
    d = shuffle<2, 3, 6, 7>(ab23, cd23);
}

// The lanes added to `start` from the first to the last, as a loop sums.
inline float sumInOrder(float start, Lanes v) { return start + v[0] + v[1] + v[2] + v[3]; }

// Four such sums at once: lane i of the result is start[i] plus the lanes of
// the i-th of a, b, c, d, in order (a transpose, then four vector adds).
inline Lanes sumsInOrder(Lanes start, Lanes a, Lanes b, Lanes c, Lanes d) {
    transpose(a, b, c, d);
    return start + a + b + c + d;
}

// table[i] and table[i + 1] for the index i in each lane (never negative).
inline void gatherPairs(const float* table, LaneInts index, Lanes& at, Lanes& next) {
#if defined(AVQ_LANES_SSE2)
    __m128d pair[4];
    for (int k = 0; k < 4; ++k) {
        double bits;
        std::memcpy(&bits, table + static_cast<uint32_t>(index[k]), sizeof bits);
        pair[k] = _mm_load_sd(&bits);
    }
    const __m128 p01 = _mm_unpacklo_ps(_mm_castpd_ps(pair[0]), _mm_castpd_ps(pair[1]));  // a0 a1 b0 b1
    const __m128 p23 = _mm_unpacklo_ps(_mm_castpd_ps(pair[2]), _mm_castpd_ps(pair[3]));
    at = _mm_movelh_ps(p01, p23);
    next = _mm_movehl_ps(p23, p01);
#else
    for (int k = 0; k < 4; ++k) {
        const float* p = table + static_cast<uint32_t>(index[k]);
        at[k] = p[0];
        next[k] = p[1];
    }
#endif
}

// table[i] + (x - i) (table[i + 1] - table[i]) for x and its index i in each
// lane, table[i + 1] within the table.
inline Lanes interpolate(const float* table, Lanes x, LaneInts i) {
    Lanes at, next;
    gatherPairs(table, i, at, next);
    return at + (x - toFloats(i)) * (next - at);
}

// The floating-point control of the lanes' unit (x86's MXCSR); zero and
// unchangeable in the plain form.
inline uint32_t floatControl() {
#if defined(AVQ_LANES_SSE2)
    return _mm_getcsr();
#else
    return 0;
#endif
}
inline void setFloatControl([[maybe_unused]] uint32_t control) {
#if defined(AVQ_LANES_SSE2)
    _mm_setcsr(control);
#endif
}
// Denormal inputs read as zero and denormal results flushed to zero.
constexpr uint32_t kDenormalsAsZero = 0x8040u;

// Denormals as zero while it lives; the caller's control comes back after.
class FlushDenormals {
public:
    FlushDenormals() : saved_(floatControl()) { setFloatControl(saved_ | kDenormalsAsZero); }
    ~FlushDenormals() { setFloatControl(saved_); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    uint32_t saved_;
};

}  // namespace lanes
}  // namespace avq

#undef AVQ_LANES_SSE2
