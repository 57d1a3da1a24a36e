#pragma once
#include <cstdint>

#include "firmware/flight/rc_state.h"

// Receiver channels to processed stick commands and rate setpoints.

namespace avq::fw {

// While the failsafe flies, the throttle is not mapped for 3-D.
void refreshRcCommandValues(bool failsafeEngaged);
void zeroYawCommand();
// The yaw-spin recovery set-up result.
bool rebuildRcCurvesWithResult();
void rebuildRcCurves();
// To rate profile index (others keep the profile), and the curves from it.
void switchRateProfile(uint8_t index);

const float* rcCommandValues();
float readStickDeflection(int axis);
float readMaxStickDeflection();
float readSmoothedDeflection(int axis);
float readSignedDeflection(int axis);
float readMaxRate(int axis);
float readSetpointRate(int axis);
float readSmoothedFeedforward(int axis);
bool isThrottleReversed3D();

float evaluateBezierThrottle(float x, const float* xs, const float* ys);

// Power-on state.
void resetRcProcessing();

}  // namespace avq::fw
