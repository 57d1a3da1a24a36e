#pragma once
#include <cstdint>

#include "firmware/base/motor.h"
#include "firmware/flight/control_groups.h"

// Spreads the throttle and the three PID sums over the motors.

namespace avq::fw {

enum MixerType : uint8_t { kMixerLegacy = 0, kMixerLinear = 1, kMixerDynamic = 2, kMixerEzLanding = 3 };
enum ThrottleLimitType : uint8_t { kThrottleLimitOff = 0, kThrottleLimitScale = 1, kThrottleLimitClip = 2 };
constexpr uint8_t kMixerKindCount = 27;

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
uint8_t readMotorCount();
uint8_t readMixerMode();
bool mixerUsesServos();
bool isWingMixerType(uint8_t kind);
bool isWingMixer();
float readMotorMixRange();
float readMixerThrottle();
float readMixedThrottle();
float readMotorFloor();
float readMotorCeiling();
float readMotorDisarmedValue();
bool anyMotorAtMaxThrottle();
// The name of a kind (1..27), null for another number.
const char* mixerKindName(uint8_t kind);
// The table rows of a kind into an 8-row custom mix; false for an unknown kind.
bool loadMixerPreset(uint8_t kind, MotorMixRow* rows);
const MotorMixRow* currentMotorMix();

// Power-on state.
void resetMixer();

}  // namespace avq::fw
