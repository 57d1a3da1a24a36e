#pragma once
#include <cstdint>

#include "firmware/flight/rates.h"

// Receiver channels to processed stick commands and rate setpoints.

namespace avq::fw {

enum RcCommandIndex : int { kRcRoll = 0, kRcPitch = 1, kRcYaw = 2, kRcThrottle = 3 };

// Everything derived from the sticks, shared with the smoothing stage.
struct RcProcessingState {
    float command[4];  // roll, pitch, yaw -500..500; throttle 1000..2000
    int16_t throttleCurve[12];
    float deflectionRange[2];  // roll/pitch, yaw
    float deflection[3];       // |d|
    float signedDeflection[3];
    float maxRate[3];
    float rawSetpoint[3];
    float setpoint[3];  // smoothed
    float feedforward[3];
    float smoothedFeedforward[3];
    float smoothedDeflection[3];
    float maxDeflection;
    RateCurveFn rateCurve;
    uint8_t reversed3d;
    uint8_t newRcData;
};
RcProcessingState& rcState();

void refreshRcCommandValues();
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
