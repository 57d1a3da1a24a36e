#pragma once
#include <cstdint>

#include "firmware/flight/rates.h"

// The sticks as the setpoint stage derives them, shared with the smoothing
// and feed-forward stages that refine them each PID loop.

namespace avq::fw {

enum RcCommandIndex : int { kRcRoll = 0, kRcPitch = 1, kRcYaw = 2, kRcThrottle = 3 };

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

}  // namespace avq::fw
