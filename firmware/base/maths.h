/*
 * Declares the numeric helpers that maths.cpp implements, with the float constants they share.
 * saturatingCast is defined inline as a template so that any integer type can use it.
 */
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace avq::fw {

constexpr float kPi = 3.1415927f;
// approxSine uses kTwoPi as its range-reduction bound and kHalfPi as its fold point.
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kRadiansPerDegree = 0.017453292f;

// Fast approximations; all single precision.
float approxSine(float x);
float approxCosine(float x);
float approxAtan2(float y, float x);
float approxArcCosine(float x);
float approxArcSine(float x);
float radiansFromDegrees(int16_t degrees);

int32_t greatestCommonDivisor(int32_t a, int32_t b);
int32_t applyIntDeadband(int32_t x, int32_t band);
float applyFloatDeadband(float x, float band);
int32_t mapIntRange(int32_t v, int32_t srcFrom, int32_t srcTo, int32_t dstFrom, int32_t dstTo);
float mapFloatRange(float v, float srcFrom, float srcTo, float dstFrom, float dstTo);

int32_t median3Int(const int32_t* v);
int32_t median5Int(const int32_t* v);
int32_t median7Int(const int32_t* v);
int32_t median9Int(const int32_t* v);
float median3Float(const float* v);
float median5Float(const float* v);
float median7Float(const float* v);
float median9Float(const float* v);

void subtractIntArrays(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n);
int32_t q12ToPercent(int32_t v);
float smoothTransition(float x, float centre, float width);
int32_t scaleByQ12(int32_t v, int32_t q);
int16_t makeQ12Ratio(int32_t num, int32_t den);

bool testBitInArray(const uint32_t* words, uint32_t bit);
void setBitInArray(uint32_t* words, uint32_t bit);
void clearBitInArray(uint32_t* words, uint32_t bit);
void copyBitInArray(uint32_t* words, uint32_t from, uint32_t to);
void xorByteArrays(uint8_t* dst, int32_t n, const uint8_t* a, const uint8_t* b);

// Welford's running mean and variance.
struct RunningStats {
    // mean and m2 hold the running state; newMean and newM2 mirror them after each sample, and
    // runningVariance reads newM2.
    float mean;
    float newMean;
    float m2;
    float newM2;
    // A count of 0 marks an empty set, and the next sample reinitialises all four values.
    int32_t count;
};
void clearRunningStats(RunningStats* s);
int32_t addRunningSample(RunningStats* s, float x);
float runningVariance(const RunningStats* s);
float runningStdDeviation(const RunningStats* s);

struct Averager {
    // Sum and count of the current batch; takeAveragerMean clears both once it produces a mean.
    int32_t sum;
    int32_t count;
};
void clearAverager(Averager* a);
bool addAveragerSample(Averager* a, int32_t x);
int32_t takeAveragerMean(Averager* a, int32_t fallback);

// NMEA "dddmm.mmmm" to degrees x 1e7. Fields that do not fit give 0.
int32_t parseDegreesMinutes(const char* text);

// Truncates toward zero like a cast, but a value beyond the type's range
// saturates and NaN gives `nan`: there the cast itself is undefined.
template <class Int>
Int saturatingCast(double value, Int nan = 0) {
    if (std::isnan(value)) return nan;
    // Comparing in double catches out-of-range values before the cast. For 64-bit types,
    // double(max) rounds up to 2^63, so >= is needed to saturate that value. For example,
    // saturatingCast<int16_t>(40000.7) gives 32767 and -3.9 gives -3.
    if (value <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (value >= double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

}  // namespace avq::fw
