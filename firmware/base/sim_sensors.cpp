/*
 * Simulated gyro, accelerometer and barometer drivers. Bind functions fill a device record's
 * callbacks, the bridge stages raw samples with the set functions, and the read callback moves one
 * staged sample into raw. The init hooks remember the gyro and accelerometer records in file-level
 * pointers. The barometer keeps its one pressure and temperature pair here rather than in its
 * record. resetSimulatedSensors puts all of this shared state back to its starting values.
 */
#include "firmware/base/sim_sensors.h"

namespace avq::fw {

namespace {

// Set by the init hooks and returned by simulatedGyroDevice and simulatedAccelDevice; null until
// init runs and again after resetSimulatedSensors.
GyroDevice* gyroDevice = nullptr;
AccDevice* accDevice = nullptr;
// Sea-level pressure (Pa) and 25 degC until the bridge sends a sample.
constexpr int32_t kDefaultBaroPressure = 101325;
constexpr int32_t kDefaultBaroTemperature = 2500;
int32_t baroPressure = kDefaultBaroPressure;
int32_t baroTemperature = kDefaultBaroTemperature;

// Step callbacks that report success without touching their arguments, so callers carry on as if
// each step had finished.
bool gyroTemperatureOk(GyroDevice*, int16_t*) { return true; }

bool baroStepOk(BaroSensorDevice*) { return true; }

// The bridge stages a sample; the driver's read takes it once.
void stageSample(int16_t (&pending)[3], volatile bool& dataReady, int16_t x, int16_t y, int16_t z) {
    pending[0] = x;
    pending[1] = y;
    pending[2] = z;
    dataReady = true;
}

// Returns false and leaves raw unchanged when nothing is staged. A successful take clears
// dataReady, so each staged sample is read at most once, and a second read before the next stage
// returns false.
bool takeStagedSample(int16_t (&raw)[3], const int16_t (&pending)[3], volatile bool& dataReady) {
    if (!dataReady) return false;
    raw[0] = pending[0];
    raw[1] = pending[1];
    raw[2] = pending[2];
    dataReady = false;
    return true;
}

}  // namespace

bool bindSimulatedGyro(GyroDevice* dev) {
    dev->init = initSimulatedGyro;
    dev->readRates = readSimulatedGyro;
    dev->readTemperature = gyroTemperatureOk;
    dev->scale = kSimGyroScale;
    return true;
}

void initSimulatedGyro(GyroDevice* dev) { gyroDevice = dev; }

void setSimulatedGyroSample(GyroDevice* dev, int16_t x, int16_t y, int16_t z) {
    stageSample(dev->pending, dev->dataReady, x, y, z);
}

bool readSimulatedGyro(GyroDevice* dev) { return takeStagedSample(dev->raw, dev->pending, dev->dataReady); }

// Reports and clears the ready flag without copying anything; once it returns true,
// readSimulatedGyro returns false until the bridge stages again.
bool takeGyroDataReady(GyroDevice* dev) {
    bool ready = dev->dataReady;
    dev->dataReady = false;
    return ready;
}

GyroDevice* simulatedGyroDevice() { return gyroDevice; }

bool bindSimulatedAccelerometer(AccDevice* dev) {
    dev->flag = 0;
    dev->init = initSimulatedAccel;
    dev->read = readSimulatedAccel;
    return true;
}

void initSimulatedAccel(AccDevice* dev) { accDevice = dev; }

void setSimulatedAccelSample(AccDevice* dev, int16_t x, int16_t y, int16_t z) {
    stageSample(dev->pending, dev->dataReady, x, y, z);
}

bool readSimulatedAccel(AccDevice* dev) { return takeStagedSample(dev->raw, dev->pending, dev->dataReady); }

AccDevice* simulatedAccelDevice() { return accDevice; }

// Each bind puts the shared pressure and temperature back to their defaults. The step callbacks do
// nothing, so calculateSimulatedBaro is the only callback here that writes values.
bool bindSimulatedBarometer(BaroSensorDevice* dev) {
    baroPressure = kDefaultBaroPressure;
    baroTemperature = kDefaultBaroTemperature;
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

void setSimulatedBaroSample(int32_t pressure, int32_t temperature) {
    baroPressure = pressure;
    baroTemperature = temperature;
}

// Either output pointer may be null, and that value is then skipped.
void calculateSimulatedBaro(int32_t* pressureOut, int32_t* temperatureOut) {
    if (pressureOut) *pressureOut = baroPressure;
    if (temperatureOut) *temperatureOut = baroTemperature;
}

// Picks the rate, divider and accelerometer rate from hardware, and looks at modeSetting only for
// type 17. For example, type 17 with modeSetting 3 gives 6400 Hz, divider 3 and 800 Hz; an
// unlisted type gives 8000 Hz, divider 5 and 1000 Hz.
uint16_t chooseGyroSampleRate(GyroDevice* dev) {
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

void resetSimulatedSensors() {
    gyroDevice = nullptr;
    accDevice = nullptr;
    baroPressure = kDefaultBaroPressure;
    baroTemperature = kDefaultBaroTemperature;
}

}  // namespace avq::fw
