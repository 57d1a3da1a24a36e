#pragma once
#include <cstdint>

#include "firmware/flight/pid_groups.h"

// The real-time chain: gyro sample, gyro filtering, then rc smoothing, the
// PID controller, the mixer and the motor write; preparing the chain for a
// PID profile, and switching to another profile.

namespace avq::fw {

void runGyroTask(uint32_t now);
void runFilterTask(uint32_t now);
void runPidTask(uint32_t now);

// The loop period from the gyro, the controller's filters and gains, the RPM
// notches and the stick smoothing for the profile.
void preparePidLoop(const PidTuningSet* profile);
// To profile index (0..2; others keep the profile), then index + 1 beeps.
void switchPidProfile(uint8_t index);
// To the profile that names the cell count, or else the first that names
// none; nothing when the current one names it or none.
void switchPidProfileForCellCount(uint8_t cells);
bool isPidCycleDue();
bool isMidPidCycle();

// Power-on state of the whole chain (setpoints, smoothing, controller, mixer).
void resetPidLoop();

}  // namespace avq::fw
