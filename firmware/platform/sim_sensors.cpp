/*
 * Simulated gyro, accelerometer and barometer drivers. A bind call fills a device's function
 * pointers, and the matching init call records the device in a file-scope pointer for the getters.
 * A caller pushes a sample with a set function, which stores it as pending and raises dataReady; a
 * read then copies it into raw and clears the flag. Barometer values are shared file-scope numbers
 * that calculateSimulatedBaro returns. resetSimulatedSensors restores all of this.
 */
#include "firmware/platform/sim_sensors.h"

namespace avq {

namespace {

// Null until initSimulatedGyro runs, and null again after resetSimulatedSensors; binding alone
// does not set it.
GyroDevice* gyroDevice = nullptr;
AccDevice* accDevice = nullptr;
// Start values that both bindSimulatedBarometer and resetSimulatedSensors restore.
int32_t baroPressure = 101325;
int32_t baroTemperature = 2500;

// Always reports success and leaves the temperature output unwritten.
bool gyroTemperatureOk(GyroDevice*, int16_t*)
{
    return true;
}

bool baroStepOk(BaroSensorDevice*)
{
    return true;
}

}  // namespace

bool bindSimulatedGyro(GyroDevice* dev)
{
    dev->init = initSimulatedGyro;
    dev->readRates = readSimulatedGyro;
    dev->readTemperature = gyroTemperatureOk;
    dev->scale = kSimGyroScale;
    return true;
}

void initSimulatedGyro(GyroDevice* dev)
{
    gyroDevice = dev;
}

// A sample stays pending until it is read; a second set before that read overwrites it.
void setSimulatedGyroSample(GyroDevice* dev, int16_t x, int16_t y, int16_t z)
{
    dev->pending[0] = x;
    dev->pending[1] = y;
    dev->pending[2] = z;
    dev->dataReady = true;
}

// Returns false and leaves raw untouched when no new sample arrived since the last read.
bool readSimulatedGyro(GyroDevice* dev)
{
    if (!dev->dataReady) return false;
    dev->raw[0] = dev->pending[0];
    dev->raw[1] = dev->pending[1];
    dev->raw[2] = dev->pending[2];
    dev->dataReady = false;
    return true;
}

// Consumes the flag without copying pending into raw, so a readSimulatedGyro after it returns
// false.
bool takeGyroDataReady(GyroDevice* dev)
{
    bool ready = dev->dataReady;
    dev->dataReady = false;
    return ready;
}

GyroDevice* simulatedGyroDevice()
{
    return gyroDevice;
}

bool bindSimulatedAccelerometer(AccDevice* dev)
{
    dev->flag = 0;
    dev->init = initSimulatedAccel;
    dev->read = readSimulatedAccel;
    return true;
}

void initSimulatedAccel(AccDevice* dev)
{
    accDevice = dev;
}

void setSimulatedAccelSample(AccDevice* dev, int16_t x, int16_t y, int16_t z)
{
    dev->pending[0] = x;
    dev->pending[1] = y;
    dev->pending[2] = z;
    dev->dataReady = true;
}

bool readSimulatedAccel(AccDevice* dev)
{
    if (!dev->dataReady) return false;
    dev->raw[0] = dev->pending[0];
    dev->raw[1] = dev->pending[1];
    dev->raw[2] = dev->pending[2];
    dev->dataReady = false;
    return true;
}

AccDevice* simulatedAccelDevice()
{
    return accDevice;
}

// Resets the shared values, so binding discards any earlier setSimulatedBaroSample. Every step
// callback succeeds, and only calculate delivers the numbers.
bool bindSimulatedBarometer(BaroSensorDevice* dev)
{
    baroPressure = 101325;
    baroTemperature = 2500;
    dev->startTemperature = baroStepOk;
    dev->readTemperature = baroStepOk;
    dev->getTemperature = baroStepOk;
    dev->startPressure = baroStepOk;
    dev->readPressure = baroStepOk;
    dev->getPressure = baroStepOk;
    dev->calculate = calculateSimulatedBaro;
    dev->combinedRead = 1;
    dev->temperatureDelayUs = 10000;
    dev->pressureDelayUs = 10000;
    return true;
}

void setSimulatedBaroSample(int32_t pressure, int32_t temperature)
{
    baroPressure = pressure;
    baroTemperature = temperature;
}

// Either output may be null and is then skipped.
void calculateSimulatedBaro(int32_t* pressureOut, int32_t* temperatureOut)
{
    if (pressureOut) *pressureOut = baroPressure;
    if (temperatureOut) *temperatureOut = baroTemperature;
}

// Picks the rate, divider and accelerometer rate from the hardware code. For example, code 17 with
// modeSetting 3 gives 6400 and divider 3, otherwise 3200 and 2; codes not listed get 8000, 5 and
// 1000. rateFlags is cleared in every case.
uint16_t chooseGyroSampleRate(GyroDevice* dev)
{
    uint16_t rate;
    switch (dev->hardware) {
    case 10:
        rate = 9000;
        dev->sampleDivider = 6;
        dev->accSampleRateHz = 1125;
        break;
    case 16:
        rate = 3200;
        dev->sampleDivider = 2;
        dev->accSampleRateHz = 800;
        break;
    case 17:
        if (dev->modeSetting == 3) {
            rate = 6400;
            dev->sampleDivider = 3;
        } else {
            rate = 3200;
            dev->sampleDivider = 2;
        }
        dev->accSampleRateHz = 800;
        break;
    case 21:
    case 22:
        rate = 6400;
        dev->sampleDivider = 3;
        dev->accSampleRateHz = 1600;
        break;
    default:
        rate = 8000;
        dev->sampleDivider = 5;
        dev->accSampleRateHz = 1000;
        break;
    }
    dev->rateFlags = 0;
    return rate;
}

void resetSimulatedSensors()
{
    gyroDevice = nullptr;
    accDevice = nullptr;
    baroPressure = 101325;
    baroTemperature = 2500;
}

}  // namespace avq
