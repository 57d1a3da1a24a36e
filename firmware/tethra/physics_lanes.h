#pragma once
// Four floats side by side, one lane per motor, for the physics' per-motor
// arithmetic. Each lane runs the very operations a loop over the motors runs,
// in the same order, so the results are bit for bit the loop's. GCC's vector
// extension: SSE2 on x86-64, plain code where there is no vector unit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace avq::fw {

using Lanes = float __attribute__((vector_size(16)));
using LaneInts = int32_t __attribute__((vector_size(16)));
using LaneBits = uint32_t __attribute__((vector_size(16)));

inline LaneBits bitsOf(Lanes v) { return std::bit_cast<LaneBits>(v); }
inline Lanes lanesOf(LaneBits bits) { return std::bit_cast<Lanes>(bits); }

inline Lanes splat(float v) { return Lanes{v, v, v, v}; }

inline Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// std::max and std::min lane by lane, NaN lanes included.
inline Lanes maxLanes(Lanes a, Lanes b) { return a < b ? b : a; }
inline Lanes minLanes(Lanes a, Lanes b) { return b < a ? b : a; }
inline Lanes absLanes(Lanes a) { return lanesOf(bitsOf(a) & 0x7FFFFFFFu); }

inline Lanes sqrtLanes(Lanes a) {
#if defined(__SSE__)
    return _mm_sqrt_ps(a);
#else
    for (int i = 0; i < 4; ++i) a[i] = std::sqrt(a[i]);
    return a;
#endif
}

inline bool anyLane(LaneInts mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// The lanes added to `start` from the first to the last, as a loop sums.
inline float sumInOrder(float start, Lanes v) { return start + v[0] + v[1] + v[2] + v[3]; }

// A 4x4 transpose: lane j of row i becomes lane i of row j.
inline void transposeLanes(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    const Lanes ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Lanes cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Lanes ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Lanes cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

// Four such sums at once: lane i of the result is start[i] plus the lanes of
// the i-th of a, b, c, d, in order (a transpose, then four vector adds).
inline Lanes sumsInOrder(Lanes start, Lanes a, Lanes b, Lanes c, Lanes d) {
    transposeLanes(a, b, c, d);
    return start + a + b + c + d;
}

}  // namespace avq::fw
