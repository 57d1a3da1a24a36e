/*
 * Provides fast single-precision trigonometry, integer and float helpers, fixed-size median
 * networks, bit-array access, running statistics and an NMEA coordinate parser. None of these
 * functions share state. The statistics and averager keep theirs in structs the caller owns, and
 * the templated medians sit behind typed wrappers.
 */
#include "firmware/base/maths.h"

#include <cmath>
#include <cstdlib>

namespace avq::fw {

// Reduces x into [-pi, pi], folds it into [-pi/2, pi/2] using sin(pi - x) = sin(x), then evaluates
// an odd polynomial. NaN fails the < test, passes through fmodf and stays NaN, and the loops do
// not spin on it.
float approxSine(float x) {
    // fmodf leaves a value inside one turn as it is; most calls pass one.
    if (!(fabsf(x) < kTwoPi)) x = fmodf(x, kTwoPi);
    while (x > kPi) x -= kTwoPi;
    while (x < -kPi) x += kTwoPi;
    // For example, x = 2.0 becomes pi - 2 ≈ 1.1416, which has the same sine.
    if (x > kHalfPi) {
        x = kPi - x;
    } else if (x < -kHalfPi) {
        x = -kPi - x;
    }
    float c = x * x;
    return ((-0.00018492181f * c + 0.008312366f) * c - 0.1666568f) * c * x + x;
}

float approxCosine(float x) { return approxSine(x + kHalfPi); }

// Takes the ratio g in [0, 1] of the smaller magnitude to the larger, approximates atan(g) with a
// rational polynomial, then reflects the result into the right octant and quadrant. For y = 1 and
// x = -1, g = 1 and r ≈ pi/4, and x < 0 gives pi - r ≈ 2.356.
float approxAtan2(float y, float x) {
    float ay = fabsf(y);
    float ax = fabsf(x);
    float a = ay < ax ? ay : ax;
    float b = ay < ax ? ax : ay;
    // When both inputs are zero, g is 0 and the result is near zero, with no division by zero.
    float g = b != 0.0f ? a / b : 0.0f;
    float r = -((((0.050301764f * g - 0.30998144f) * g - 0.14744008f) * g - 0.9999736f) * g - 3.1455167e-7f) /
              (g * (0.6444641f * g + 0.14710392f) + 1.0f);
    if (ay > ax) r = kHalfPi - r;
    if (x < 0) r = kPi - r;
    if (y < 0) r = -r;
    return r;
}

float approxArcCosine(float x) {
    float a = fabsf(x);
    // x must lie in [-1, 1]; beyond that sqrtf gets a negative argument and returns NaN. Negative
    // x uses acos(-a) = pi - acos(a).
    float r = (((-0.0187293f * a + 0.074261f) * a - 0.2121144f) * a + 1.5707288f) * sqrtf(1.0f - a);
    return x < 0 ? kPi - r : r;
}

float approxArcSine(float x) { return kHalfPi - approxArcCosine(x); }

float radiansFromDegrees(int16_t degrees) { return float(degrees) * kRadiansPerDegree; }

// Euclid's algorithm: (12, 18) becomes (18, 12), then (12, 6), then (6, 0), giving 6. Because %
// keeps the dividend's sign, negative inputs can give a negative result.
int32_t greatestCommonDivisor(int32_t a, int32_t b) {
    while (b != 0) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Shrinks x toward zero by band, so the output is continuous at the edge: x = 10 with band = 3
// gives 7, and any |x| < 3 gives 0.
int32_t applyIntDeadband(int32_t x, int32_t band) {
    if (abs(x) < band) return 0;
    return x > 0 ? x - band : x + band;
}

float applyFloatDeadband(float x, float band) {
    if (fabsf(x) < band) return 0.0f;
    return x > 0 ? x - band : x + band;
}

int32_t mapIntRange(int32_t v, int32_t srcFrom, int32_t srcTo, int32_t dstFrom, int32_t dstTo) {
    // The product is formed in 64 bits so it cannot overflow before the division, which truncates
    // toward zero; srcTo must differ from srcFrom. Mapping 1500 from 1001..2000 onto 48..2047
    // gives 1999 * 499 / 999 = 998, so the result is 1046.
    int64_t num = int64_t(dstTo - dstFrom) * int64_t(v - srcFrom);
    return dstFrom + int32_t(num / int64_t(srcTo - srcFrom));
}

float mapFloatRange(float v, float srcFrom, float srcTo, float dstFrom, float dstTo) {
    return dstFrom + (dstTo - dstFrom) * (v - srcFrom) / (srcTo - srcFrom);
}

namespace {

template <typename T>
inline void sortPair(T& a, T& b) {
    if (a > b) {
        T t = a;
        a = b;
        b = t;
    }
}

// Compare-and-swap networks: enough exchanges to put the middle element in place.
template <typename T>
T median3(const T* in) {
    // Works on a copy, so the caller's samples keep their order. For {5, 1, 3} the steps give {1,
    // 5, 3}, then {1, 3, 5}, and 3 is returned.
    T p[3] = {in[0], in[1], in[2]};
    sortPair(p[0], p[1]);
    sortPair(p[1], p[2]);
    sortPair(p[0], p[1]);
    return p[1];
}

template <typename T>
T median5(const T* in) {
    T p[5] = {in[0], in[1], in[2], in[3], in[4]};
    sortPair(p[0], p[1]);
    sortPair(p[3], p[4]);
    sortPair(p[0], p[3]);
    sortPair(p[1], p[4]);
    sortPair(p[1], p[2]);
    sortPair(p[2], p[3]);
    sortPair(p[1], p[2]);
    return p[2];
}

template <typename T>
T median7(const T* in) {
    T p[7] = {in[0], in[1], in[2], in[3], in[4], in[5], in[6]};
    sortPair(p[0], p[5]);
    sortPair(p[0], p[3]);
    sortPair(p[1], p[6]);
    sortPair(p[2], p[4]);
    sortPair(p[0], p[1]);
    sortPair(p[3], p[5]);
    sortPair(p[2], p[6]);
    sortPair(p[2], p[3]);
    sortPair(p[3], p[6]);
    sortPair(p[4], p[5]);
    sortPair(p[1], p[4]);
    sortPair(p[1], p[3]);
    sortPair(p[3], p[4]);
    return p[3];
}

template <typename T>
T median9(const T* in) {
    T p[9] = {in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8]};
    sortPair(p[1], p[2]);
    sortPair(p[4], p[5]);
    sortPair(p[7], p[8]);
    sortPair(p[0], p[1]);
    sortPair(p[3], p[4]);
    sortPair(p[6], p[7]);
    sortPair(p[1], p[2]);
    sortPair(p[4], p[5]);
    sortPair(p[7], p[8]);
    sortPair(p[0], p[3]);
    sortPair(p[5], p[8]);
    sortPair(p[4], p[7]);
    sortPair(p[3], p[6]);
    sortPair(p[1], p[4]);
    sortPair(p[2], p[5]);
    sortPair(p[4], p[7]);
    sortPair(p[4], p[2]);
    sortPair(p[6], p[4]);
    sortPair(p[4], p[2]);
    return p[4];
}

}  // namespace

int32_t median3Int(const int32_t* v) { return median3(v); }
int32_t median5Int(const int32_t* v) { return median5(v); }
int32_t median7Int(const int32_t* v) { return median7(v); }
int32_t median9Int(const int32_t* v) { return median9(v); }
float median3Float(const float* v) { return median3(v); }
float median5Float(const float* v) { return median5(v); }
float median7Float(const float* v) { return median7(v); }
float median9Float(const float* v) { return median9(v); }

void subtractIntArrays(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n) {
    for (int32_t i = 0; i < n; i++) dst[i] = a[i] - b[i];
}

// In Q12, 4096 stands for 1.0, so 2048 gives (2048 * 100) >> 12 = 50.
int32_t q12ToPercent(int32_t v) { return (v * 100) >> 12; }

// Smoothstep 3t² - 2t³ over a window of the given width centred on centre: with centre 10, width 4
// and x = 11, t = 0.75 and the result is 0.84375.
float smoothTransition(float x, float centre, float width) {
    float lo = centre - width / 2;
    if (x < lo) return 0.0f;
    if (x > centre + width / 2) return 1.0f;
    float t = (x - lo) / width;
    return (3.0f - 2.0f * t) * t * t;
}

int32_t scaleByQ12(int32_t v, int32_t q) { return (v * int16_t(q)) >> 12; }

int16_t makeQ12Ratio(int32_t num, int32_t den) { return int16_t(int32_t(int16_t(num)) * 4096 / int16_t(den)); }

// Bit n is in word n / 32 at position n % 32, so bit 37 is bit 5 of word 1; the caller must size
// the array.
bool testBitInArray(const uint32_t* words, uint32_t bit) { return (words[bit / 32] >> (bit % 32)) & 1u; }

void setBitInArray(uint32_t* words, uint32_t bit) { words[bit / 32] |= 1u << (bit % 32); }

void clearBitInArray(uint32_t* words, uint32_t bit) { words[bit / 32] &= ~(1u << (bit % 32)); }

void copyBitInArray(uint32_t* words, uint32_t from, uint32_t to) {
    if (testBitInArray(words, from)) {
        setBitInArray(words, to);
    } else {
        clearBitInArray(words, to);
    }
}

void xorByteArrays(uint8_t* dst, int32_t n, const uint8_t* a, const uint8_t* b) {
    for (int32_t i = 0; i < n; i++) dst[i] = a[i] ^ b[i];
}

// Only the count is cleared; the next sample overwrites mean and m2, so stale values never mix in.
void clearRunningStats(RunningStats* s) { s->count = 0; }

int32_t addRunningSample(RunningStats* s, float x) {
    s->count++;
    if (s->count == 1) {
        s->mean = s->newMean = x;
        s->m2 = s->newM2 = 0.0f;
    } else {
        s->newMean = s->mean + (x - s->mean) / float(s->count);
        s->newM2 = s->m2 + (x - s->newMean) * (x - s->mean);
        s->mean = s->newMean;
        s->m2 = s->newM2;
    }
    return s->count;
}

// Sample variance with an n - 1 divisor; fewer than two samples give 0.
float runningVariance(const RunningStats* s) { return s->count > 1 ? s->newM2 / float(s->count - 1) : 0.0f; }

float runningStdDeviation(const RunningStats* s) { return sqrtf(runningVariance(s)); }

void clearAverager(Averager* a) {
    a->sum = 0;
    a->count = 0;
}

bool addAveragerSample(Averager* a, int32_t x) {
    a->sum += int8_t(x);
    a->count++;
    return true;
}

int32_t takeAveragerMean(Averager* a, int32_t fallback) {
    // An empty averager returns the fallback and stays empty. Otherwise the mean truncates toward
    // zero (a sum of 7 over 2 gives 3) and the averager is cleared.
    if (a->count == 0) return fallback;
    int32_t mean = a->sum / a->count;
    clearAverager(a);
    return mean;
}

int32_t parseDegreesMinutes(const char* text) {
    // The text comes from a GPS receiver: count in 64 bits and refuse what
    // cannot be a coordinate instead of overflowing.
    int64_t whole = 0;
    int digits = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9') {
        if (digits < 16) whole = whole * 10 + (*p - '0');
        digits++;
        p++;
    }
    // At most 15 digits are accumulated, which fits in int64; input with 16 or more integer digits
    // is refused.
    if (digits >= 16) return 0;
    // The last two integer digits are minutes and the rest are degrees: "4807.038" gives 48
    // degrees, 7 minutes, and a fraction of 0380 once padded to four places.
    int64_t degrees = whole / 100;
    int64_t minutes = whole % 100;
    int64_t fraction = 0;
    if (*p == '.') {
        p++;
        int places = 0;
        while (places < 4 && *p >= '0' && *p <= '9') {
            fraction = fraction * 10 + (*p - '0');
            places++;
            p++;
        }
        for (; places < 4; places++) fraction *= 10;
    }
    // 214 degrees plus large minutes can still pass INT32_MAX, so the result is checked again.
    if (degrees > 214) return 0;
    // Converts minutes to 1e-7 degrees: for "4807.038", (7000000 + 38000) / 6 = 1173000, so the
    // result is 481173000.
    int64_t result = degrees * 10000000 + (minutes * 1000000 + fraction * 100) / 6;
    if (result > INT32_MAX) return 0;
    return int32_t(result);
}

}  // namespace avq::fw
