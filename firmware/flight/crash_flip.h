#pragma once
#include <cstdint>

#include "firmware/flight/control_groups.h"

// Crash flip (turtle mode): only the motors that turn an upside-down craft
// over spin, in the direction the sticks point. It replaces the normal mix.

namespace avq::fw {

// Writes outputs[0..motorCount) from the mix rows; outputRange and
// outputOffset are the throttle section's, disarmedValue the motors' off value.
void mixCrashFlip(const MotorMixRow* rows, uint8_t motorCount, float outputRange, float outputOffset,
                  float disarmedValue, float* outputs);
// Every mix without crash flip: the next flip takes a new start attitude.
void clearCrashFlipStart();
bool hasCrashFlipCompleted();

void resetCrashFlip();

}  // namespace avq::fw
