#include "firmware/io/recorder_encoding.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace avq::fw {

namespace {

#if defined(__SSE2__)
inline __m128i load4(const int32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }
inline void store4(int32_t* v, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(v), x); }
inline __m128i zigZag4(__m128i d) { return _mm_xor_si128(_mm_slli_epi32(d, 1), _mm_srai_epi32(d, 31)); }
// All ones in the lanes whose zigzag value is under 128.
inline __m128i isOneByte(__m128i z)
{
    return _mm_cmpeq_epi32(_mm_and_si128(z, _mm_set1_epi32(~0x7F)), _mm_setzero_si128());
}
#endif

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

void signedDeltas(int32_t* out, const int32_t* r, const int32_t* p, int count)
{
#if defined(__SSE2__)
    for (int i = 0; i < count; i += 4) store4(out + i, _mm_sub_epi32(load4(r + i), load4(p + i)));
#else
    for (int i = 0; i < count; ++i) out[i] = int32_t(uint32_t(r[i]) - uint32_t(p[i]));
#endif
}

void averagedDeltas(int32_t* out, const int32_t* r, const int32_t* p, const int32_t* b, int count)
{
#if defined(__SSE2__)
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

void codeDeltas(CodedDeltas* coded, int32_t* deltas, int count)
{
    assert(count >= 0 && count <= 64);
    const int padded = (count + 15) & ~15;
    coded->oneByte = 0;
#if defined(__SSE2__)
    for (int k = 0; k < 16; k += 4) store4(deltas + count + k, _mm_setzero_si128());
    uint64_t oneByte = 0;
    for (int k = 0; k < padded; k += 16) {
        const __m128i z0 = zigZag4(load4(deltas + k)), z1 = zigZag4(load4(deltas + k + 4));
        const __m128i z2 = zigZag4(load4(deltas + k + 8)), z3 = zigZag4(load4(deltas + k + 12));
        // Wide values saturate here; their bytes are never copied.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(z0, z1), _mm_packs_epi32(z2, z3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coded->bytes + k), bytes);
        const __m128i flags = _mm_packs_epi16(_mm_packs_epi32(isOneByte(z0), isOneByte(z1)),
                                              _mm_packs_epi32(isOneByte(z2), isOneByte(z3)));
        oneByte |= uint64_t(uint32_t(_mm_movemask_epi8(flags))) << k;
    }
    coded->oneByte = oneByte;
#else
    for (int k = count; k < count + 16; ++k) deltas[k] = 0;
    for (int k = 0; k < padded; ++k) {
        const uint32_t z = encodeZigZag(deltas[k]);
        coded->bytes[k] = uint8_t(z);
        coded->oneByte |= uint64_t(z < 0x80) << k;
    }
#endif
}

uint8_t* putTagged3x32Wide(uint8_t* at, const int32_t v[3])
{
    bool small = true;
    for (int i = 0; i < 3; ++i) small = small && v[i] >= -32 && v[i] <= 31;
    if (small) {
        int cls = 0;
        for (int i = 0; i < 3; ++i) cls = smallClass(v[i]) > cls ? smallClass(v[i]) : cls;
        if (cls == 0) {
            *at++ = uint8_t(((v[0] & 3) << 4) | ((v[1] & 3) << 2) | (v[2] & 3));
        } else if (cls == 1) {
            *at++ = uint8_t(0x40 | (v[0] & 0x0F));
            *at++ = uint8_t(((v[1] & 0x0F) << 4) | (v[2] & 0x0F));
        } else {
            *at++ = uint8_t(0x80 | (v[0] & 0x3F));
            *at++ = uint8_t(v[1]);
            *at++ = uint8_t(v[2]);
        }
        return at;
    }
    int w[3];
    for (int i = 0; i < 3; ++i) w[i] = byteWidthCode(v[i]);
    *at++ = uint8_t(0xC0 | w[0] | (w[1] << 2) | (w[2] << 4));
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b <= w[i]; ++b) *at++ = uint8_t(uint32_t(v[i]) >> (8 * b));
    }
    return at;
}

uint8_t* putNibbleTagged4x16Wide(uint8_t* at, const int32_t v[4])
{
    // The written nibbles gather in one word, the first value highest; at
    // most four values of four nibbles fit.
    uint32_t header = 0;
    uint64_t nibbles = 0;
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t x = v[i];
        if (x == 0) continue;
        int code = 3, n = 4;
        if (uint32_t(x + 8) < 16) {
            code = 1, n = 1;
        } else if (uint32_t(x + 128) < 256) {
            code = 2, n = 2;
        }
        header |= uint32_t(code) << (2 * i);
        nibbles = (nibbles << (4 * n)) | (uint32_t(x) & ((1u << (4 * n)) - 1));
        count += n;
    }
    *at++ = uint8_t(header);
    if (count & 1) {
        nibbles <<= 4;  // the trailing half byte is zero
        ++count;
    }
    for (int shift = 4 * count - 8; shift >= 0; shift -= 8) *at++ = uint8_t(nibbles >> shift);
    return at;
}

}  // namespace avq::fw
