/*
 * Turns received stick frames into the setpoints the PID loop follows. measureRxFrameRate times
 * each frame, and trackRxFrameRate folds valid intervals into a smoothed receiver rate. Once that
 * rate is confirmed, the auto cutoffs and feedforward smoothing are recomputed from it.
 * advanceRcCommands runs each PID cycle: a new frame is turned into raw setpoints, feedforward and
 * the optional FPV mix, and every cycle these pass through shared PT3 lanes (roll, pitch, yaw,
 * throttle) or straight through. Filter gains come from the PID loop's dT, so the loop period must
 * be known before setupRcSmoothing.
 */
#include "firmware/flight/rc_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/base/maths.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/feedforward.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/rc_state.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// The assumed receiver rate after reset, before any frame has been measured.
constexpr float kInitialRateHz = 100.0f;

RcSmoothingState rs;

// Throttle rides in the fourth lane of the setpoint filter, with its own cutoff.
constexpr int kThrottleLane = 3;

// Smooths the lanes of input into v. A non-finite value must not stay in a
// smoothing filter for good: such a lane restarts from its (finite) input.
void smooth(AxisLowPass* f, float* v, float x, float y, float z, float spare) {
    // The inputs are copied because v is overwritten by the filtering.
    const float input[kAxisLanes] = {x, y, z, spare};
    setAxisLanes(v, x, y, z, spare);
    stepAxisLowPass3(f, v);
    for (int lane = 0; lane < kAxisLanes; ++lane) {
        if (std::isfinite(v[lane])) continue;
        const float restart = std::isfinite(input[lane]) ? input[lane] : 0.0f;
        // All three stages are reset to the restart value so the lane outputs exactly that; a
        // non-finite input restarts at 0.
        f->state[lane] = f->state1[lane] = f->state2[lane] = restart;
        v[lane] = restart;
    }
}

float passFinite(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

const RcSmoothingState& rcSmoothingState() { return rs; }

void measureRxFrameRate(uint32_t now, bool signal) {
    rs.signal = signal;
    uint32_t frameTime = now;
    // The receiver's own frame timestamp is preferred when there is a signal and it has one;
    // otherwise the call time is used.
    if (signal && receiverRuntime().lastFrameMicros != 0) frameTime = receiverRuntime().lastFrameMicros;
    int32_t raw = 0;
    if (rs.hasPreviousFrame) {
        raw = int32_t(frameTime - rs.lastFrameUs);
        // The interval is clamped to 800..65500 µs, and it counts as valid only if no clamping was
        // needed; for example a 70 ms gap is stored as 65500 and marked invalid.
        const int32_t interval = std::clamp(raw, 800, 65500);
        rs.frameIntervalUs = uint16_t(interval);
        rs.intervalValid = interval == raw;
    } else {
        rs.frameIntervalUs = 800;
        rs.intervalValid = 0;
    }
    rs.measuredRateHz = 1e6f / rs.frameIntervalUs;
    // Without a signal the last frame time is kept, so the next interval spans the gap.
    if (signal) {
        rs.lastFrameUs = frameTime;
        rs.hasPreviousFrame = 1;
    }
    if (activeDebugMode() == kDebugRxTiming) {
        setDebugValueRounded(0, raw / 10.0f);
        setDebugValueRounded(1, frameTime / 100.0f);
        setDebugValue(2, rs.intervalValid);
        setDebugValueRounded(3, rs.frameIntervalUs / 10.0f);
        setDebugValueRounded(4, rs.measuredRateHz);
        setDebugValue(5, readLinkQuality());
        setDebugValue(6, signal);
    }
}

bool trackRxFrameRate() {
    // Invalid intervals reset both counters, so confirmation and outlier runs restart.
    if (!rs.signal || !rs.intervalValid) {
        rs.inRangeCount = 0;
        rs.outlierCount = 0;
        return false;
    }
    const float measured = rs.measuredRateHz;
    // Within 20% the rate moves 10% toward the measurement, and every third in-range sample in a
    // row reports a confirmed rate. Example: smoothed 250 and measured 270 give 252.
    if (std::fabs(measured - rs.smoothedRateHz) <= 0.2f * rs.smoothedRateHz) {
        rs.outlierCount = 0;
        rs.smoothedRateHz += 0.1f * (measured - rs.smoothedRateHz);
        if (++rs.inRangeCount >= 3) {
            rs.inRangeCount = 0;
            return true;
        }
        return false;
    }
    const int8_t direction = measured > rs.smoothedRateHz ? 1 : -1;
    // Three outliers in a row on the same side replace the smoothed rate outright; an outlier on
    // the other side restarts the count.
    if (rs.outlierCount == 0 || direction != rs.outlierDirection) {
        rs.outlierDirection = direction;
        rs.outlierCount = 1;
    } else if (++rs.outlierCount >= 3) {
        rs.smoothedRateHz = measured;
        rs.outlierCount = 0;
    }
    return false;
}

void updateRcSmoothingCutoffs() {
    // A zero setting means auto: the factor times the smoothed rate, at least 15 Hz. For example,
    // an auto factor of 30 gives 1.5/4 = 0.375, or 93 Hz at 250 Hz.
    rs.setpointCutoff = rs.setpointCutoffSetting ? rs.setpointCutoffSetting
                                                 : uint16_t(std::max(15.0f, rs.autoFactorSetpoint * rs.smoothedRateHz));
    rs.throttleCutoff = rs.throttleCutoffSetting ? rs.throttleCutoffSetting
                                                 : uint16_t(std::max(15.0f, rs.autoFactorThrottle * rs.smoothedRateHz));
    const float dT = pidLoopState().dT;
    const float setpointGain = computeLowPass3Gain(float(rs.setpointCutoff), dT);
    setAxisLowPassGain(&rs.setpointFilter, setpointGain);
    setAxisLowPassGain(&rs.feedforwardFilter, setpointGain);
    setAxisLowPassGain(&rs.deflectionFilter, setpointGain);
    // Set after the shared gain so that it overrides only the throttle lane.
    rs.setpointFilter.gain[kThrottleLane] = computeLowPass3Gain(float(rs.throttleCutoff), dT);
    if (activeDebugMode() == kDebugRcSmoothing) {
        setDebugValue(1, rs.setpointCutoff);
        setDebugValue(2, rs.throttleCutoff);
        setDebugValueRounded(3, rs.smoothedRateHz);
    }
}

void updateFeedforwardSmoothing() { setFeedforwardSmoothing(rs.smoothedRateHz); }

void setupRcSmoothing() {
    const ReceiverConfig& rx = receiverConfig();
    rs.setpointCutoffSetting = rx.rc_smoothing_setpoint_cutoff;
    rs.throttleCutoffSetting = rx.rc_smoothing_throttle_cutoff;
    rs.autoFactorSetpoint = 1.5f / (1.0f + rx.rc_smoothing_auto_factor / 10.0f);
    rs.autoFactorThrottle = 1.5f / (1.0f + rx.rc_smoothing_auto_factor_throttle / 10.0f);
    rs.debugAxis = rx.rc_smoothing_debug_axis;
    // Cutoffs are computed only when smoothing is on, while feedforward smoothing is set either
    // way.
    if (rx.rc_smoothing) {
        rs.anyCutoffAuto = rs.setpointCutoffSetting == 0 || rs.throttleCutoffSetting == 0;
        updateRcSmoothingCutoffs();
    }
    updateFeedforwardSmoothing();
}

namespace {

// Stick deflections and the rate curve's setpoints; in GPS rescue the rescue steers yaw.
inline void computeRawSetpoints(RcProcessingState& rc, float rescueYawRate) {
    const RateProfile* profile = currentRateProfile();
    const bool rescue = isFlightModeActive(kFlightModeGpsRescue);
    float largest = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        // Yaw uses the second deflection range and roll and pitch the first; a zero or negative
        // range gives no deflection.
        const float range = rc.deflectionRange[axis == kRcYaw ? 1 : 0];
        const float d = range > 0.0f ? rc.command[axis] / range : 0.0f;
        const float a = std::fabs(d);
        float setpoint;
        // In rescue, yaw deflection is zeroed and left out of the largest deflection.
        if (axis == kRcYaw && rescue) {
            setpoint = rescueYawRate;
            rc.deflection[axis] = 0.0f;
            rc.signedDeflection[axis] = 0.0f;
        } else {
            rc.deflection[axis] = a;
            rc.signedDeflection[axis] = d;
            largest = std::max(largest, a);
            setpoint = rc.rateCurve(profile, axis, d, a);
        }
        const float limit = profile->rateLimit[axis];
        rc.rawSetpoint[axis] = std::clamp(setpoint, -limit, limit);
        if (activeDebugMode() == kDebugAnglerate) setDebugValueRounded(axis, setpoint);
    }
    rc.maxDeflection = largest;
}

// With a tilted camera, roll and yaw are turned into the camera's frame.
inline void mixFpvAngle(RcProcessingState& rc, uint8_t mixDegrees) {
    // Cosine and sine are recomputed only when the mix angle changes.
    if (rs.mixAngle != mixDegrees) {
        rs.mixAngle = mixDegrees;
        rs.mixCos = approxCosine(mixDegrees * kRadiansPerDegree);
        rs.mixSin = approxSine(mixDegrees * kRadiansPerDegree);
    }
    const float roll = rc.rawSetpoint[kRcRoll];
    const float yaw = rc.rawSetpoint[kRcYaw];
    // Rotates the roll and yaw rates by the mix angle, clamping each to ±1998.
    rc.rawSetpoint[kRcRoll] = std::clamp(roll * rs.mixCos - yaw * rs.mixSin, -1998.0f, 1998.0f);
    rc.rawSetpoint[kRcYaw] = std::clamp(yaw * rs.mixCos + roll * rs.mixSin, -1998.0f, 1998.0f);
}

inline void takeNewRcFrame(RcProcessingState& rc, bool smoothing, float rescueYawRate) {
    const bool confirmed = trackRxFrameRate();
    if (confirmed) {
        updateFeedforwardSmoothing();
        if (smoothing && rs.anyCutoffAuto) updateRcSmoothingCutoffs();
    }
    if (activeDebugMode() == kDebugRcSmoothingRate) {
        setDebugValueRounded(0, rs.frameIntervalUs / 10.0f);
        setDebugValue(1, confirmed);
    }

    computeRawSetpoints(rc, rescueYawRate);
    // Feedforward is computed over the measured frame interval.
    const float dt = rs.frameIntervalUs * 1e-6f;
    for (int axis = 0; axis < 3; ++axis) rc.feedforward[axis] = computeFeedforward(axis, rs.smoothedRateHz, dt);

    const uint8_t mixDegrees = receiverConfig().fpv_mix_degrees;
    if (mixDegrees && isBoxEngaged(kBoxFpvAngleMix) && !isFlightModeActive(kFlightModeHeadFree)) {
        mixFpvAngle(rc, mixDegrees);
    }

    // The inputs are latched here and only change on a new frame, while smoothing runs every
    // cycle.
    for (int axis = 0; axis < 3; ++axis) rs.setpointInput[axis] = rc.rawSetpoint[axis];
    rs.throttleInput = rc.command[kRcThrottle];
    if (activeDebugMode() == kDebugRcInterpolation) {
        for (int axis = 0; axis < 3; ++axis) setDebugValueRounded(axis, rs.setpointInput[axis]);
        setDebugValueRounded(3, rs.throttleInput - 1000.0f);
    }
}

inline void smoothRcCommands(RcProcessingState& rc, bool horizon) {
    float setpoints[kAxisLanes];
    smooth(&rs.setpointFilter, setpoints, rs.setpointInput[0], rs.setpointInput[1], rs.setpointInput[2],
           rs.throttleInput);
    float feedforward[kAxisLanes];
    smooth(&rs.feedforwardFilter, feedforward, rc.feedforward[0], rc.feedforward[1], rc.feedforward[2], 0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        rc.setpoint[axis] = setpoints[axis];
        rc.smoothedFeedforward[axis] = feedforward[axis];
    }
    rc.command[kRcThrottle] = setpoints[kThrottleLane];
    if (horizon) {
        float deflection[kAxisLanes];
        // Only roll and pitch deflection are smoothed, and only in horizon mode.
        smooth(&rs.deflectionFilter, deflection, rc.signedDeflection[0], rc.signedDeflection[1], 0.0f, 0.0f);
        for (int axis = 0; axis < 2; ++axis) rc.smoothedDeflection[axis] = deflection[axis];
    } else {
        for (int axis = 0; axis < 2; ++axis) rc.smoothedDeflection[axis] = rc.signedDeflection[axis];
    }
}

inline void passRcCommands(RcProcessingState& rc) {
    for (int axis = 0; axis < 3; ++axis) {
        rc.setpoint[axis] = passFinite(rs.setpointInput[axis]);
        rc.smoothedFeedforward[axis] = passFinite(rc.feedforward[axis]);
    }
    // A non-finite throttle falls back to 1000.
    rc.command[kRcThrottle] = std::isfinite(rs.throttleInput) ? rs.throttleInput : 1000.0f;
    for (int axis = 0; axis < 2; ++axis) rc.smoothedDeflection[axis] = rc.signedDeflection[axis];
}

}  // namespace

void advanceRcCommands(float rescueYawRate) {
    RcProcessingState& rc = rcState();
    const bool smoothing = receiverConfig().rc_smoothing != 0;
    if (rc.newRcData) takeNewRcFrame(rc, smoothing, rescueYawRate);

    const bool horizon = isFlightModeActive(kFlightModeHorizon);
    if (smoothing) {
        smoothRcCommands(rc, horizon);
    } else {
        passRcCommands(rc);
    }
    // Yaw deflection is never smoothed.
    rc.smoothedDeflection[kRcYaw] = rc.signedDeflection[kRcYaw];
    // Cleared so the next frame's work runs only when new data arrives.
    rc.newRcData = 0;
}

float readRxFrameRateHz() { return rs.smoothedRateHz; }
bool isRxRateKnown() { return rs.hasPreviousFrame && rs.intervalValid; }
bool usesAutoRcSmoothing() { return rs.anyCutoffAuto != 0; }

void resetRcSmoothing() {
    // After zeroing, the throttle lane and input are preset to 1000 so smoothing starts there
    // rather than at 0.
    std::memset(static_cast<void*>(&rs), 0, sizeof rs);
    rs.smoothedRateHz = kInitialRateHz;
    rs.throttleInput = 1000.0f;
    AxisLowPass& f = rs.setpointFilter;
    f.state[kThrottleLane] = f.state1[kThrottleLane] = f.state2[kThrottleLane] = 1000.0f;
    resetFeedforward();
}

}  // namespace avq::fw
