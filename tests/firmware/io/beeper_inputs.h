#pragma once
// The flight state the BEEPER task hands the beeper.
#include "firmware/flight/arming.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

inline BeeperInputs flightNow() {
    return {readLastDisarmTime(), isArmingPostponed(), gpsSolution().satellites, anyMotorCommanded()};
}

}  // namespace avq::fw
