/*
 * Works out hard-iron offsets for the compass by fitting a sphere to field samples while the craft
 * is spun, and subtracts the stored offsets from the field on each task run.
 * beginCompassCalibration arms the fit and sets a 15 s deadline. updateCompass then waits for a
 * spin faster than 350 deg/s; when one comes it zeroes the offsets, moves the deadline to 30 s
 * from that moment and feeds each sample to updateFit. At the deadline the rounded fitted centre
 * becomes the stored offsets, or a failure tone plays if no spin came. All state lives in one
 * static record that resetCompass zeroes.
 */
#include "firmware/flight/compass.h"

#include <cmath>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/maths.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

constexpr uint32_t kCalibrationStartUs = 15000000;
constexpr uint32_t kCalibrationMotionUs = 30000000;
// The test uses the summed squares of the three rates, so no square root is needed: 350 deg/s is
// about 6.109 rad/s, whose square is 37.3156.
constexpr float kMotionThreshold = 37.31563f;  // (350 deg/s)^2 in rad/s
constexpr float kStartForgetting = 0.95f;
constexpr uint32_t kTaskPeriodUs = 25000;

struct SphereFit {
    float forgetting;
    float centre[3];
    float theta[4];
    float p[4][4];
};

struct CompassState {
    uint8_t present;
    float field[3];
    uint8_t newData;
    uint8_t calibrating;
    uint8_t motionSeen;
    uint32_t deadline;
    SphereFit fit;
    uint32_t lastRunAt;
};

CompassState mag;

void startFit(SphereFit* fit) {
    std::memset(fit, 0, sizeof(*fit));
    fit->forgetting = kStartForgetting;
    // A large diagonal covariance lets the first samples move theta freely.
    for (int i = 0; i < 4; ++i) fit->p[i][i] = 100.0f;
}

// One recursive least-squares step on |v|^2 = t0 |v|^2 ... with the
// regression vector (|v|^2, vx, vy, vz).
void updateFit(SphereFit* fit, const float* v) {
    // The model is phi·theta = 1. For a sphere |v - c|^2 = r^2 this gives theta0 = 1/(r^2 - |c|^2)
    // and theta_i = -2 c_i theta0, from which the centre is taken below.
    const float phi[4] = {v[0] * v[0] + v[1] * v[1] + v[2] * v[2], v[0], v[1], v[2]};
    float pphi[4] = {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) pphi[i] += fit->p[i][j] * phi[j];
    }
    float denom = fit->forgetting;
    for (int i = 0; i < 4; ++i) denom += phi[i] * pphi[i];
    // A zero gain denominator would divide by zero, so the sample is dropped instead.
    if (denom == 0.0f) return;
    float predicted = 0.0f;
    for (int i = 0; i < 4; ++i) predicted += phi[i] * fit->theta[i];
    const float error = 1.0f - predicted;
    for (int i = 0; i < 4; ++i) fit->theta[i] += pphi[i] / denom * error;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) fit->p[i][j] = (fit->p[i][j] - pphi[i] * pphi[j] / denom) / fit->forgetting;
    }
    // The forgetting factor moves a hundredth of the way to 1 per sample (0.95, 0.9505, 0.950995
    // ...), so the fit forgets quickly at first and keeps nearly all of its history later.
    fit->forgetting = 0.99f * fit->forgetting + 0.01f;
    // Until theta0 is nonzero the previous centre is kept.
    if (fit->theta[0] != 0.0f) {
        for (int axis = 0; axis < 3; ++axis) fit->centre[axis] = -fit->theta[axis + 1] / (2.0f * fit->theta[0]);
    }
}

}  // namespace

void resetCompass() { std::memset(static_cast<void*>(&mag), 0, sizeof(mag)); }

bool detectCompass() {
    mag.present = 0;
    return false;
}

uint32_t updateCompass(uint32_t now) {
    if (activeDebugMode() == kDebugMagTaskRate) setDebugValue(0, int32_t(now - mag.lastRunAt));
    mag.lastRunAt = now;
    // With no compass the task asks to run again after 1000 us and changes nothing else.
    if (!mag.present) return 1000;
    CompassConfig& config = compassConfig();
    mag.newData = 1;
    if (mag.calibrating) {
        // The signed difference keeps the deadline test right across a wrap of the microsecond
        // counter.
        if (int32_t(now - mag.deadline) > 0) {
            if (mag.motionSeen) {
                for (int axis = 0; axis < 3; ++axis)
                    config.mag_calibration[axis] = int16_t(lrintf(mag.fit.centre[axis]));
                startBeeper(kBeeperGyroCalibrated);
                storeReloadAndConfirm();
            } else {
                startBeeper(kBeeperAccCalibrationFail);
            }
            mag.calibrating = 0;
        } else {
            float spin = 0.0f;
            for (int axis = 0; axis < 3; ++axis) {
                const float rate = readSmoothedGyroRate(axis) * kRadiansPerDegree;
                spin += rate * rate;
            }
            if (!mag.motionSeen && spin > kMotionThreshold) {
                startBeeper(kBeeperReadyBeep);
                mag.motionSeen = 1;
                // Offsets go to zero so that the field fed to the fit is not already corrected by
                // the old ones.
                for (int16_t& offset : config.mag_calibration) offset = 0;
                mag.deadline = now + kCalibrationMotionUs;
            }
            if (mag.motionSeen) updateFit(&mag.fit, mag.field);
        }
    }
    for (int axis = 0; axis < 3; ++axis) mag.field[axis] -= float(config.mag_calibration[axis]);
    return kTaskPeriodUs;
}

void beginCompassCalibration() {
    startBeeper(kBeeperAccCalibration);
    mag.calibrating = 1;
    mag.motionSeen = 0;
    startFit(&mag.fit);
    mag.deadline = getSimMicros() + kCalibrationStartUs;
}

bool isCompassCalibrationDone() { return mag.calibrating == 0; }

bool isCompassCalibrated() {
    const CompassConfig& config = compassConfig();
    // A zero offset on any one axis reads as not calibrated.
    return config.mag_calibration[0] != 0 && config.mag_calibration[1] != 0 && config.mag_calibration[2] != 0;
}

// Axes out of range read 0.
float readCompassField(int axis) { return axis >= 0 && axis < 3 ? mag.field[axis] : 0.0f; }

}  // namespace avq::fw
