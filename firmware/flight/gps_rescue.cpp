/*
 * Flies the craft back to its home position: each call reads the heading error and, when a new GPS
 * sample is fresh, the distance and speed towards home, then steps a phase machine, runs sanity
 * checks and computes roll, pitch and yaw outputs. All state sits in one file-local record that
 * the getters at the end read. Phases normally run Inactive, Starting, Climbing, Turning,
 * Returning, Descending, Touchdown; a failure sends the rescue to Settling or Aborted. Work that
 * needs GPS data runs only on new samples, while altitude targets and ramps step on every cycle.
 * startGpsRescue sets the filter gains from the configuration.
 */
#include "firmware/flight/gps_rescue.h"

#include <algorithm>
#include <cmath>

#include "firmware/base/board_calls.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/filters.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/autopilot.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

// Used for the altitude controller step and the pitch filter gain; per-cycle steps such as 0.01 in
// the ramps also assume this rate.
constexpr float kCycleSeconds = 0.01f;  // the task runs at 100 Hz
constexpr float kStartAbortDistanceM = 5.0f;
constexpr float kMinCloseReturnAltitudeCm = 1000.0f;
constexpr float kHeadingToleranceDeg = 30.0f;
constexpr float kMaxYawRate = 180.0f;
constexpr float kClosePitch = 1500.0f;  // 15 degrees forward
constexpr uint32_t kCheckPeriodMs = 1000;
constexpr int kMaxSecondsFailing = 30;
constexpr int kMaxStallSeconds = 10;
constexpr int kMaxLowSatellites = 10;
constexpr int kMaxDoNothingSeconds = 20;
constexpr uint8_t kMinSatellites = 4;

// A snapshot refreshed about once a second; the checks compare the present against it.
struct SanityMemory {
    uint32_t timeMs;
    float altitude;
    float targetAltitude;
    float distanceCm;
};

struct Availability {
    uint8_t available;
    // Two evaluations with few satellites raise the flag from 0, and one good evaluation at 2
    // drops it again.
    uint8_t lowSatCounter;  // 0..2
    uint8_t lowSatFlag;
    uint8_t pending;
    uint32_t evaluatedMs;
};

struct RescueState {
    RescueStage phase;
    RescueFailure failure;
    float distanceToHomeCm;
    float distanceToHomeM;
    uint16_t groundSpeed;
    int16_t directionToHome;
    uint8_t gpsLinkUp;
    float headingError;
    float absHeadingError;
    float sampleIntervalSec;
    float velocityToHome;
    float maxAltitude;
    float returnAltitude;
    float targetAltitude;
    float altitudeStep;
    float targetVelocity;
    float maxPitch;
    float rollLimit;
    float descentDistanceM;
    int8_t secondsFailing;
    int8_t lowSatellites;
    int8_t doNothing;
    float yawRamp;
    float disarmThreshold;
    float pitchCutoff;
    float cutoffMultiplier;
    float velocityIAttenuation;
    float proximity;
    uint8_t magDisabled;
    Availability availability;
    float velocityError;
    float velocityI;
    float pitchOutput;  // before the pitch filter
    float angle[2];     // roll, pitch; 0.01 degree
    float yawRate;
    SanityMemory memory;
    uint8_t belowReturnAltitude;
    uint8_t slowerThanTarget;
    uint16_t sampleStamp;
    LowPass1Filter velocityDFilter;
    LowPass3Filter pitchFilter;
};

// The single record all phases, checks and outputs work on; resetGpsRescue zeroes it, filters
// included.
RescueState r = {};

float altitudeNow() { return readAltitudeEstimate(); }
bool homeFixed() { return isStateFlagSet(kStateGpsHomeFixed); }

// Brings any angle into -180..180: 350 becomes -10.
float wrap180(float degrees) {
    while (degrees > 180.0f) degrees -= 360.0f;
    while (degrees < -180.0f) degrees += 360.0f;
    return degrees;
}

void raiseAbortAndDisarm(int32_t reason) {
    raiseArmingBlocker(kArmingBlockerArmSwitch);
    disarm(reason);
}

// ---- inputs ----

void takeGpsSample() {
    const GpsNavigation& nav = gpsNavigation();
    const GpsRescueConfig& c = gpsRescueConfig();
    r.groundSpeed = gpsSolution().groundSpeed;
    const float previous = r.distanceToHomeCm;
    r.distanceToHomeCm = float(nav.distanceToHomeCm);
    r.distanceToHomeM = r.distanceToHomeCm / 100.0f;
    r.sampleIntervalSec = readGpsIntervalSec();
    // Positive while closing in: 1000 cm to 900 cm at 10 Hz is 1000 cm/s.
    r.velocityToHome = (previous - r.distanceToHomeCm) * readGpsRateHz();
    const float offCourse = std::fabs(r.groundSpeed - r.velocityToHome) / (c.gps_rescue_imu_yaw_gain * 100.0f);
    if (c.gps_rescue_ground_speed != 0) r.velocityIAttenuation = 4.0f / (offCourse + 4.0f);
    if (activeDebugMode() == kDebugAttitude) {
        setDebugValue(4, int32_t(r.velocityToHome));
        setDebugValue(5, int32_t(offCourse * 100.0f));
    }
}

// Whether the OSD may offer a rescue: link, home, a fix and enough
// satellites, the satellite test judged at most once per second.
void updateAvailability(uint32_t nowMs) {
    Availability& a = r.availability;
    if (!r.gpsLinkUp || !homeFixed()) {
        a.available = 0;
        return;
    }
    if (!gpsHasFix()) {
        a.available = 0;
        a.pending = 1;
        return;
    }
    // The first evaluation runs at once because evaluatedMs is 0; after that at most once per
    // second.
    if (nowMs - a.evaluatedMs < kCheckPeriodMs && a.evaluatedMs != 0) return;
    a.evaluatedMs = nowMs;
    const bool few = gpsSolution().satellites < kMinSatellites;
    if (few && a.lowSatCounter < 2) a.lowSatCounter++;
    if (!few && a.lowSatCounter > 0) a.lowSatCounter--;
    a.lowSatFlag = a.lowSatCounter >= 2;
    a.pending = 0;
    // The link was checked above, so this follows only the low-satellite flag.
    a.available = r.gpsLinkUp && !a.lowSatFlag;
}

// ---- phases ----

void prepareReturn(bool newSample) {
    const GpsRescueConfig& c = gpsRescueConfig();
    // While inactive, the highest altitude is tracked when armed or when the home is set once, and
    // forgotten otherwise.
    if (isArmed() || gpsConfig().setHomePointOnce) {
        r.maxAltitude = std::max(r.maxAltitude, altitudeNow());
    } else {
        r.maxAltitude = 0.0f;
    }
    if (!newSample) return;
    const float altitude = altitudeNow();
    const float initialClimb = c.gps_rescue_initial_climb * 100.0f;
    r.targetAltitude = altitude;
    // The descent starts no farther out than half the way home: 200 m away with a setting of 20
    // gives 20, 30 m away gives 15.
    r.descentDistanceM = std::min<float>(c.gps_rescue_descent_dist, r.distanceToHomeM / 2.0f);
    switch (c.gps_rescue_alt_mode) {
    case kRescueFixedAltitude:
        r.returnAltitude = c.gps_rescue_return_alt * 100.0f;
        break;
    case kRescueCurrentAltitude:
        r.returnAltitude = std::max(initialClimb, altitude + initialClimb);
        break;
    default:
        // Any other mode returns at the highest altitude seen plus the initial climb.
        r.returnAltitude = r.maxAltitude + initialClimb;
        break;
    }
}

void beginRescue() {
    const GpsRescueConfig& c = gpsRescueConfig();
    // No home only records a failure here; checkRescueSanity then moves the rescue to Settling or
    // Aborted.
    if (!homeFixed()) {
        r.failure = RescueFailure::NoHome;
        r.availability.available = 0;
    }
    // Already within 5 m and under landing altitude, there is nothing to fly: the rescue aborts.
    if (r.distanceToHomeM < kStartAbortDistanceM && isUnderLandingAltitude()) {
        r.phase = RescueStage::Aborted;
        return;
    }
    // Close to home the values from prepareReturn are overridden: climb to at least 1000 cm and
    // descend from half the minimum start distance.
    if (r.distanceToHomeM < c.gps_rescue_min_start_dist) {
        r.returnAltitude = std::max(altitudeNow() + c.gps_rescue_initial_climb * 100.0f, kMinCloseReturnAltitudeCm);
        r.descentDistanceM = c.gps_rescue_min_start_dist / 2.0f;
    }
    r.secondsFailing = 0;
    r.lowSatellites = 0;
    r.doNothing = 0;
    r.yawRamp = 0.0f;
    r.maxPitch = 0.0f;
    r.rollLimit = 0.0f;
    r.cutoffMultiplier = 1.0f;
    r.proximity = 0.0f;
    r.altitudeStep = 0.0f;
    r.targetVelocity = r.velocityToHome;
    // Records which side of the return altitude the craft started on; climb() steps the target
    // until the craft crosses it.
    r.belowReturnAltitude = altitudeNow() < r.returnAltitude;
    r.phase = RescueStage::Climbing;
}

void climb() {
    const GpsRescueConfig& c = gpsRescueConfig();
    const bool below = altitudeNow() < r.returnAltitude;
    if (below == bool(r.belowReturnAltitude)) {
        // Rates move the target by a hundredth per cycle: a rate of 500 moves it 5 per cycle, 500
        // per second at 100 Hz.
        r.altitudeStep = below ? c.gps_rescue_ascend_rate * 0.01f : -c.gps_rescue_descend_rate * 0.01f;
        r.targetAltitude += r.altitudeStep;
    } else {
        r.targetAltitude = r.returnAltitude;
        r.altitudeStep = 0.0f;
        // Within the minimum start distance the rescue stays here, held at the return altitude
        // while computePitch pitches it forward.
        if (r.distanceToHomeM > c.gps_rescue_min_start_dist) r.phase = RescueStage::Turning;
    }
    r.targetVelocity = r.velocityToHome;
}

void turn() {
    const GpsRescueConfig& c = gpsRescueConfig();
    r.yawRamp = std::min(r.yawRamp + 0.01f, 1.0f);
    // The return starts once the heading is within 30 degrees of home.
    if (r.absHeadingError < kHeadingToleranceDeg) {
        r.phase = RescueStage::Returning;
        r.secondsFailing = 0;
        r.maxPitch = c.gps_rescue_max_angle;
    }
    r.targetVelocity = r.velocityToHome;
    // Remembers which side of the configured speed the craft is on, so flyHome ramps the target
    // only until it crosses that speed.
    r.slowerThanTarget = r.velocityToHome < c.gps_rescue_ground_speed;
}

void flyHome(bool newSample) {
    const GpsRescueConfig& c = gpsRescueConfig();
    const float speed = c.gps_rescue_ground_speed;
    r.yawRamp = std::min(r.yawRamp + 0.01f, 1.0f);
    // The target closes 1% of the gap per cycle: from 0 towards 500 the first step is 5.
    if ((r.targetVelocity < speed) == bool(r.slowerThanTarget)) r.targetVelocity += (speed - r.targetVelocity) * 0.01f;
    // Proximity climbs 0.5% of its gap per cycle, about 0.63 after 2 s; the filter cutoff
    // multiplier falls with it from 2 towards 1 and the roll limit grows.
    r.proximity += (1.0f - r.proximity) * 0.005f;
    r.cutoffMultiplier = 2.0f - r.proximity;
    if (!newSample) return;
    r.maxPitch = c.gps_rescue_max_angle;
    r.rollLimit = c.gps_rescue_max_angle * 0.5f * r.proximity;
    if (r.distanceToHomeM <= r.descentDistanceM) {
        r.phase = RescueStage::Descending;
        r.secondsFailing = 0;
    }
}

// Slows down towards home and sinks, faster while high.
void descendTowardsHome(bool newSample) {
    const GpsRescueConfig& c = gpsRescueConfig();
    if (newSample) {
        // At least 1 m, so the divisions below never use 0.
        const float descent = std::max(r.descentDistanceM, 1.0f);
        const float landing = autopilotConfig().ap_landing_altitude_m * 0.5f;
        // With a 5 m landing altitude (2.5 m here) and a 10 m descent distance, 7.5 m out gives p
        // = 0.5 and 20 m out gives 1.
        const float p = std::clamp((r.distanceToHomeM - landing) / descent, 0.0f, 1.0f);
        r.cutoffMultiplier = 2.5f - p;
        // Speed falls to 0 beyond 30 degrees off heading and scales with alignment within it: 15
        // degrees off gives half of p times the ground speed.
        r.targetVelocity =
            r.absHeadingError > kHeadingToleranceDeg
                ? 0.0f
                : c.gps_rescue_ground_speed * p * (kHeadingToleranceDeg - r.absHeadingError) / kHeadingToleranceDeg;
        r.velocityIAttenuation = std::min(r.velocityIAttenuation, p);
        r.maxPitch = c.gps_rescue_max_angle;
        r.rollLimit = c.gps_rescue_max_angle * 0.5f * std::clamp(r.distanceToHomeM / descent, 0.0f, 1.0f);
    }
    r.yawRamp = 1.0f;
    const float target = std::clamp(r.targetAltitude, 1000.0f, 5000.0f);
    // Sinks faster while high: a clamped target of 1000 gives 0.6 times the descend rate, 3000
    // gives 1.8, 5000 gives 3.0.
    const float m = 0.6f + (target - 1000.0f) / 4000.0f * 2.4f;
    r.altitudeStep = -c.gps_rescue_descend_rate * 0.01f * m;
    r.targetAltitude += r.altitudeStep;
}

void settle() {
    // A jolt above the threshold, set at a tenth of the configured value, ends the rescue with a
    // disarm.
    if (readAccMagnitude() > r.disarmThreshold) {
        raiseAbortAndDisarm(kDisarmReasonGpsRescue);
        r.phase = RescueStage::Inactive;
    }
}

void advancePhase(bool newSample) {
    switch (r.phase) {
    case RescueStage::Inactive:
        prepareReturn(newSample);
        break;
    case RescueStage::Starting:
        beginRescue();
        break;
    case RescueStage::Climbing:
        climb();
        break;
    case RescueStage::Turning:
        turn();
        break;
    case RescueStage::Returning:
        flyHome(newSample);
        break;
    case RescueStage::Descending:
        // Touchdown is entered in the same cycle the descent keeps running.
        if (isUnderLandingAltitude()) {
            r.phase = RescueStage::Touchdown;
            r.secondsFailing = 0;
        }
        descendTowardsHome(newSample);
        break;
    case RescueStage::Touchdown:
        descendTowardsHome(newSample);
        settle();
        break;
    case RescueStage::Settling:
        settle();
        break;
    case RescueStage::Aborted:
        // Aborting disarms and leaves the rescue inactive in one cycle.
        raiseAbortAndDisarm(kDisarmReasonFailsafe);
        r.secondsFailing = 0;
        r.phase = RescueStage::Inactive;
        break;
    }
}

// ---- sanity checks ----

void seedSanityMemory(uint32_t nowMs) {
    r.memory = {nowMs, altitudeNow(), r.targetAltitude, r.distanceToHomeCm};
    r.secondsFailing = 0;
    r.lowSatellites = 0;
    r.doNothing = 0;
}

int8_t stepCounter(int8_t counter, bool failing, int limit) {
    // Counts up on failure and down otherwise, kept within 0..limit.
    return int8_t(std::clamp(counter + (failing ? 1 : -1), 0, limit));
}

// Once a second: progress home, satellites, and whether the altitude follows
// the target.
void checkOncePerSecond() {
    const GpsRescueConfig& c = gpsRescueConfig();
    if (r.phase == RescueStage::Returning) {
        // Slow means less than a tenth of the target velocity gained over about a second: a target
        // of 500 needs 50 cm of progress.
        const bool slow = r.memory.distanceCm - r.distanceToHomeCm < r.targetVelocity * 0.1f;
        r.secondsFailing = stepCounter(r.secondsFailing, slow, kMaxSecondsFailing);
        if (r.secondsFailing >= kMaxSecondsFailing) {
            // The first time progress fails with the compass in use, the compass is dropped and
            // another 30 s are allowed before failing.
            if (hasSensor(kSensorCompass) && c.gps_rescue_use_mag && !r.magDisabled) {
                r.magDisabled = 1;
                r.secondsFailing = 0;
            } else {
                r.failure = RescueFailure::NoProgress;
            }
        }
    }
    const bool fewSatellites = !(gpsHasFix() && gpsSolution().satellites >= kMinSatellites);
    r.lowSatellites = stepCounter(r.lowSatellites, fewSatellites, kMaxLowSatellites);
    if (r.lowSatellites >= kMaxLowSatellites) r.failure = RescueFailure::TooFewSatellites;

    // A target that did not move asks for no change: nothing to fall short of.
    const float targetMoved = r.targetAltitude - r.memory.targetAltitude;
    // Following means the altitude moved more than half as far as the target: a target move of
    // +100 with +40 of altitude is 0.4 and counts as failing.
    const bool following = targetMoved == 0.0f || (altitudeNow() - r.memory.altitude) / targetMoved > 0.5f;
    switch (r.phase) {
    case RescueStage::Touchdown:
        r.secondsFailing = stepCounter(r.secondsFailing, !following, kMaxStallSeconds);
        if (r.secondsFailing >= kMaxStallSeconds) r.phase = RescueStage::Aborted;
        break;
    case RescueStage::Climbing:
    case RescueStage::Descending:
        r.secondsFailing = stepCounter(r.secondsFailing, !following, kMaxStallSeconds);
        // A stall while climbing or descending goes on to Touchdown; a stall in Touchdown aborts.
        if (r.secondsFailing >= kMaxStallSeconds) r.phase = RescueStage::Touchdown;
        break;
    case RescueStage::Settling:
        // Settling lasts at most 20 checks, then aborts.
        r.doNothing = int8_t(std::min(r.doNothing + 1, kMaxDoNothingSeconds));
        if (r.doNothing >= kMaxDoNothingSeconds) r.phase = RescueStage::Aborted;
        break;
    default:
        break;
    }
    if (activeDebugMode() == kDebugRth) {
        setDebugValue(2, int32_t(r.phase) + int32_t(r.failure) * 10);
        setDebugValue(3, r.secondsFailing * 100 + r.lowSatellites);
    }
}

void checkRescueSanity(uint32_t nowMs) {
    if (r.phase == RescueStage::Inactive) {
        r.failure = RescueFailure::None;
        return;
    }
    // Seeding on the Starting cycle makes the first once-a-second check compare against the start
    // of the rescue.
    if (r.phase == RescueStage::Starting) seedSanityMemory(nowMs);
    if (r.failure != RescueFailure::None) {
        r.phase = RescueStage::Settling;
        const GpsRescueConfig& c = gpsRescueConfig();
        const uint8_t mode = c.gps_rescue_sanity_checks;
        // Abort: always with checks on; with failsafe-only checks when the receiver signal is
        // lost; with checks off only when arming without a fix is allowed, the home is missing and
        // the signal is lost. Otherwise Settling holds.
        if (mode == kRescueSanityOn || (mode == kRescueSanityFsOnly && !hasRxSignal()) ||
            (mode == kRescueSanityOff && c.gps_rescue_allow_arming_without_fix && !homeFixed() && !hasRxSignal())) {
            r.phase = RescueStage::Aborted;
        }
    }
    if (isInCrashRecovery()) {
        raiseAbortAndDisarm(kDisarmReasonCrashProtection);
        r.phase = RescueStage::Inactive;
        return;
    }
    if (!r.gpsLinkUp) r.failure = RescueFailure::GpsLinkLost;
    // Unsigned subtraction, so it still works when the millisecond count wraps.
    if (nowMs - r.memory.timeMs < kCheckPeriodMs) return;
    checkOncePerSecond();
    r.memory = {nowMs, altitudeNow(), r.targetAltitude, r.distanceToHomeCm};
}

// ---- outputs ----

void computePitch(bool newSample) {
    const GpsRescueConfig& c = gpsRescueConfig();
    if (newSample) {
        const float error = r.targetVelocity - r.velocityToHome;
        const float interval = r.sampleIntervalSec;
        const float iLimit = r.maxPitch * 100.0f / 2.0f;
        r.velocityI =
            std::clamp((c.gps_rescue_velocity_i * 0.01f * error * interval * 10.0f * r.proximity + r.velocityI) *
                           r.velocityIAttenuation,
                       -iLimit, iLimit);
        float dRaw = 0.0f;
        if (interval > 0.0f) {
            // The D filter gain is recomputed for each sample's own interval and the current
            // cutoff multiplier.
            setLowPass1Gain(&r.velocityDFilter, computeLowPass1Gain(r.pitchCutoff * r.cutoffMultiplier, interval));
            dRaw = c.gps_rescue_velocity_d * (error - r.velocityError) / (10.0f * interval);
        }
        const float d = applyLowPass1(&r.velocityDFilter, dRaw);
        r.velocityError = error;
        const float pTerm = c.gps_rescue_velocity_p * error;
        const float limit = r.maxPitch * 100.0f;
        r.pitchOutput = std::clamp(pTerm + r.velocityI + d, -limit, limit);
        // Near home while climbing, the pitch is a fixed 15 degrees forward instead of the
        // velocity controller's.
        if (r.phase == RescueStage::Climbing && r.distanceToHomeM < c.gps_rescue_min_start_dist) {
            r.pitchOutput = kClosePitch;
        }
        if (activeDebugMode() == kDebugGpsRescueVelocity) {
            setDebugValueRounded(0, pTerm);
            setDebugValueRounded(1, d);
            setDebugValueRounded(2, r.velocityToHome);
            setDebugValueRounded(4, r.velocityI);
            setDebugValueRounded(5, dRaw);
            setDebugValueRounded(6, r.proximity);
            setDebugValueRounded(7, r.pitchOutput);
        }
    }
    // Filtered every cycle, so the output moves smoothly between GPS samples.
    r.angle[1] = applyLowPass3(&r.pitchFilter, r.pitchOutput);
}

void computeRescueOutputs(bool newSample) {
    const GpsRescueConfig& c = gpsRescueConfig();
    if (r.phase == RescueStage::Starting) {
        r.velocityError = 0.0f;
        r.velocityI = 0.0f;
        clearAltitudeController();
    }
    if (r.phase == RescueStage::Inactive) {
        r.angle[0] = r.angle[1] = 0.0f;
        return;
    }
    // Settling holds: level, no turn, at the altitude it had reached.
    controlAltitude(r.targetAltitude, kCycleSeconds, r.altitudeStep);
    if (r.phase == RescueStage::Settling) {
        r.angle[0] = r.angle[1] = 0.0f;
        r.yawRate = 0.0f;
        return;
    }

    // Yaw rate is proportional to heading error and ramped in by yawRamp: gain 20, error 30 and
    // ramp 1 give 60.
    const float y = std::clamp(c.gps_rescue_yaw_p * r.headingError * r.yawRamp / 10.0f, -kMaxYawRate, kMaxYawRate);
    r.yawRate = deadbandConfig().yaw_control_reversed ? -y : y;
    // Roll mixes in less as the yaw rate grows: a yaw rate of 60 leaves 0.4, and 100 or more
    // leaves none.
    const float attenuation = std::max(0.0f, 1.0f - std::fabs(y) * 0.01f);
    const float rollLimit = r.rollLimit * 100.0f;
    r.angle[0] = std::clamp(c.gps_rescue_roll_mix * -y * attenuation, -rollLimit, rollLimit);
    if (activeDebugMode() == kDebugGpsRescueHeading) {
        setDebugValue(5, int32_t(attenuation));
        setDebugValue(6, int32_t(r.angle[0]));
        setDebugValue(7, int32_t(r.yawRate));
    }
    computePitch(newSample);
}

void writeCycleStartDebug() {
    if (activeDebugMode() == kDebugGpsRescueHeading) {
        setDebugValue(0, r.groundSpeed);
        setDebugValue(1, gpsSolution().groundCourse);
        setDebugValue(2, attitudeAngles().yaw);
        setDebugValue(3, r.directionToHome);
    } else if (activeDebugMode() == kDebugGpsRescueTracking) {
        setDebugValueRounded(2, altitudeNow());
    }
}

}  // namespace

void startGpsRescue() {
    r.cutoffMultiplier = 1.0f;
    // The configured cutoff is in hundredths of a hertz.
    r.pitchCutoff = gpsRescueConfig().gps_rescue_pitch_cutoff / 100.0f;
    initLowPass1(&r.velocityDFilter, computeLowPass1Gain(r.pitchCutoff, 1.0f));
    // The pitch output filter runs at four times the cutoff at the 100 Hz cycle.
    initLowPass3(&r.pitchFilter, computeLowPass3Gain(4.0f * r.pitchCutoff, kCycleSeconds));
}

void runGpsRescue() {
    const GpsRescueConfig& c = gpsRescueConfig();
    const uint32_t nowMs = getSimMillis();
    writeCycleStartDebug();

    // With the mode off the rescue drops to Inactive on every cycle; switching it on from Inactive
    // starts with a cleared velocity I, D error and altitude controller.
    if (!isFlightModeActive(kFlightModeGpsRescue)) {
        r.phase = RescueStage::Inactive;
    } else if (r.phase == RescueStage::Inactive) {
        r.phase = RescueStage::Starting;
        r.velocityError = 0.0f;
        r.velocityI = 0.0f;
        clearAltitudeController();
        r.disarmThreshold = c.gps_rescue_disarm_threshold * 0.1f;
        // Runs right away so the sanity memory is seeded from this moment.
        checkRescueSanity(nowMs);
    }

    r.gpsLinkUp = isGpsLinkUp();
    r.directionToHome = gpsNavigation().directionToHome;
    // The difference is divided by 10 and wrapped: yaw 3500 against direction 100 gives 340,
    // wrapped to -20.
    r.headingError = wrap180((attitudeAngles().yaw - r.directionToHome) / 10.0f);
    r.absHeadingError = std::fabs(r.headingError);
    const bool tracking = activeDebugMode() == kDebugGpsRescueTracking;
    if (tracking) {
        setDebugValueRounded(4, attitudeAngles().yaw);
        setDebugValueRounded(5, r.directionToHome);
    }

    // Updates the stamp, so each GPS sample is seen as new only once.
    const bool newSample = checkGpsSampleFresh(&r.sampleStamp);
    if (newSample) {
        takeGpsSample();
        if (tracking) setDebugValueRounded(0, r.velocityToHome);
    }
    updateAvailability(nowMs);
    // The phase step comes before the sanity check, which may replace the phase before the outputs
    // are computed.
    advancePhase(newSample);
    if (tracking) setDebugValueRounded(3, r.targetAltitude);
    if (activeDebugMode() == kDebugRth) setDebugValue(0, int32_t(r.maxAltitude / 10.0f));

    checkRescueSanity(nowMs);
    computeRescueOutputs(newSample);
    if (activeDebugMode() == kDebugGpsRescueVelocity) setDebugValueRounded(3, r.targetVelocity);
    if (tracking) {
        setDebugValue(7, int32_t(r.angle[0]));
        setDebugValueRounded(1, r.targetVelocity);
    }
}

bool canRescueNow() { return r.availability.available != 0; }
bool lacksRescueHome() { return !homeFixed(); }
float readRescueYawRate() { return r.yawRate; }
// Axis 0 is roll and 1 pitch; any other axis reads 0.
float readAutopilotAngle(int axis) { return axis == 0 || axis == 1 ? r.angle[axis] : 0.0f; }
bool readRescueMagFlag() {
    // True when the compass is not configured for the rescue, while returning, or once the
    // progress check has dropped it.
    return !gpsRescueConfig().gps_rescue_use_mag || r.phase == RescueStage::Returning || r.magDisabled;
}
RescueStage readRescueStage() { return r.phase; }
RescueFailure readRescueFailure() { return r.failure; }
float readRescueTargetAltitude() { return r.targetAltitude; }
float readRescueReturnAltitude() { return r.returnAltitude; }

void resetGpsRescue() { r = {}; }

}  // namespace avq::fw
