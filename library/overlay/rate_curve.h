#pragma once
// The firmware's stick-to-rotation-rate curves, as the Rates page plots them.
#include <cstdint>

namespace avq {

struct RateCurveParams {
    int32_t ratesType = 3;  // 0 SKYVANE .. 4 QUICK; others count as ACTUAL
    float rcRate = 7;
    float superRate = 67;  // the max rate of ACTUAL and QUICK
    float expo = 0;
    float rateLimit = 1998;  // deg/s
    uint8_t quickExpo = 0;
};

// Degrees per second at stick position x in -1..1.
float rateCurve(const RateCurveParams& params, float x);

}  // namespace avq
