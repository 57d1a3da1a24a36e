/*
 * Runs two outer loops for the autopilot: altitude hold turns a target height into a normalised
 * throttle, and position hold turns GPS drift from a hold point into roll and pitch angles.
 * startAutopilot converts the integer config gains into working gains and sets up the filters, and
 * must run before either loop. Altitude gets controlAltitude once per step with its own dt.
 * Position hold needs startPositionHold to capture the hold point, then updatePositionHold
 * recomputes the demand on each fresh GPS sample and filters it every call. All state lives in one
 * Autopilot value that resetAutopilot zeroes.
 */
#include "firmware/flight/autopilot.h"

#include <algorithm>
#include <cmath>

#include "firmware/base/debug_output.h"
#include "firmware/base/filters.h"
#include "firmware/base/maths.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps.h"

namespace avq::fw {

namespace {

// The altitude integral is clamped to ±200 before it joins the throttle sum.
constexpr float kAltitudeILimit = 200.0f;
constexpr float kAltitudeIBand = 200.0f;  // cm; outside it the I term learns at a tenth
constexpr float kSpeedKneeCmS = 500.0f;
constexpr float kMinTiltCosine = 0.5f;
constexpr float kPositionDemandLimit = 35.0f;  // degrees
constexpr float kPositionOutputHz = 5.0f;
// Position hold gives up beyond the greater of this and twice the ground speed.
constexpr float kMinHoldReachCm = 1000.0f;

struct PositionAxis {
    float integral;
    // Previous offset and speed per axis, in cm and cm/s; the next fresh sample differentiates
    // against them.
    float previousOffset;
    float previousSpeed;
    LowPass1Filter speedFilter;
    LowPass1Filter accelerationFilter;
};

struct PositionHold {
    bool active;
    bool sticksActive;
    int32_t holdLatitude;
    int32_t holdLongitude;
    float maxDistanceCm;
    uint16_t sampleStamp;
    PositionAxis axes[2];  // east, north
    // Recomputed only on fresh GPS samples; the output filters below smooth it every call.
    float demand[2];       // roll, pitch before the output filters (degrees)
    float angle[2];
    LowPass3Filter outputFilter[2];
};

struct Autopilot {
    float altitudeP, altitudeI, altitudeD, altitudeF;
    float altitudeIntegral;
    float throttle;  // 0..1
    float positionP, positionI, positionD, positionA;
    float maxAngle;
    PositionHold hold;
};

Autopilot ap = {};

void initPositionFilters(float dt) {
    const float cutoff = autopilotConfig().ap_position_cutoff / 100.0f;
    for (PositionAxis& axis : ap.hold.axes) {
        initLowPass1(&axis.speedFilter, computeLowPass1Gain(cutoff, dt));
        initLowPass1(&axis.accelerationFilter, computeLowPass1Gain(cutoff, dt));
    }
}

}  // namespace

void startAutopilot() {
    const AutopilotConfig& c = autopilotConfig();
    ap.hold.active = false;
    ap.maxAngle = c.ap_max_angle;
    ap.altitudeP = c.ap_altitude_p * 0.01f;
    ap.altitudeI = c.ap_altitude_i * 0.003f;
    ap.altitudeD = c.ap_altitude_d * 0.01f;
    ap.altitudeF = c.ap_altitude_f * 0.01f;
    ap.positionP = c.ap_position_p * 0.0012f;
    ap.positionI = c.ap_position_i * 0.0001f;
    ap.positionD = c.ap_position_d * 0.0015f;
    ap.positionA = c.ap_position_a * 0.0008f;
    // Output filters run at 5 Hz for a 10 ms step, since updatePositionHold filters on every call.
    for (LowPass3Filter& f : ap.hold.outputFilter) initLowPass3(&f, computeLowPass3Gain(kPositionOutputHz, 0.01f));
    // Placeholder gains for 0.1 s; startPositionHold re-initialises them for the real loop rate.
    initPositionFilters(0.1f);
}

void clearAltitudeController() { ap.altitudeIntegral = 0.0f; }

void controlAltitude(float targetCm, float dt, float feedforwardCm) {
    const AutopilotConfig& c = autopilotConfig();
    const float error = targetCm - readAltitudeEstimate();
    // Errors over 200 cm add to the integral at a tenth of the rate to limit windup during large
    // moves.
    const float learn = std::fabs(error) < kAltitudeIBand ? 1.0f : 0.1f;
    ap.altitudeIntegral =
        std::clamp(ap.altitudeIntegral + error * ap.altitudeI * learn * dt, -kAltitudeILimit, kAltitudeILimit);

    // Fast vertical speeds are damped harder.
    float speed = readVerticalSpeed();
    // Above 500 cm/s the damping grows: speed × (3b − 2)/b, e.g. 1000 cm/s (b = 2) becomes 2000;
    // at 500 both forms agree.
    if (std::fabs(speed) > kSpeedKneeCmS) {
        const float b = std::fabs(speed) / kSpeedKneeCmS;
        speed = speed * (3.0f * b - 2.0f) / b;
    }
    // Dividing by the tilt cosine holds vertical thrust when tilted; the 0.5 floor caps the boost
    // at double.
    const float cosine = std::max(readCosTilt(), kMinTiltCosine);
    const float pTerm = ap.altitudeP * error;
    const float dTerm = ap.altitudeD * speed;
    const float fTerm = ap.altitudeF * feedforwardCm;
    // The sum is an offset from hover_throttle in microseconds, rebuilt around 1000 and divided by
    // the tilt cosine.
    float pulse = 1000.0f + (ap.altitudeIntegral + pTerm - dTerm + fTerm + (c.ap_hover_throttle - 1000.0f)) / cosine;
    pulse = std::clamp(pulse, float(c.ap_throttle_min), float(c.ap_throttle_max));

    const float low = std::max<float>(receiverConfig().min_check, 1000.0f);
    // Scaled from min_check (at least 1000) to 2000, e.g. pulse 1500 with min_check 1050 gives
    // 450/950 ≈ 0.47; a floor of 2000 or more gives 0.
    ap.throttle = low < 2000.0f ? std::clamp((pulse - low) / (2000.0f - low), 0.0f, 1.0f) : 0.0f;

    if (activeDebugMode() == kDebugAutopilotAltitude) {
        setDebugValueRounded(0, pulse);
        setDebugValueRounded(1, 100.0f / cosine);
        setDebugValueRounded(3, targetCm);
        setDebugValueRounded(4, pTerm);
        setDebugValueRounded(5, ap.altitudeIntegral);
        setDebugValueRounded(6, -dTerm);
        setDebugValueRounded(7, fTerm);
    }
}

// ap_landing_altitude_m is in metres, and the estimate in cm.
bool isUnderLandingAltitude() { return autopilotConfig().ap_landing_altitude_m * 100.0f > readAltitudeEstimate(); }

float readAutopilotThrottle() { return ap.throttle; }

void startPositionHold(float loopHz) {
    PositionHold& h = ap.hold;
    // A non-positive loop rate falls back to 0.1 s.
    const float dt = loopHz > 0.0f ? 1.0f / loopHz : 0.1f;
    h.active = true;
    h.sticksActive = false;
    h.holdLatitude = gpsSolution().latitude;
    h.holdLongitude = gpsSolution().longitude;
    for (PositionAxis& axis : h.axes) {
        axis.integral = 0.0f;
        axis.previousOffset = 0.0f;
        axis.previousSpeed = 0.0f;
    }
    initPositionFilters(dt);
}

bool updatePositionHold() {
    PositionHold& h = ap.hold;
    if (!h.active) return false;
    // Demand is only recomputed on a fresh GPS sample; otherwise the old demand keeps feeding the
    // output filters.
    if (checkGpsSampleFresh(&h.sampleStamp)) {
        const GpsSolution& s = gpsSolution();
        // While the pilot moves the sticks, the hold point follows the craft so there is no pull
        // back once they are released.
        if (h.sticksActive) {
            h.holdLatitude = s.latitude;
            h.holdLongitude = s.longitude;
        }
        float offset[2];  // east, north of the hold point
        measureGpsOffset(h.holdLatitude, h.holdLongitude, s.latitude, s.longitude, offset);
        h.maxDistanceCm = std::max(2.0f * s.groundSpeed, kMinHoldReachCm);
        // Too far from the hold point returns false and leaves angle unchanged.
        if (std::hypot(offset[0], offset[1]) > h.maxDistanceCm) return false;

        // GPS interval floored at 10 ms so the derivatives stay finite.
        const float dt = std::max(readGpsIntervalSec(), 0.01f);
        float push[2];
        for (int i = 0; i < 2; ++i) {
            PositionAxis& a = h.axes[i];
            const float speed = applyLowPass1(&a.speedFilter, (offset[i] - a.previousOffset) / dt);
            const float acceleration = applyLowPass1(&a.accelerationFilter, (speed - a.previousSpeed) / dt);
            a.previousOffset = offset[i];
            a.previousSpeed = speed;
            a.integral += -offset[i] * ap.positionI * dt;
            // Each axis pushes against its offset: P on position, accumulated I, and damping from
            // the filtered speed and acceleration.
            push[i] = -offset[i] * ap.positionP + a.integral - speed * ap.positionD - acceleration * ap.positionA;
        }
        const float size = std::hypot(push[0], push[1]);
        // The push is scaled as a vector so direction is kept, e.g. (30, 40) of size 50 becomes
        // (21, 28).
        if (size > kPositionDemandLimit) {
            push[0] *= kPositionDemandLimit / size;
            push[1] *= kPositionDemandLimit / size;
        }
        // Into the craft's frame: forward along its heading, right across it.
        const float heading = attitudeAngles().yaw / 10.0f * kRadiansPerDegree;
        // Rotates east and north by the yaw in tenths of a degree to give roll and pitch demands
        // in the craft's frame.
        h.demand[0] = push[0] * approxCosine(heading) - push[1] * approxSine(heading);
        h.demand[1] = push[0] * approxSine(heading) + push[1] * approxCosine(heading);
    }
    for (int i = 0; i < 2; ++i) h.angle[i] = applyLowPass3(&h.outputFilter[i], h.demand[i]);
    return true;
}

void setPositionHoldSticksActive(bool active) { ap.hold.sticksActive = active; }
bool isPositionHoldSticksIdle() { return !ap.hold.sticksActive; }

void resetAutopilot() { ap = {}; }

}  // namespace avq::fw
