#pragma once
#include <cstdint>

#include "firmware/base/filters.h"

// Stick-speed feedforward, computed once per new receiver frame.

namespace avq::fw {

struct FeedforwardAxis {
    float previousCommand;
    float previousSetpoint;
    float previousAbsCommandDelta;
    float previousSmoothedDelta;
    float previousBoost;
    float previousDt;
    uint8_t previousDuplicate;
    LowPass1Filter deltaLpf;
    LowPass1Filter boostLpf;
};

// rateHz: the smoothed receiver frame rate; dt: this frame's interval (s).
float computeFeedforward(int axis, float rateHz, float dt);
// The gain of the delta and boost smoothing for a frame rate.
void setFeedforwardSmoothing(float rateHz);
void zeroYawFeedforwardInput();
void resetFeedforwardAverages();
void resetFeedforward();

}  // namespace avq::fw
