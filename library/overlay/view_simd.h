#pragma once
// Small SSE2 helpers for the collision view's four-lane passes. Every lane
// takes the same steps as the plain code, so the results match it bit for bit.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace avq::lanes {

// Lanes of a where the mask is set, else of b.
inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Rows of x, y, z (and a fourth value), one row per lane, into x, y and z by lane.
inline void transposeRows(const __m128 (&rows)[4], __m128& x, __m128& y, __m128& z) {
    __m128 r0 = rows[0], r1 = rows[1], r2 = rows[2], r3 = rows[3];
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    x = r0, y = r1, z = r2;
}

// table[i] and table[i + 1] for the index in each lane.
inline void gatherPairs(const float* table, __m128i index, __m128& at, __m128& next) {
    alignas(16) uint32_t i[4];  // never negative: unsigned spares the widening
    _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
    __m128d pair[4];
    for (int k = 0; k < 4; ++k) {
        double bits;
        std::memcpy(&bits, table + i[k], sizeof bits);
        pair[k] = _mm_load_sd(&bits);
    }
    const __m128 p01 = _mm_unpacklo_ps(_mm_castpd_ps(pair[0]), _mm_castpd_ps(pair[1]));  // a0 a1 b0 b1
    const __m128 p23 = _mm_unpacklo_ps(_mm_castpd_ps(pair[2]), _mm_castpd_ps(pair[3]));
    at = _mm_movelh_ps(p01, p23);
    next = _mm_movehl_ps(p23, p01);
}

// table[i] + (x - i) (table[i + 1] - table[i]), i in range in every lane.
inline __m128 interpolate(const float* table, __m128 x, __m128i i) {
    __m128 at, next;
    gatherPairs(table, i, at, next);
    return _mm_add_ps(at, _mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(i)), _mm_sub_ps(next, at)));
}

// Four packed colours from their components' values, one colour per lane,
// truncated as packBytes does with one colour. Every value lies within
// 0..255.99 (no NaN), so each truncates to its own byte and needs no
// saturation: shifted into place rather than packed and interleaved.
inline __m128i packLanes(__m128 r, __m128 g, __m128 b, __m128 a) {
    const __m128i rg = _mm_or_si128(_mm_cvttps_epi32(r), _mm_slli_epi32(_mm_cvttps_epi32(g), 8));
    const __m128i ba = _mm_or_si128(_mm_slli_epi32(_mm_cvttps_epi32(b), 16), _mm_slli_epi32(_mm_cvttps_epi32(a), 24));
    return _mm_or_si128(rg, ba);
}

}  // namespace avq::lanes
#endif
