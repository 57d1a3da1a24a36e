#pragma once
// One call that puts the sensor, attitude, receiver, mode, arming and
// failsafe modules back to their power-on state, so that a reboot in place
// starts from the same state as the first boot; and one that detects the
// sensors.

namespace avq::fw {

void resetFlightInputs();
// Runs gyro, accelerometer, barometer and compass detection; true when a gyro
// exists.
bool detectSensors();

}  // namespace avq::fw
