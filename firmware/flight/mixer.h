#pragma once
#include <cstdint>

#include "firmware/flight/motor_mix.h"

// Spreads the throttle and the three PID sums over the motors.

namespace avq::fw {

enum MixerType : uint8_t { kMixerLegacy = 0, kMixerLinear = 1, kMixerDynamic = 2, kMixerEzLanding = 3 };
enum ThrottleLimitType : uint8_t { kThrottleLimitOff = 0, kThrottleLimitScale = 1, kThrottleLimitClip = 2 };

void startMixer(uint8_t kind);
void computeMotorRange();
void applyMixerProfile();
// launch: launch control is holding the craft on the ground; crashFlip: the
// sticks spin the motors to turn the craft over.
void mixMotors(uint32_t currentTimeUs, bool launch, bool crashFlip);
void writeMotorOutputs();
void cutAllMotors();
void resetDisarmedMotorValues();
bool anyMotorCommanded();

const float* motorOutputs();
float* disarmedMotorValues();
float readMotorMixRange();
float readMixerThrottle();
float readMixedThrottle();
float readMotorFloor();
float readMotorCeiling();
float readMotorDisarmedValue();
bool anyMotorAtMaxThrottle();

// Power-on state.
void resetMixer();

}  // namespace avq::fw
