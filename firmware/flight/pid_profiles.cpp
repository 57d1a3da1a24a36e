/*
 * Holds the PID controller's single runtime record and fills it from a PID profile.
 * setPidLoopPeriod stores the loop period with its time step and rate. setupPidFilters builds the
 * D-term, yaw, I-term, level, horizon and anti-gravity filters from that time step, and
 * loadPidTuning scales the profile's integer settings into gains and feature values. Filter gains
 * and acceleration limits are computed from dT, so the period must be set before either step, and
 * refreshPidFilters switches the filters off while the period is zero. Other modules reach the
 * record through pidLoop() or pidLoopState(), and resetPidLoopState returns it to power-on values.
 */
#include "firmware/flight/pid_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/base/maths.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// Zero-initialised until setPidLoopPeriod and the loaders fill it; every function in this file
// reads or writes this one instance.
PidLoopState loopState = {};

// Fixed multipliers from the profile's integer P, I, D and F values to controller gains, also used
// by the absolute-control correction of Ki.
constexpr float kPScale = 0.032029f;
constexpr float kIScale = 0.244381f;
constexpr float kDScale = 0.000529f;
constexpr float kFScale = 0.013754f;

// Adapter with the FilterApplyFn shape, so yawLowpassApply can run the PT1 filter through an
// untyped pointer.
float applyPt1Slot(void* f, float x) { return applyLowPass1(static_cast<LowPass1Filter*>(f), x); }
// One D-term low-pass stage; a biquad steps in transposed form or not.
void setupDtermLowpass(AxisFilterSlot* slot, uint8_t type, int cutoff, int nyquist, bool transposedBiquad) {
    const float dT = loopState.dT;
    // Switching the slot off first means a zero or negative cutoff, an unknown type, or a biquad
    // cutoff at or above Nyquist leaves the stage off instead of keeping an older design. Example:
    // with nyquist 4000, a 4500 Hz biquad stays off, while a 4500 Hz PT1 is still built.
    switchOffAxisFilter(slot);
    if (cutoff <= 0) return;
    switch (type) {
    case kFilterPt1:
        setupAxisLowPass(slot, 1, computeLowPass1Gain(float(cutoff), dT));
        break;
    case kFilterPt2:
        setupAxisLowPass(slot, 2, computeLowPass2Gain(float(cutoff), dT));
        break;
    case kFilterPt3:
        setupAxisLowPass(slot, 3, computeLowPass3Gain(float(cutoff), dT));
        break;
    case kFilterBiquad:
        if (cutoff < nyquist) {
            BiquadStage design;
            // The biquad is designed from the period in microseconds, while the PT stages take dT
            // in seconds.
            initBiquadLowPass(&design, float(cutoff), loopState.timeUs);
            setupAxisBiquad(slot, design, transposedBiquad);
        }
        break;
    default:
        break;
    }
}

// Leaves every D-term stage and the yaw filter passing input through; used while there is no loop
// period and on reset.
void switchOffPidFilters() {
    switchOffAxisFilter(&loopState.dtermNotch);
    switchOffAxisFilter(&loopState.dtermLowpass);
    switchOffAxisFilter(&loopState.dtermLowpass2);
    loopState.yawLowpassApply = passThroughFilter;
}

}  // namespace

PidLoopState& pidLoop() { return loopState; }
const PidLoopState& pidLoopState() { return loopState; }

void copyPidProfile(uint8_t destination, uint8_t source) {
    // Out-of-range indexes and copying a profile onto itself do nothing; otherwise the whole
    // profile is copied byte for byte.
    if (destination >= kPidProfileCount || source >= kPidProfileCount || destination == source) return;
    PidTuningSet* profiles = pidProfileSet().profiles;
    std::memcpy(&profiles[destination], &profiles[source], sizeof(PidTuningSet));
}

void refreshPidFilters(const PidTuningSet* profile) {
    // A zero period gives no dT to compute gains from, so the filters are switched off instead of
    // built.
    if (loopState.timeUs != 0) {
        setupPidFilters(profile);
    } else {
        switchOffPidFilters();
    }
}

void setupPidFilters(const PidTuningSet* p) {
    const float dT = loopState.dT;
    // Integer half of the loop rate; for example 8000 Hz gives 4000 and 3200 Hz gives 1600.
    const int nyquist = int(loopState.loopHz / 2.0f);

    // D-term notch
    int centre = p->dterm_notch_hz;
    bool notchOn = centre != 0;
    // A centre of 0 always leaves the notch off. A centre above Nyquist is pulled down to it, and
    // the notch is dropped if its cutoff also reaches Nyquist. Example with nyquist 4000: centre
    // 5000 and cutoff 3000 give a notch at 4000, while cutoff 4000 turns it off.
    if (centre > nyquist) {
        centre = nyquist;
        if (p->dterm_notch_cutoff >= nyquist) notchOn = false;
    }
    // Switched off before any rebuild, so a notch that is now disabled does not keep its earlier
    // design.
    switchOffAxisFilter(&loopState.dtermNotch);
    if (notchOn) {
        const float q = notchQualityFromCutoff(float(centre), float(p->dterm_notch_cutoff));
        BiquadStage design;
        initBiquad(&design, float(centre), loopState.timeUs, q, BIQUAD_NOTCH, 1.0f);
        setupAxisBiquad(&loopState.dtermNotch, design, true);
    }

    // With a dynamic minimum set, the first low-pass starts at that minimum instead of the static
    // cutoff; loadDtermTuning records the dynamic range for the controller.
    const int lpf1Cutoff = p->dterm_lpf1_dyn_min_hz ? p->dterm_lpf1_dyn_min_hz : p->dterm_lpf1_static_hz;
    setupDtermLowpass(&loopState.dtermLowpass, p->dterm_lpf1_type, lpf1Cutoff, nyquist, false);
    // The first stage steps a biquad in plain form and the second in transposed form.
    setupDtermLowpass(&loopState.dtermLowpass2, p->dterm_lpf2_type, p->dterm_lpf2_static_hz, nyquist, true);

    if (p->yaw_lowpass_hz) {
        initLowPass1(&loopState.yawLowpass, computeLowPass1Gain(float(p->yaw_lowpass_hz), dT));
        loopState.yawLowpassApply = applyPt1Slot;
    } else {
        loopState.yawLowpassApply = passThroughFilter;
    }

    // Built whatever the boost gain is; boostThrottle steps it only when the gain is positive.
    initLowPass1(&loopState.throttleBoostLpf, computeLowPass1Gain(float(p->throttle_boost_cutoff), dT));

    // The relax and absolute-control filters are rebuilt only while relax is on; otherwise they
    // keep their previous state.
    if (p->iterm_relax != kRelaxOff) {
        for (int a = 0; a < 3; ++a) {
            initLowPass1(&loopState.itermRelaxLpf[a], computeLowPass1Gain(float(p->iterm_relax_cutoff), dT));
            initLowPass1(&loopState.acLpf[a], computeLowPass1Gain(float(p->abs_control_cutoff), dT));
        }
    }

    for (int a = 0; a < 3; ++a) {
        // The D max filters use fixed 85 Hz and 35 Hz cutoffs, whatever the profile holds.
        initLowPass2(&loopState.dMaxRange[a], computeLowPass2Gain(85.0f, dT));
        initLowPass2(&loopState.dMaxBoost[a], computeLowPass2Gain(35.0f, dT));
    }

    if (p->transient_throttle_limit) {
        initLowPass1(&loopState.transientLpf7, computeLowPass1Gain(7.0f, dT));
        initLowPass1(&loopState.transientLpf20, computeLowPass1Gain(20.0f, dT));
    }

    // A smoothing time in ms becomes a cutoff of 1000/(2π·ms); for example 80 ms gives about 2 Hz.
    // Only roll and pitch are levelled, hence two elements.
    const float angleFfHz = 1000.0f / (kTwoPi * p->angle_feedforward_smoothing_ms);
    for (int a = 0; a < 2; ++a) {
        initLowPass3(&loopState.levelLpf[a], computeLowPass3Gain(50.0f, dT));
        initLowPass3(&loopState.angleFeedforwardLpf[a], computeLowPass3Gain(angleFfHz, dT));
    }
    // The horizon delay uses the same ms-to-Hz conversion and is built only when nonzero.
    if (p->horizon_delay_ms) {
        initLowPass1(&loopState.horizonLpf, computeLowPass1Gain(1000.0f / (kTwoPi * p->horizon_delay_ms), dT));
    }

    loopState.savedYawRate = 0.0f;
    initLowPass2(&loopState.antiGravityLpf, computeLowPass2Gain(float(p->anti_gravity_cutoff_hz), dT));
}

namespace {

// Each axis's F takes an extra factor of 0.01. Without integrated yaw, yaw Ki is 2.5 times the
// normal scaling; for example i = 80 gives 80·kIScale·2.5.
void loadRateGains(PidLoopState& s, const PidTuningSet* p) {
    for (int a = 0; a < 3; ++a) {
        s.gains[a].Kp = p->pid[a].p * kPScale;
        s.gains[a].Ki = p->pid[a].i * kIScale;
        s.gains[a].Kd = p->pid[a].d * kDScale;
        s.gains[a].Kf = p->pid[a].f * 0.01f * kFScale;
    }
    if (!p->use_integrated_yaw) s.gains[kAxisYaw].Ki = p->pid[kAxisYaw].i * kIScale * 2.5f;
}

void loadLevelTuning(PidLoopState& s, const PidTuningSet* p) {
    s.levelGain = p->pid[kPidLevel].p / 10.0f;
    s.angleFeedforwardGain = p->pid[kPidLevel].f / 100.0f;
    s.angleEarthRef = p->angle_earth_ref / 100.0f;

    s.horizonGain = std::min(p->pid[kPidLevel].i / 100.0f, 1.0f);
    s.horizonIgnoreSticks = p->horizon_ignore_sticks ? 1.0f : 0.0f;
    s.horizonSticksLimit = p->pid[kPidLevel].d / 100.0f;
    // Each inverse falls back to 1 when its limit is zero, so it never becomes infinite.
    s.horizonSticksLimitInverse = p->pid[kPidLevel].d ? 1.0f / s.horizonSticksLimit : 1.0f;
    s.horizonDegreesLimit = float(p->horizon_limit_degrees);
    s.horizonDegreesLimitInverse = p->horizon_limit_degrees ? 1.0f / s.horizonDegreesLimit : 1.0f;
    s.horizonDelayMs = p->horizon_delay_ms;
    s.levelRaceMode = p->level_race_mode != 0;
}

void loadCrashTuning(PidLoopState& s, const PidTuningSet* p) {
    // Crash times go from ms to µs (×1000), the recovery angle to tenths of a degree (×10), and
    // the D threshold is multiplied by 1000.
    s.crashTimeLimitUs = p->crash_time * 1000;
    s.crashDelayUs = p->crash_delay * 1000;
    s.crashRecoveryAngle = p->crash_recovery_angle * 10;
    s.crashRecoveryRate = float(p->crash_recovery_rate);
    s.crashGyroThreshold = float(p->crash_gthreshold);
    s.crashSetpointThreshold = float(p->crash_setpoint_threshold);
    s.crashDtermThreshold = p->crash_dthreshold * 1000.0f;
    s.crashLimitYaw = float(p->crash_limit_yaw);
}

// I term limits, relax, absolute control and the I gain boosts (anti-gravity, launch).
void loadItermTuning(PidLoopState& s, const PidTuningSet* p) {
    s.antiGravityRawGain = p->anti_gravity_gain;
    // For example, anti_gravity_gain 80 gives 80/10·0.25 = 2.0.
    s.antiGravityGain = p->anti_gravity_gain / 10.0f * 0.25f;
    s.antiGravityPGain = p->anti_gravity_p_gain / 100.0f * 0.0034f;

    s.itermLimit = p->pidsum_limit * p->iterm_windup * 0.01f;
    s.itermLimitYaw = p->pidsum_limit_yaw * p->iterm_windup * 0.01f;
    s.itermRotation = p->iterm_rotation != 0;

    s.itermRelaxAxes = p->iterm_relax;
    s.itermRelaxKind = p->iterm_relax_type;
    s.itermRelaxCutoff = p->iterm_relax_cutoff;
    s.acCutoff = float(p->abs_control_cutoff);
    s.acGain = float(p->abs_control_gain);
    s.acLimit = float(p->abs_control_limit);
    s.acErrorLimit = float(p->abs_control_error_limit);

    // Absolute control takes over part of the I term's work, so Ki gives up what it adds.
    const float acCorrection = -float(p->abs_control_gain) * kPScale / kIScale;
    // Lowers Ki by abs_control_gain·Kp·kPScale/kIScale, floored at 0; with a gain of 0, Ki is
    // unchanged.
    for (int a = 0; a < 3; ++a) s.gains[a].Ki = std::max(0.0f, s.gains[a].Ki + acCorrection * s.gains[a].Kp);

    s.launchControlMode = p->launch_control_mode;
    // Without an accelerometer the launch angle limit is 0.
    s.launchAngleLimit = hasSensor(kSensorAccelerometer) ? p->launch_angle_limit : 0;
    s.launchKi = p->launch_control_gain * kIScale;
}

void loadDtermTuning(PidLoopState& s, const PidTuningSet* p) {
    // Maps the first low-pass type to dynLpfKind's numbering; no dynamic minimum or an unknown
    // type gives 0 (off).
    if (p->dterm_lpf1_dyn_min_hz == 0) {
        s.dynLpfKind = 0;
    } else {
        switch (p->dterm_lpf1_type) {
        case kFilterPt1:
            s.dynLpfKind = 1;
            break;
        case kFilterBiquad:
            s.dynLpfKind = 2;
            break;
        case kFilterPt2:
            s.dynLpfKind = 3;
            break;
        case kFilterPt3:
            s.dynLpfKind = 4;
            break;
        default:
            s.dynLpfKind = 0;
            break;
        }
    }
    s.dynLpfMin = p->dterm_lpf1_dyn_min_hz;
    s.dynLpfMax = p->dterm_lpf1_dyn_max_hz;
    s.dynLpfExpo = p->dterm_lpf1_dyn_expo;

    for (int a = 0; a < 3; ++a) {
        const uint8_t d = p->pid[a].d;
        const uint8_t dMax = p->d_max[a];
        // The ratio of D max to D is 1 when D is 0 or D max does not exceed it; for example d 30
        // and d_max 40 give about 1.33.
        s.dMaxPercent[a] = (d > 0 && d < dMax) ? float(dMax) / float(d) : 1.0f;
    }
    s.dMaxGyroGain = p->d_max_gain * 8e-5f / 35.0f;
    // d_max_advance scales the setpoint gain as a percentage of the gyro gain; an advance of 20
    // gives one fifth of it.
    s.dMaxSetpointGain = p->d_max_gain * 8e-5f * p->d_max_advance / 100.0f / 35.0f;
}

void loadFeedforwardTuning(PidLoopState& s, const PidTuningSet* p) {
    s.feedforwardTransition = p->feedforward_transition / 100.0f;
    // A transition of 0 gives a factor of 0 instead of dividing by zero; 50 gives 0.5 and 2.
    s.feedforwardTransitionFactor = p->feedforward_transition ? 100.0f / p->feedforward_transition : 0.0f;
    s.feedforwardAveraging = p->feedforward_averaging;
    const float smooth = p->feedforward_smooth_factor * 0.01f;
    // A smoothing percentage s becomes 0.004·s/(1−s); for example 25 gives 0.004·0.25/0.75 ≈
    // 0.00133.
    s.feedforwardSmoothFactor = 0.004f * smooth / (1.0f - smooth);
    s.feedforwardJitterFactor = p->feedforward_jitter_factor;
    s.feedforwardJitterFactorInverse = 1.0f / (p->feedforward_jitter_factor + 1.0f);
    s.feedforwardBoostFactor = p->feedforward_boost * 0.001f;
    s.feedforwardMaxRateLimit = p->feedforward_max_rate_limit;
    s.feedforwardYawHoldTime = p->feedforward_yaw_hold_time * 0.001f;
    s.feedforwardYawHoldGain = float(p->feedforward_yaw_hold_gain);
    // Hold times up to 99 ms raise the gain by 150/(time+50); for example 50 ms gives ×1.5, and
    // from 100 ms the gain is unchanged.
    if (p->feedforward_yaw_hold_time <= 99) {
        s.feedforwardYawHoldGain *= 150.0f / (p->feedforward_yaw_hold_time + 50.0f);
    }
    s.feedforwardHandlesDuplicates = receiverConfig().serialProvider != 9;
}

void loadTpaTuning(PidLoopState& s, const PidTuningSet* p) {
    // The breakpoint maps µs throttle above 1000 to 0..1, clamped to 0..0.99, and the multiplier
    // spreads the rate over the throttle above it. Example: breakpoint 1350 and rate 65 give 0.35
    // and 0.65/0.65 = 1.0.
    const float breakpoint = (p->tpa_breakpoint - 1000) / 1000.0f;
    const float rate = p->tpa_rate / 100.0f;
    if (breakpoint < 0.0f) {
        s.tpaBreakpoint = 0.0f;
        s.tpaMultiplier = rate;
    } else if (breakpoint > 0.99f) {
        s.tpaBreakpoint = 0.99f;
        s.tpaMultiplier = rate / 0.01f;
    } else {
        s.tpaBreakpoint = breakpoint;
        s.tpaMultiplier = rate / (1.0f - breakpoint);
    }
    // The low breakpoint is clamped to 0.01..1 and then kept at or below the main breakpoint; for
    // example 1050 gives 0.05, and a low rate of 20 then gives 20/5 = 4.
    const float lowBreakpoint = std::clamp((p->tpa_low_breakpoint - 1000) / 1000.0f, 0.01f, 1.0f);
    s.tpaLowBreakpoint = std::min(s.tpaBreakpoint, lowBreakpoint);
    s.tpaLowMultiplier = p->tpa_low_rate / (100.0f * s.tpaLowBreakpoint);
    s.tpaLowAlways = p->tpa_low_always != 0;
}

}  // namespace

void loadPidTuning(const PidTuningSet* p) {
    PidLoopState& s = loopState;
    // Rate gains must load before the I-term step, which lowers Ki from them.
    loadRateGains(s, p);
    loadLevelTuning(s, p);
    loadCrashTuning(s, p);
    loadItermTuning(s, p);
    loadDtermTuning(s, p);
    loadFeedforwardTuning(s, p);
    loadTpaTuning(s, p);

    // The limit per cycle is acc_limit·100 times dT, so the loop period must already be set; for
    // example 10 at an 8 kHz loop gives 1000·0.000125 = 0.125.
    s.accelerationLimit[kAxisRoll] = p->acc_limit * 100.0f * s.dT;
    s.accelerationLimit[kAxisPitch] = p->acc_limit * 100.0f * s.dT;
    s.accelerationLimit[kAxisYaw] = p->acc_limit_yaw * 100.0f * s.dT;

    s.throttleBoostGain = p->throttle_boost * 0.1f;
    s.useIntegratedYaw = p->use_integrated_yaw;
    s.integratedYawRelax = p->integrated_yaw_relax;
    const float tl = p->thrust_linear / 100.0f;
    s.thrustLinearization = tl;
    // For example, thrust_linear 40 gives 0.4 − 0.08 = 0.32.
    s.throttleCompensation = tl - tl * tl * 0.5f;
    s.transientThrottleLimit = p->transient_throttle_limit / 100.0f;

    s.landingDisarm = p->landing_disarm_threshold != 0;
    s.landingDisarmThreshold = p->landing_disarm_threshold * 10.0f;
}

float readPidLoopPeriod() { return loopState.dT; }
float readPidLoopHz() { return loopState.loopHz; }

void setPidLoopPeriod(uint32_t periodUs) {
    loopState.timeUs = periodUs;
    loopState.dT = loopState.timeUs * 1e-6f;
    // A zero period gives a rate of 0 instead of dividing by zero.
    loopState.loopHz = loopState.timeUs ? 1.0f / loopState.dT : 0.0f;
}

bool isInCrashRecovery() { return loopState.crashRecoveryActive != 0; }

float boostThrottle(float throttle) {
    // The negated test also returns the throttle untouched when the gain is NaN, and it leaves the
    // filter unstepped while boost is off.
    if (!(loopState.throttleBoostGain > 0.0f)) return throttle;
    const float lp = applyLowPass1(&loopState.throttleBoostLpf, throttle);
    // For example, throttle 0.6, filtered 0.5 and gain 0.5 give 0.65, then clamped to 0..1.
    return std::clamp(throttle + (throttle - lp) * loopState.throttleBoostGain, 0.0f, 1.0f);
}

void scrubThrottleBoost() {
    // Only the state is cleared; the filter's gain stays as it was.
    if (!std::isfinite(loopState.throttleBoostLpf.state)) loopState.throttleBoostLpf.state = 0.0f;
}

void resetPidLoopState() {
    // Zeroes the whole record, then restores the values whose power-on state is not zero:
    // pass-through filters and a TPA factor of 1.
    std::memset(static_cast<void*>(&loopState), 0, sizeof loopState);
    switchOffPidFilters();
    loopState.tpaFactor = 1.0f;
    loopState.stabilisationOn = 0;
}

}  // namespace avq::fw
