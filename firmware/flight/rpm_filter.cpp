/*
 * Notches motor noise out of gyro samples with one biquad per axis, motor and harmonic of the
 * motor's telemetry rotation frequency. startRpmFilter sizes the set and places each notch at its
 * multiple of the minimum frequency. updateRpmFilter then retunes a few notches per PID cycle in
 * round robin, harmonics first and then motors, copying the roll design to pitch and yaw.
 * applyRpmFilter passes a sample through every enabled notch of its axis; while harmonics is 0
 * both of these return without filtering.
 */
#include "firmware/flight/rpm_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/base/dshot.h"
#include "firmware/base/filters.h"
#include "firmware/base/motor.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/motor_mix.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

constexpr int kMaxHarmonics = 3;
// Stored settings reach here from the command line and MSP unchecked; these
// are the bounds the settings table allows.
constexpr uint16_t kMinQ = 250;
constexpr uint16_t kMaxQ = 3000;

struct RpmFilterState {
    int32_t harmonics;
    float weights[kMaxHarmonics];
    float minHz;
    float maxHz;
    float fadeRangeHz;
    float q;
    uint32_t loopUs;
    uint8_t motorCount;
    int32_t notchesPerUpdate;
    int32_t nextHarmonic;
    int32_t nextMotor;
    BiquadStage notches[3][kMaxMotors][kMaxHarmonics];
};

RpmFilterState rpm;

}  // namespace

void startRpmFilter(const RpmFilterConfig& config, uint32_t loopUs) {
    rpm.nextHarmonic = 0;
    rpm.nextMotor = 0;
    rpm.harmonics = 0;
    rpm.notchesPerUpdate = 0;
    // Returning here leaves harmonics at 0, which makes update and apply pass-throughs.
    if (!hasLiveDshotTelemetry() || config.rpm_filter_harmonics == 0 || loopUs == 0) return;

    rpm.harmonics = std::min<int32_t>(config.rpm_filter_harmonics, kMaxHarmonics);
    // Weights are stored as percent and capped at 1: 80 gives 0.8, and 150 gives 1.
    for (int h = 0; h < kMaxHarmonics; ++h) rpm.weights[h] = std::min(config.rpm_filter_weights[h] / 100.0f, 1.0f);
    rpm.minHz = config.rpm_filter_min_hz;
    // The highest notch frequency is 0.48 of the loop rate: a 125 us loop gives 480000/125 = 3840
    // Hz.
    rpm.maxHz = 480000.0f / float(loopUs);
    rpm.fadeRangeHz = config.rpm_filter_fade_range_hz;
    // Q is stored times 100 and clamped first: 500 gives 5, and 100 becomes 250, giving 2.5.
    rpm.q = std::clamp(config.rpm_filter_q, kMinQ, kMaxQ) / 100.0f;
    rpm.loopUs = loopUs;
    rpm.motorCount = std::min<uint8_t>(readMotorCount(), kMaxMotors);

    for (int axis = 0; axis < 3; ++axis) {
        for (int m = 0; m < rpm.motorCount; ++m) {
            for (int h = 0; h < rpm.harmonics; ++h) {
                initBiquad(&rpm.notches[axis][m][h], float(h + 1) * rpm.minHz, loopUs, rpm.q, BIQUAD_NOTCH, 0.0f);
            }
        }
    }
    const float loopsPerMs = 0.001f / (float(loopUs) * 1e-6f);
    // Enough notches per update to retune all of them each millisecond: 4 motors by 3 harmonics at
    // 125 us (8 loops per ms) gives ceil(12/8) = 2.
    rpm.notchesPerUpdate = int32_t(std::ceil(float(rpm.motorCount * rpm.harmonics) / loopsPerMs));
}

void startRpmFilter(uint32_t loopUs) { startRpmFilter(rpmFilterConfig(), loopUs); }

void updateRpmFilter() {
    if (!hasLiveDshotTelemetry()) return;
    if (activeDebugMode() == kDebugRpmFilter) {
        const int count = std::min<int>(readMotorCount(), kDebugValueCount);
        for (int m = 0; m < count; ++m) setDebugValue(m, int32_t(std::lrintf(readMotorFrequencyHz(uint8_t(m)))));
    }
    if (rpm.harmonics == 0 || rpm.motorCount == 0) return;

    // Before the scheduler has measured the gyro cycle the ratio is 0; a
    // notch designed for a zero period would sit on the unit circle.
    const float ratio = gyroCycleTimeRatio();
    long period = std::lrintf(float(rpm.loopUs) * ratio);
    // Before the ratio is measured the lrintf product is 0, so the configured loop period is used
    // instead.
    if (period <= 0) period = rpm.loopUs;

    for (int i = 0; i < rpm.notchesPerUpdate; ++i) {
        const int h = rpm.nextHarmonic;
        const int m = rpm.nextMotor;
        if (rpm.weights[h] > 0.0f) {
            float f = readMotorFrequencyHz(uint8_t(m)) * float(h + 1);
            // The upper bound is kept no lower than the minimum, so the clamp always gets an
            // ordered range.
            f = std::clamp(f, rpm.minHz, std::max(rpm.minHz, rpm.maxHz));
            const float above = f - rpm.minHz;
            // The weight fades in linearly over fadeRangeHz above the minimum: with min 100, fade
            // 50 and f 125, half the harmonic weight is used.
            const float weight = rpm.weights[h] * (rpm.fadeRangeHz > above ? above / rpm.fadeRangeHz : 1.0f);
            BiquadStage* roll = &rpm.notches[0][m][h];
            // Only the roll notch is designed; pitch and yaw get its coefficients and weight, and
            // their other fields are left as they are.
            retuneBiquad(roll, f, uint32_t(period), rpm.q, BIQUAD_NOTCH, weight);
            for (int axis = 1; axis < 3; ++axis) {
                BiquadStage* other = &rpm.notches[axis][m][h];
                other->b0 = roll->b0;
                other->b1 = roll->b1;
                other->b2 = roll->b2;
                other->a1 = roll->a1;
                other->a2 = roll->a2;
                other->weight = roll->weight;
            }
        }
        // Advances even past a zero-weight harmonic; when the harmonic wraps to 0 the motor
        // advances too.
        rpm.nextHarmonic = (h + 1) % rpm.harmonics;
        if (rpm.nextHarmonic == 0) rpm.nextMotor = (m + 1) % rpm.motorCount;
    }
}

float applyRpmFilter(int axis, float value) {
    if (rpm.harmonics == 0 || axis < 0 || axis > 2) return value;
    for (int h = 0; h < rpm.harmonics; ++h) {
        if (rpm.weights[h] <= 0.0f) continue;
        for (int m = 0; m < rpm.motorCount; ++m) value = applyBiquadBlended(&rpm.notches[axis][m][h], value);
    }
    return value;
}

bool isRpmNotchActive() { return rpm.harmonics > 0; }

int32_t rpmNotchesPerUpdate() { return rpm.notchesPerUpdate; }
float rpmFilterMaxHz() { return rpm.harmonics > 0 ? rpm.maxHz : 0.0f; }

const BiquadStage* rpmNotch(int axis, int motor, int harmonic) {
    if (axis < 0 || axis > 2 || motor < 0 || motor >= rpm.motorCount || harmonic < 0 || harmonic >= rpm.harmonics) {
        return nullptr;
    }
    return &rpm.notches[axis][motor][harmonic];
}

void resetRpmFilter() { std::memset(static_cast<void*>(&rpm), 0, sizeof rpm); }

}  // namespace avq::fw
