/*
 * Computes the rate for a stick position x: rateCurve takes |x| and the expo as a fraction, picks
 * one of five formulas by ratesType, then clamps to plus or minus rateLimit. The KISS and QUICK
 * formulas clamp first to 1998 deg/s. The helpers are pure, so the plot may call them any number
 * of times per frame.
 */
#include "library/overlay/rate_curve.h"

#include <algorithm>
#include <cmath>

namespace avq {

namespace {

constexpr float kFirmwareMaxRate = 1998;

// 1 / k with the firmware's guards against a vanishing or growing k.
float boost(float k, float atFloor) {
    if (k < 0.01f) return atFloor;
    if (k > 1) return 1;
    return 1 / k;
}

float skyvaneRate(const RateCurveParams& p, float x, float a, float e) {
    const float shaped = p.expo != 0 ? x * a * a * a * e + x * (1 - e) : x;
    float c = p.rcRate / 100;
    // An rc rate above 200 steepens sharply. For example, c = 2.5 becomes 2.5 + 14.54 × 0.5 =
    // 9.77.
    if (c > 2) c += 14.54f * (c - 2);
    float v = 200 * c * shaped;
    if (p.superRate != 0) {
        const float k = 1 - a * p.superRate / 100;
        // A divisor below 0.01 multiplies by 100, the same as dividing by 0.01. A k above 1 leaves
        // v unchanged.
        if (k < 0.01f)
            v *= 100;
        else if (k <= 1)
            v /= k;
    }
    return v;
}

float kissRate(const RateCurveParams& p, float x, float a, float e) {
    const float k = 1 - a * p.superRate / 100;
    const float f = 2000 * boost(k, 100);
    const float v = (p.rcRate / 1000) * (x * x * x * e + x * (1 - e)) * f;
    return std::clamp(v, -kFirmwareMaxRate, kFirmwareMaxRate);
}

float quickRate(const RateCurveParams& p, float x, float a, float e) {
    const float centre = 2 * p.rcRate;
    // The firmware refuses an rc rate of 0; the curve is then flat, not NaN.
    if (centre <= 0) return 0;
    const float most = std::max(centre, 10 * p.superRate);
    // g = 1 - centre / most. For example, rc rate 7 and super rate 67 give centre 14, most 670 and
    // g ≈ 0.979. Without quick expo, full stick gives 14 × boost(0.0209) ≈ 670.
    const float g = (most / centre - 1) / (most / centre);
    float v = 0;
    if (p.quickExpo) {
        const float w = x * x * x * e + x * (1 - e);
        v = w * centre * boost(1 - a * g, 100);
    } else {
        const float w = a * a * a * e + a * (1 - e);
        v = x * centre * boost(1 - w * g, 100);
    }
    return std::clamp(v, -kFirmwareMaxRate, kFirmwareMaxRate);
}

float actualRate(const RateCurveParams& p, float x, float a, float e) {
    const float x5 = x * x * x * x * x;
    const float w = a * (x5 * e + x * (1 - e));
    // Centre sensitivity; the stick part adds the rest up to 10 × superRate, so full stick reaches
    // max(centre, 10 × superRate).
    const float centre = 10 * p.rcRate;
    const float stick = std::max(0.0f, 10 * p.superRate - centre);
    return x * centre + stick * w;
}

}  // namespace

float rateCurve(const RateCurveParams& p, float x) {
    const float a = std::fabs(x);
    const float e = p.expo / 100;
    float v = 0;
    switch (p.ratesType) {
    case 0:
        v = skyvaneRate(p, x, a, e);
        break;
    case 1:
        v = (1 + p.superRate * a / 100) * (10 * p.rcRate * x * (1 + e * (x * x - 1)));
        break;
    case 2:
        v = kissRate(p, x, a, e);
        break;
    case 4:
        v = quickRate(p, x, a, e);
        break;
    // Covers ACTUAL and any ratesType outside 0..4.
    default:
        v = actualRate(p, x, a, e);
        break;
    }
    // A negative limit counts as 0, which flattens the curve to zero.
    const float limit = std::max(p.rateLimit, 0.0f);
    return std::clamp(v, -limit, limit);
}

}  // namespace avq
