#pragma once
#include <cstdint>

// The altitude estimate: barometer and GPS altitude fused into a height above
// the arming point and a vertical speed.

namespace avq::fw {

enum AltitudeSource : int8_t { kAltitudeDefault = 0, kAltitudeBaroOnly = 1, kAltitudeGpsOnly = 2 };

void startAltitudeEstimate();
void runAltitudeEstimate();

float readAltitudeEstimate();  // cm
float readVerticalSpeed();     // cm/s
bool hasAltitudeSource();
int32_t readAltitudeEstimateCm();  // the display altitude
int32_t readGpsAltitudeCm();
int16_t readClimbRateCm();  // cm/s, with a deadband

void resetAltitudeEstimate();

}  // namespace avq::fw
