/*
 * Turns receiver channel values into processed roll, pitch, yaw and throttle commands in the
 * shared RC processing record, and builds the throttle and rate curves that shape them.
 * rebuildRcCurves, called directly or through switchRateProfile, fills the 12-entry throttle table
 * and the per-axis maximum rates. Until it runs after resetRcProcessing, that table is all zero.
 * refreshRcCommandValues runs once per receiver frame. It applies deadbands, the throttle curve,
 * 3-D remapping and head-free rotation, in that order.
 */
#include "firmware/flight/setpoints.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/maths.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/feedforward.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// The record is shared with the smoothing and feed-forward stages.
RcProcessingState& processing = rcState();

// A channel value that is not a number reads as the stick's centre (or, for
// the throttle, its low end).
float channelValue(int channel, float fallback) {
    const float v = rcChannelValue(channel);
    return std::isfinite(v) ? v : fallback;
}

// Deviation of a stick from mid_rc, limited to ±500. A non-finite channel counts as centred, so it
// gives 0.
float stickOffset(int channel) {
    const float mid = receiverConfig().mid_rc;
    return std::clamp(channelValue(channel, mid) - mid, -500.0f, 500.0f);
}

// Fills throttleCurve with 12 samples at x = i/11 from two quadratic Bezier segments that meet at
// (thr_mid, thr_hover) as fractions. Expo lifts both middle control points, and outputs run
// 1000..2000. Example: mid 50, hover 50 and expo 0 make both segments straight, so y = x and entry
// 11 is 2000.
void buildThrottleCurve(const RateProfile* profile) {
    const float mid = profile->thr_mid / 100.0f;
    const float hover = profile->thr_hover / 100.0f;
    const float expo = profile->thr_expo / 100.0f;
    const float lowXs[3] = {0.0f, mid / 2.0f, mid};
    const float lowYs[3] = {0.0f, hover / 2.0f * (expo + 1.0f), hover};
    const float highXs[3] = {mid, (mid + 1.0f) / 2.0f, 1.0f};
    const float highYs[3] = {hover, (hover - 1.0f) / 2.0f * (expo + 1.0f) + 1.0f, 1.0f};
    for (int i = 0; i < 12; ++i) {
        const float x = i / 11.0f;
        // Each x takes the segment whose x range holds it.
        const float y = x <= mid ? evaluateBezierThrottle(x, lowXs, lowYs) : evaluateBezierThrottle(x, highXs, highYs);
        processing.throttleCurve[i] = int16_t(std::lrintf(1000.0f + 1000.0f * y));
    }
}

// Maps p on 0..1000 onto the table by linear interpolation between neighbouring entries, each of
// the 11 gaps 1000 wide in q = 11p. Example: p = 500 gives q = 5500, halfway between entries 5 and
// 6. p = 1000 gives q = 11000 and returns entry 11 directly, since k + 1 would run past the table.
int32_t throttleFromCurve(int32_t p) {
    const int32_t q = 11 * p;
    if (q > 10999) return processing.throttleCurve[11];
    if (q < -999) return processing.throttleCurve[0];
    const int32_t k = std::max(q / 1000, 0);
    return mapIntRange(q % 1000, 0, 1000, processing.throttleCurve[k], processing.throttleCurve[k + 1]);
}

}  // namespace

// Solves x(t) = x for the Bezier through xs, that is a·t² + b·t + c = 0, then returns y at that t.
// A near-zero a uses the linear root. Otherwise (−b + √disc)/(2a) is preferred, and the other root
// replaces it only when that one lies in [0, 1]. No usable root (both coefficients near zero, or a
// negative discriminant) gives ys[0], and a t outside [0, 1] is pinned to the nearer end point's
// y.
float evaluateBezierThrottle(float x, const float* xs, const float* ys) {
    const float a = xs[0] - 2.0f * xs[1] + xs[2];
    const float b = 2.0f * (xs[1] - xs[0]);
    const float c = xs[0] - x;
    float t;
    if (std::fabs(a) < 1e-6f) {
        if (std::fabs(b) < 1e-6f) return ys[0];
        t = -c / b;
    } else {
        const float disc = b * b - 4.0f * a * c;
        if (disc < 0.0f) return ys[0];
        const float root = std::sqrt(disc);
        t = (-b + root) / (2.0f * a);
        if (t < 0.0f || t > 1.0f) {
            const float other = (-b - root) / (2.0f * a);
            if (other >= 0.0f && other <= 1.0f) t = other;
        }
    }
    if (t < 0.0f) return ys[0];
    if (t > 1.0f) return ys[2];
    const float u = 1.0f - t;
    return u * u * ys[0] + 2.0f * t * u * ys[1] + t * t * ys[2];
}

// The rate curve must be chosen before maxRate evaluates it at full deflection on each axis, and
// the yaw-spin recovery set-up takes the yaw maximum just computed. The returned bool is that
// set-up's result. Feed-forward values and averages restart from zero.
bool rebuildRcCurvesWithResult() {
    const DeadbandConfig& deadbands = deadbandConfig();
    // Roll and pitch share one range and yaw has its own; e.g. a deadband of 5 gives 495.
    processing.deflectionRange[0] = 500.0f - deadbands.deadband;
    processing.deflectionRange[1] = 500.0f - deadbands.yaw_deadband;

    const RateProfile* profile = currentRateProfile();
    buildThrottleCurve(profile);
    processing.rateCurve = rateCurveFor(profile->rates_type);

    setupRcSmoothing();

    for (int axis = 0; axis < 3; ++axis) {
        processing.maxRate[axis] = processing.rateCurve(profile, axis, 1.0f, 1.0f);
        processing.feedforward[axis] = 0.0f;
    }
    resetFeedforwardAverages();
    return setupYawSpinRecovery(int32_t(processing.maxRate[kRcYaw]));
}

void rebuildRcCurves() { rebuildRcCurvesWithResult(); }

// An out-of-range index leaves the stored index alone, but the profile is still reattached and the
// curves rebuilt.
void switchRateProfile(uint8_t index) {
    if (index < kRateProfileCount) systemConfig().rateProfileIndex = index;
    attachCurrentRateProfile();
    rebuildRcCurves();
}

void refreshRcCommandValues(bool failsafeEngaged) {
    // Flags the record as holding a fresh frame.
    processing.newRcData = 1;
    const DeadbandConfig& deadbands = deadbandConfig();
    const ReceiverConfig& rx = receiverConfig();

    processing.command[kRcRoll] = applyFloatDeadband(stickOffset(kRcRoll), deadbands.deadband);
    processing.command[kRcPitch] = applyFloatDeadband(stickOffset(kRcPitch), deadbands.deadband);
    // Yaw is negated unless yaw_control_reversed is set, and gets its own deadband.
    const float yaw = stickOffset(kRcYaw);
    processing.command[kRcYaw] =
        applyFloatDeadband(deadbands.yaw_control_reversed ? yaw : -yaw, deadbands.yaw_deadband);

    const bool feature3d = isFeatureActive(kFeature3d);
    // A non-finite throttle reads as 1000. The raw value is limited to 0..3000 before it is mapped
    // to p on 0..1000.
    const int32_t t = int32_t(std::clamp(channelValue(kRcThrottle, 1000.0f), 0.0f, 3000.0f));
    int32_t p;
    if (feature3d) {
        // In 3-D the span 1000..2000 maps straight to p, so 1500 gives 500 and anything at or
        // below 1000 gives 0.
        p = std::max(std::min(t, 2000) - 1000, 0);
    } else if (t < rx.min_check) {
        p = 0;
    } else {
        // Scales min_check..2000 onto 0..1000; e.g. min_check 1050 and t 1525 give 475·1000/950 =
        // 500.
        p = (std::min(t, 2000) - rx.min_check) * 1000 / (2000 - rx.min_check);
    }
    uint8_t limitPercent = 100;
    // The battery limit scales p before the curve; e.g. 80 percent turns 500 into 400.
    if (isBatteryThrottleLimited(&limitPercent)) p = p * limitPercent / 100;
    int32_t throttle = throttleFromCurve(p);

    // Remaps the curve output from mid_rc toward the chosen end, in proportion to how far the
    // throttle is above 1000. With mid 1500, end 2000 and throttle 1500, the result is about 1750.
    // With switched_mode3d, the 3D-disable box picks the low end and sets reversed3d. Without it,
    // only an engaged box remaps (toward 2000), and otherwise the curve output is kept.
    if (feature3d && !failsafeEngaged) {
        const int32_t mid = rx.mid_rc;
        const bool disable3d = isBoxEngaged(kBox3dDisable);
        int32_t end = -1;
        if (mode3dConfig().switched_mode3d) {
            end = disable3d ? 1000 : 2000;
            processing.reversed3d = disable3d;
        } else if (disable3d) {
            end = 2000;
        }
        if (end >= 0) throttle = mid + scaleByQ12(end - mid, makeQ12Ratio(throttle - 1000, 1000));
    }
    processing.command[kRcThrottle] = float(throttle);

    // Roll and pitch always take the rotated values. Yaw takes its rotated value only outside the
    // levelling, altitude, position and rescue modes.
    if (isFlightModeActive(kFlightModeHeadFree)) {
        Vec3 v{processing.command[kRcRoll], processing.command[kRcPitch], processing.command[kRcYaw]};
        rotateToHeadFree(&v);
        processing.command[kRcRoll] = v.x;
        processing.command[kRcPitch] = v.y;
        const uint16_t levelModes =
            kFlightModeAngle | kFlightModeHorizon | kFlightModeAltHold | kFlightModePosHold | kFlightModeGpsRescue;
        if (!isFlightModeActive(levelModes)) processing.command[kRcYaw] = v.z;
    }
}

void zeroYawCommand() {
    processing.command[kRcYaw] = 0.0f;
    zeroYawFeedforwardInput();
}

const float* rcCommandValues() { return processing.command; }
float readStickDeflection(int axis) { return processing.deflection[axis]; }
float readMaxStickDeflection() { return processing.maxDeflection; }
float readSmoothedDeflection(int axis) { return processing.smoothedDeflection[axis]; }
float readSignedDeflection(int axis) { return processing.signedDeflection[axis]; }
float readMaxRate(int axis) { return processing.maxRate[axis]; }
float readSetpointRate(int axis) { return processing.setpoint[axis]; }
float readSmoothedFeedforward(int axis) { return processing.smoothedFeedforward[axis]; }
bool isThrottleReversed3D() { return processing.reversed3d != 0; }

void resetRcProcessing() {
    // Zeroing also clears the rateCurve pointer, so the default curve is set again below. Throttle
    // starts low, and both deflection ranges start at 500, as with no deadband.
    std::memset(static_cast<void*>(&processing), 0, sizeof processing);
    processing.command[kRcThrottle] = 1000.0f;
    processing.deflectionRange[0] = 500.0f;
    processing.deflectionRange[1] = 500.0f;
    processing.rateCurve = skyvaneRate;
    resetRcSmoothing();
}

}  // namespace avq::fw
