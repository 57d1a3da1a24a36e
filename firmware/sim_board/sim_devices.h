#pragma once
#include <cstdint>

// The simulated PWM and DShot motor devices, their outputs as the bridge
// reads them, and the motors' simulated RPM telemetry.

namespace avq::fw {

struct MotorConfig;
struct MotorDevice;

bool startPwmMotorDevice(MotorDevice* device, const MotorConfig* config, uint16_t idlePulse);
bool startDshotMotorDevice(MotorDevice* device, const MotorConfig* config);

// 0..1000 per motor (index 0..7).
int16_t simMotorOutput(int index);
void setSimMotorOutput(int index, int16_t value);
uint16_t simDshotSent(int index);
bool isSimDshotBidirectional();
void setSimDshotBidirectional(bool on);

// rpm: one value per motor; only while bidirectional DShot is on.
void simulateDshotRpmTelemetry(const float* rpm, int32_t count);
// The telemetry word for one eRPM figure (4095 when too slow to measure).
uint16_t encodeDshotPeriodWord(float erpm);
void resetSimMotorDevices();

}  // namespace avq::fw
