#pragma once
// One call that puts the sensor, attitude, receiver, mode, arming and
// failsafe modules back to their power-on state, so that a reboot in place
// starts from the same state as the first boot.

namespace avq::fw {

void resetFlightInputs();

}  // namespace avq::fw
