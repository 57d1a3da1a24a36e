#pragma once
#include <cstdint>

// GPS rescue as the arming checks, the stick processing and the PID step
// see it.

namespace avq::fw {

// A rescue can be started: failsafe procedure or a GPS RESCUE mode switch.
bool hasGpsRescueSetup();
// The yaw rate the rescue commands, deg/s.
float readRescueYawRate();
// The rescue's roll or pitch angle, 0.01 degree.
float readAutopilotAngle(int axis);

}  // namespace avq::fw
