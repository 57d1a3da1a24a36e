#pragma once
#include <cstdint>

#include "firmware/flight/control_groups.h"

// The five stick-to-rate curves a rate profile can select.

namespace avq::fw {

// Rate in deg/s for signed deflection d (-1..1) with a = |d|; limits are the
// caller's.
using RateCurveFn = float (*)(const RateProfile* profile, int axis, float d, float a);

float skyvaneRate(const RateProfile* profile, int axis, float d, float a);
float raceflightRate(const RateProfile* profile, int axis, float d, float a);
float kissRate(const RateProfile* profile, int axis, float d, float a);
float actualRate(const RateProfile* profile, int axis, float d, float a);
float quickRate(const RateProfile* profile, int axis, float d, float a);

// Unknown types fall back to the SKYVANE curve.
RateCurveFn rateCurveFor(uint8_t ratesType);

}  // namespace avq::fw
