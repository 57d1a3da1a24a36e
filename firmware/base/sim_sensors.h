#pragma once
#include <cstdint>

#include "firmware/base/vectors.h"

namespace avq::fw {

// Sensor device records. The sensor modules detect hardware through bind hooks
// that fill these with callbacks; on this board every device is simulated and
// the lock-step bridge pushes raw samples into it before each firmware step.

struct GyroDevice {
    void (*init)(GyroDevice* dev);
    bool (*readRates)(GyroDevice* dev);
    bool (*readTemperature)(GyroDevice* dev, int16_t* temperature);
    float scale;         // deg/s per count
    int16_t raw[3];      // the sample the sensor module reads
    int16_t pending[3];  // pushed by the bridge, not yet read
    volatile bool dataReady;
    int16_t temperature;
    uint8_t hardware;     // hardware type number
    uint8_t modeSetting;  // a device mode; 3 selects the fast rate of type 17
    uint8_t hardwareLpf;
    uint8_t sampleDivider;
    uint8_t rateFlags;  // cleared by the sample-rate choice
    uint16_t accSampleRateHz;
    uint8_t alignment;
    Matrix3x3 customAlignment;
    // Gyro timing seen by the scheduler's gyro lock.
    uint8_t syncKind;
    bool sampleTimesAre8x;
    uint32_t sampleCount;
    uint32_t lastSampleTime;
};

struct AccDevice {
    void (*init)(AccDevice* dev);
    bool (*read)(AccDevice* dev);
    int16_t raw[3];
    int16_t pending[3];
    volatile bool dataReady;
    uint8_t flag;  // set to 0 by the simulated bind
    int16_t acc1G;
    uint8_t hardware;
    uint8_t alignment;
    Matrix3x3 customAlignment;
};

struct BaroSensorDevice {
    bool (*startTemperature)(BaroSensorDevice* dev);
    bool (*readTemperature)(BaroSensorDevice* dev);
    bool (*getTemperature)(BaroSensorDevice* dev);
    bool (*startPressure)(BaroSensorDevice* dev);
    bool (*readPressure)(BaroSensorDevice* dev);
    bool (*getPressure)(BaroSensorDevice* dev);
    void (*calculate)(int32_t* pressure, int32_t* temperature);
    uint16_t temperatureDelayUs;
    uint16_t pressureDelayUs;
    uint8_t combinedRead;  // 1: one read brings both values
};

constexpr float kSimGyroScale = 0.061035156f;  // 2000 deg/s over 32768 counts

// Gyro.
bool bindSimulatedGyro(GyroDevice* dev);
void initSimulatedGyro(GyroDevice* dev);
void setSimulatedGyroSample(GyroDevice* dev, int16_t x, int16_t y, int16_t z);
bool readSimulatedGyro(GyroDevice* dev);
bool takeGyroDataReady(GyroDevice* dev);
GyroDevice* simulatedGyroDevice();  // the record the init hook remembered

// Accelerometer.
bool bindSimulatedAccelerometer(AccDevice* dev);
void initSimulatedAccel(AccDevice* dev);
void setSimulatedAccelSample(AccDevice* dev, int16_t x, int16_t y, int16_t z);
bool readSimulatedAccel(AccDevice* dev);
AccDevice* simulatedAccelDevice();

// Barometer: pressure in Pa, temperature in 0.01 degC.
bool bindSimulatedBarometer(BaroSensorDevice* dev);
void setSimulatedBaroSample(int32_t pressure, int32_t temperature);
void calculateSimulatedBaro(int32_t* pressureOut, int32_t* temperatureOut);

// Sample rate in Hz by hardware type; also sets the divider and the
// accelerometer rate.
uint16_t chooseGyroSampleRate(GyroDevice* dev);

// Back to power-on: no remembered devices, default barometer values.
void resetSimulatedSensors();

}  // namespace avq::fw
