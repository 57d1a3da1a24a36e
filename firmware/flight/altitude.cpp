/*
 * Fuses barometer and GPS altitude into a filtered height estimate, a vertical speed and a
 * deadbanded climb rate, all in cm, kept in one AltitudeState that only runAltitudeEstimate
 * writes. While disarmed it averages the ground barometer altitude and pins the GPS offset to the
 * current GPS altitude. On the first armed step that average becomes the barometer zero, and from
 * then on blendArmed's value passes through two second-order low-pass filters whose gains are
 * recomputed from the measured step time. startAltitudeEstimate must run before the first step so
 * the filters start with valid gains; the read functions return the last step's results.
 */
#include "firmware/flight/altitude.h"

#include <algorithm>
#include <cmath>

#include "firmware/base/board_calls.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/filters.h"
#include "firmware/base/maths.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

constexpr float kDefaultDt = 0.01f;
// Climb rates within ±10 cm/s read as 0, and larger ones are moved 10 toward zero.
constexpr float kClimbDeadband = 10.0f;
constexpr float kMaxGpsTrust = 0.9f;
constexpr float kPlainGpsTrust = 0.3f;

struct AltitudeState {
    uint32_t lastRunUs;
    bool haveLastRun;
    float baroGroundAverage;
    float baroOffset;
    float gpsAltitude;
    float gpsOffset;
    // Set once GPS has a zero. While disarmed with a fix it is pinned every step, so GPS relative
    // altitude starts near 0 at arming; without an earlier fix, blendArmed sets it on the first
    // armed fix.
    uint8_t gpsOffsetValid;
    uint8_t armedSeen;
    float estimate;
    float previousEstimate;
    // Shown by readAltitudeEstimateCm: barometer or GPS altitude while disarmed, the filtered
    // estimate while armed.
    float displayAltitude;
    float verticalSpeed;
    int16_t climbRate;
    uint8_t hasSource;
    LowPass2Filter altitudeFilter;
    LowPass2Filter speedFilter;
};

AltitudeState alt = {};

float altitudeCutoffHz() { return altitudeConfig().altitude_lpf / 100.0f; }
float speedCutoffHz() { return altitudeConfig().altitude_d_lpf / 100.0f; }

// A first call, a zero gap or a gap of a second or more (a wrapped clock included) gives 0.01 s;
// e.g. 2500 us gives 0.0025 s.
float stepSeconds(uint32_t now) {
    const uint32_t since = now - alt.lastRunUs;
    const float dt = alt.haveLastRun && since > 0 && since < 1000000 ? since * 1e-6f : kDefaultDt;
    alt.lastRunUs = now;
    alt.haveLastRun = true;
    return dt;
}

// What the estimate's filter takes while armed: the barometer, the GPS
// altitude relative to its offset, or a blend of the two.
struct Blend {
    float value;
    float trust;
    bool formedGps;
    float gpsRelative;
};

// Without GPS, trust drops to 0. If GPS never got an offset, the value is the barometer (default
// or baro-only source) or else the held estimate. Otherwise the last stored GPS altitude falls
// through with zero weight. With GPS but no offset, the offset makes GPS equal the barometer now,
// and the step is held if there is no barometer.
Blend blendArmed(float baro, bool baroPresent, bool gpsUsed, float trust) {
    const int8_t source = altitudeConfig().altitude_source;
    Blend out = {alt.previousEstimate, trust, false, 0.0f};
    if (!gpsUsed) {
        out.trust = 0.0f;
        if (!alt.gpsOffsetValid) {
            if (baroPresent && (source == kAltitudeDefault || source == kAltitudeBaroOnly)) out.value = baro;
            return out;
        }
    } else if (!alt.gpsOffsetValid) {
        if (!baroPresent) return out;
        alt.gpsOffset = alt.gpsAltitude - baro;
        alt.gpsOffsetValid = 1;
    }
    const float g = alt.gpsAltitude - alt.gpsOffset;
    out.formedGps = true;
    out.gpsRelative = g;
    // GPS weight is cut when GPS and barometer disagree: 500 cm apart with altitude_prefer_baro 50
    // gives r = 2.5, so trust 0.3 becomes 0.12.
    if (source == kAltitudeDefault && baroPresent) {
        const float r = std::fabs(g - baro) / 100.0f * altitudeConfig().altitude_prefer_baro / 100.0f;
        if (r > 1.0f) out.trust /= r;
        out.value = g * out.trust + (1.0f - out.trust) * baro;
    } else if (source == kAltitudeBaroOnly) {
        out.value = baroPresent ? baro : alt.previousEstimate;
    } else {
        out.value = g;
    }
    return out;
}

// e.g. 25 cm/s gives 15, -30 gives -20, 8 gives 0, and the cast saturates at the int16_t range.
int16_t climbRateWithDeadband(float speed) {
    if (std::fabs(speed) <= kClimbDeadband) return 0;
    const float moved = speed > 0 ? speed - kClimbDeadband : speed + kClimbDeadband;
    return saturatingCast<int16_t>(std::nearbyint(moved));
}

}  // namespace

void startAltitudeEstimate() {
    initLowPass2(&alt.altitudeFilter, computeLowPass2Gain(altitudeCutoffHz(), kDefaultDt));
    initLowPass2(&alt.speedFilter, computeLowPass2Gain(speedCutoffHz(), kDefaultDt));
}

void runAltitudeEstimate() {
    const float dt = stepSeconds(getSimMicros());
    setLowPass2Gain(&alt.altitudeFilter, computeLowPass2Gain(altitudeCutoffHz(), dt));
    setLowPass2Gain(&alt.speedFilter, computeLowPass2Gain(speedCutoffHz(), dt));

    const bool baroPresent = hasSensor(kSensorBarometer);
    float baro = baroPresent ? float(readBaroAltitude()) : 0.0f;

    const bool gpsUsed = hasSensor(kSensorGps) && isStateFlagSet(kStateGpsFix);
    float trust = kPlainGpsTrust;
    if (gpsUsed) {
        alt.gpsAltitude = float(gpsSolution().altitude);
        const uint16_t dilution = gpsSolution().pdop;
        // 100/pdop capped at 0.9, e.g. pdop 250 gives 0.4 and pdop 90 gives 0.9; a pdop of 0 gets
        // 0.3.
        trust = dilution ? std::min(100.0f / dilution, kMaxGpsTrust) : kPlainGpsTrust;
    }

    Blend blend = {0.0f, trust, false, 0.0f};
    // While disarmed the filter is fed blend.value 0, so the estimate settles at zero before
    // arming.
    if (!isArmed()) {
        alt.armedSeen = 0;
        alt.baroGroundAverage = 0.8f * alt.baroGroundAverage + 0.2f * baro;
        alt.displayAltitude = baro - alt.baroOffset;
        if (gpsUsed) {
            alt.gpsOffset = alt.gpsAltitude;
            alt.gpsOffsetValid = 1;
            if (altitudeConfig().altitude_source != kAltitudeBaroOnly) alt.displayAltitude = alt.gpsAltitude;
        }
    } else {
        // The ground average is frozen as the barometer zero only on the first armed step;
        // disarming clears armedSeen.
        if (!alt.armedSeen) {
            alt.baroOffset = alt.baroGroundAverage;
            alt.armedSeen = 1;
        }
        baro -= alt.baroOffset;
        blend = blendArmed(baro, baroPresent, gpsUsed, trust);
    }

    alt.estimate = applyLowPass2(&alt.altitudeFilter, blend.value);
    if (isArmed()) alt.displayAltitude = alt.estimate;
    // Speed is the change of the filtered estimate per second, so previousEstimate must be updated
    // only after this line.
    alt.verticalSpeed = applyLowPass2(&alt.speedFilter, (alt.estimate - alt.previousEstimate) / dt);
    const float previous = alt.previousEstimate;
    alt.previousEstimate = alt.estimate;
    alt.climbRate = climbRateWithDeadband(alt.verticalSpeed);
    alt.hasSource = baroPresent || gpsUsed;

    switch (activeDebugMode()) {
    case kDebugAltitude:
        setDebugValue(0, int32_t(blend.trust * 100.0f));
        setDebugValue(1, int32_t(baro / 10.0f));
        setDebugValue(3, alt.climbRate);
        if (!isArmed()) {
            setDebugValue(2, int32_t(alt.gpsAltitude / 100.0f));
        } else if (blend.formedGps) {
            setDebugValue(2, int32_t(blend.gpsRelative / 10.0f));
        } else if (!gpsUsed) {
            setDebugValue(2, int32_t(previous / 10.0f));
        }
        break;
    case kDebugRth:
        setDebugValue(1, int32_t(alt.displayAltitude / 10.0f));
        break;
    case kDebugAutopilotAltitude:
        setDebugValue(2, int32_t(alt.estimate));
        break;
    default:
        break;
    }
}

float readAltitudeEstimate() { return alt.estimate; }
float readVerticalSpeed() { return alt.verticalSpeed; }
bool hasAltitudeSource() { return alt.hasSource != 0; }
int32_t readAltitudeEstimateCm() { return int32_t(std::lrintf(alt.displayAltitude)); }
int32_t readGpsAltitudeCm() { return gpsSolution().altitude; }
int16_t readClimbRateCm() { return alt.climbRate; }

void resetAltitudeEstimate() { alt = {}; }

}  // namespace avq::fw
