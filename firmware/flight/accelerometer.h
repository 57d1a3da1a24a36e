#pragma once
// The accelerometer: detection, calibration (on the ground and in flight),
// trims, low-pass filtering and the magnitude and jerk figures.
#include <cstdint>

#include "firmware/base/sim_sensors.h"

namespace avq::fw {

constexpr uint8_t kAccHardwareVirtual = 22;
constexpr uint8_t kAccHardwareNone = 1;

bool detectAccelerometer(uint16_t sampleRateHz);
void setupAccFilters();
void bindAccTrims();
void updateAccelerometer();

void beginAccCalibration();
bool isAccCalibrationDone();
bool isAccCalibrationStored();
void addAccTrims(int16_t roll, int16_t pitch);

// Counts per axis, 256 per g.
float readAcceleration(int axis);
const float* readAccelerations();  // the three axes
float readAccMagnitude();
float readAccJerkMagnitude();
uint16_t accSampleRateHz();
int16_t accOneG();
uint8_t accHardwareReport();
AccDevice* accDevice();
bool takeAccNewSample();
void clearAccNewSample();

// The in-flight calibration: the sticks arm it (or take its result), the RX
// task's mode step follows the craft and the CALIB box.
void toggleInflightAccCalibration();
void updateInflightAccCalibration();
void resetAccelerometer();

}  // namespace avq::fw
