#pragma once
#include <cstdint>

#include "firmware/base/config_groups.h"
#include "firmware/base/filters.h"
#include "firmware/flight/control_groups.h"

// Motor-noise notches on the gyro: per motor and harmonic of its rotation
// frequency, one notch per axis, tuned from bidirectional DShot telemetry.

namespace avq::fw {

// Sets up for the mixer's motors; does nothing without bidirectional DShot
// telemetry or with no harmonics configured.
void startRpmFilter(const RpmFilterConfig& config, uint32_t loopUs);
// The same with the stored settings (the PID loop set-up calls this).
void startRpmFilter(uint32_t loopUs);
// Retunes a few notches; once per PID cycle.
void updateRpmFilter();
// One gyro sample of one axis (0 roll, 1 pitch, 2 yaw) through the notches.
float applyRpmFilter(int axis, float value);
bool isRpmNotchActive();

// Inspection for the loop set-up and tests.
int32_t rpmNotchesPerUpdate();
float rpmFilterMaxHz();
// The notch of an axis, motor and harmonic; null outside the set-up.
const BiquadStage* rpmNotch(int axis, int motor, int harmonic);

void resetRpmFilter();

}  // namespace avq::fw
