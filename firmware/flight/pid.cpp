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

PidAxisTerms lastGoodTerms[3];
float lastGoodGyro[3];
bool nonFiniteSeen;

// Turns (x, y, z) by the small rotation r in three sequential steps.
void rotateVector(float* v, const float* r)
{
    v[1] += r[0] * v[2];
    v[2] -= r[0] * v[1];
    v[2] += r[1] * v[0];
    v[0] -= r[1] * v[2];
    v[0] += r[2] * v[1];
    v[1] -= r[2] * v[0];
}

void zeroNonFinite(float* p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(p[i])) p[i] = 0.0f;
    }
}

template <typename T>
void scrubRecord(T& record)
{
    static_assert(sizeof(T) % sizeof(float) == 0);
    zeroNonFinite(reinterpret_cast<float*>(&record), sizeof(T) / sizeof(float));
}

// A non-finite value must not stay in the memories and filters, or the axis
// would output garbage until the next boot.
void scrubAxis(int axis)
{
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

bool isFiniteTerms(const PidAxisTerms& t)
{
    return std::isfinite(t.P) && std::isfinite(t.I) && std::isfinite(t.D) && std::isfinite(t.F) && std::isfinite(t.Sum);
}

void guardTerms()
{
    PidLoopState& s = pidLoop();
    bool bad = false;
    for (int axis = 0; axis < 3; ++axis) {
        if (isFiniteTerms(s.terms[axis])) {
            lastGoodTerms[axis] = s.terms[axis];
            continue;
        }
        bad = true;
        s.terms[axis] = lastGoodTerms[axis];
        scrubAxis(axis);
    }
    if (bad && !nonFiniteSeen) logMessage(kLogWarning, "PID controller produced a non-finite value; holding the last good output");
    nonFiniteSeen = bad;
}

void applyLaunchLimits(uint8_t mode)
{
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

}  // namespace

void runPidController(const PidTuningSet* profile, int32_t now, MixerFeedback mixer)
{
    PidLoopState& s = pidLoop();
    const uint8_t debugMode = activeDebugMode();
    const bool yawSpin = readYawSpinFlag();
    const bool launch = inLaunchControl();
    const bool angleMode = isFlightModeActive(kFlightModeAngle);
    const bool horizonMode = isFlightModeActive(kFlightModeHorizon);
    const bool gpsRescue = isFlightModeActive(kFlightModeGpsRescue);
    const bool altHold = isFlightModeActive(kFlightModeAltHold);
    const bool posHold = isFlightModeActive(kFlightModePosHold);
    const bool hasAcc = hasSensor(kSensorAccelerometer);
    const bool overflow = readGyroOverflowFlag();
    const AttitudeAngles& attitude = attitudeAngles();
    const int16_t trims[2] = {accConfig().acc_trim_roll, accConfig().acc_trim_pitch};
    const int16_t angles[2] = {attitude.roll, attitude.pitch};

    int levelMode = 0;
    if (!angleMode && !horizonMode && !gpsRescue) {
        s.levelStartUs = 0;
        s.horizonStrength = 0.0f;
    } else {
        levelMode = (s.levelRaceMode && !gpsRescue) ? 1 : 2;
        if (s.levelStartUs == 0 || (gpsRescue && !s.gpsRescueWasActive)) s.levelStartUs = now;
    }

    if (horizonMode) {
        const float tilt = float(std::max(std::abs(int(attitude.roll)), std::abs(int(attitude.pitch))));
        const float deflection =
            std::max(std::fabs(readSmoothedDeflection(kAxisRoll)), std::fabs(readSmoothedDeflection(kAxisPitch)));
        const float angleFactor = std::max(0.0f, (s.horizonDegreesLimit - tilt * 0.1f) * s.horizonDegreesLimitInverse);
        const float stickFactor =
            std::max(s.horizonIgnoreSticks, (s.horizonSticksLimit - deflection) * s.horizonSticksLimitInverse);
        float strength = s.horizonGain * angleFactor * stickFactor;
        if (s.horizonDelayMs) strength = std::min(applyLowPass1(&s.horizonLpf, strength), strength);
        s.horizonStrength = strength;
    }

    if (s.antiGravityEnabled) {
        s.antiGravityBoost = s.antiGravityRawGain * s.antiGravityThrottleHpf;
        s.itermAccelerator = s.antiGravityBoost * 0.34f;
    } else {
        s.antiGravityBoost = 0.0f;
        s.itermAccelerator = 0.0f;
    }
    if (debugMode == kDebugAntiGravity && s.gains[kAxisPitch].Ki != 0.0f) {
        setDebugValueRounded(2, (1.0f + s.itermAccelerator / s.gains[kAxisPitch].Ki) * 1000.0f);
    }
    s.gpsRescueWasActive = gpsRescue;

    // Gyro input; a non-finite sample is replaced by the last good one.
    float gyro[3];
    for (int axis = 0; axis < 3; ++axis) {
        float g = readGyroRate(axis);
        if (std::isfinite(g)) {
            lastGoodGyro[axis] = g;
        } else {
            g = lastGoodGyro[axis];
        }
        gyro[axis] = g;
        if (debugMode == kDebugDLpf && axis < 2) {
            setDebugValueRounded(axis, (s.previousRawGyro[axis] - g) * s.loopHz / 25.0f);
            s.previousRawGyro[axis] = g;
        }
    }
    float dtermGyro[kAxisLanes];
    setAxisLanes(dtermGyro, gyro[0], gyro[1], gyro[2]);
    runAxisFilter(&s.dtermNotch, dtermGyro);
    runAxisFilter(&s.dtermLowpass, dtermGyro);
    runAxisFilter(&s.dtermLowpass2, dtermGyro);

    if (s.itermRotation || s.acGain > 0.0f || debugMode == kDebugAcError) {
        const float k = s.dT * kRadiansPerDegree;
        const float r[3] = {gyro[0] * k, gyro[1] * k, gyro[2] * k};
        rotateVector(s.acError, r);
        if (s.itermRotation) {
            float iterms[3] = {s.terms[0].I, s.terms[1].I, s.terms[2].I};
            rotateVector(iterms, r);
            for (int axis = 0; axis < 3; ++axis) s.terms[axis].I = iterms[axis];
        }
    }
    updateRpmFilter();

    if (s.landingDisarm) {
        const float deflection = readMaxStickDeflection();
        const float jerk = readAccJerkMagnitude();
        if (hasThrottleReachedAirmodeStart() && deflection < 0.05f && mixer.throttle < 0.05f &&
            jerk > s.landingDisarmThreshold) {
            raiseArmingBlocker(kArmingBlockerArmSwitch);
            disarm(9);
        }
        if (debugMode == kDebugEzlanding) {
            setDebugValueRounded(6, deflection * 100.0f);
            setDebugValueRounded(7, jerk * 1000.0f);
        }
    }

    const float previousYawSum = s.terms[kAxisYaw].Sum;
    const bool airmodeStarted = hasThrottleReachedAirmodeStart();

    for (int axis = 0; axis < 3; ++axis) {
        PidAxisTerms& t = s.terms[axis];
        const PidAxisGains& k = s.gains[axis];

        float setpoint = readSetpointRate(axis);
        if (!std::isfinite(setpoint)) setpoint = s.previousSetpoint[axis];
        const float accLimit = s.accelerationLimit[axis];
        if (accLimit != 0.0f && std::fabs(setpoint - s.previousSetpoint[axis]) > accLimit) {
            setpoint = s.previousSetpoint[axis] + (setpoint > s.previousSetpoint[axis] ? accLimit : -accLimit);
        }
        s.previousSetpoint[axis] = setpoint;
        s.levelled[axis] = 0;

        if (axis == kAxisYaw && levelMode == 2 && (gpsRescue || profile->angle_earth_ref != 0)) {
            const float earthRef = gpsRescue ? 1.0f : s.angleEarthRef;
            s.savedYawRate = setpoint;
            float tilt = std::max(std::fabs(s.angleTarget[0]), std::fabs(s.angleTarget[1])) * earthRef;
            if (horizonMode) tilt *= s.horizonStrength;
            setpoint *= approxCosine(tilt * kRadiansPerDegree);
            if (debugMode == kDebugAngleTarget) setDebugValue(2, int32_t(setpoint));
        }

        if ((axis == kAxisRoll && levelMode >= 1) || (axis == kAxisPitch && levelMode == 2)) {
            s.levelled[axis] = 1;
            const float angleLimit = float(profile->angle_limit);
            const float maxRate = readMaxRate(axis);
            const float perRate = maxRate > 0.0f ? angleLimit / maxRate : 0.0f;
            const float angleFf = applyLowPass3(&s.angleFeedforwardLpf[axis],
                                                readSmoothedFeedforward(axis) * perRate * s.angleFeedforwardGain);
            float target = readAutopilotAngle(axis) / 100.0f + setpoint * perRate;
            target = std::clamp(target, -angleLimit, angleLimit);
            const float current = (angles[axis] - trims[axis]) / 10.0f;
            const float sine = approxSine(s.angleTarget[1 - axis] * kRadiansPerDegree);
            float coupling = s.savedYawRate * sine;
            if (axis == kAxisRoll) coupling = -coupling;
            coupling *= (altHold || gpsRescue) ? 1.0f : s.angleEarthRef;
            s.angleTarget[axis] = target;
            const float error = target - current;
            const float level = applyLowPass3(&s.levelLpf[axis], coupling + s.levelGain * error + angleFf);
            if (!angleMode && !posHold && !gpsRescue) {
                setpoint = (1.0f - s.horizonStrength) * setpoint + s.horizonStrength * level;
            } else {
                setpoint = level;
            }
            if (axis == kAxisRoll) {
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
            if (debugMode == kDebugCurrentAngle) setDebugValueRounded(axis, current * 10.0f);
        }

        if (launch) {
            if (axis != kAxisPitch && s.launchControlMode == kLaunchPitchOnly) {
                setpoint = 0.0f;
            } else {
                setpoint = std::clamp(200.0f * readSmoothedDeflection(axis), -100.0f, 100.0f);
            }
            if (axis == kAxisPitch && s.launchAngleLimit && setpoint > 0.0f) {
                const float limit = float(s.launchAngleLimit);
                const float pitch = attitude.pitch / 10.0f;
                if (pitch >= limit) {
                    setpoint = 0.0f;
                } else if (pitch > limit - 10.0f) {
                    setpoint = mapFloatRange(pitch, limit - 10.0f, limit, setpoint, 5.0f);
                }
            }
        }
        if (yawSpin && axis == kAxisYaw) setpoint = 0.0f;

        float errorRate = setpoint - gyro[axis];

        if (s.crashRecoveryActive && int32_t(now - s.crashDetectedUs) > s.crashDelayUs) {
            if (profile->crash_recovery == kCrashRecoveryBeep) setBeeperState(true);
            if (axis == kAxisYaw) {
                errorRate = std::clamp(errorRate, -s.crashLimitYaw, s.crashLimitYaw);
            } else if (hasAcc) {
                setpoint = s.levelGain * (trims[axis] - angles[axis]) / 10.0f;
                errorRate = setpoint - gyro[axis];
            }
            t.I = 0.0f;
            const bool calm = mixer.motorMixRange < 1.0f && std::fabs(gyro[0]) < s.crashRecoveryRate &&
                              std::fabs(gyro[1]) < s.crashRecoveryRate && std::fabs(gyro[2]) < s.crashRecoveryRate;
            const bool levelled = !hasAcc || (std::abs(angles[0] - trims[0]) < s.crashRecoveryAngle &&
                                              std::abs(angles[1] - trims[1]) < s.crashRecoveryAngle);
            if ((int32_t(now - s.crashDetectedUs) > s.crashTimeLimitUs || calm) && levelled) {
                s.crashRecoveryActive = 0;
                setBeeperState(false);
            }
        }

        float itermErrorRate = errorRate;
        float acCorrection = 0.0f;
        const bool relaxAxis = s.itermRelaxAxes != kRelaxOff &&
                               (axis != kAxisYaw || s.itermRelaxAxes == kRelaxRpy || s.itermRelaxAxes == kRelaxRpyInc);
        if (relaxAxis) {
            const float lpf = applyLowPass1(&s.itermRelaxLpf[axis], setpoint);
            const float hpf = std::fabs(setpoint - lpf);
            const float threshold = angleMode ? 8.0f : 40.0f;
            const float factor = std::max(0.0f, 1.0f - hpf / threshold);
            const bool decreasing = (t.I > 0.0f && errorRate < 0.0f) || (t.I < 0.0f && errorRate > 0.0f);
            const bool incrementalOnly = s.itermRelaxAxes == kRelaxRpInc || s.itermRelaxAxes == kRelaxRpyInc;
            if (!(decreasing && incrementalOnly)) {
                if (s.itermRelaxKind == kRelaxSetpoint) {
                    itermErrorRate = errorRate * factor;
                } else {
                    itermErrorRate = applyFloatDeadband(lpf - gyro[axis], hpf);
                }
            }
            if (debugMode == kDebugItermRelax && axis == kAxisRoll) {
                setDebugValueRounded(0, hpf);
                setDebugValueRounded(1, factor * 100.0f);
                setDebugValueRounded(2, itermErrorRate);
            }

            if (s.acGain > 0.0f || debugMode == kDebugAcError) {
                const float acLpf = applyLowPass1(&s.acLpf[axis], setpoint);
                const float spread = 2.0f * std::fabs(setpoint - acLpf);
                const float gmin = acLpf - spread;
                const float gmax = acLpf + spread;
                const float g = gyro[axis];
                float acErrorRate;
                if (g < gmin || g > gmax) {
                    acErrorRate = (g < gmin ? gmin : gmax) - g;
                } else {
                    acErrorRate = ((gmax - g) * s.acError[axis] >= 0.0f) ? gmin - g : gmax - g;
                    if (std::fabs(s.acError[axis]) < std::fabs(s.dT * acErrorRate)) acErrorRate = -s.acError[axis] * s.loopHz;
                }
                if (airmodeStarted) {
                    s.acError[axis] = std::clamp(s.acError[axis] + acErrorRate * s.dT, -s.acErrorLimit, s.acErrorLimit);
                    acCorrection = std::clamp(s.acError[axis] * s.acGain, -s.acLimit, s.acLimit);
                    setpoint += acCorrection;
                    itermErrorRate += acCorrection;
                }
                if (debugMode == kDebugAcCorrection) setDebugValueRounded(axis, acCorrection * 10.0f);
                if (debugMode == kDebugAcError) setDebugValueRounded(axis, s.acError[axis] * 10.0f);
            }
            if (debugMode == kDebugItermRelax && axis == kAxisRoll) setDebugValueRounded(3, acCorrection * 10.0f);
        }

        float P = k.Kp * (setpoint - gyro[axis]);
        if (profile->tpa_mode == kTpaPd) P *= s.tpaFactor;
        if (axis == kAxisYaw) P = runFilter(s.yawLowpassApply, &s.yawLowpass, P);
        t.P = P;

        float Ki = k.Ki;
        float limit = axis == kAxisYaw ? s.itermLimitYaw : s.itermLimit;
        float accelerator = axis == kAxisYaw ? 0.0f : s.itermAccelerator;
        if (launch) {
            Ki = s.launchKi;
            limit = s.itermLimit;
            accelerator = s.itermAccelerator;
        }
        t.I = std::clamp(t.I + (Ki + accelerator) * s.dT * itermErrorRate, -limit, limit);

        const float ff = (angleMode && s.levelled[axis]) ? 0.0f : readSmoothedFeedforward(axis);
        s.previousPidSetpoint[axis] = setpoint;

        if (k.Kd > 0.0f && !launch) {
            const float delta = -(dtermGyro[axis] - s.previousDtermGyro[axis]) * s.loopHz;
            const float d0 = k.Kd * delta;
            if (int32_t(now - s.levelStartUs) > 1000000 &&
                (profile->crash_recovery != kCrashRecoveryOff || gpsRescue) && !overflow) {
                if (isArmed() && mixer.motorMixRange >= 1.0f && !s.crashRecoveryActive &&
                    std::fabs(delta) > s.crashDtermThreshold && std::fabs(errorRate) > s.crashGyroThreshold &&
                    std::fabs(setpoint) < s.crashSetpointThreshold) {
                    if (profile->crash_recovery == kCrashRecoveryDisarm) {
                        raiseArmingBlocker(kArmingBlockerCrash);
                        disarm(5);
                    } else {
                        s.crashRecoveryActive = 1;
                        s.crashDetectedUs = now;
                    }
                }
                if (s.crashRecoveryActive &&
                    ((int32_t(now - s.crashDetectedUs) < s.crashDelayUs &&
                      (std::fabs(errorRate) < s.crashGyroThreshold || std::fabs(setpoint) > s.crashSetpointThreshold)) ||
                     !isArmed())) {
                    s.crashRecoveryActive = 0;
                    setBeeperState(false);
                }
            }
            const float percent = s.dMaxPercent[axis];
            if (percent > 1.0f) {
                const float gyroFactor = std::fabs(applyLowPass2(&s.dMaxRange[axis], delta)) * s.dMaxGyroGain;
                const float setpointFactor = std::fabs(ff) * s.dMaxSetpointGain;
                float m = applyLowPass2(&s.dMaxBoost[axis], 1.0f + (percent - 1.0f) * std::max(gyroFactor, setpointFactor));
                m = std::min(m, percent);
                t.D = s.tpaFactor * d0 * m;
                if (debugMode == kDebugDMax) {
                    if (axis == kAxisRoll) {
                        setDebugValueRounded(0, gyroFactor * 100.0f);
                        setDebugValueRounded(1, setpointFactor * 100.0f);
                        setDebugValueRounded(2, k.Kd * m * 10.0f / 0.000529f);
                    } else if (axis == kAxisPitch) {
                        setDebugValueRounded(3, k.Kd * m * 10.0f / 0.000529f);
                    }
                }
            } else {
                t.D = s.tpaFactor * d0;
            }
            if (debugMode == kDebugDLpf && axis < 2) setDebugValueRounded(2 + axis, d0 * 10.0f);
        } else {
            t.D = 0.0f;
            if (debugMode == kDebugDLpf && axis < 2) setDebugValueRounded(2 + axis, 0.0f);
        }
        s.previousDtermGyro[axis] = dtermGyro[axis];

        t.F = k.Kf * (ff + acCorrection - s.previousAcCorrection[axis]);
        s.previousAcCorrection[axis] = acCorrection;
        if (launch) t.F = 0.0f;

        if (yawSpin) {
            t.I = 0.0f;
            if (axis != kAxisYaw) {
                t.P = 0.0f;
                t.D = 0.0f;
                t.F = 0.0f;
                t.S = 0.0f;
            }
        }
        if (launch) applyLaunchLimits(s.launchControlMode);

        if (axis != kAxisYaw) {
            // Up to 50 deg/s the divisor is 1: the two divisions only run above it.
            const float rate = std::fabs(setpoint);
            const float boost = rate <= 50.0f ? s.antiGravityBoost : s.antiGravityBoost / (rate / 50.0f);
            const float agFactor = 1.0f + boost * s.antiGravityPGain;
            t.P *= agFactor;
            if (debugMode == kDebugAntiGravity && axis == kAxisPitch) setDebugValueRounded(3, agFactor * 1000.0f);
            t.S = 0.0f;
            t.Sum = t.P + t.I + t.D + t.F;
        } else {
            t.S = 0.0f;
            t.Sum = t.P + t.I + t.D + t.F;
            if (s.useIntegratedYaw) {
                t.Sum = t.Sum * s.dT * 100.0f + previousYawSum;
                t.Sum -= (s.integratedYawRelax * t.Sum / 100000.0f) * s.dT / 0.000125f;
            }
        }
    }

    if (!s.stabilisationOn || overflow) {
        for (PidAxisTerms& t : s.terms) t = PidAxisTerms{};
    } else if (s.zeroThrottleItermReset) {
        resetPidIterms();
    }
    guardTerms();
}

const PidAxisTerms& pidAxisTerms(int axis) { return pidLoop().terms[axis]; }
const PidAxisTerms* allPidAxisTerms() { return pidLoop().terms; }
float readAxisSetpoint(int axis) { return pidLoop().previousPidSetpoint[axis]; }
const float* readAxisSetpoints() { return pidLoop().previousPidSetpoint; }
float readPidSumMagnitude(int axis) { return std::fabs(pidLoop().terms[axis].Sum); }

void setPidStabilisation(uint8_t state) { pidLoop().stabilisationOn = state == 1; }
void setZeroThrottleItermReset(bool flag) { pidLoop().zeroThrottleItermReset = flag; }

void setPidZeroThrottleBehaviour(bool resetIterm, bool stabilise)
{
    setZeroThrottleItermReset(resetIterm);
    setPidStabilisation(stabilise ? 1 : 0);
}

void resetPidIterms()
{
    PidLoopState& s = pidLoop();
    for (int axis = 0; axis < 3; ++axis) {
        s.terms[axis].I = 0.0f;
        s.acError[axis] = 0.0f;
    }
}

void setAntiGravityEnabled(bool flag)
{
    PidLoopState& s = pidLoop();
    if (flag != (s.antiGravityEnabled != 0)) s.itermAccelerator = 0.0f;
    s.antiGravityEnabled = flag;
}
bool isAntiGravityEnabled() { return pidLoop().antiGravityEnabled != 0; }
bool isAntiGravityBoosting() { return pidLoop().itermAccelerator > pidLoop().antiGravityGain; }
void setItermAccelerator(float value) { pidLoop().itermAccelerator = value; }

void updateTpaFactor(float throttle)
{
    PidLoopState& s = pidLoop();
    const float t = std::clamp(throttle, 0.0f, 1.0f);
    float attenuation;
    if (s.tpaLowBreakpoint > 0.01f && t < s.tpaLowBreakpoint && !s.tpaLowEnded) {
        attenuation = (s.tpaLowBreakpoint - t) * s.tpaLowMultiplier;
    } else {
        attenuation = std::max(t - s.tpaBreakpoint, 0.0f) * s.tpaMultiplier;
        if (!s.tpaLowAlways) s.tpaLowEnded = 1;
    }
    s.tpaFactor = 1.0f - attenuation;
    if (activeDebugMode() == kDebugTpa) setDebugValueRounded(0, s.tpaFactor * 1000.0f);
}

void updateAntiGravityThrottle(float throttle)
{
    PidLoopState& s = pidLoop();
    const bool debug = activeDebugMode() == kDebugAntiGravity;
    const float rate = std::fabs(throttle - s.previousAntiGravityThrottle) * s.loopHz;
    if (debug) setDebugValueRounded(0, rate * 100.0f);
    const float inverse = 1.0f - throttle;
    float x = inverse * inverse * rate;
    if (throttle > s.previousAntiGravityThrottle) x *= inverse * 0.5f;
    s.previousAntiGravityThrottle = throttle;
    s.antiGravityThrottleHpf = applyLowPass2(&s.antiGravityLpf, x);
    if (!std::isfinite(s.antiGravityThrottleHpf)) {
        initLowPass2(&s.antiGravityLpf, s.antiGravityLpf.gain);
        s.antiGravityThrottleHpf = 0.0f;
        s.previousAntiGravityThrottle = 0.0f;
    }
    if (debug) setDebugValueRounded(1, s.antiGravityThrottleHpf * 100.0f);
}

float dynamicLowPassCutoff(float throttle, float minHz, float maxHz, uint8_t expo)
{
    return ((1.0f - throttle) * throttle * expo / 10.0f + throttle) * (maxHz - minHz) + minHz;
}

void updateDynamicDtermLowPass(float throttle)
{
    PidLoopState& s = pidLoop();
    if (s.dynLpfKind == 0) return;
    float cutoff;
    if (s.dynLpfExpo) {
        cutoff = dynamicLowPassCutoff(throttle, s.dynLpfMin, s.dynLpfMax, s.dynLpfExpo);
    } else {
        cutoff = std::max(float(s.dynLpfMin), s.dynLpfMax * 1.5f * throttle * (1.0f - throttle * throttle / 3.0f));
    }
    switch (s.dynLpfKind) {
        case 1: setAxisLowPassGain(&s.dtermLowpass, computeLowPass1Gain(cutoff, s.dT)); break;
        case 2: {
            BiquadStage design;
            retuneBiquadLowPass(&design, cutoff, s.timeUs);
            retuneAxisBiquad(&s.dtermLowpass, design);
            break;
        }
        case 3: setAxisLowPassGain(&s.dtermLowpass, computeLowPass2Gain(cutoff, s.dT)); break;
        case 4: setAxisLowPassGain(&s.dtermLowpass, computeLowPass3Gain(cutoff, s.dT)); break;
        default: break;
    }
}

void updateAirmodeThrottleOffset(float throttle)
{
    PidLoopState& s = pidLoop();
    const float limit = s.transientThrottleLimit;
    if (limit == 0.0f) return;
    const float y = 2.5f * throttle;
    const float lp = applyLowPass1(&s.transientLpf20, y);
    float state = applyLowPass1(&s.transientLpf7, y - lp);
    const bool sameSign = state == 0.0f || throttle == 0.0f || ((state > 0.0f) == (throttle > 0.0f));
    if (sameSign && state < std::fabs(throttle)) state = throttle;
    state = std::clamp(state, -limit, limit);
    s.transientLpf7.state = state;
    s.transientThrottleOffset = state;
}

float readAirmodeThrottleOffset() { return pidLoop().transientThrottleOffset; }

float compensateThrottleForThrust(float throttle)
{
    PidLoopState& s = pidLoop();
    if (s.thrustLinearization == 0.0f) return throttle;
    const float inverse = 1.0f - throttle;
    return throttle / (inverse * inverse * s.throttleCompensation + 1.0f);
}

float linearizeMotorThrust(float motorOutput)
{
    const float inverse = 1.0f - motorOutput;
    return motorOutput * (inverse * inverse * pidLoop().thrustLinearization + 1.0f);
}

void resetPidController()
{
    for (int axis = 0; axis < 3; ++axis) {
        lastGoodTerms[axis] = PidAxisTerms{};
        lastGoodGyro[axis] = 0.0f;
    }
    nonFiniteSeen = false;
}

}  // namespace avq::fw
