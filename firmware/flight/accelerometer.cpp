/*
 * Runs the single accelerometer from a file-level record. detectAccelerometer binds the simulated
 * device, copies the active gyro's alignment and sets up per-axis LowPass2 filters. Each
 * updateAccelerometer call reads one staged sample, aligns it and feeds both calibrations. It then
 * subtracts the stored offsets, filters, and derives jerk and magnitudes in g. The in-flight
 * calibration is moved along by toggleInflightAccCalibration and updateInflightAccCalibration,
 * while inflightStep counts samples and applies the result. Offsets and trims live in the
 * configuration returned by accConfig.
 */
#include "firmware/flight/accelerometer.h"

#include <cmath>
#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/filters.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

constexpr uint16_t kCalibrationCycles = 400;
constexpr int16_t kDefaultOneG = 256;
constexpr int32_t kInflightSamples = 50;

// acceleration holds the offset-corrected, filtered counts, and previous keeps the last output for
// the jerk difference. present stays 0 until detection succeeds; while it is 0,
// updateAccelerometer and the getters treat the sensor as absent.
struct AccState {
    AccDevice device;
    float inverseOneG;
    uint16_t sampleRateHz;
    float acceleration[3];
    float previous[3];
    float jerk[3];
    float magnitude;
    float jerkMagnitude;
    uint8_t newSample;
    uint8_t filterOn;
    LowPass2Filter lowPass[3];
    uint16_t calibrationCycles;
    int32_t calibrationSum[3];
    int16_t savedOffsets[3];
    int16_t savedTrimRoll;
    int16_t savedTrimPitch;
    int32_t inflightSum[3];
    uint8_t hardwareReport;
    uint8_t present;
};

// The in-flight calibration: armed by the sticks, it runs once the craft is
// armed and flying, or while the CALIB box is on; the result is taken once
// disarmed.
struct InflightAccCalibration {
    // Toggled by the sticks, and consumed once the craft is armed with channel 3 above min_check.
    uint8_t armedForCalibration;
    uint8_t active;
    // Set when a count finishes. The result then waits for the sticks, or for disarming with the
    // CALIB box off.
    uint8_t resultWaiting;
    uint8_t measurementDone;
    uint8_t counter;
    // The CALIB box's previous state, so that a count starts only on the box's rising edge.
    uint8_t boxSeen;
};

AccState acc;
InflightAccCalibration inflight;

// The first call, at kCalibrationCycles, clears the sums, and offsets and output stay zero until
// the last call. The last call stores the rounded mean: a z sum of 102600 gives (102600 + 200) /
// 400 = 257, less acc1G 256 = 1. A board at rest then reads 256 on z.
void calibrationStep(const float* sample) {
    AccConfig& config = accConfig();
    if (acc.calibrationCycles == kCalibrationCycles) {
        for (int axis = 0; axis < 3; ++axis) acc.calibrationSum[axis] = 0;
    }
    for (int axis = 0; axis < 3; ++axis) {
        acc.calibrationSum[axis] += int32_t(sample[axis]);
        config.acc_calibration[axis] = 0;
        acc.acceleration[axis] = 0.0f;
    }
    if (acc.calibrationCycles == 1) {
        for (int axis = 0; axis < 3; ++axis) {
            config.acc_calibration[axis] =
                int16_t((acc.calibrationSum[axis] + int32_t(kCalibrationCycles / 2)) / int32_t(kCalibrationCycles));
        }
        config.acc_calibration[2] = int16_t(config.acc_calibration[2] - acc.device.acc1G);
        config.acc_trim_roll = 0;
        config.acc_trim_pitch = 0;
        config.accCalibrationDone = 1;
        // Cleared before the store, so on this same call updateAccelerometer stops zeroing the
        // output and applies the new offsets.
        acc.calibrationCycles = 0;
        storeReloadAndConfirm();
        return;
    }
    acc.calibrationCycles--;
}

// The first sample of a count saves the current offsets and trims and clears the sums. The offsets
// and trims stay zero while kInflightSamples samples are summed, and are restored when the count
// ends, while the result waits.
void inflightStep(const float* sample) {
    InflightAccCalibration& cal = inflight;
    AccConfig& config = accConfig();
    if (cal.counter == kInflightSamples) {
        for (int axis = 0; axis < 3; ++axis) {
            acc.savedOffsets[axis] = config.acc_calibration[axis];
            acc.inflightSum[axis] = 0;
        }
        acc.savedTrimRoll = config.acc_trim_roll;
        acc.savedTrimPitch = config.acc_trim_pitch;
    }
    if (cal.counter > 0) {
        for (int axis = 0; axis < 3; ++axis) {
            acc.inflightSum[axis] += int32_t(sample[axis]);
            acc.acceleration[axis] = 0.0f;
            config.acc_calibration[axis] = 0;
        }
        config.acc_trim_roll = 0;
        config.acc_trim_pitch = 0;
        cal.counter--;
        if (cal.counter == 0) {
            cal.active = 0;
            cal.resultWaiting = 1;
            startBeeper(kBeeperAccCalibration);
            for (int axis = 0; axis < 3; ++axis) config.acc_calibration[axis] = acc.savedOffsets[axis];
            config.acc_trim_roll = acc.savedTrimRoll;
            config.acc_trim_pitch = acc.savedTrimPitch;
        }
    }
    // Applies the waiting result with truncating division; for example, a z sum of 12850 gives
    // 257, less acc1G 256 = 1.
    if (cal.measurementDone) {
        cal.measurementDone = 0;
        for (int axis = 0; axis < 3; ++axis) {
            config.acc_calibration[axis] = int16_t(acc.inflightSum[axis] / kInflightSamples);
        }
        config.acc_calibration[2] = int16_t(config.acc_calibration[2] - acc.device.acc1G);
        config.acc_trim_roll = 0;
        config.acc_trim_pitch = 0;
        config.accCalibrationDone = 1;
        storeConfiguration();
    }
}

}  // namespace

// Zeroing also clears present and the device callbacks, so updateAccelerometer does nothing until
// detection runs again.
void resetAccelerometer() {
    std::memset(static_cast<void*>(&acc), 0, sizeof(acc));
    inflight = {};
}

// With no result waiting, each call flips the armed state and beeps to match. With a result
// waiting, the call marks it to be applied on the next in-flight step.
void toggleInflightAccCalibration() {
    InflightAccCalibration& cal = inflight;
    if (!cal.resultWaiting) {
        cal.armedForCalibration = !cal.armedForCalibration;
        startBeeper(cal.armedForCalibration ? kBeeperAccCalibration : kBeeperAccCalibrationFail);
    } else {
        cal.resultWaiting = 0;
        cal.measurementDone = 1;
    }
}

// Does nothing unless the in-flight calibration feature is on. A stick-armed calibration starts
// its count once the craft is armed, channel 3 is above min_check and the ARM box is off.
void updateInflightAccCalibration() {
    if (!isFeatureActive(kFeatureInflightAccCal)) return;
    InflightAccCalibration& cal = inflight;
    if (cal.armedForCalibration && isArmed() && rcChannelValue(3) > float(receiverConfig().min_check) &&
        !isBoxEngaged(kBoxArm)) {
        cal.armedForCalibration = 0;
        cal.counter = kInflightSamples;
    }
    // A count starts only when the CALIB box turns on with no result waiting. Releasing the box
    // while disarmed releases a waiting result.
    if (isBoxEngaged(kBoxCalibrate)) {
        if (!cal.boxSeen && !cal.resultWaiting) cal.counter = kInflightSamples;
        cal.boxSeen = 1;
        cal.active = 1;
    } else {
        cal.boxSeen = 0;
        if (cal.resultWaiting && !isArmed()) {
            cal.resultWaiting = 0;
            cal.measurementDone = 1;
        }
    }
}

// The device record and present are cleared first, so a false return leaves the sensor absent.
// acc1G is set before init, giving inverseOneG of 1/256 by default. The rate is stored before
// setupAccFilters because the filter gain depends on it.
bool detectAccelerometer(uint16_t sampleRateHz) {
    std::memset(static_cast<void*>(&acc.device), 0, sizeof(acc.device));
    acc.present = 0;
    if (const GyroDevice* gyro = activeGyroDevice()) {
        acc.device.alignment = gyro->alignment;
        acc.device.customAlignment = gyro->customAlignment;
    }
    if (accConfig().acc_hardware == kAccHardwareNone) return false;
    if (!bindSimulatedAccelerometer(&acc.device)) return false;
    markSensorPresent(kSensorAccelerometer);
    acc.present = 1;
    acc.hardwareReport = kAccHardwareVirtual;
    acc.device.hardware = kAccHardwareVirtual;
    acc.device.acc1G = kDefaultOneG;
    if (acc.device.init) acc.device.init(&acc.device);
    acc.inverseOneG = 1.0f / float(acc.device.acc1G);
    acc.sampleRateHz = sampleRateHz;
    setupAccFilters();
    return true;
}

// A cutoff or sample rate of 0 leaves filtering off. Otherwise every axis gets the same gain,
// computed from the cutoff and the sample period, such as 1/1000 s at 1000 Hz.
void setupAccFilters() {
    const uint16_t cutoff = accConfig().acc_lpf_hz;
    acc.filterOn = 0;
    if (cutoff == 0 || acc.sampleRateHz == 0) return;
    const float gain = computeLowPass2Gain(float(cutoff), 1.0f / float(acc.sampleRateHz));
    for (LowPass2Filter& f : acc.lowPass) initLowPass2(&f, gain);
    acc.filterOn = 1;
}

void bindAccTrims() {
    // The offsets and trims are read straight from the live configuration.
}

void updateAccelerometer() {
    // Returns with nothing changed, newSample included, when no sample is staged.
    if (!acc.present || !acc.device.read || !acc.device.read(&acc.device)) return;
    float sample[3] = {float(acc.device.raw[0]), float(acc.device.raw[1]), float(acc.device.raw[2])};
    alignSensorReading(sample, acc.device.alignment, &acc.device.customAlignment);

    if (acc.calibrationCycles > 0) calibrationStep(sample);
    if (isFeatureActive(kFeatureInflightAccCal)) inflightStep(sample);

    const AccConfig& config = accConfig();
    // While either calibration is counting, the output is zero and the filters are skipped, so
    // their state does not advance.
    const bool calibrating = acc.calibrationCycles > 0 || inflight.counter > 0;
    const bool debug = activeDebugMode() == kDebugAccelerometer;
    // A debug axis of 3 or above falls back to axis 0.
    const int debugAxis = gyroConfig().gyro_filter_debug_axis < 3 ? gyroConfig().gyro_filter_debug_axis : 0;
    float squared = 0.0f;
    float jerkSquared = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        float value = calibrating ? 0.0f : sample[axis] - float(config.acc_calibration[axis]);
        const float raw = value;
        if (acc.filterOn && !calibrating) value = applyLowPass2(&acc.lowPass[axis], value);
        acc.acceleration[axis] = value;
        // The change per sample times the rate: going from 256 to 266 counts at 1000 Hz gives
        // 10000 counts per second.
        acc.jerk[axis] = (value - acc.previous[axis]) * float(acc.sampleRateHz);
        acc.previous[axis] = value;
        squared += value * value;
        jerkSquared += acc.jerk[axis] * acc.jerk[axis];
        if (debug && axis == debugAxis) {
            setDebugValueRounded(0, raw);
            setDebugValueRounded(1, value);
        }
    }
    // Divided by acc1G, so (0, 0, 256) at the default scale gives 1.0.
    acc.magnitude = std::sqrt(squared) * acc.inverseOneG;
    acc.jerkMagnitude = std::sqrt(jerkSquared) * acc.inverseOneG;
    if (debug) {
        setDebugValueRounded(2, acc.magnitude * 1000.0f);
        setDebugValueRounded(3, acc.jerk[debugAxis] / 100.0f);
        setDebugValueRounded(4, acc.jerkMagnitude * 1000.0f);
    }
    acc.newSample = 1;
}

void beginAccCalibration() { acc.calibrationCycles = kCalibrationCycles; }
// Also true if no calibration was ever started.
bool isAccCalibrationDone() { return acc.calibrationCycles == 0; }
bool isAccCalibrationStored() { return true; }

// Trims add to the live configuration and are narrowed to int16_t.
void addAccTrims(int16_t roll, int16_t pitch) {
    AccConfig& config = accConfig();
    config.acc_trim_roll = int16_t(config.acc_trim_roll + roll);
    config.acc_trim_pitch = int16_t(config.acc_trim_pitch + pitch);
}

float readAcceleration(int axis) { return axis >= 0 && axis < 3 ? acc.acceleration[axis] : 0.0f; }
const float* readAccelerations() { return acc.acceleration; }
float readAccMagnitude() { return acc.magnitude; }
float readAccJerkMagnitude() { return acc.jerkMagnitude; }
uint16_t accSampleRateHz() { return acc.present ? acc.sampleRateHz : 0; }
// Falls back to 256 when acc1G is 0, as after resetAccelerometer or a detection that stopped
// early.
int16_t accOneG() { return acc.device.acc1G ? acc.device.acc1G : kDefaultOneG; }
uint8_t accHardwareReport() { return acc.hardwareReport; }
AccDevice* accDevice() { return acc.present ? &acc.device : nullptr; }

// Reports whether updateAccelerometer has produced a sample since the last take or clear, and
// clears the flag.
bool takeAccNewSample() {
    const bool fresh = acc.newSample != 0;
    acc.newSample = 0;
    return fresh;
}

void clearAccNewSample() { acc.newSample = 0; }

}  // namespace avq::fw
