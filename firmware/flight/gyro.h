#pragma once
// The gyro: detection of the simulated device, loop timing, calibration,
// alignment and the two filter stages (per sample and per control cycle).
#include <cstdint>

#include "firmware/base/sim_sensors.h"
#include "firmware/base/vectors.h"

namespace avq::fw {

constexpr uint8_t kGyroHardwareVirtual = 23;

bool detectGyro();
// The accelerometer rate of the detected gyro's device (1000 with no gyro).
uint16_t gyroDeviceAccRateHz();

void setPidProcessDenom(uint8_t denominator);
uint16_t gyroSampleRateHz();
int32_t gyroSamplePeriodUs();
int32_t pidLoopPeriodUs();
uint8_t pidProcessDenom();

void setupGyroFilters();
void updateGyro();
void filterGyro(uint32_t now);
void updateDynamicGyroLowPass(float throttle);
bool setupYawSpinRecovery(int32_t rateLimit);
int32_t yawSpinThreshold();

void beginGyroCalibration(bool firstArm);
bool isGyroCalibrationDone();
bool isGyroCalibrating();

// deg/s per axis.
float readGyroRate(int axis);
const float* readFilteredGyroRates();
float readUnfilteredGyroRate(int axis);
const float* readUnfilteredGyroRates();  // the three axes
float readAbsGyroRate(int axis);
float readSmoothedGyroRate(int axis);
int16_t readGyroCounts(int axis);
uint8_t readGyroDetectionMask();
int8_t firstActiveGyroIndex();
GyroDevice* activeGyroDevice();
uint8_t gyroHardwareReport();
void clearGyroHardwareReport();
bool readGyroOverflowFlag();
bool readYawSpinFlag();
int16_t readGyroTemperature();
int16_t peekGyroTemperature();
void initGyroDevice(GyroDevice* device, uint8_t alignment, const int16_t* customAngles);

// Board alignment, applied after the sensor's own alignment.
void setupBoardAlignment();
void rotateByCustomAlignment(Vec3* v, const Matrix3x3* m);
void rotateByAlignment(Vec3* v, uint8_t alignment, const Matrix3x3* custom);
void rotateByBoardAlignment(Vec3* v);
// A sensor's own alignment, then the board's, in place on x, y, z.
void alignSensorReading(float* xyz, uint8_t alignment, const Matrix3x3* custom);

void resetGyro();

}  // namespace avq::fw
