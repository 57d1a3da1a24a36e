/*
 * Drives a simulated barometer through a six-state read cycle and turns each pressure reading into
 * a height in cm above a ground level that calibration averages. Each updateBarometer call runs
 * one state through runStep, which calls the device's callback for that state and picks the next
 * state and the wait. It then records the longest time each state has taken and hands the
 * scheduler the longest time of the state due next. Pressure readings go to takeAltitude, which
 * averages ground samples until calibrated and then reports height relative to that ground. All of
 * this lives in the one file-scope BaroState.
 */
#include "firmware/flight/barometer.h"

#include <cmath>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/sim_sensors.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// One slot per state of the cycle (0 to 5); longestUs is indexed by state.
constexpr uint8_t kBaroStateCount = 6;
// Reset and detection start at state 2, so the first step waits pressureDelayUs and the next one
// starts a pressure conversion.
constexpr uint8_t kBaroFirstState = 2;
constexpr int32_t kStepDelayUs = 1000;
// Number of readings averaged into the ground level: 100 after beginBaroCalibration, 10 after
// beginBaroRecalibration.
constexpr uint16_t kCalibrationSamples = 100;
constexpr uint16_t kRecalibrationSamples = 10;

struct BaroState {
    BaroSensorDevice device;
    uint8_t state;
    int32_t longestUs[kBaroStateCount];
    int32_t pressure;
    int32_t temperature;
    float altitude;
    uint8_t calibrated;
    uint16_t samples;
    uint16_t target;
    float groundSum;
    float ground;
    uint8_t present;
};

BaroState baro;

// Standard-atmosphere height in cm for a pressure in Pa, with 101325 Pa as zero; a lower pressure
// gives a larger height.
float altitudeFromPressure(int32_t pressure) {
    return (1.0f - std::pow(float(pressure) / 101325.0f, 0.190295f)) * 4433000.0f;
}

// Until calibration ends, altitude stays 0 while heights are summed. Once samples reaches target
// (10 readings on recalibration), their mean becomes the ground. A pressure of zero or less adds
// no sample, and after calibration it leaves the last altitude unchanged.
void takeAltitude() {
    if (baro.pressure <= 0) {
        if (!baro.calibrated) baro.altitude = 0.0f;
        return;
    }
    const float h = altitudeFromPressure(baro.pressure);
    if (!baro.calibrated) {
        baro.samples++;
        baro.groundSum += h;
        baro.altitude = 0.0f;
        if (baro.samples >= baro.target) {
            baro.ground = baro.groundSum / float(baro.samples);
            baro.calibrated = 1;
            baro.samples = 0;
        }
        return;
    }
    baro.altitude = h - baro.ground;
}

// A missing or failing callback returns false without setting next, so the same state is tried
// again. Without combinedRead the order is 0,1,2,3,4,5 and back to 0. With it, state 4 returns
// straight to 2, so states 5, 0 and 1 are skipped.
bool runStep(uint8_t* next, int32_t* delay) {
    BaroSensorDevice& d = baro.device;
    switch (baro.state) {
    case 0:
        *delay = kStepDelayUs;
        if (!d.startTemperature || !d.startTemperature(&d)) return false;
        *next = 1;
        return true;
    case 1:
        *delay = kStepDelayUs;
        if (!d.readTemperature || !d.readTemperature(&d)) return false;
        *next = 2;
        return true;
    case 2:
        *delay = d.pressureDelayUs;
        if (d.getTemperature) d.getTemperature(&d);
        *next = 3;
        return true;
    case 3:
        *delay = kStepDelayUs;
        if (!d.startPressure || !d.startPressure(&d)) return false;
        *next = 4;
        return true;
    case 4:
        *delay = kStepDelayUs;
        if (!d.readPressure || !d.readPressure(&d)) return false;
        if (d.calculate) d.calculate(&baro.pressure, &baro.temperature);
        takeAltitude();
        if (activeDebugMode() == kDebugBaro) {
            setDebugValue(1, baro.pressure / 100);
            setDebugValue(2, baro.temperature);
            setDebugValue(3, lrintf(baro.altitude));
        }
        *next = d.combinedRead ? 2 : 5;
        return true;
    default:
        *delay = d.temperatureDelayUs;
        if (d.getPressure) d.getPressure(&d);
        *next = 0;
        return true;
    }
}

}  // namespace

void resetBarometer() {
    std::memset(static_cast<void*>(&baro), 0, sizeof(baro));
    baro.state = kBaroFirstState;
}

bool detectBarometer() {
    // Only the device is cleared, so a ground level already calibrated survives a new detection.
    std::memset(static_cast<void*>(&baro.device), 0, sizeof(baro.device));
    baro.state = kBaroFirstState;
    baro.present = bindSimulatedBarometer(&baro.device) ? 1 : 0;
    if (baro.present) markSensorPresent(kSensorBarometer);
    return baro.present != 0;
}

bool readBaroPresent() { return baro.present != 0; }

uint32_t updateBarometer(uint32_t) {
    if (activeDebugMode() == kDebugBaro) setDebugValue(0, baro.state);
    const uint32_t start = getSimMicros();
    uint8_t next = baro.state;
    int32_t delay = kStepDelayUs;
    // On failure the state is not advanced, and the step's time is kept out of the task
    // statistics.
    const bool ok = runStep(&next, &delay);
    if (!ok) {
        excludeTaskDurationFromStats();
        return uint32_t(delay);
    }
    // Only the pressure reading paces the task; the other states are short.
    if (baro.state != 4) excludeTaskRateFromStats();
    const int32_t took = int32_t(getSimMicros() - start);
    // Keeps the worst time seen for the state just run. The scheduler is then given the worst time
    // of the state that runs next.
    if (took > baro.longestUs[baro.state]) baro.longestUs[baro.state] = took;
    baro.state = next;
    planNextTaskStateUs(baro.longestUs[baro.state]);
    return uint32_t(delay);
}

void beginBaroCalibration() {
    baro.calibrated = 0;
    baro.groundSum = 0.0f;
    baro.samples = 0;
    baro.target = kCalibrationSamples;
}

void beginBaroRecalibration() {
    beginBaroCalibration();
    baro.target = kRecalibrationSamples;
}

bool isBaroCalibrationDone() { return baro.calibrated != 0; }
int32_t readBaroAltitude() { return int32_t(baro.altitude); }
int32_t readBaroPressure() { return baro.pressure; }
int32_t readBaroTemperature() { return baro.temperature; }
uint8_t barometerState() { return baro.state; }

}  // namespace avq::fw
