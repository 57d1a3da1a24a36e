#pragma once
// The barometer: the simulated device's read cycle and the height above the
// start point.
#include <cstdint>

namespace avq::fw {

constexpr uint8_t kBaroHardwareVirtual = 11;

bool detectBarometer();
bool readBaroPresent();
uint32_t updateBarometer(uint32_t now);
void beginBaroCalibration();
void beginBaroRecalibration();
bool isBaroCalibrationDone();
int32_t readBaroAltitude();     // cm
int32_t readBaroPressure();     // Pa
int32_t readBaroTemperature();  // 0.01 C
uint8_t barometerState();

void resetBarometer();

}  // namespace avq::fw
