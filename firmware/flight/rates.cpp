/*
 * Implements the five stick-to-rate curves and picks one by the profile's rate type. Each curve
 * reads the axis's rcRates, rcExpo and rates values, takes the signed deflection d and its
 * magnitude a, and returns deg/s. The sign comes from the odd terms in d. kissRate and quickRate
 * clamp to ±1998 themselves, while the other three leave limits to the caller.
 */
#include "firmware/flight/rates.h"

#include <algorithm>
#include <cmath>

namespace avq::fw {

namespace {

constexpr float kRateClamp = 1998.0f;

float clampRate(float v) { return std::clamp(v, -kRateClamp, kRateClamp); }

}  // namespace

float skyvaneRate(const RateProfile* p, int axis, float d, float a) {
    float rcRate = p->rcRates[axis] / 100.0f;
    // rcRates above 200 grow 14.54 times faster; for example 250 gives 2.5 + 0.5·14.54 = 9.77.
    if (rcRate > 2.0f) rcRate += (rcRate - 2.0f) * 14.54f;
    const float expo = p->rcExpo[axis] / 100.0f;
    float x = d;
    if (p->rcExpo[axis] != 0) x = d * (1.0f - expo) + d * (a * a * a) * expo;
    float rate = 200.0f * rcRate * x;
    if (p->rates[axis] != 0) {
        const float f = 1.0f - a * (p->rates[axis] / 100.0f);
        // The super-rate factor divides the rate. Below 0.01 it becomes a ×100, and above 1, which
        // happens only with negative rates, it is ignored.
        if (f < 0.01f) {
            rate *= 100.0f;
        } else if (f <= 1.0f) {
            rate /= f;
        }
    }
    return rate;
}

float raceflightRate(const RateProfile* p, int axis, float d, float a) {
    const float superRate = 1.0f + p->rates[axis] * a / 100.0f;
    const float expo = p->rcExpo[axis] / 100.0f;
    const float curve = d * (1.0f + expo * (d * d - 1.0f));
    return superRate * curve * (10.0f * p->rcRates[axis]);
}

float kissRate(const RateProfile* p, int axis, float d, float a) {
    const float f = 1.0f - a * (p->rates[axis] / 100.0f);
    float m;
    // The same factor sets the multiplier 2000/f, bounded to 2000..200000.
    if (f < 0.01f) {
        m = 200000.0f;
    } else if (f > 1.0f) {
        m = 2000.0f;
    } else {
        m = 2000.0f / f;
    }
    const float expo = p->rcExpo[axis] / 100.0f;
    const float curve = d * d * d * expo + d * (1.0f - expo);
    return clampRate(curve * (p->rcRates[axis] / 1000.0f) * m);
}

float actualRate(const RateProfile* p, int axis, float d, float a) {
    const float centre = 10.0f * p->rcRates[axis];
    const float expo = p->rcExpo[axis] / 100.0f;
    // The extra rate above the centre is floored at 0, so a maximum rate below the centre gives a
    // straight line.
    const float maxExtra = std::max(0.0f, 10.0f * p->rates[axis] - centre);
    const float d5 = d * d * d * d * d;
    return d * centre + (d5 * expo + (1.0f - expo) * d) * a * maxExtra;
}

// The curve's shape term is multiplied by the stick, so a centred stick
// gives no rotation.
float quickRate(const RateProfile* p, int axis, float d, float a) {
    const float centre = 2.0f * p->rcRates[axis];
    // A zero or negative centre rate returns 0 and avoids dividing by it.
    if (centre <= 0.0f) return 0.0f;
    const float maxRate = std::max(10.0f * p->rates[axis], centre);
    // Example: rcRates 100 and rates 67 give a centre of 200, a maximum of 670, a ratio of 3.35
    // and a superFactor of about 0.70.
    const float ratio = maxRate / centre;
    const float superFactor = (ratio - 1.0f) / ratio;
    const float expo = p->rcExpo[axis] / 100.0f;
    float x;
    float g;
    if (p->quickrates_rc_expo) {
        x = d * d * d * expo + (1.0f - expo) * d;
        g = 1.0f - superFactor * a;
    } else {
        x = d;
        g = 1.0f - (a * (1.0f - expo) + a * a * a * expo) * superFactor;
    }
    float factor;
    if (g < 0.01f) {
        factor = 100.0f;
    } else if (g > 1.0f) {
        factor = 1.0f;
    } else {
        factor = 1.0f / g;
    }
    return clampRate(centre * x * factor);
}

RateCurveFn rateCurveFor(uint8_t ratesType) {
    switch (ratesType) {
    case kRatesRaceflight:
        return raceflightRate;
    case kRatesKiss:
        return kissRate;
    case kRatesActual:
        return actualRate;
    case kRatesQuick:
        return quickRate;
    default:
        return skyvaneRate;
    }
}

}  // namespace avq::fw
