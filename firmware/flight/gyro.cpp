/*
 * Keeps the state of the one gyro and turns its readings into filtered rates. detectGyro binds the
 * simulated device and picks the sample rate. setPidProcessDenom then derives the sample and
 * PID-loop periods, and setupGyroFilters designs the filters from those periods, so these calls
 * must come in that order. updateGyro runs per sample: it either feeds calibration or turns raw
 * counts into aligned, scaled rates, which are then filtered through lpf2 or summed for averaging.
 * filterGyro runs per PID loop and applies the RPM filter, two notches and lpf1 to give the rates
 * the readers return, with one more smoothing stage kept apart.
 */
#include "firmware/flight/gyro.h"

#include <cmath>
#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/filters.h"
#include "firmware/base/maths.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/rpm_filter.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

// How lpf1's cutoff follows throttle. It stays off unless a dynamic minimum is set and lpf1's type
// maps to one of these modes.
enum DynamicLowPass : uint8_t { kDynOff = 0, kDynPt1 = 1, kDynBiquad = 2, kDynPt2 = 3, kDynPt3 = 4 };
constexpr uint8_t kYawSpinOff = 0;
constexpr uint8_t kYawSpinOn = 1;
// Cutoff of the smoothing stage, whose state readSmoothedGyroRate returns.
constexpr float kSmoothingHz = 200.0f;

// filtered is the output after lpf1; sample is lpf2's per-sample output. downsampleSum and
// downsampleCount gather samples between PID loops when lpf2 is off. calibrationCycles counts down
// to 0 while the zero offsets are learned.
struct GyroState {
    GyroDevice device;
    uint16_t sampleRateHz;
    int32_t pidLoopUs;
    int32_t sampleUs;
    float scale;
    uint16_t accRateHz;
    // The axes, with the spare lane of the filter stages at zero.
    float unfiltered[kAxisLanes];
    float filtered[kAxisLanes];
    float sample[kAxisLanes];
    uint8_t downsampleCount;
    float downsampleSum[3];
    uint8_t perSampleFilter;
    int32_t calibrationCycles;
    float calibrationSum[3];
    RunningStats calibrationStats[3];
    float zero[3];
    AxisFilterSlot lpf2;
    AxisFilterSlot lpf1;
    AxisFilterSlot notch1;
    AxisFilterSlot notch2;
    uint8_t dynMode;
    uint16_t dynMinHz;
    uint16_t dynMaxHz;
    uint8_t dynExpo;
    AxisFilterSlot smoothing;
    uint8_t pidDenom;
    uint8_t firstArmCalibrationRequested;
    uint8_t firstArmCalibrationDone;
    uint8_t activeMask;
    uint8_t detectedMask;
    uint8_t hardwareReport;
    uint8_t filterDebug;
    int32_t yawSpinThreshold;
};

struct BoardAlignment {
    Matrix3x3 matrix;
    bool identity;
};

GyroState gyro;
// The board rotation starts as identity, so alignment skips the matrix until setupBoardAlignment
// sets one.
BoardAlignment board = {{}, true};

void setupLowPassSlot(AxisFilterSlot* slot, uint8_t type, uint16_t cutoffHz, int32_t periodUs) {
    switchOffAxisFilter(slot);
    // A zero cutoff or period leaves the slot switched off.
    if (cutoffHz == 0 || periodUs <= 0) return;
    const float dT = float(periodUs) * 1e-6f;
    switch (type) {
    case kFilterPt1:
        setupAxisLowPass(slot, 1, computeLowPass1Gain(float(cutoffHz), dT));
        break;
    case kFilterPt2:
        setupAxisLowPass(slot, 2, computeLowPass2Gain(float(cutoffHz), dT));
        break;
    case kFilterPt3:
        setupAxisLowPass(slot, 3, computeLowPass3Gain(float(cutoffHz), dT));
        break;
    case kFilterBiquad:
        // The biquad is built only up to the Nyquist frequency, 500000 / periodUs Hz, which is
        // 2000 Hz at 250 µs. Above it the slot stays off.
        if (float(cutoffHz) <= 500000.0f / float(periodUs)) {
            BiquadStage design;
            initBiquadLowPass(&design, float(cutoffHz), uint32_t(periodUs));
            setupAxisBiquad(slot, design, false);
        }
        break;
    default:
        break;
    }
}

void setupNotchSlot(AxisFilterSlot* slot, uint16_t centreHz, uint16_t cutoffHz, int32_t periodUs) {
    if (periodUs > 0) {
        // A centre above Nyquist moves down to Nyquist when the cutoff is below Nyquist, and
        // otherwise disables the notch. At 250 µs, a 2500 Hz centre with an 1800 Hz cutoff becomes
        // 2000 Hz; with a 2100 Hz cutoff the notch is off.
        const uint16_t nyquist = uint16_t(500000 / periodUs);
        if (centreHz > nyquist) centreHz = cutoffHz < nyquist ? nyquist : 0;
    }
    switchOffAxisFilter(slot);
    if (centreHz && cutoffHz && periodUs > 0) {
        const float q = notchQualityFromCutoff(float(centreHz), float(cutoffHz));
        BiquadStage design;
        initBiquad(&design, float(centreHz), uint32_t(periodUs), q, BIQUAD_NOTCH, 1.0f);
        setupAxisBiquad(slot, design, false);
    }
}

void calibrationStep() {
    const GyroConfig& config = gyroConfig();
    // Cycles for a whole calibration: duration 125 at 125 µs samples gives 125 × 10000 / 125 =
    // 10000. With no period the total is 1.
    const int32_t total = gyro.sampleUs > 0 ? int32_t(config.gyro_calib_duration) * 10000 / gyro.sampleUs : 1;
    // On the first cycle the count still equals total, so the sums, the statistics and the old
    // offsets are cleared; a restart after noise also passes through here.
    if (gyro.calibrationCycles >= total) {
        for (int axis = 0; axis < 3; ++axis) {
            gyro.calibrationSum[axis] = 0.0f;
            clearRunningStats(&gyro.calibrationStats[axis]);
            gyro.zero[axis] = 0.0f;
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        gyro.calibrationSum[axis] += float(gyro.device.raw[axis]);
        addRunningSample(&gyro.calibrationStats[axis], float(gyro.device.raw[axis]));
    }
    // cycles == 1 is the last sample, so the noise test and the averaging happen only then.
    if (gyro.calibrationCycles == 1) {
        const float limit = float(config.gyro_calib_noise_limit);
        bool noisy = false;
        for (int axis = 0; axis < 3; ++axis) {
            const float deviation = runningStdDeviation(&gyro.calibrationStats[axis]);
            if (activeDebugMode() == kDebugGyroCalibration) setDebugValue(axis, int32_t(deviation));
            // A limit of zero turns the noise test off.
            if (limit != 0.0f && deviation > limit) noisy = true;
        }
        if (noisy) {
            // Noise restarts the whole run. Returning before the decrement leaves the count at
            // total, so the next call clears the sums.
            gyro.calibrationCycles = total;
            return;
        }
        // Each offset is the mean over total samples.
        for (int axis = 0; axis < 3; ++axis) gyro.zero[axis] = gyro.calibrationSum[axis] / float(total);
        gyro.zero[2] -= float(config.gyro_offset_yaw) / 100.0f;
        clearTaskStats(kTaskSelf);
        const bool firstArmWithBlockers =
            gyro.firstArmCalibrationRequested && (readArmingBlockers() & ~kArmingBlockerCalib) != 0;
        // No beep for a first-arm calibration while anything besides calibration blocks arming.
        if (!firstArmWithBlockers) startBeeper(kBeeperGyroCalibrated);
    }
    gyro.calibrationCycles--;
}

float dynamicCutoff(float t, float minHz, float maxHz, uint8_t expo) {
    // With expo, t = 0.5 and expo 10 give 0.25 + 0.5 = 0.75 of the way from min to max. Without
    // expo the curve t(1 − t²/3)·1.5·max reaches max at t = 1 and 0.6875·max at t = 0.5, and it
    // never goes below min.
    if (expo != 0) return ((1.0f - t) * t * float(expo) / 10.0f + t) * (maxHz - minHz) + minHz;
    const float curve = t * (1.0f - t * t / 3.0f) * 1.5f * maxHz;
    return curve > minHz ? curve : minHz;
}

// The filter stages' values in the gyro debug modes.
void showFilterDebug(const float* sample, const float* afterRpm) {
    const uint8_t debug = activeDebugMode();
    // The configuration is only looked at while the sample debug wants an axis.
    int debugAxis = -1;
    if (debug == kDebugGyroSample) {
        // An axis setting outside 0..2 falls back to axis 0.
        debugAxis = gyroConfig().gyro_filter_debug_axis < 3 ? gyroConfig().gyro_filter_debug_axis : 0;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const float x = gyro.filtered[axis];
        if (debug == kDebugGyroRaw) setDebugValue(axis, gyro.device.raw[axis]);
        if (debug == kDebugGyroFiltered) setDebugValue(axis, lrintf(x));
        if (axis == debugAxis) {
            // Four stages of one axis: unfiltered, before the RPM filter, after it, and after
            // lpf1.
            setDebugValue(0, lrintf(gyro.unfiltered[axis]));
            setDebugValue(1, lrintf(sample[axis]));
            setDebugValue(2, lrintf(afterRpm[axis]));
            setDebugValue(3, lrintf(x));
        }
    }
}

}  // namespace

void resetGyro() {
    // Zeroing also clears calibration, filter slots and masks. The yaw spin threshold goes back to
    // 1950 and the board alignment to identity.
    std::memset(static_cast<void*>(&gyro), 0, sizeof(gyro));
    gyro.yawSpinThreshold = 1950;
    board.identity = true;
}

bool detectGyro() {
    clearGyroHardwareReport();
    const uint8_t debug = activeDebugMode();
    // Only these debug modes make filterGyro write debug values.
    gyro.filterDebug = debug == kDebugGyroFiltered || debug == kDebugFft || debug == kDebugFftFreq ||
                       debug == kDebugGyroRaw || debug == kDebugDynLpf || debug == kDebugGyroSample;

    GyroConfig& config = gyroConfig();
    // A stored detection of 0 counts as all candidates, so every gyro is tried.
    const uint8_t stored = config.gyrosDetected ? config.gyrosDetected : 255;
    const uint8_t candidates = uint8_t(config.gyroToUse | stored);
    uint8_t detected = 0;
    std::memset(static_cast<void*>(&gyro.device), 0, sizeof(gyro.device));
    // Bit 0, the simulated gyro, is the only one that can be found here.
    if ((candidates & 1) && bindSimulatedGyro(&gyro.device)) {
        markSensorPresent(kSensorGyro);
        detected = 1;
        gyro.hardwareReport = kGyroHardwareVirtual;
    }
    gyro.detectedMask = detected;

    if (!detected) {
        // Without a gyro the rates fall back to 1000 Hz, so setPidProcessDenom still derives
        // nonzero periods.
        gyro.sampleRateHz = 1000;
        gyro.accRateHz = 1000;
        gyro.activeMask = 0;
        return false;
    }

    const uint8_t wanted = uint8_t(detected & config.gyroToUse);
    // When none of the wanted gyros was found, the lowest detected one is used; detected &
    // -detected keeps only the lowest set bit, so 0b0110 gives 0b0010.
    const uint8_t toUse = wanted ? wanted : uint8_t(detected & -detected);
    // The configuration is stored only when the detection or the choice has changed.
    if (config.gyrosDetected != detected || config.gyroToUse != toUse) {
        config.gyrosDetected = detected;
        config.gyroToUse = toUse;
        storeConfiguration();
    }
    gyro.activeMask = toUse;

    const GyroDeviceConfig& deviceConfig = gyroDeviceConfig();
    const int16_t angles[3] = {deviceConfig.gyro_1_align_roll, deviceConfig.gyro_1_align_pitch,
                               deviceConfig.gyro_1_align_yaw};
    initGyroDevice(&gyro.device, deviceConfig.alignment, angles);
    gyro.sampleRateHz = chooseGyroSampleRate(&gyro.device);
    // Scale and acc rate are copied after init, so any values init sets are the ones used.
    if (gyro.device.init) gyro.device.init(&gyro.device);
    gyro.scale = gyro.device.scale;
    gyro.accRateHz = gyro.device.accSampleRateHz;
    return true;
}

void initGyroDevice(GyroDevice* device, uint8_t alignment, const int16_t* customAngles) {
    device->hardware = kGyroHardwareVirtual;
    device->alignment = alignment;
    buildAlignmentMatrix(&device->customAlignment, customAngles);
    device->hardwareLpf = gyroConfig().gyro_hardware_lpf;
}

void setPidProcessDenom(uint8_t denominator) {
    gyro.pidDenom = denominator;
    // With no sample rate both periods are 0, and the low-pass and notch slots set up from them
    // stay off.
    if (gyro.sampleRateHz == 0) {
        gyro.sampleUs = 0;
        gyro.pidLoopUs = 0;
        return;
    }
    // 8000 Hz with denominator 2 gives 125 µs samples and a 250 µs PID loop.
    gyro.sampleUs = int32_t(1e6f / float(gyro.sampleRateHz));
    gyro.pidLoopUs = int32_t(float(denominator) * 1e6f / float(gyro.sampleRateHz));
}

uint16_t gyroSampleRateHz() { return gyro.sampleRateHz; }
int32_t gyroSamplePeriodUs() { return gyro.sampleUs; }
int32_t pidLoopPeriodUs() { return gyro.pidLoopUs; }
uint8_t pidProcessDenom() { return gyro.pidDenom; }

void setupGyroFilters() {
    const GyroConfig& config = gyroConfig();
    // A dynamic lpf1 starts at its dynamic minimum; otherwise it uses the static cutoff.
    const uint16_t lpf1Hz = config.gyro_lpf1_dyn_min_hz ? config.gyro_lpf1_dyn_min_hz : config.gyro_lpf1_static_hz;
    // lpf1 runs once per PID loop in filterGyro and lpf2 once per sample in updateGyro, hence the
    // different periods.
    setupLowPassSlot(&gyro.lpf1, config.gyro_lpf1_type, lpf1Hz, gyro.pidLoopUs);
    setupLowPassSlot(&gyro.lpf2, config.gyro_lpf2_type, config.gyro_lpf2_static_hz, gyro.sampleUs);
    // A working lpf2 selects the per-sample path; without it samples are averaged instead.
    gyro.perSampleFilter = gyro.lpf2.apply != nullptr;
    setupNotchSlot(&gyro.notch1, config.gyro_notch1_hz, config.gyro_notch1_cutoff, gyro.pidLoopUs);
    setupNotchSlot(&gyro.notch2, config.gyro_notch2_hz, config.gyro_notch2_cutoff, gyro.pidLoopUs);

    gyro.dynMode = kDynOff;
    if (config.gyro_lpf1_dyn_min_hz) {
        switch (config.gyro_lpf1_type) {
        case kFilterPt1:
            gyro.dynMode = kDynPt1;
            break;
        case kFilterBiquad:
            gyro.dynMode = kDynBiquad;
            break;
        case kFilterPt2:
            gyro.dynMode = kDynPt2;
            break;
        case kFilterPt3:
            gyro.dynMode = kDynPt3;
            break;
        default:
            break;
        }
    }
    gyro.dynMinHz = config.gyro_lpf1_dyn_min_hz;
    gyro.dynMaxHz = config.gyro_lpf1_dyn_max_hz;
    gyro.dynExpo = config.gyro_lpf1_dyn_expo;

    const float smoothingGain =
        gyro.pidLoopUs > 0 ? computeLowPass1Gain(kSmoothingHz, float(gyro.pidLoopUs) * 1e-6f) : 1.0f;
    setupAxisLowPass(&gyro.smoothing, 1, smoothingGain);
}

void updateGyro() {
    // Nothing happens without a gyro, a read function and a successful read.
    if (!hasSensor(kSensorGyro) || !gyro.device.readRates || !gyro.device.readRates(&gyro.device)) return;
    gyro.device.dataReady = false;
    float counts[3] = {};
    // During calibration unfiltered keeps its previous value, and that value is what the filter
    // stage below receives.
    if (gyro.calibrationCycles > 0) {
        calibrationStep();
    } else {
        // The offset is removed first, then the reading is rotated into board axes and scaled to a
        // rate.
        for (int axis = 0; axis < 3; ++axis) counts[axis] = float(gyro.device.raw[axis]) - gyro.zero[axis];
        alignSensorReading(counts, gyro.device.alignment, &gyro.device.customAlignment);
        for (int axis = 0; axis < 3; ++axis) gyro.unfiltered[axis] = counts[axis] * gyro.scale;
    }
    if (gyro.perSampleFilter) {
        setAxisLanes(gyro.sample, gyro.unfiltered[0], gyro.unfiltered[1], gyro.unfiltered[2]);
        runAxisFilter(&gyro.lpf2, gyro.sample);
    } else {
        for (int axis = 0; axis < 3; ++axis) gyro.downsampleSum[axis] += gyro.unfiltered[axis];
        gyro.downsampleCount++;
    }
}

void filterGyro(uint32_t) {
    float sample[3];
    for (int axis = 0; axis < 3; ++axis) {
        if (gyro.perSampleFilter) {
            sample[axis] = gyro.sample[axis];
        } else {
            // Averaging: two samples of 10 and 14 between loops give 12. With none gathered the
            // rate is 0.
            sample[axis] = gyro.downsampleCount ? gyro.downsampleSum[axis] / float(gyro.downsampleCount) : 0.0f;
            gyro.downsampleSum[axis] = 0.0f;
        }
    }
    gyro.downsampleCount = 0;
    float afterRpm[3] = {sample[0], sample[1], sample[2]};
    if (isRpmNotchActive()) {
        for (int axis = 0; axis < 3; ++axis) afterRpm[axis] = applyRpmFilter(axis, sample[axis]);
    }
    float x[kAxisLanes];
    setAxisLanes(x, afterRpm[0], afterRpm[1], afterRpm[2]);
    runAxisFilter(&gyro.notch1, x);
    runAxisFilter(&gyro.notch2, x);
    runAxisFilter(&gyro.lpf1, x);
    // filtered is copied after lpf1 and before smoothing, so the smoothing stage changes only its
    // own state.
    std::memcpy(gyro.filtered, x, sizeof gyro.filtered);
    runAxisFilter(&gyro.smoothing, x);
    if (gyro.filterDebug) showFilterDebug(sample, afterRpm);
}

void updateDynamicGyroLowPass(float throttle) {
    // Does nothing unless setupGyroFilters chose a dynamic mode.
    if (gyro.dynMode == kDynOff) return;
    const float cutoff = dynamicCutoff(throttle, float(gyro.dynMinHz), float(gyro.dynMaxHz), gyro.dynExpo);
    if (activeDebugMode() == kDebugDynLpf) setDebugValue(2, lrintf(cutoff));
    // The cutoff is shown in debug even when no retune can follow.
    if (gyro.pidLoopUs <= 0) return;
    const float dT = float(gyro.pidLoopUs) * 1e-6f;
    switch (gyro.dynMode) {
    case kDynPt1:
        setAxisLowPassGain(&gyro.lpf1, computeLowPass1Gain(cutoff, dT));
        break;
    case kDynPt2:
        setAxisLowPassGain(&gyro.lpf1, computeLowPass2Gain(cutoff, dT));
        break;
    case kDynPt3:
        setAxisLowPassGain(&gyro.lpf1, computeLowPass3Gain(cutoff, dT));
        break;
    case kDynBiquad:
        // Retuned only when set-up actually built a biquad; above Nyquist set-up leaves lpf1 off
        // and this is skipped.
        if (gyro.lpf1.apply == applyAxisBiquad) {
            BiquadStage design;
            retuneBiquadLowPass(&design, cutoff, uint32_t(gyro.pidLoopUs));
            retuneAxisBiquad(&gyro.lpf1, design);
        }
        break;
    default:
        break;
    }
}

bool setupYawSpinRecovery(int32_t rateLimit) {
    const GyroConfig& config = gyroConfig();
    if (config.yaw_spin_recovery == kYawSpinOff) {
        gyro.yawSpinThreshold = 1950;
        return false;
    }
    if (config.yaw_spin_recovery == kYawSpinOn) {
        gyro.yawSpinThreshold = config.yaw_spin_threshold;
        return true;
    }
    // Automatic threshold: the rate limit plus a quarter of it, that quarter at least 200, clamped
    // to 500..1950. A limit of 1000 gives 1250, 600 gives 800, and 1800 gives 2250, which is
    // clamped to 1950.
    const int32_t quarter = rateLimit / 4 > 200 ? rateLimit / 4 : 200;
    int32_t threshold = rateLimit + quarter;
    if (threshold < 500) threshold = 500;
    if (threshold > 1950) threshold = 1950;
    gyro.yawSpinThreshold = threshold;
    return true;
}

int32_t yawSpinThreshold() { return gyro.yawSpinThreshold; }

void beginGyroCalibration(bool firstArm) {
    if (firstArm) {
        // A first-arm calibration runs at most once.
        if (gyro.firstArmCalibrationDone) return;
        gyro.firstArmCalibrationDone = 1;
        gyro.firstArmCalibrationRequested = 1;
    }
    // The simulated gyro has no offset to learn: it counts as calibrated at once.
    if (gyro.hardwareReport == kGyroHardwareVirtual) {
        gyro.calibrationCycles = 0;
        return;
    }
    // Same cycle count as calibrationStep's total; with no period it is 0, so no calibration runs.
    gyro.calibrationCycles = gyro.sampleUs > 0 ? int32_t(gyroConfig().gyro_calib_duration) * 10000 / gyro.sampleUs : 0;
}

bool isGyroCalibrationDone() { return gyro.calibrationCycles == 0; }
// True only while a calibration runs after a first-arm request.
bool isGyroCalibrating() { return gyro.firstArmCalibrationRequested && gyro.calibrationCycles > 0; }

float readGyroRate(int axis) { return axis >= 0 && axis < 3 ? gyro.filtered[axis] : 0.0f; }
const float* readFilteredGyroRates() { return gyro.filtered; }
float readUnfilteredGyroRate(int axis) { return axis >= 0 && axis < 3 ? gyro.unfiltered[axis] : 0.0f; }
const float* readUnfilteredGyroRates() { return gyro.unfiltered; }
float readAbsGyroRate(int axis) { return std::fabs(readGyroRate(axis)); }
// The smoothing stage's low-pass state, one stage past filtered.
float readSmoothedGyroRate(int axis) { return axis >= 0 && axis < 3 ? gyro.smoothing.lowPass.state[axis] : 0.0f; }

int16_t readGyroCounts(int axis) {
    if (axis < 0 || axis > 2 || gyro.device.scale == 0.0f) return 0;
    // Converts back to raw counts: a filtered 100 with scale 0.5 gives 200.
    return int16_t(lrintf(gyro.filtered[axis] / gyro.device.scale));
}

uint8_t readGyroDetectionMask() { return gyro.detectedMask; }
// Index of the lowest active gyro, or -1 when none is active.
int8_t firstActiveGyroIndex() { return gyro.activeMask ? int8_t(__builtin_ctz(gyro.activeMask)) : int8_t(-1); }
uint16_t gyroDeviceAccRateHz() { return gyro.accRateHz; }
GyroDevice* activeGyroDevice() { return gyro.activeMask ? &gyro.device : nullptr; }
uint8_t gyroHardwareReport() { return gyro.hardwareReport; }
void clearGyroHardwareReport() { gyro.hardwareReport = 0; }
bool readGyroOverflowFlag() { return false; }
bool readYawSpinFlag() { return false; }

int16_t readGyroTemperature() {
    // Refreshes the stored temperature when the device can read one; peekGyroTemperature returns
    // the stored value without a read.
    if (gyro.device.readTemperature) gyro.device.readTemperature(&gyro.device, &gyro.device.temperature);
    return gyro.device.temperature;
}

int16_t peekGyroTemperature() { return gyro.device.temperature; }

void setupBoardAlignment() {
    const BoardAlignmentConfig& config = boardAlignmentConfig();
    // All-zero angles leave the current alignment unchanged.
    if (config.align_board_roll == 0 && config.align_board_pitch == 0 && config.align_board_yaw == 0) return;
    const Vec3 angles = {float(config.align_board_roll) * kRadiansPerDegree,
                         float(config.align_board_pitch) * kRadiansPerDegree,
                         float(config.align_board_yaw) * kRadiansPerDegree};
    // The angles are converted from degrees to radians first.
    rotationMatrixFromEuler(&board.matrix, &angles);
    board.identity = false;
}

void rotateByCustomAlignment(Vec3* v, const Matrix3x3* m) { rotateVectorByMatrix(v, m); }

void rotateByAlignment(Vec3* v, uint8_t alignment, const Matrix3x3* custom) {
    const float x = v->x, y = v->y, z = v->z;
    // Values not listed, and kAlignCustom without a matrix, leave the vector as it is.
    switch (alignment) {
    case kAlignCw90:
        *v = {y, -x, z};
        break;
    case kAlignCw180:
        *v = {-x, -y, z};
        break;
    case kAlignCw270:
        *v = {-y, x, z};
        break;
    case kAlignCw0Flip:
        *v = {-x, y, -z};
        break;
    case kAlignCw90Flip:
        *v = {y, x, -z};
        break;
    case kAlignCw180Flip:
        *v = {x, -y, -z};
        break;
    case kAlignCw270Flip:
        *v = {-y, -x, -z};
        break;
    case kAlignCustom:
        if (custom) rotateByCustomAlignment(v, custom);
        break;
    default:
        break;
    }
}

void rotateByBoardAlignment(Vec3* v) {
    if (!board.identity) rotateVectorByMatrix(v, &board.matrix);
}

void alignSensorReading(float* xyz, uint8_t alignment, const Matrix3x3* custom) {
    Vec3 v = {xyz[0], xyz[1], xyz[2]};
    // Sensor alignment comes before the board rotation.
    rotateByAlignment(&v, alignment, custom);
    rotateByBoardAlignment(&v);
    xyz[0] = v.x;
    xyz[1] = v.y;
    xyz[2] = v.z;
}

}  // namespace avq::fw
