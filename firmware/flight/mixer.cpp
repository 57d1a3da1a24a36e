/*
 * Turns the throttle and the three PID sums into one output value per motor on each control pass.
 * mixMotors runs a fixed pipeline. takeThrottleAndRange picks the output band and the 0..1
 * throttle, and shapeThrottle applies limits and throttle-driven updates. The roll/pitch/yaw mix
 * is then built from the layout rows, a fit for the configured mixer type scales it and places the
 * throttle, writeMotorMix maps each motor into the band, and guardOutputs replaces non-finite
 * results. All of this shares the file-wide MixerState. startMixer must run before mixing, and
 * applyMixerProfile must run after computeMotorRange, because it may lower the floor that
 * computeMotorRange sets.
 */
#include "firmware/flight/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/dshot.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/autopilot.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/crash_flip.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer_3d.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

// Full cell voltage in the same units as vbat_warning_cell_voltage; sag compensation measures the
// cell's drop from it.
constexpr float kFullCellVoltage = 420.0f;

struct MixerState {
    uint8_t use3d;
    float outputs[kMaxMotors];
    float lastGoodOutputs[kMaxMotors];
    float disarmedValues[kMaxMotors];
    float outputLow;
    float outputHigh;
    float disarmedValue;
    float deadband3dLow;
    float deadband3dHigh;
    // rangeMin..rangeMax is this pass's allowed output band, and a motor value m maps to
    // outputRange * m + outputOffset.
    float rangeMin;
    float rangeMax;
    float outputRange;
    float outputOffset;
    // mixSign is -1 while 3D mode runs the motors reversed, so the axis mix flips with them.
    int8_t mixSign;
    float mixerThrottle;
    float boostedThrottle;
    float throttle;
    float motorMixRange;
    // dynamic idle
    float dynIdleMinHz;
    float dynIdlePGain;
    float dynIdleIGain;
    float dynIdleDGain;
    float dynIdleSmoothing;
    float dynIdleMaxIncrease;
    float idleFraction;
    float dynIdleI;
    float dynIdlePrevious;
    float dynIdleIncrease;
    // battery sag
    float sagFactor;
    float sagRange;
    // ez landing
    float ezThreshold;
    float ezLimit;
    float ezSpeed;
    // dynamic low-pass pacing
    uint32_t lastDynLpfUs;
    int32_t lastDynLpfPercent;
    uint8_t nonFiniteSeen;
    float lastGoodThrottle;
};

MixerState mx;
// Bound once at start-up; every motor loop below runs over layout.motorCount entries of this
// object.
const MotorLayout& layout = motorLayout();

// Taking min before max makes the lower bound win when the bounds cross: v 0.5, lower 0.6 and
// upper 0.4 give 0.6.
float clampLowerWins(float v, float lower, float upper) { return std::max(std::min(v, upper), lower); }

// A PID loop on the slowest motor's frequency against the dynamic idle target, returning the
// fraction of the output span to add to the floor, within 0..limit. Before airmode's throttle
// start the limit is the idle fraction, and after it the limit is the configured maximum increase.
float computeDynamicIdle(bool airmodeStarted) {
    if (mx.dynIdleMinHz <= 0.0f) return 0.0f;
    const float limit = airmodeStarted ? mx.dynIdleMaxIncrease : mx.idleFraction;
    const float f = readLowestMotorFrequencyHz();
    const float error = mx.dynIdleMinHz - f;
    const float smoothed = mx.dynIdlePrevious + (f - mx.dynIdlePrevious) * mx.dynIdleSmoothing;
    // The derivative of the smoothed frequency is positive while the slowest motor slows down, so
    // it raises the floor before the error grows.
    const float d = (mx.dynIdlePrevious - smoothed) * mx.dynIdleDGain;
    mx.dynIdleI = std::clamp(mx.dynIdleI + mx.dynIdleIGain * std::max(error, -0.1f), 0.0f, limit);
    const float increase = std::clamp(mx.dynIdlePGain * error + mx.dynIdleI + d, 0.0f, limit);
    mx.dynIdlePrevious = smoothed;
    if (activeDebugMode() == kDebugDynIdle) {
        setDebugValueRounded(3, f * 10.0f);
        setDebugValueRounded(0, std::max(mx.dynIdlePGain * error * 10000.0f, -1000.0f));
        setDebugValueRounded(1, mx.dynIdleI * 10000.0f);
        setDebugValueRounded(2, d * 10000.0f);
    }
    return increase;
}

// The fraction of the output span taken off the top. It is largest with a full cell and 0 once the
// cell has sagged to the warning voltage, so the usable top rises as the pack sags. For example, a
// warning voltage of 350 gives a range of 70, and a cell at 385 is halfway, so 100% compensation
// gives 70/420 * 0.5 ≈ 0.083.
float computeSagAttenuation() {
    if (mx.sagFactor <= 0.0f) return 0.0f;
    const float cell = readSagCellVoltage();
    const float goodness = 1.0f - std::clamp((kFullCellVoltage - cell) / mx.sagRange, 0.0f, 1.0f);
    const float attenuation = mx.sagRange / kFullCellVoltage * goodness * mx.sagFactor;
    if (activeDebugMode() == kDebugBattery) {
        setDebugValueRounded(2, goodness * 100.0f);
        setDebugValueRounded(3, attenuation * 1000.0f);
    }
    return attenuation;
}

// A non-finite output would reach the motors and stay in the filters that
// feed it; hold the last good outputs instead.
void guardOutputs() {
    bool bad = false;
    for (int i = 0; i < layout.motorCount; ++i) {
        if (std::isfinite(mx.outputs[i])) {
            mx.lastGoodOutputs[i] = mx.outputs[i];
        } else {
            bad = true;
            mx.outputs[i] = mx.lastGoodOutputs[i];
        }
    }
    if (!std::isfinite(mx.motorMixRange)) mx.motorMixRange = 0.0f;
    if (!std::isfinite(mx.dynIdleI)) mx.dynIdleI = 0.0f;
    if (!std::isfinite(mx.dynIdlePrevious)) mx.dynIdlePrevious = 0.0f;
    scrubThrottleBoost();
    // nonFiniteSeen records whether the previous pass was bad, so the warning is logged once per
    // run of bad passes, not on every pass.
    if (bad && !mx.nonFiniteSeen)
        logMessage(kLogWarning, "mixer produced a non-finite motor output; holding the last good value");
    mx.nonFiniteSeen = bad;
}

}  // namespace

// Order matters: computeMotorRange fills disarmedValue before it is copied into all kMaxMotors
// slots. The 3D feature is read only here.
void startMixer(uint8_t kind) {
    loadMotorLayout(kind);
    mx.use3d = isFeatureActive(kFeature3d);
    computeMotorRange();

    mx.dynIdleI = 0.0f;
    mx.dynIdlePrevious = 0.0f;
    for (int i = 0; i < kMaxMotors; ++i) {
        mx.disarmedValues[i] = mx.disarmedValue;
        mx.outputs[i] = mx.disarmedValue;
        mx.lastGoodOutputs[i] = mx.disarmedValue;
    }
}

void computeMotorRange() {
    // The motor output limit is a percent, capped at 100 and passed on as a 0..1 fraction.
    const uint8_t limit = std::min<uint8_t>(currentPidProfile()->motor_output_limit, 100);
    setupMotorOutputRange(limit / 100.0f, &mx.outputLow, &mx.outputHigh, &mx.disarmedValue, &mx.deadband3dHigh,
                          &mx.deadband3dLow);
}

// Converts the profile into per-pass values; the gains scale with dT or the loop rate so their
// effect per second does not depend on the loop frequency.
void applyMixerProfile() {
    const PidLoopState& loop = pidLoopState();
    const PidTuningSet* p = currentPidProfile();
    const float dT = loop.dT;
    // Dynamic idle needs live DShot telemetry; otherwise the target stays 0 and computeDynamicIdle
    // returns 0. The setting is in hundreds of rpm: 30 means 3000 rpm, which is 50 Hz.
    mx.dynIdleMinHz = hasLiveDshotTelemetry() ? p->dyn_idle_min_rpm * 100.0f / 60.0f : 0.0f;
    mx.dynIdlePGain = p->dyn_idle_p_gain * 1.5e-4f;
    mx.dynIdleIGain = p->dyn_idle_i_gain * 0.01f * dT;
    mx.dynIdleDGain = p->dyn_idle_d_gain * 3e-7f * loop.loopHz;
    mx.dynIdleMaxIncrease = p->dyn_idle_max_increase * 0.001f;
    // motor_idle is in hundredths of a percent: 550 gives 0.055 of the span.
    mx.idleFraction = motorConfig().motor_idle * 1e-4f;
    // This is dT * 40, so at 8 kHz (dT 125 us) each pass moves the smoothed frequency 0.005 of the
    // way.
    mx.dynIdleSmoothing = dT * 800.0f / 20.0f;
    // With dynamic idle active outside 3D, the floor drops to the lowest command, and the idle
    // level comes from the dynamic idle increase on rangeMin.
    if (!isFeatureActive(kFeature3d) && mx.dynIdleMinHz > 0.0f) {
        mx.outputLow = motorsUseDshot() ? 48.0f : float(motorConfig().min_command);
    }
    mx.sagFactor = 0.0f;
    if (p->vbat_sag_compensation) {
        mx.sagRange = kFullCellVoltage - batteryConfig().vbat_warning_cell_voltage;
        // A warning voltage at or above the full cell voltage gives no range, so compensation
        // stays off.
        mx.sagFactor = mx.sagRange > 0.0f ? p->vbat_sag_compensation / 100.0f : 0.0f;
    }
    mx.ezThreshold = p->ez_landing_threshold * 2.0f / 100.0f;
    mx.ezLimit = p->ez_landing_limit / 100.0f;
    mx.ezSpeed = p->ez_landing_speed * 2.0f / 10.0f;
}

namespace {

// The output range for this pass (3D or normal, less the sag attenuation and
// plus the dynamic idle) and the throttle 0..1 from the sticks.
inline float takeThrottleAndRange(uint32_t now, bool crashFlip) {
    // 3D mode takes its band and throttle from computeThrottle3d; dynamic idle and sag
    // compensation are not applied there.
    if (mx.use3d) {
        const MotorEndpoints ends{mx.outputLow, mx.outputHigh, mx.deadband3dLow, mx.deadband3dHigh};
        MotorOutputRange range{};
        mx.mixerThrottle = computeThrottle3d(now, ends, &range);
        mx.rangeMin = range.rangeMin;
        mx.rangeMax = range.rangeMax;
        mx.outputRange = range.outputRange;
        mx.outputOffset = range.outputOffset;
        mx.mixSign = range.mixSign;
        return mx.mixerThrottle;
    }
    // The throttle command is shifted from 1000..2000 to 0..1000 and the angle correction is
    // added; a non-finite value reuses the last good one.
    float t = rcCommandValues()[kRcThrottle] - 1000.0f + readThrottleAngleCorrection();
    if (std::isfinite(t)) {
        mx.lastGoodThrottle = t;
    } else {
        t = mx.lastGoodThrottle;
    }
    mx.dynIdleIncrease = computeDynamicIdle(hasThrottleReachedAirmodeStart());
    const float attenuation = computeSagAttenuation();
    const float span = mx.outputHigh - mx.outputLow;
    // For example, a floor of 1000 and a ceiling of 2000 with an increase of 0.05 and an
    // attenuation of 0.08 give a band of 1050..1920; crash flip keeps the full top.
    mx.rangeMax = mx.outputHigh - (crashFlip ? 0.0f : attenuation * span);
    mx.rangeMin = mx.outputLow + span * mx.dynIdleIncrease;
    mx.outputRange = mx.rangeMax - mx.rangeMin;
    mx.outputOffset = mx.rangeMin;
    mx.mixSign = 1;
    mx.mixerThrottle = std::clamp(t / 1000.0f, 0.0f, 1.0f);
    return mx.mixerThrottle;
}

// The rate profile's throttle limit, then what follows the throttle: anti-
// gravity, TPA, the dynamic low-passes (at most every 5 ms, on a change of a
// percent), the boost, the dynamic idle floor and the thrust linearisation.
inline float shapeThrottle(uint32_t now, float throttle) {
    const RateProfile* rates = currentRateProfile();
    if (rates->throttle_limit_type != kThrottleLimitOff && rates->throttle_limit_percent < 100) {
        const float limit = rates->throttle_limit_percent / 100.0f;
        // Scale shrinks the whole travel and clip caps it: with 80%, a throttle of 0.9 becomes
        // 0.72 or 0.8 respectively.
        if (rates->throttle_limit_type == kThrottleLimitScale) {
            throttle *= limit;
        } else if (rates->throttle_limit_type == kThrottleLimitClip) {
            throttle = std::min(throttle, limit);
        }
    }

    updateAntiGravityThrottle(throttle);
    updateTpaFactor(throttle);
    // The signed time difference survives clock wraparound; the low-passes update only after 5 ms
    // and only when the rounded percent changes.
    const int32_t percent = int32_t(std::lrintf(throttle * 100.0f));
    if (int32_t(now - mx.lastDynLpfUs) >= 5000 && percent != mx.lastDynLpfPercent) {
        mx.lastDynLpfUs = now;
        mx.lastDynLpfPercent = percent;
        updateDynamicGyroLowPass(throttle);
        updateDynamicDtermLowPass(throttle);
    }

    throttle = boostThrottle(throttle);
    mx.boostedThrottle = throttle;
    // With dynamic idle active, the throttle never goes below 1%.
    if (mx.dynIdleMinHz > 0.0f) throttle = std::max(throttle, 0.01f);

    return compensateThrottleForThrust(throttle);
}

// The axes' mix of one pass, with its extremes (both 0 at least).
struct AxisMix {
    float motor[kMaxMotors];
    float min;
    float max;
};

// Linear and dynamic mixer types: each motor between its mix shifted up and
// down by the half range (linear) or its own size (dynamic).
inline float fitLinearOrDynamic(AxisMix& mix, float range, float throttle, bool airmode, bool launch) {
    // Without airmode or launch, and below half throttle, the mix authority shrinks: a throttle of
    // 0.2 gives 0.7. A mix range above 1 is scaled down to fit.
    float authority = 1.0f;
    float half = range * 0.5f;
    if (!airmode && !launch && throttle < 0.5f) {
        authority = throttle + 0.5f;
        half = range * 0.5f * authority;
    }
    if (range > 1.0f) authority /= range;
    float low = 0.0f;
    float high = 0.0f;
    const bool linear = mixerConfig().mixer_type == kMixerLinear;
    for (int i = 0; i < layout.motorCount; ++i) {
        const float spread = linear ? half : std::fabs(mix.motor[i]);
        // This equals mix + spread * (1 - 2 * throttle): raised by the spread at zero throttle,
        // unchanged at half, and lowered by it at full.
        float m = (mix.motor[i] + spread) + throttle * ((mix.motor[i] - spread) - (mix.motor[i] + spread));
        m *= authority;
        mix.motor[i] = m;
        low = i == 0 ? m : std::min(low, m);
        high = i == 0 ? m : std::max(high, m);
    }
    // Places the throttle so that throttle + low >= 0 and throttle + high <= 1. For example,
    // linear with airmode, range 0.6 and throttle 0 turns mixes of ±0.3 into 0 and 0.6, and the
    // throttle stays 0.
    return clampLowerWins(throttle, -low, 1.0f - high);
}

// EZ landing: the throttle may only rise above the mix's need by what the
// sticks or the speed allow.
inline float fitEzLanding(AxisMix& mix, float range, float throttle, uint8_t debugMode) {
    float scale = 1.0f;
    if (range > 1.0f) {
        scale = 1.0f / range;
        mix.min *= scale;
        mix.max *= scale;
    }
    const float speed = isStateFlagSet(kStateGpsFix) ? gpsSolution().speed3d / 100.0f : 0.0f;
    const float stick = mx.ezThreshold > 0.0f ? std::min(readMaxStickDeflection() / mx.ezThreshold, 1.0f) : 0.0f;
    const float speedFactor = mx.ezSpeed > 0.0f ? std::min(speed / mx.ezSpeed, 1.0f) : 0.0f;
    const float allowed = std::max(std::max(stick, speedFactor), mx.ezLimit);
    const float upper = std::min(std::max(throttle, allowed), 1.0f - mix.max);
    // The 1e-6 keeps the divisions finite when no motor mixes downward.
    const float m = std::fabs(mix.min) + 1e-6f;
    const float lower = std::min(upper, m);
    // k shrinks the mix so the lowest motor stays at or above 0 under upper. For example, with a
    // mix of -0.2..0.2, a throttle of 0.05 and allowed 0.1, upper is 0.1 and k ≈ 0.5, and the
    // throttle is held at 0.1, so the lowest motor lands at 0.
    const float k = std::min(upper / m, 1.0f);
    for (int i = 0; i < layout.motorCount; ++i) mix.motor[i] *= scale * k;
    // Reports the larger of the scaled range and m / upper, which is 2 in the example above.
    mx.motorMixRange = std::max(range * scale, 1.0f / (upper / m));
    if (debugMode == kDebugEzlanding) {
        setDebugValueRounded(4, stick * 10000.0f);
        setDebugValueRounded(5, speedFactor * 10000.0f);
        setDebugValue(0, int32_t(k * 10000.0f));
        setDebugValue(2, int32_t(upper * 10000.0f));
        setDebugValue(3, int32_t(std::min(allowed / m, 1.0f) * 10000.0f));
    }
    return clampLowerWins(throttle, lower, upper);
}

// The legacy mixer type: the mix scaled into the range, the throttle moved
// by the airmode offset the last passes needed.
inline float fitLegacy(AxisMix& mix, float range, float throttle, bool airmode, bool launch) {
    // The offset comes from the previous pass and is replaced below, so it lags by one pass.
    const float base = throttle + readAirmodeThrottleOffset();
    float authority = 1.0f;
    if (!airmode && !launch && base < 0.5f) authority = base + 0.5f;
    if (range > 1.0f) authority /= range;
    for (int i = 0; i < layout.motorCount; ++i) mix.motor[i] *= authority;
    mix.min *= authority;
    mix.max *= authority;
    const float fitted = clampLowerWins(base, -mix.min, 1.0f - mix.max);
    // Stores how far this pass's throttle had to move to fit the mix.
    updateAirmodeThrottleOffset(clampLowerWins(throttle, -mix.min, 1.0f - mix.max) - throttle);
    return fitted;
}

// Each motor's output from its mix and the throttle; the disarmed value
// while the motor stop holds them or disarmed.
inline void writeMotorMix(const AxisMix& mix, const MotorMixRow* rows, float throttle, bool airmode, bool launch) {
    const bool armed = isArmed();
    const uint16_t holdModes = kFlightModeAltHold | kFlightModePosHold | kFlightModeGpsRescue;
    // Motor stop needs every one of these conditions, so hold modes and airmode keep the motors
    // spinning at low stick.
    const bool motorStop = isFeatureActive(kFeatureMotorStop) && armed && !isFeatureActive(kFeature3d) && !airmode &&
                           !launch && !isFlightModeActive(holdModes) &&
                           rcChannelValue(kRcThrottle) < receiverConfig().min_check;
    if (motorStop) {
        for (int i = 0; i < layout.motorCount; ++i) mx.outputs[i] = mx.disarmedValue;
    } else {
        const bool failsafe = isFailsafeEngaged();
        const bool dshot = motorsUseDshot();
        for (int i = 0; i < layout.motorCount; ++i) {
            // Each row's throttle weight scales the shared throttle.
            float m = mx.mixSign * mix.motor[i] + rows[i].throttle * throttle;
            m = linearizeMotorThrust(m);
            float out = mx.outputRange * m + mx.outputOffset;
            if (failsafe) {
                // In failsafe the floor is the disarmed value, and with DShot any output below the
                // normal floor stops the motor.
                if (dshot && out < mx.rangeMin) out = mx.disarmedValue;
                out = std::min(std::max(out, mx.disarmedValue), mx.rangeMax);
            } else {
                // The upper bound is raised to rangeMin when the band is inverted, because
                // std::clamp requires lower <= upper.
                out = std::clamp(out, mx.rangeMin, std::max(mx.rangeMin, mx.rangeMax));
            }
            mx.outputs[i] = out;
        }
    }
    // While disarmed, the per-motor disarmed values override all of the above.
    if (!armed) {
        for (int i = 0; i < layout.motorCount; ++i) mx.outputs[i] = mx.disarmedValues[i];
    }
}

}  // namespace

void mixMotors(uint32_t now, bool launch, bool crashFlip) {
    const PidLoopState& loop = pidLoopState();
    const PidTuningSet* profile = currentPidProfile();
    const bool airmode = isAirModeOn();
    const bool yawSpin = readYawSpinFlag();
    const uint8_t debugMode = activeDebugMode();

    float throttle = takeThrottleAndRange(now, crashFlip);
    // Crash flip writes its own outputs and skips the PID mix and throttle shaping.
    if (crashFlip) {
        mixCrashFlip(layout.mix, layout.motorCount, mx.outputRange, mx.outputOffset, mx.disarmedValue, mx.outputs);
        guardOutputs();
        return;
    }
    clearCrashFlipStart();

    const MotorMixRow* rows = (launch && loop.launchControlMode == kLaunchPitchOnly) ? layout.launchMix : layout.mix;

    const PidAxisTerms* terms = loop.terms;
    const float rpLimit = profile->pidsum_limit;
    // Yaw spin recovery lifts the yaw limit to the full 1000.
    const float yawLimit = yawSpin ? 1000.0f : float(profile->pidsum_limit_yaw);
    // The limited PID sums are divided by 1000, so ±1000 maps to ±1 of motor travel.
    const float roll = std::clamp(terms[0].Sum, -rpLimit, rpLimit) / 1000.0f;
    const float pitch = std::clamp(terms[1].Sum, -rpLimit, rpLimit) / 1000.0f;
    float yaw = std::clamp(terms[2].Sum, -yawLimit, yawLimit) / 1000.0f;
    if (!mixerConfig().yaw_motors_reversed) yaw = -yaw;

    // Shaping runs before the launch, yaw-spin and rescue overrides, so anti-gravity, TPA and the
    // dynamic low-passes follow the stick throttle.
    throttle = shapeThrottle(now, throttle);

    AxisMix mix;
    mix.min = 0.0f;
    mix.max = 0.0f;
    for (int i = 0; i < layout.motorCount; ++i) {
        mix.motor[i] = rows[i].roll * roll + rows[i].pitch * pitch + rows[i].yaw * yaw;
        mix.min = std::min(mix.min, mix.motor[i]);
        mix.max = std::max(mix.max, mix.motor[i]);
    }

    if (launch) {
        throttle = 0.0f;
    } else if (yawSpin && !airmode) {
        throttle = 0.5f;
    }
    if (isFlightModeActive(kFlightModeGpsRescue)) throttle = readAutopilotThrottle();

    const float range = mix.max - mix.min;
    // Set before the fit, and EZ landing may replace it.
    mx.motorMixRange = range;
    switch (mixerConfig().mixer_type) {
    case kMixerLinear:
    case kMixerDynamic:
        throttle = fitLinearOrDynamic(mix, range, throttle, airmode, launch);
        break;
    case kMixerEzLanding:
        throttle = fitEzLanding(mix, range, throttle, debugMode);
        break;
    default:
        throttle = fitLegacy(mix, range, throttle, airmode, launch);
        break;
    }
    mx.throttle = throttle;

    writeMotorMix(mix, rows, throttle, airmode, launch);
    if (debugMode == kDebugEzlanding) setDebugValue(1, int32_t(throttle * 10000.0f));
    guardOutputs();
}

void writeMotorOutputs() { outputMotorValues(mx.outputs); }

void cutAllMotors() {
    // The disarmed value is truncated to a whole command and sent at once, then the code waits 50
    // ms.
    for (float& out : mx.outputs) out = std::trunc(mx.disarmedValue);
    outputMotorValues(mx.outputs);
    requestDelayMs(50);
}

void resetDisarmedMotorValues() {
    for (float& v : mx.disarmedValues) v = mx.disarmedValue;
}

// True when armed, or when any motor's disarmed value differs from the default, for example after
// a write through disarmedMotorValues().
bool anyMotorCommanded() {
    if (isArmed()) return true;
    for (int i = 0; i < layout.motorCount; ++i) {
        if (mx.disarmedValues[i] != mx.disarmedValue) return true;
    }
    return false;
}

const float* motorOutputs() { return mx.outputs; }
float* disarmedMotorValues() { return mx.disarmedValues; }
float readMotorMixRange() { return mx.motorMixRange; }
float readMixerThrottle() { return mx.mixerThrottle; }
float readMixedThrottle() { return mx.boostedThrottle; }
float readMotorFloor() { return mx.outputLow; }
float readMotorCeiling() { return mx.outputHigh; }
float readMotorDisarmedValue() { return mx.disarmedValue; }

bool anyMotorAtMaxThrottle() {
    for (int i = 0; i < layout.motorCount; ++i) {
        if (mx.outputs[i] >= motorConfig().max_throttle) return true;
    }
    return false;
}

// A reboot also forgets the 3-D mix sign and reversal time and the crash-flip
// start attitude.
void resetMixer() {
    // Everything becomes zero, so startMixer and applyMixerProfile must run again before mixing.
    std::memset(static_cast<void*>(&mx), 0, sizeof mx);
    resetMotorLayout();
    resetMixer3d();
    resetCrashFlip();
}

}  // namespace avq::fw
