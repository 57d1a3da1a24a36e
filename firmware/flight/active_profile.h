#pragma once
#include <cstdint>

#include "firmware/flight/pid_groups.h"

// The PID profile the controller runs, and switching to another one from
// the sticks or for the battery's cell count.

namespace avq::fw {

PidTuningSet* currentPidProfile();
// Points the current PID profile at profile [active index].
void setCurrentPidProfileFromConfig();
void switchPidProfile(uint8_t index);
void switchPidProfileForCellCount(uint8_t cells);
void resetActiveProfile();

}  // namespace avq::fw
