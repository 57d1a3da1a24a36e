#pragma once
#include <cstdint>

// What the PID loop reads from modules that are not part of this build yet.
// Each has a least form in pid_links.cpp that the module's own definition
// replaces.

namespace avq {

// Flight recorder.
void advanceFlightRecorder(uint32_t now);

// GPS rescue and autopilot.
float readRescueYawRate();
float readAutopilotAngle(int axis);  // 0.01 degree
float readAutopilotThrottle();
float readGpsSpeed3dCm();

// Battery: the low-voltage throttle limit and the sag-filtered cell voltage.
bool isBatteryThrottleLimited(uint8_t* percent);
float readSagCellVoltage();  // 0.01 V


}  // namespace avq
