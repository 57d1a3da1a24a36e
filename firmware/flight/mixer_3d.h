#pragma once
#include <cstdint>

// 3-D throttle: the stick splits around its centre into a reversed half, a
// deadband and a forward half; the motor output range and the mix sign
// follow the chosen half.

namespace avq::fw {

// The motor device's endpoints as the mixer holds them.
struct MotorEndpoints {
    float outputLow;
    float outputHigh;
    float deadband3dLow;
    float deadband3dHigh;
};

// What the throttle section hands to the rest of the mix.
struct MotorOutputRange {
    float rangeMin;
    float rangeMax;
    float outputRange;
    float outputOffset;
    int8_t mixSign;  // +1 forward, -1 reversed
};

// The mixer's throttle step with feature 3D: fills the range, resets the
// PID I terms within 250 ms of a direction change, returns the throttle 0..1.
float computeThrottle3d(uint32_t now, const MotorEndpoints& ends, MotorOutputRange* range);

int8_t readMixSign3d();
uint16_t readPreviousRcThrottle3d();

void resetMixer3d();

}  // namespace avq::fw
