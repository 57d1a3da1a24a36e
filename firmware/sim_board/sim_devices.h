#pragma once
#include <cstdint>

// The simulated PWM and DShot motor devices (their start-up functions are
// declared with the motor layer) and the motors' simulated RPM telemetry.

namespace avq::fw {

// rpm: one value per motor; only while bidirectional DShot is on.
void simulateDshotRpmTelemetry(const float* rpm, int32_t count);
// The telemetry word for one eRPM figure (4095 when too slow to measure).
uint16_t encodeDshotPeriodWord(float erpm);
void resetSimMotorDevices();

}  // namespace avq::fw
