#pragma once
#include <cstdint>

#include "firmware/flight/pid_groups.h"

// The PID profile the controller runs (switching to another one: pid_loop.h).

namespace avq::fw {

PidTuningSet* currentPidProfile();
// Points the current PID profile at profile [active index].
void setCurrentPidProfileFromConfig();
void resetActiveProfile();

}  // namespace avq::fw
