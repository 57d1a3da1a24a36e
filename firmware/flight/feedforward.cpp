/*
 * Computes a per-axis feedforward term from how fast the stick setpoint moves between receiver
 * frames. The per-frame change and a boost term derived from it are each smoothed by a first-order
 * low-pass filter, scaled down for jittery input, and optionally averaged over a short window.
 * Each axis's history lives in file-scope arrays and carries from one computeFeedforward call to
 * the next, so each axis must be called once per new frame, in order. setFeedforwardSmoothing sets
 * the filter gains from the frame rate, resetFeedforwardAverages arms the yaw hold filter and the
 * averaging, and resetFeedforward zeroes all of it.
 */
#include "firmware/flight/feedforward.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/base/config.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/rc_state.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// Capacity of each averaging buffer; resetFeedforwardAverages clamps the window to this, so a
// profile value of 9 gives a window of 4.
constexpr int kMaxAverageWindow = 4;

FeedforwardAxis axes[3];
LowPass1Filter yawHoldLpf;
// averages[axis].buffer stays null until resetFeedforwardAverages points it at
// averageBuffers[axis]; computeFeedforward checks it before averaging.
MovingAverage averages[3];
float averageBuffers[3][kMaxAverageWindow];

// Forgets a non-finite history, keeping the filter gains.
void restartAxis(int axis) {
    RcProcessingState& rc = rcState();
    FeedforwardAxis& f = axes[axis];
    // The gains are read before the struct is zeroed, because zeroing wipes them.
    const float deltaGain = f.deltaLpf.gain;
    const float boostGain = f.boostLpf.gain;
    f = FeedforwardAxis{};
    initLowPass1(&f.deltaLpf, deltaGain);
    initLowPass1(&f.boostLpf, boostGain);
    // Only finite inputs seed the history; otherwise it stays 0, so the next delta does not turn
    // non-finite again.
    if (std::isfinite(rc.command[axis])) f.previousCommand = rc.command[axis];
    if (std::isfinite(rc.rawSetpoint[axis])) f.previousSetpoint = rc.rawSetpoint[axis];
    // The yaw hold filter's state can carry the non-finite value, so it is cleared as well,
    // keeping its gain.
    if (axis == kRcYaw) initLowPass1(&yawHoldLpf, yawHoldLpf.gain);
    // Re-initialising with the same window clears the buffered values; this only happens once
    // averaging has been set up.
    if (averages[axis].buffer) initMovingAverage(&averages[axis], averages[axis].window, averageBuffers[axis]);
}

}  // namespace

float computeFeedforward(int axis, float rateHz, float dt) {
    RcProcessingState& rc = rcState();
    const PidLoopState& s = pidLoopState();
    FeedforwardAxis& f = axes[axis];
    const float raw = rc.rawSetpoint[axis];
    // The change since the previous call; the raw setpoint is stored at once for the next frame.
    const float setpointDelta = raw - f.previousSetpoint;
    f.previousSetpoint = raw;
    const float command = rc.command[axis];
    const float commandDelta = command - f.previousCommand;
    f.previousCommand = command;
    float absCommandDelta = std::fabs(commandDelta);
    // An unchanged command is treated as a repeated frame rather than a still stick.
    const bool duplicate = commandDelta == 0.0f;

    float rateFactor = rateHz;
    float delta;
    if (!s.feedforwardHandlesDuplicates) {
        delta = setpointDelta * rateFactor;
    } else if (!duplicate) {
        // After a repeated frame, the real change spans two intervals. For example, 0.004 s +
        // 0.004 s gives a factor of 125 instead of a 250 Hz rate.
        if (f.previousDuplicate) rateFactor = 1.0f / (f.previousDt + dt);
        delta = setpointDelta * rateFactor;
    } else if (!f.previousDuplicate) {
        // One dropped frame: carry on with the last stick speed.
        delta = std::fabs(raw) < 0.9f * rc.maxRate[axis] ? f.previousSmoothedDelta + f.previousBoost : 0.0f;
        // Keeps the previous command change, so the attenuation below does not drop for the
        // repeated frame.
        absCommandDelta = f.previousAbsCommandDelta;
    } else {
        // A second repeat in a row counts as a stopped stick; zeroing the previous smoothed delta
        // makes the boost below measure from zero.
        f.previousSmoothedDelta = 0.0f;
        delta = 0.0f;
    }

    // The mean of the last two command changes plus 1, times the inverse jitter factor, capped at
    // 1. For example, changes of 2 and 4 with an inverse factor of 0.1 give 0.4, while changes of
    // 20 and 20 give 1.
    const float attenuation = std::min(
        1.0f, ((f.previousAbsCommandDelta + absCommandDelta) * 0.5f + 1.0f) * s.feedforwardJitterFactorInverse);
    f.previousAbsCommandDelta = absCommandDelta;

    const float smoothedDelta = applyLowPass1(&f.deltaLpf, delta);
    // The boost is the per-second change of the smoothed delta, times the boost factor; it must
    // read previousSmoothedDelta before the next line overwrites it.
    const float boost =
        applyLowPass1(&f.boostLpf, (smoothedDelta - f.previousSmoothedDelta) * rateFactor * s.feedforwardBoostFactor);
    f.previousSmoothedDelta = smoothedDelta;
    f.previousBoost = boost;
    f.previousDt = dt;
    f.previousDuplicate = duplicate;

    float feedforward;
    if (axis != kRcYaw) {
        feedforward = (smoothedDelta + boost) * attenuation;
        // Limits only feedforward that pushes further in the setpoint's direction. For example,
        // maxRate 670, raw 600 and limit 0.9 give room 63; at or beyond maxRate the term becomes
        // 0.
        if (s.feedforwardMaxRateLimit && feedforward * raw > 0.0f) {
            const float room = (rc.maxRate[axis] - std::fabs(raw)) * s.feedforwardMaxRateLimit;
            feedforward = room > 0.0f ? std::clamp(feedforward, -room, room) : 0.0f;
        }
    } else {
        // The gain is recomputed from the hold time and this frame's dt. Raw minus its low-passed
        // value is large just after a yaw change and decays as the filter catches up.
        setLowPass1Gain(&yawHoldLpf, computeLowPass1GainFromDelay(s.feedforwardYawHoldTime, dt));
        feedforward = smoothedDelta * attenuation + (raw - applyLowPass1(&yawHoldLpf, raw)) * s.feedforwardYawHoldGain;
    }

    const float deflection = rc.deflection[axis];
    // Below the transition deflection, the term is scaled down in proportion to the deflection.
    if (s.feedforwardTransition > 0.0f && deflection < s.feedforwardTransition) {
        feedforward *= deflection * s.feedforwardTransitionFactor;
    }
    if (s.feedforwardAveraging && averages[axis].buffer)
        feedforward = updateMovingAverage(&averages[axis], feedforward);
    // A non-finite result from any step restarts the axis history and yields 0.
    if (!std::isfinite(feedforward)) {
        restartAxis(axis);
        feedforward = 0.0f;
    }

    if (axis == receiverConfig().rc_smoothing_debug_axis) {
        const uint8_t mode = activeDebugMode();
        if (mode == kDebugFeedforward) {
            // This value uses rateHz, not the adjusted rateFactor, so it shows the unadjusted
            // stick speed.
            setDebugValueRounded(0, setpointDelta * rateHz * 0.01f);
            setDebugValueRounded(1, delta * 0.01f);
            setDebugValueRounded(2, boost * 0.01f);
            setDebugValueRounded(3, feedforward * 0.01f);
        } else if (mode == kDebugFeedforwardLimit) {
            setDebugValueRounded(0, feedforward);
            setDebugValueRounded(1, raw);
            setDebugValueRounded(2, attenuation * 100.0f);
        }
    }
    return feedforward;
}

void setFeedforwardSmoothing(float rateHz) {
    // A non-positive rate keeps the old gains and avoids dividing by zero.
    if (rateHz <= 0.0f) return;
    const float gain = computeLowPass1GainFromDelay(pidLoopState().feedforwardSmoothFactor, 1.0f / rateHz);
    for (FeedforwardAxis& f : axes) {
        setLowPass1Gain(&f.deltaLpf, gain);
        setLowPass1Gain(&f.boostLpf, gain);
    }
}

void zeroYawFeedforwardInput() { rcState().feedforward[kRcYaw] = 0.0f; }

void resetFeedforwardAverages() {
    initLowPass1(&yawHoldLpf, yawHoldLpf.gain);
    // The window is count + 1, at most kMaxAverageWindow. A count of 0 returns early and leaves
    // the averaging pointers as they were.
    const uint32_t count = std::min<uint32_t>(currentPidProfile()->feedforward_averaging, kMaxAverageWindow - 1);
    if (count == 0) return;
    for (int axis = 0; axis < 3; ++axis) initMovingAverage(&averages[axis], uint16_t(count + 1), averageBuffers[axis]);
}

void resetFeedforward() {
    // Also nulls the averaging buffer pointers, so averaging stays off until
    // resetFeedforwardAverages runs.
    std::memset(static_cast<void*>(axes), 0, sizeof axes);
    std::memset(static_cast<void*>(averages), 0, sizeof averages);
    std::memset(averageBuffers, 0, sizeof averageBuffers);
    yawHoldLpf = LowPass1Filter{};
}

}  // namespace avq::fw
