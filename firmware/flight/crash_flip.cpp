/*
 * Turns stick deflection into a per-motor crash-flip output. The stick direction decides whether
 * roll and pitch together, one of them, or yaw alone drive the mix, and its size sets the power.
 * When crashflip_rate is non-zero, the power is also scaled down by an attitude term and a
 * gyro-rate term. A file-scope record keeps the tilt reading from the first attitude sample of a
 * flip. clearCrashFlipStart makes the next sample the new start, and hasCrashFlipCompleted reports
 * when the reading has moved a full unit from it.
 */
#include "firmware/flight/crash_flip.h"

#include <algorithm>
#include <cmath>

#include "firmware/flight/attitude.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

// Below this stick deflection the sticks are taken as centred.
constexpr float kDeadzone = 0.15f;
// A stick less than 30 degrees off one axis flips about that axis alone.
constexpr float kCos30 = 0.8660254f;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kMinMotorShare = 0.02f;

struct CrashFlipState {
    uint8_t started;
    float startCosTilt;
    uint8_t completed;
};

CrashFlipState flip{0, 1.0f, 0};

// Returns 1 without an accelerometer. Otherwise x = 1 − |reading − start|, floored at 0, and the
// factor stays 1 until x falls to 0.5, then ramps linearly to 0. For example, start −1 and reading
// −0.4 gives x 0.4 and factor 0.8.
float attitudeFactor() {
    if (!hasSensor(kSensorAccelerometer)) return 1.0f;
    const float c = readCosTilt();
    if (!flip.started) {
        flip.startCosTilt = c;
        flip.started = 1;
    }
    const float x = std::max(0.0f, 1.0f - std::fabs(c - flip.startCosTilt));
    // This is recomputed on every call, so a flip marked completed clears again if the reading
    // moves back.
    flip.completed = x == 0.0f;
    return x > 0.5f ? 1.0f : 2.0f * x;
}

}  // namespace

void mixCrashFlip(const MotorMixRow* rows, uint8_t motorCount, float outputRange, float outputOffset,
                  float disarmedValue, float* outputs) {
    const MixerConfig& cfg = mixerConfig();
    const float roll = readStickDeflection(kRcRoll);
    const float pitch = readStickDeflection(kRcPitch);
    const float yaw = readStickDeflection(kRcYaw);
    float signPitch = readSmoothedDeflection(kRcPitch) < 0.0f ? 1.0f : -1.0f;
    float signRoll = readSmoothedDeflection(kRcRoll) < 0.0f ? 1.0f : -1.0f;
    float signYaw = readSmoothedDeflection(kRcYaw) >= 0.0f ? 1.0f : -1.0f;
    if (cfg.yaw_motors_reversed) signYaw = -signYaw;

    float power;
    if (yaw > std::max(roll, pitch)) {
        signRoll = 0.0f;
        signPitch = 0.0f;
        power = yaw > 0.0f ? yaw : 0.0f;
    } else {
        signYaw = 0.0f;
        power = std::sqrt(roll * roll + pitch * pitch);
        // The ratio is the cosine between the stick vector and the roll/pitch diagonal, and the
        // power check avoids dividing by zero. With roll 0.8 and pitch 0.2 the power is 0.825 and
        // the ratio 0.857, below kCos30, so pitch is dropped. With 0.6 and 0.4 the ratio is 0.981
        // and both axes stay.
        if (power > 0.0f && (roll + pitch) / (power * kSqrt2) < kCos30) {
            if (roll > pitch) {
                signPitch = 0.0f;
            } else {
                signRoll = 0.0f;
            }
        }
    }
    if (power <= kDeadzone) power = 0.0f;

    if (cfg.crashflip_rate != 0) {
        power *= attitudeFactor();
        const float* gyro = readFilteredGyroRates();
        const float fastest = std::max(std::fabs(gyro[0]), std::fabs(gyro[1]));
        // For example, crashflip_rate 35 gives a limit of 350, and a gyro rate of 262.5 gives rate
        // 0.75, which halves the power. At the limit the power reaches zero.
        const float rate = std::min(fastest / (float(cfg.crashflip_rate) * 10.0f), 1.0f);
        if (rate >= 0.5f) power *= 2.0f * (1.0f - rate);
    }

    const uint8_t percent = cfg.crashflip_motor_percent;
    for (int i = 0; i < motorCount; ++i) {
        float m = rows[i].roll * signRoll + rows[i].pitch * signPitch + rows[i].yaw * signYaw;
        // Negative shares are reversed and scaled by the percent, so −0.6 at 20 gives 0.12. A
        // percent of 0 turns those motors off.
        if (m < 0.0f) m = percent == 0 ? 0.0f : -m * float(percent) / 100.0f;
        m *= power;
        if (m > 1.0f) {
            outputs[i] = outputRange + outputOffset;
        } else if (m >= kMinMotorShare) {
            outputs[i] = outputRange * m + outputOffset;
        } else {
            outputs[i] = disarmedValue;
        }
    }
}

void clearCrashFlipStart() { flip.started = 0; }
bool hasCrashFlipCompleted() { return flip.completed != 0; }

void resetCrashFlip() { flip = CrashFlipState{0, 1.0f, 0}; }

}  // namespace avq::fw
