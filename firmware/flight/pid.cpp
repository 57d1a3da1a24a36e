#include "firmware/flight/pid.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/filters.h"
#include "firmware/base/maths.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/rpm_filter.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

// Last finite terms per axis and last finite gyro sample; resetPidController clears them, so
// before any good sample the fallbacks are zero.
PidAxisTerms lastGoodTerms[3];
float lastGoodGyro[3];
// Whether the previous pass had a non-finite term; it limits the warning to the first pass of each
// bad run.
bool nonFiniteSeen;

// Turns (x, y, z) by the small rotation r in three sequential steps.
void rotateVector(float* v, const float* r) {
    // Each line reuses components already changed by the lines before it, so the order of the six
    // steps matters.
    v[1] += r[0] * v[2];
    v[2] -= r[0] * v[1];
    v[2] += r[1] * v[0];
    v[0] -= r[1] * v[2];
    v[0] += r[2] * v[1];
    v[1] -= r[2] * v[0];
}

void zeroNonFinite(float* p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(p[i])) p[i] = 0.0f;
    }
}

template <typename T>
void scrubRecord(T& record) {
    // Every field is treated as a float; the assertion checks only that the size is a whole number
    // of floats.
    static_assert(sizeof(T) % sizeof(float) == 0);
    zeroNonFinite(reinterpret_cast<float*>(&record), sizeof(T) / sizeof(float));
}

// A non-finite value must not stay in the memories and filters, or the axis
// would output garbage until the next boot.
void scrubAxis(int axis) {
    // Each call zeroes only values that are non-finite. Besides this axis's lanes and records, it
    // also checks the shared yaw rate, horizon filter and horizon strength.
    PidLoopState& s = pidLoop();
    scrubAxisFilterLane(&s.dtermNotch, axis);
    scrubAxisFilterLane(&s.dtermLowpass, axis);
    scrubAxisFilterLane(&s.dtermLowpass2, axis);
    scrubRecord(s.itermRelaxLpf[axis]);
    scrubRecord(s.acLpf[axis]);
    scrubRecord(s.dMaxRange[axis]);
    scrubRecord(s.dMaxBoost[axis]);
    if (axis < 2) {
        scrubRecord(s.levelLpf[axis]);
        scrubRecord(s.angleFeedforwardLpf[axis]);
        zeroNonFinite(&s.angleTarget[axis], 1);
        zeroNonFinite(&s.previousRawGyro[axis], 1);
    } else {
        scrubRecord(s.yawLowpass);
    }
    zeroNonFinite(&s.previousSetpoint[axis], 1);
    zeroNonFinite(&s.previousPidSetpoint[axis], 1);
    zeroNonFinite(&s.previousDtermGyro[axis], 1);
    zeroNonFinite(&s.previousAcCorrection[axis], 1);
    zeroNonFinite(&s.acError[axis], 1);
    zeroNonFinite(&s.savedYawRate, 1);
    scrubRecord(s.horizonLpf);
    zeroNonFinite(&s.horizonStrength, 1);
}

bool isFiniteTerms(const PidAxisTerms& t) {
    return std::isfinite(t.P) && std::isfinite(t.I) && std::isfinite(t.D) && std::isfinite(t.F) && std::isfinite(t.Sum);
}

void guardTerms() {
    PidLoopState& s = pidLoop();
    bool bad = false;
    for (int axis = 0; axis < 3; ++axis) {
        // Finite terms become the new fallback; a bad axis gets the previous good terms, so its
        // output holds at the last good value while its memories are scrubbed.
        if (isFiniteTerms(s.terms[axis])) {
            lastGoodTerms[axis] = s.terms[axis];
            continue;
        }
        bad = true;
        s.terms[axis] = lastGoodTerms[axis];
        scrubAxis(axis);
    }
    // Passes that go bad, bad, good, bad log twice, because nonFiniteSeen holds whether the
    // previous pass had a bad axis.
    if (bad && !nonFiniteSeen)
        logMessage(kLogWarning, "PID controller produced a non-finite value; holding the last good output");
    nonFiniteSeen = bad;
}

void applyLaunchLimits(uint8_t mode) {
    PidAxisTerms* t = pidLoop().terms;
    if (mode == kLaunchFull) {
        t[kAxisYaw].I = std::clamp(t[kAxisYaw].I, -50.0f, 50.0f);
    } else {
        t[kAxisYaw].I = 0.0f;
    }
    if (mode == kLaunchPitchOnly) {
        t[kAxisRoll].P = 0.0f;
        t[kAxisRoll].I = 0.0f;
        t[kAxisYaw].P = 0.0f;
        t[kAxisPitch].I = std::max(t[kAxisPitch].I, 0.0f);
    }
}

// What one pass reads once and every axis step shares.
struct PidPassInputs {
    const PidTuningSet* profile;
    // Microseconds, compared with stored stamps by difference.
    int32_t now;
    MixerFeedback mixer;
    uint8_t debugMode;
    bool yawSpin;
    bool launch;
    bool angleMode;
    bool horizonMode;
    bool gpsRescue;
    bool altHold;
    bool posHold;
    bool hasAcc;
    bool overflow;
    bool airmodeStarted;
    // 0 off, 1 roll only (race mode), 2 roll and pitch.
    int levelMode;
    const AttitudeAngles* attitude;
    // Accelerometer trims and attitude roll and pitch, both in tenths of a degree, as the
    // divisions by 10 below assume.
    int16_t trims[2];
    int16_t angles[2];
    float gyro[3];
    // Gyro rates after the D-term notch and two lowpass filters, used only for the D term.
    float dtermGyro[kAxisLanes];
    // Yaw sum of the last pass, read before any axis runs, for integrated yaw.
    float previousYawSum;
};

// What one axis step carries from the setpoint to the terms.
struct PidAxisStep {
    float setpoint;
    float errorRate;
    float itermErrorRate;
    // Absolute control's addition to the setpoint, zero unless it ran; F uses its change between
    // passes.
    float acCorrection;
    float ff;
};

// ---- Once per pass, before the axes ----

inline int updateLevelMode(PidLoopState& s, const PidPassInputs& in) {
    // Leaving every level mode clears the start stamp and the horizon strength, so re-entering one
    // stamps a new start.
    if (!in.angleMode && !in.horizonMode && !in.gpsRescue) {
        s.levelStartUs = 0;
        s.horizonStrength = 0.0f;
        return 0;
    }
    // The start stamp is set on entering a level mode or when GPS rescue begins, and runDTerm
    // keeps crash detection off for 1 s after it. Race mode levels roll only, but never during GPS
    // rescue.
    if (s.levelStartUs == 0 || (in.gpsRescue && !s.gpsRescueWasActive)) s.levelStartUs = in.now;
    return (s.levelRaceMode && !in.gpsRescue) ? 1 : 2;
}

inline void updateHorizonStrength(PidLoopState& s, const AttitudeAngles& attitude) {
    // Tilt in tenths of a degree; the factor 0.1 turns it into degrees.
    const float tilt = float(std::max(std::abs(int(attitude.roll)), std::abs(int(attitude.pitch))));
    const float deflection =
        std::max(std::fabs(readSmoothedDeflection(kAxisRoll)), std::fabs(readSmoothedDeflection(kAxisPitch)));
    // With horizonDegreesLimit 45 and its inverse 1/45, 30° of tilt gives (45 − 30)/45 ≈ 0.33;
    // beyond the limit the factor is 0.
    const float angleFactor = std::max(0.0f, (s.horizonDegreesLimit - tilt * 0.1f) * s.horizonDegreesLimitInverse);
    const float stickFactor =
        std::max(s.horizonIgnoreSticks, (s.horizonSticksLimit - deflection) * s.horizonSticksLimitInverse);
    float strength = s.horizonGain * angleFactor * stickFactor;
    // Taking the minimum lets the delay filter slow only rises; a drop in strength applies at
    // once.
    if (s.horizonDelayMs) strength = std::min(applyLowPass1(&s.horizonLpf, strength), strength);
    s.horizonStrength = strength;
}

inline void updateAntiGravity(PidLoopState& s, uint8_t debugMode) {
    if (s.antiGravityEnabled) {
        s.antiGravityBoost = s.antiGravityRawGain * s.antiGravityThrottleHpf;
        s.itermAccelerator = s.antiGravityBoost * 0.34f;
    } else {
        s.antiGravityBoost = 0.0f;
        s.itermAccelerator = 0.0f;
    }
    // The Ki check avoids a division by zero in the debug value.
    if (debugMode == kDebugAntiGravity && s.gains[kAxisPitch].Ki != 0.0f) {
        setDebugValueRounded(2, (1.0f + s.itermAccelerator / s.gains[kAxisPitch].Ki) * 1000.0f);
    }
}

// A non-finite sample is replaced by the last good one.
inline void readGyroInputs(PidLoopState& s, PidPassInputs& in) {
    for (int axis = 0; axis < 3; ++axis) {
        float g = readGyroRate(axis);
        // The fallback is zero until the first finite sample after reset.
        if (std::isfinite(g)) {
            lastGoodGyro[axis] = g;
        } else {
            g = lastGoodGyro[axis];
        }
        in.gyro[axis] = g;
        if (in.debugMode == kDebugDLpf && axis < 2) {
            setDebugValueRounded(axis, (s.previousRawGyro[axis] - g) * s.loopHz / 25.0f);
            s.previousRawGyro[axis] = g;
        }
    }
    // The D-term copy goes through the notch, the first lowpass and the second lowpass, in that
    // order.
    setAxisLanes(in.dtermGyro, in.gyro[0], in.gyro[1], in.gyro[2]);
    runAxisFilter(&s.dtermNotch, in.dtermGyro);
    runAxisFilter(&s.dtermLowpass, in.dtermGyro);
    runAxisFilter(&s.dtermLowpass2, in.dtermGyro);
}

// The error memories turn with the craft so they stay in the earth frame.
inline void rotateMemories(PidLoopState& s, const PidPassInputs& in) {
    if (!s.itermRotation && !(s.acGain > 0.0f) && in.debugMode != kDebugAcError) return;
    // k turns a rate in degrees per second into the radians turned during one loop period dT.
    const float k = s.dT * kRadiansPerDegree;
    const float r[3] = {in.gyro[0] * k, in.gyro[1] * k, in.gyro[2] * k};
    rotateVector(s.acError, r);
    if (s.itermRotation) {
        float iterms[3] = {s.terms[0].I, s.terms[1].I, s.terms[2].I};
        rotateVector(iterms, r);
        for (int axis = 0; axis < 3; ++axis) s.terms[axis].I = iterms[axis];
    }
}

inline void checkLandingDisarm(const PidLoopState& s, const PidPassInputs& in) {
    const float deflection = readMaxStickDeflection();
    const float jerk = readAccJerkMagnitude();
    if (hasThrottleReachedAirmodeStart() && deflection < 0.05f && in.mixer.throttle < 0.05f &&
        jerk > s.landingDisarmThreshold) {
        raiseArmingBlocker(kArmingBlockerArmSwitch);
        disarm(9);
    }
    if (in.debugMode == kDebugEzlanding) {
        setDebugValueRounded(6, deflection * 100.0f);
        setDebugValueRounded(7, jerk * 1000.0f);
    }
}

// ---- Setpoint of one axis ----

inline float limitSetpoint(PidLoopState& s, int axis) {
    float setpoint = readSetpointRate(axis);
    // A non-finite setpoint repeats the previous one.
    if (!std::isfinite(setpoint)) setpoint = s.previousSetpoint[axis];
    const float accLimit = s.accelerationLimit[axis];
    // A step larger than the limit is cut to it: previous 100, new 250 and limit 50 give 150,
    // which becomes the next previous value.
    if (accLimit != 0.0f && std::fabs(setpoint - s.previousSetpoint[axis]) > accLimit) {
        setpoint = s.previousSetpoint[axis] + (setpoint > s.previousSetpoint[axis] ? accLimit : -accLimit);
    }
    s.previousSetpoint[axis] = setpoint;
    return setpoint;
}

// Yaw about the earth's vertical: the rate shrinks as the craft tilts.
inline float levelYawSetpoint(PidLoopState& s, const PidPassInputs& in, float setpoint) {
    const float earthRef = in.gpsRescue ? 1.0f : s.angleEarthRef;
    // The unscaled yaw rate is kept for the yaw coupling in levelSetpoint.
    s.savedYawRate = setpoint;
    // The larger level target sets the tilt; GPS rescue forces full earth reference and horizon
    // scales the tilt by its strength. At 60° the yaw rate is about halved.
    float tilt = std::max(std::fabs(s.angleTarget[0]), std::fabs(s.angleTarget[1])) * earthRef;
    if (in.horizonMode) tilt *= s.horizonStrength;
    setpoint *= approxCosine(tilt * kRadiansPerDegree);
    if (in.debugMode == kDebugAngleTarget) setDebugValue(2, int32_t(setpoint));
    return setpoint;
}

inline void debugLevelRoll(const PidLoopState& s, uint8_t debugMode, float target, float error, float angleFf,
                           float current, float sine) {
    if (debugMode == kDebugAngleMode) {
        setDebugValueRounded(0, target * 10.0f);
        setDebugValueRounded(1, s.levelGain * error * 10.0f);
        setDebugValueRounded(2, angleFf * 10.0f);
        setDebugValueRounded(3, current * 10.0f);
    } else if (debugMode == kDebugAngleTarget) {
        setDebugValueRounded(0, target * 10.0f);
        setDebugValueRounded(1, sine * 10.0f);
        setDebugValueRounded(3, current * 10.0f);
    }
}

// Angle and horizon: the stick asks for an angle, the level loop turns the error into a rate.
inline float levelSetpoint(PidLoopState& s, const PidPassInputs& in, int axis, float setpoint) {
    s.levelled[axis] = 1;
    // perRate turns a stick rate into an angle: angle_limit 60 and a max rate of 600 give 0.1, so
    // 300 deg/s asks for 30°. A zero max rate adds no stick angle.
    const float angleLimit = float(in.profile->angle_limit);
    const float maxRate = readMaxRate(axis);
    const float perRate = maxRate > 0.0f ? angleLimit / maxRate : 0.0f;
    const float angleFf =
        applyLowPass3(&s.angleFeedforwardLpf[axis], readSmoothedFeedforward(axis) * perRate * s.angleFeedforwardGain);
    // The autopilot angle is divided by 100 and added before the clamp to ±angle_limit.
    float target = readAutopilotAngle(axis) / 100.0f + setpoint * perRate;
    target = std::clamp(target, -angleLimit, angleLimit);
    const float current = (in.angles[axis] - in.trims[axis]) / 10.0f;
    // The coupling uses the other axis's target, which may come from earlier in this pass or from
    // the last pass, and the yaw rate saved by levelYawSetpoint.
    const float sine = approxSine(s.angleTarget[1 - axis] * kRadiansPerDegree);
    float coupling = s.savedYawRate * sine;
    if (axis == kAxisRoll) coupling = -coupling;
    coupling *= (in.altHold || in.gpsRescue) ? 1.0f : s.angleEarthRef;
    s.angleTarget[axis] = target;
    const float error = target - current;
    const float level = applyLowPass3(&s.levelLpf[axis], coupling + s.levelGain * error + angleFf);
    // Horizon blends the stick rate and the level output by horizonStrength; angle mode, position
    // hold and GPS rescue take the level output alone.
    if (!in.angleMode && !in.posHold && !in.gpsRescue) {
        setpoint = (1.0f - s.horizonStrength) * setpoint + s.horizonStrength * level;
    } else {
        setpoint = level;
    }
    if (axis == kAxisRoll) debugLevelRoll(s, in.debugMode, target, error, angleFf, current, sine);
    if (in.debugMode == kDebugCurrentAngle) setDebugValueRounded(axis, current * 10.0f);
    return setpoint;
}

// Launch control: a fixed small rate from the stick, and pitch eases off near the launch angle.
inline float launchSetpoint(const PidLoopState& s, const PidPassInputs& in, int axis) {
    float setpoint;
    // Pitch-only launch zeroes roll and yaw.
    if (axis != kAxisPitch && s.launchControlMode == kLaunchPitchOnly) {
        setpoint = 0.0f;
    } else {
        // 200 × deflection reaches the ±100 deg/s cap at half deflection.
        setpoint = std::clamp(200.0f * readSmoothedDeflection(axis), -100.0f, 100.0f);
    }
    // A positive pitch rate is eased over the last 10° before the launch angle and stopped at it:
    // with a 40° limit, easing runs from 30° to 40°.
    if (axis == kAxisPitch && s.launchAngleLimit && setpoint > 0.0f) {
        const float limit = float(s.launchAngleLimit);
        const float pitch = in.attitude->pitch / 10.0f;
        if (pitch >= limit) {
            setpoint = 0.0f;
        } else if (pitch > limit - 10.0f) {
            setpoint = mapFloatRange(pitch, limit - 10.0f, limit, setpoint, 5.0f);
        }
    }
    return setpoint;
}

inline float axisSetpoint(PidLoopState& s, const PidPassInputs& in, int axis) {
    float setpoint = limitSetpoint(s, axis);
    // Cleared each pass; levelSetpoint sets it when it runs.
    s.levelled[axis] = 0;
    // Order: acceleration limit, yaw earth reference, levelling, then launch and yaw spin, which
    // override what came before.
    if (axis == kAxisYaw && in.levelMode == 2 && (in.gpsRescue || in.profile->angle_earth_ref != 0)) {
        setpoint = levelYawSetpoint(s, in, setpoint);
    }
    if ((axis == kAxisRoll && in.levelMode >= 1) || (axis == kAxisPitch && in.levelMode == 2)) {
        setpoint = levelSetpoint(s, in, axis, setpoint);
    }
    if (in.launch) setpoint = launchSetpoint(s, in, axis);
    if (in.yawSpin && axis == kAxisYaw) setpoint = 0.0f;
    return setpoint;
}

// ---- Error of one axis ----

// After a crash the craft is levelled (or yaw held back) until it is calm and level again.
inline void runCrashRecovery(PidLoopState& s, const PidPassInputs& in, int axis, PidAxisStep& step) {
    if (in.profile->crash_recovery == kCrashRecoveryBeep) setBeeperState(true);
    if (axis == kAxisYaw) {
        // Yaw error is only clamped; roll and pitch with an accelerometer aim back at the trim
        // angle.
        step.errorRate = std::clamp(step.errorRate, -s.crashLimitYaw, s.crashLimitYaw);
    } else if (in.hasAcc) {
        step.setpoint = s.levelGain * (in.trims[axis] - in.angles[axis]) / 10.0f;
        step.errorRate = step.setpoint - in.gyro[axis];
    }
    s.terms[axis].I = 0.0f;
    const float* gyro = in.gyro;
    // Calm means the motors are not saturated and all three gyro rates are under the recovery
    // rate.
    const bool calm = in.mixer.motorMixRange < 1.0f && std::fabs(gyro[0]) < s.crashRecoveryRate &&
                      std::fabs(gyro[1]) < s.crashRecoveryRate && std::fabs(gyro[2]) < s.crashRecoveryRate;
    // Angles are compared in raw tenths of a degree; without an accelerometer levelled is always
    // true.
    const bool levelled = !in.hasAcc || (std::abs(in.angles[0] - in.trims[0]) < s.crashRecoveryAngle &&
                                         std::abs(in.angles[1] - in.trims[1]) < s.crashRecoveryAngle);
    // Recovery ends when levelled and either calm or past the time limit; the axes after this one
    // in the same pass then skip recovery.
    if ((int32_t(in.now - s.crashDetectedUs) > s.crashTimeLimitUs || calm) && levelled) {
        s.crashRecoveryActive = 0;
        setBeeperState(false);
    }
}

// Absolute control: the error the I term missed is kept and fed back into the setpoint.
inline void runAbsoluteControl(PidLoopState& s, const PidPassInputs& in, int axis, PidAxisStep& step) {
    const float acLpf = applyLowPass1(&s.acLpf[axis], step.setpoint);
    // The band is the lowpassed setpoint ± twice the setpoint's distance from it: lowpassed 100
    // and setpoint 110 give 80..120, and gyro 130 gives an error rate of −10. A steady setpoint
    // shrinks the band to one value.
    const float spread = 2.0f * std::fabs(step.setpoint - acLpf);
    const float gmin = acLpf - spread;
    const float gmax = acLpf + spread;
    const float g = in.gyro[axis];
    float acErrorRate;
    if (g < gmin || g > gmax) {
        acErrorRate = (g < gmin ? gmin : gmax) - g;
    } else {
        // Inside the band the error rate points to the edge chosen by the sign of the stored
        // error; if one step would overshoot that error, the rate is set to cancel it within one
        // loop instead.
        acErrorRate = ((gmax - g) * s.acError[axis] >= 0.0f) ? gmin - g : gmax - g;
        if (std::fabs(s.acError[axis]) < std::fabs(s.dT * acErrorRate)) acErrorRate = -s.acError[axis] * s.loopHz;
    }
    if (in.airmodeStarted) {
        s.acError[axis] = std::clamp(s.acError[axis] + acErrorRate * s.dT, -s.acErrorLimit, s.acErrorLimit);
        step.acCorrection = std::clamp(s.acError[axis] * s.acGain, -s.acLimit, s.acLimit);
        step.setpoint += step.acCorrection;
        step.itermErrorRate += step.acCorrection;
    }
    if (in.debugMode == kDebugAcCorrection) setDebugValueRounded(axis, step.acCorrection * 10.0f);
    if (in.debugMode == kDebugAcError) setDebugValueRounded(axis, s.acError[axis] * 10.0f);
}

// I term relax: while the stick moves fast the I term learns less (or only from the lagging gyro).
inline void relaxItermError(PidLoopState& s, const PidPassInputs& in, int axis, PidAxisStep& step) {
    const float lpf = applyLowPass1(&s.itermRelaxLpf[axis], step.setpoint);
    const float hpf = std::fabs(step.setpoint - lpf);
    const float threshold = in.angleMode ? 8.0f : 40.0f;
    // factor = 1 − hpf/threshold, floored at 0: outside angle mode hpf 20 gives 0.5 and hpf 40
    // gives 0.
    const float factor = std::max(0.0f, 1.0f - hpf / threshold);
    const float I = s.terms[axis].I;
    const bool decreasing = (I > 0.0f && step.errorRate < 0.0f) || (I < 0.0f && step.errorRate > 0.0f);
    const bool incrementalOnly = s.itermRelaxAxes == kRelaxRpInc || s.itermRelaxAxes == kRelaxRpyInc;
    if (!(decreasing && incrementalOnly)) {
        if (s.itermRelaxKind == kRelaxSetpoint) {
            step.itermErrorRate = step.errorRate * factor;
        } else {
            step.itermErrorRate = applyFloatDeadband(lpf - in.gyro[axis], hpf);
        }
    }
    if (in.debugMode == kDebugItermRelax && axis == kAxisRoll) {
        setDebugValueRounded(0, hpf);
        setDebugValueRounded(1, factor * 100.0f);
        setDebugValueRounded(2, step.itermErrorRate);
    }
    // Absolute control runs only from here, so only on axes that relax.
    if (s.acGain > 0.0f || in.debugMode == kDebugAcError) runAbsoluteControl(s, in, axis, step);
    if (in.debugMode == kDebugItermRelax && axis == kAxisRoll) setDebugValueRounded(3, step.acCorrection * 10.0f);
}

// ---- Terms of one axis ----

inline void runPTerm(PidLoopState& s, const PidPassInputs& in, int axis, const PidAxisStep& step) {
    // Uses the final setpoint, so crash recovery and absolute control changes reach P.
    float P = s.gains[axis].Kp * (step.setpoint - in.gyro[axis]);
    // TPA scales P only in PD mode; D always takes tpaFactor in runDTerm.
    if (in.profile->tpa_mode == kTpaPd) P *= s.tpaFactor;
    if (axis == kAxisYaw) P = runFilter(s.yawLowpassApply, &s.yawLowpass, P);
    s.terms[axis].P = P;
}

inline void runITerm(PidLoopState& s, const PidPassInputs& in, int axis, const PidAxisStep& step) {
    float Ki = s.gains[axis].Ki;
    // Yaw has its own limit and no anti-gravity; launch control gives every axis the launch Ki,
    // the roll-pitch limit and the accelerator.
    float limit = axis == kAxisYaw ? s.itermLimitYaw : s.itermLimit;
    float accelerator = axis == kAxisYaw ? 0.0f : s.itermAccelerator;
    if (in.launch) {
        Ki = s.launchKi;
        limit = s.itermLimit;
        accelerator = s.itermAccelerator;
    }
    PidAxisTerms& t = s.terms[axis];
    t.I = std::clamp(t.I + (Ki + accelerator) * s.dT * step.itermErrorRate, -limit, limit);
}

// A hard D spike while the motors saturate and the stick is still means a crash: disarm or start recovery.
inline void detectCrash(PidLoopState& s, const PidPassInputs& in, const PidAxisStep& step, float delta) {
    // A crash needs all of these at once: armed, motors saturated, no recovery running, a D delta
    // and an error rate above their thresholds, and a small setpoint.
    if (isArmed() && in.mixer.motorMixRange >= 1.0f && !s.crashRecoveryActive &&
        std::fabs(delta) > s.crashDtermThreshold && std::fabs(step.errorRate) > s.crashGyroThreshold &&
        std::fabs(step.setpoint) < s.crashSetpointThreshold) {
        if (in.profile->crash_recovery == kCrashRecoveryDisarm) {
            raiseArmingBlocker(kArmingBlockerCrash);
            disarm(5);
        } else {
            s.crashRecoveryActive = 1;
            s.crashDetectedUs = in.now;
        }
    }
    // Within the delay after detection, a small error or a large setpoint cancels recovery;
    // disarming cancels it at any time.
    if (s.crashRecoveryActive &&
        ((int32_t(in.now - s.crashDetectedUs) < s.crashDelayUs &&
          (std::fabs(step.errorRate) < s.crashGyroThreshold || std::fabs(step.setpoint) > s.crashSetpointThreshold)) ||
         !isArmed())) {
        s.crashRecoveryActive = 0;
        setBeeperState(false);
    }
}

// D max: the D gain rises from its base towards its maximum with gyro and stick activity.
inline float dMaxMultiplier(PidLoopState& s, uint8_t debugMode, int axis, const PidAxisStep& step, float delta) {
    // percent is the ratio of maximum to base D; runDTerm calls this only when it exceeds 1.
    const float percent = s.dMaxPercent[axis];
    const float gyroFactor = std::fabs(applyLowPass2(&s.dMaxRange[axis], delta)) * s.dMaxGyroGain;
    const float setpointFactor = std::fabs(step.ff) * s.dMaxSetpointGain;
    // Before the lowpass and cap, percent 1.5 and a factor of 0.4 give 1 + 0.5 × 0.4 = 1.2.
    float m = applyLowPass2(&s.dMaxBoost[axis], 1.0f + (percent - 1.0f) * std::max(gyroFactor, setpointFactor));
    m = std::min(m, percent);
    if (debugMode == kDebugDMax) {
        const float Kd = s.gains[axis].Kd;
        if (axis == kAxisRoll) {
            setDebugValueRounded(0, gyroFactor * 100.0f);
            setDebugValueRounded(1, setpointFactor * 100.0f);
            setDebugValueRounded(2, Kd * m * 10.0f / 0.000529f);
        } else if (axis == kAxisPitch) {
            setDebugValueRounded(3, Kd * m * 10.0f / 0.000529f);
        }
    }
    return m;
}

inline void runDTerm(PidLoopState& s, const PidPassInputs& in, int axis, const PidAxisStep& step) {
    PidAxisTerms& t = s.terms[axis];
    const float Kd = s.gains[axis].Kd;
    if (Kd > 0.0f && !in.launch) {
        // Negative derivative of the filtered gyro, made per second through loopHz.
        const float delta = -(in.dtermGyro[axis] - s.previousDtermGyro[axis]) * s.loopHz;
        const float d0 = Kd * delta;
        // Crash detection waits 1 s after a level mode starts, needs crash recovery on or GPS
        // rescue, and skips passes with gyro overflow.
        if (int32_t(in.now - s.levelStartUs) > 1000000 &&
            (in.profile->crash_recovery != kCrashRecoveryOff || in.gpsRescue) && !in.overflow) {
            detectCrash(s, in, step, delta);
        }
        if (s.dMaxPercent[axis] > 1.0f) {
            t.D = s.tpaFactor * d0 * dMaxMultiplier(s, in.debugMode, axis, step, delta);
        } else {
            t.D = s.tpaFactor * d0;
        }
        if (in.debugMode == kDebugDLpf && axis < 2) setDebugValueRounded(2 + axis, d0 * 10.0f);
    } else {
        t.D = 0.0f;
        if (in.debugMode == kDebugDLpf && axis < 2) setDebugValueRounded(2 + axis, 0.0f);
    }
    // Stored even when D is off, so D resumes without a jump.
    s.previousDtermGyro[axis] = in.dtermGyro[axis];
}

inline void runFTerm(PidLoopState& s, const PidPassInputs& in, int axis, const PidAxisStep& step) {
    PidAxisTerms& t = s.terms[axis];
    // F carries the feed-forward plus the pass-to-pass change of the absolute control correction.
    t.F = s.gains[axis].Kf * (step.ff + step.acCorrection - s.previousAcCorrection[axis]);
    // Saved even under launch control, when F itself is zeroed.
    s.previousAcCorrection[axis] = step.acCorrection;
    if (in.launch) t.F = 0.0f;
}

inline void sumAxisTerms(PidLoopState& s, const PidPassInputs& in, int axis, const PidAxisStep& step) {
    PidAxisTerms& t = s.terms[axis];
    if (axis != kAxisYaw) {
        // Up to 50 deg/s the divisor is 1: the two divisions only run above it.
        const float rate = std::fabs(step.setpoint);
        // Above 50 deg/s the boost shrinks with rate: at 100 deg/s it is halved.
        const float boost = rate <= 50.0f ? s.antiGravityBoost : s.antiGravityBoost / (rate / 50.0f);
        const float agFactor = 1.0f + boost * s.antiGravityPGain;
        t.P *= agFactor;
        if (in.debugMode == kDebugAntiGravity && axis == kAxisPitch) setDebugValueRounded(3, agFactor * 1000.0f);
        t.S = 0.0f;
        t.Sum = t.P + t.I + t.D + t.F;
    } else {
        t.S = 0.0f;
        t.Sum = t.P + t.I + t.D + t.F;
        if (s.useIntegratedYaw) {
            // Integrated yaw adds the scaled sum onto last pass's sum, then leaks a share set by
            // integratedYawRelax; scaling by dT against 125 µs keeps the leak per second the same
            // at any loop rate.
            t.Sum = t.Sum * s.dT * 100.0f + in.previousYawSum;
            t.Sum -= (s.integratedYawRelax * t.Sum / 100000.0f) * s.dT / 0.000125f;
        }
    }
}

inline void runPidAxis(PidLoopState& s, const PidPassInputs& in, int axis) {
    PidAxisStep step{};
    step.setpoint = axisSetpoint(s, in, axis);
    step.errorRate = step.setpoint - in.gyro[axis];
    // Recovery acts only once crashDelayUs has passed since detection.
    if (s.crashRecoveryActive && int32_t(in.now - s.crashDetectedUs) > s.crashDelayUs) {
        runCrashRecovery(s, in, axis, step);
    }

    step.itermErrorRate = step.errorRate;
    step.acCorrection = 0.0f;
    // Roll and pitch relax whenever relax is on; yaw only with an RPY setting.
    const bool relaxAxis = s.itermRelaxAxes != kRelaxOff &&
                           (axis != kAxisYaw || s.itermRelaxAxes == kRelaxRpy || s.itermRelaxAxes == kRelaxRpyInc);
    if (relaxAxis) relaxItermError(s, in, axis, step);

    runPTerm(s, in, axis, step);
    runITerm(s, in, axis, step);
    // Feed-forward is dropped on axes levelled in angle mode.
    step.ff = (in.angleMode && s.levelled[axis]) ? 0.0f : readSmoothedFeedforward(axis);
    s.previousPidSetpoint[axis] = step.setpoint;
    runDTerm(s, in, axis, step);
    runFTerm(s, in, axis, step);

    if (in.yawSpin) {
        PidAxisTerms& t = s.terms[axis];
        t.I = 0.0f;
        if (axis != kAxisYaw) {
            t.P = 0.0f;
            t.D = 0.0f;
            t.F = 0.0f;
            t.S = 0.0f;
        }
    }
    // Launch limits run before the sum, so the clamped terms are what is added.
    if (in.launch) applyLaunchLimits(s.launchControlMode);
    sumAxisTerms(s, in, axis, step);
}

}  // namespace

void runPidController(const PidTuningSet* profile, int32_t now, MixerFeedback mixer) {
    PidLoopState& s = pidLoop();
    PidPassInputs in;
    in.profile = profile;
    in.now = now;
    in.mixer = mixer;
    in.debugMode = activeDebugMode();
    in.yawSpin = readYawSpinFlag();
    in.launch = inLaunchControl();
    in.angleMode = isFlightModeActive(kFlightModeAngle);
    in.horizonMode = isFlightModeActive(kFlightModeHorizon);
    in.gpsRescue = isFlightModeActive(kFlightModeGpsRescue);
    in.altHold = isFlightModeActive(kFlightModeAltHold);
    in.posHold = isFlightModeActive(kFlightModePosHold);
    in.hasAcc = hasSensor(kSensorAccelerometer);
    in.overflow = readGyroOverflowFlag();
    in.attitude = &attitudeAngles();
    in.trims[0] = accConfig().acc_trim_roll;
    in.trims[1] = accConfig().acc_trim_pitch;
    in.angles[0] = in.attitude->roll;
    in.angles[1] = in.attitude->pitch;

    // The level mode is chosen before gpsRescueWasActive is updated, so updateLevelMode can see
    // GPS rescue begin.
    in.levelMode = updateLevelMode(s, in);
    if (in.horizonMode) updateHorizonStrength(s, *in.attitude);
    updateAntiGravity(s, in.debugMode);
    s.gpsRescueWasActive = in.gpsRescue;

    readGyroInputs(s, in);
    rotateMemories(s, in);
    updateRpmFilter();
    if (s.landingDisarm) checkLandingDisarm(s, in);

    // Read before the axes, so integrated yaw builds on the previous pass's sum.
    in.previousYawSum = s.terms[kAxisYaw].Sum;
    in.airmodeStarted = hasThrottleReachedAirmodeStart();
    for (int axis = 0; axis < 3; ++axis) runPidAxis(s, in, axis);

    if (!s.stabilisationOn || in.overflow) {
        for (PidAxisTerms& t : s.terms) t = PidAxisTerms{};
    } else if (s.zeroThrottleItermReset) {
        resetPidIterms();
    }
    // Runs last, so the saved fallbacks are the final terms, zeros included.
    guardTerms();
}

const PidAxisTerms& pidAxisTerms(int axis) { return pidLoop().terms[axis]; }
const PidAxisTerms* allPidAxisTerms() { return pidLoop().terms; }
float readAxisSetpoint(int axis) { return pidLoop().previousPidSetpoint[axis]; }
const float* readAxisSetpoints() { return pidLoop().previousPidSetpoint; }
float readPidSumMagnitude(int axis) { return std::fabs(pidLoop().terms[axis].Sum); }

void setPidStabilisation(uint8_t state) { pidLoop().stabilisationOn = state == 1; }
void setZeroThrottleItermReset(bool flag) { pidLoop().zeroThrottleItermReset = flag; }

void setPidZeroThrottleBehaviour(bool resetIterm, bool stabilise) {
    setZeroThrottleItermReset(resetIterm);
    setPidStabilisation(stabilise ? 1 : 0);
}

void resetPidIterms() {
    PidLoopState& s = pidLoop();
    for (int axis = 0; axis < 3; ++axis) {
        s.terms[axis].I = 0.0f;
        s.acError[axis] = 0.0f;
    }
}

void setAntiGravityEnabled(bool flag) {
    PidLoopState& s = pidLoop();
    // Switching anti-gravity either way clears the accelerator; setting the same value keeps it.
    if (flag != (s.antiGravityEnabled != 0)) s.itermAccelerator = 0.0f;
    s.antiGravityEnabled = flag;
}
bool isAntiGravityEnabled() { return pidLoop().antiGravityEnabled != 0; }
// Boosting means the accelerator is above antiGravityGain.
bool isAntiGravityBoosting() { return pidLoop().itermAccelerator > pidLoop().antiGravityGain; }
void setItermAccelerator(float value) { pidLoop().itermAccelerator = value; }

void updateTpaFactor(float throttle) {
    PidLoopState& s = pidLoop();
    const float t = std::clamp(throttle, 0.0f, 1.0f);
    float attenuation;
    // The low breakpoint applies below it only until throttle first reaches it, unless
    // tpaLowAlways is set. Breakpoint 0.6, multiplier 1 and throttle 0.8 give factor 0.8; low
    // breakpoint 0.2, low multiplier 1 and throttle 0.1 give 0.9.
    if (s.tpaLowBreakpoint > 0.01f && t < s.tpaLowBreakpoint && !s.tpaLowEnded) {
        attenuation = (s.tpaLowBreakpoint - t) * s.tpaLowMultiplier;
    } else {
        attenuation = std::max(t - s.tpaBreakpoint, 0.0f) * s.tpaMultiplier;
        if (!s.tpaLowAlways) s.tpaLowEnded = 1;
    }
    s.tpaFactor = 1.0f - attenuation;
    if (activeDebugMode() == kDebugTpa) setDebugValueRounded(0, s.tpaFactor * 1000.0f);
}

void updateAntiGravityThrottle(float throttle) {
    PidLoopState& s = pidLoop();
    const bool debug = activeDebugMode() == kDebugAntiGravity;
    // Throttle change per second, weighted by (1 − throttle)²; a rise is weighted further by (1 −
    // throttle)/2, so changes near full throttle count little.
    const float rate = std::fabs(throttle - s.previousAntiGravityThrottle) * s.loopHz;
    if (debug) setDebugValueRounded(0, rate * 100.0f);
    const float inverse = 1.0f - throttle;
    float x = inverse * inverse * rate;
    if (throttle > s.previousAntiGravityThrottle) x *= inverse * 0.5f;
    s.previousAntiGravityThrottle = throttle;
    s.antiGravityThrottleHpf = applyLowPass2(&s.antiGravityLpf, x);
    // A non-finite output resets the filter, the output and the throttle memory.
    if (!std::isfinite(s.antiGravityThrottleHpf)) {
        initLowPass2(&s.antiGravityLpf, s.antiGravityLpf.gain);
        s.antiGravityThrottleHpf = 0.0f;
        s.previousAntiGravityThrottle = 0.0f;
    }
    if (debug) setDebugValueRounded(1, s.antiGravityThrottleHpf * 100.0f);
}

float dynamicLowPassCutoff(float throttle, float minHz, float maxHz, uint8_t expo) {
    // Throttle 0.5, expo 10 and 100..200 Hz give (0.25 + 0.5) × 100 + 100 = 175 Hz.
    return ((1.0f - throttle) * throttle * expo / 10.0f + throttle) * (maxHz - minHz) + minHz;
}

void updateDynamicDtermLowPass(float throttle) {
    PidLoopState& s = pidLoop();
    if (s.dynLpfKind == 0) return;
    float cutoff;
    if (s.dynLpfExpo) {
        cutoff = dynamicLowPassCutoff(throttle, s.dynLpfMin, s.dynLpfMax, s.dynLpfExpo);
    } else {
        // Without expo the cutoff is max × 1.5t(1 − t²/3), which equals max at t = 1, floored at
        // the minimum.
        cutoff = std::max(float(s.dynLpfMin), s.dynLpfMax * 1.5f * throttle * (1.0f - throttle * throttle / 3.0f));
    }
    // Kind 0 has already returned; kinds 1, 3 and 4 set the gains from computeLowPass1Gain, 2 and
    // 3, kind 2 retunes a biquad, and any other value changes nothing.
    switch (s.dynLpfKind) {
    case 1:
        setAxisLowPassGain(&s.dtermLowpass, computeLowPass1Gain(cutoff, s.dT));
        break;
    case 2: {
        BiquadStage design;
        retuneBiquadLowPass(&design, cutoff, s.timeUs);
        retuneAxisBiquad(&s.dtermLowpass, design);
        break;
    }
    case 3:
        setAxisLowPassGain(&s.dtermLowpass, computeLowPass2Gain(cutoff, s.dT));
        break;
    case 4:
        setAxisLowPassGain(&s.dtermLowpass, computeLowPass3Gain(cutoff, s.dT));
        break;
    default:
        break;
    }
}

void updateAirmodeThrottleOffset(float throttle) {
    PidLoopState& s = pidLoop();
    const float limit = s.transientThrottleLimit;
    // A zero limit skips the update and leaves the last offset.
    if (limit == 0.0f) return;
    const float y = 2.5f * throttle;
    const float lp = applyLowPass1(&s.transientLpf20, y);
    // 2.5 × throttle minus its lowpass, smoothed by a second lowpass.
    float state = applyLowPass1(&s.transientLpf7, y - lp);
    const bool sameSign = state == 0.0f || throttle == 0.0f || ((state > 0.0f) == (throttle > 0.0f));
    // When the signs agree and the state is below the throttle's magnitude, the throttle replaces
    // it.
    if (sameSign && state < std::fabs(throttle)) state = throttle;
    state = std::clamp(state, -limit, limit);
    // The clamped value is written back so the filter continues from it.
    s.transientLpf7.state = state;
    s.transientThrottleOffset = state;
}

float readAirmodeThrottleOffset() { return pidLoop().transientThrottleOffset; }

float compensateThrottleForThrust(float throttle) {
    PidLoopState& s = pidLoop();
    // A zero linearization returns the throttle unchanged.
    if (s.thrustLinearization == 0.0f) return throttle;
    const float inverse = 1.0f - throttle;
    // Divides by (1 − t)² × throttleCompensation + 1.
    return throttle / (inverse * inverse * s.throttleCompensation + 1.0f);
}

float linearizeMotorThrust(float motorOutput) {
    const float inverse = 1.0f - motorOutput;
    // Raises mid outputs: linearization 0.4 at 0.5 gives 0.5 × 1.1 = 0.55, while 0 and 1 map to
    // themselves.
    return motorOutput * (inverse * inverse * pidLoop().thrustLinearization + 1.0f);
}

void resetPidController() {
    // Resets only the guard's fallbacks and warning state, not PidLoopState.
    for (int axis = 0; axis < 3; ++axis) {
        lastGoodTerms[axis] = PidAxisTerms{};
        lastGoodGyro[axis] = 0.0f;
    }
    nonFiniteSeen = false;
}

}  // namespace avq::fw
