/*
 * Runs one step for a drone under the world's mutex. It picks up pending portals and wind, cleans
 * the channel input and fills the target's input. Next it runs the firmware's simulator target, or
 * holds the drone still when the firmware has not started. The target returns velocity, attitude
 * and rates, and this code moves the position itself in collision sub-steps. Whatever velocity
 * change gathers in externalVelocityChange_ during the step becomes externalAcceleration_, which
 * goes to the target on the next step. A drone that is not present is zeroed each step, with
 * throttle and arm held low.
 */
#include "server/drone_step.h"

#include <algorithm>
#include <cmath>

#include "core/collision_math.h"
#include "core/log.h"
#include "server/drone_sim.h"

namespace avq {

using namespace cm;

namespace {

// Motor spin signs are refreshed only on steps whose counter is a multiple of 64.
constexpr uint32_t kSpinSignCheckEvery = 64;
// scaledTo limits the length of the velocity and keeps its direction.
constexpr float kMaxSpeed = 120.0f;        // m/s
constexpr float kMaxAngularRate = 100.0f;  // rad/s
constexpr int kMaxSubSteps = 64;
// A preset with a zero or negative sphere must still give a finite count.
constexpr float kMinSubStepRadius = 0.005f;
// Rotation counts toward the sub-step distance at 0.15 m per radian of turn.
constexpr float kRotationReach = 0.15f;  // m per radian
// The OSD line buffer, terminator included.
constexpr size_t kOsdLineSize = 24;
// Channel indices forced to -1 while the drone is absent.
constexpr int kThrottle = 2;
constexpr int kArmSwitch = 4;

// Leaves v unchanged when its length is within the limit, and otherwise scales it down: a length
// of 150 with a limit of 120 scales it by 0.8.
Vec3 scaledTo(Vec3 v, float limit) {
    const float n = length(v);
    return n > limit ? v * (limit / n) : v;
}

// Clamped to -1..1; a value that is not a number gives the channel's rest position.
float channelValue(float v, float rest) {
    // The NaN test comes first because clamp would pass NaN through, as both of its comparisons
    // fail.
    if (std::isnan(v)) return rest;
    return std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

void DroneSim::step(float dt, const ChannelFrame& channels, bool inputLost) {
    std::lock_guard<std::mutex> lock(world_->mutex());
    // Time is advanced first, so now is the end of the step; takeTargetMotion counts its sub-steps
    // from now - dt.
    simTime_.store(simTime_.load() + dt);
    const double now = simTime();

    applyPendingPortals();
    prepareRcLink();
    fillChannels(channels);
    if (present_) {
        // The warhead sees the firmware as armed only once the firmware has started.
        warhead_.readSwitches(input_.rcChannels, firmwareStarted_ && isFirmwareArmed());
    } else {
        input_.rcChannels[kThrottle] = -1.0f;
        input_.rcChannels[kArmSwitch] = -1.0f;
        orientation_ = Quat{};
        position_ = velocity_ = angularRate_ = positionCompensation_ = Vec3{};
    }
    if (firmwareStarted_) {
        // Signal loss reaches the firmware only for a present drone.
        setSimRcSignalLost(present_ && inputLost);
        input_.crashFlip = isFirmwareCrashFlipActive() ? 1 : 0;
    }
    if (stepCounter_ % kSpinSignCheckEvery == 0) updateMotorSpinSigns();

    float proximity[4] = {};
    // An absent drone reports zero ground proximity on every rotor.
    if (present_) probeGroundEffect(proximity);
    std::copy(proximity, proximity + 4, input_.groundProximity);
    const Vec3 wind = stepWind(dt);
    fillTargetInput(dt);

    SimOutput out;
    if (firmwareStarted_) {
        runTarget(out);
    } else {
        // Without the firmware nothing moves the drone but the world.
        out.attitude = orientation_;
        out.angularRate = angularRate_;
        out.velocity = velocity_;
    }

    // Cleared before motion, so only this step's pushes reach externalAcceleration_.
    externalVelocityChange_ = Vec3{};
    if (present_) {
        if (warhead_.finished()) {
            // The wreck does not move.
            velocity_ = angularRate_ = Vec3{};
            stopMotors();
        } else {
            takeTargetMotion(out, dt, now);
        }
    }
    // The target integrates its own forces; the world's pushes reach its
    // accelerometer one step late.
    externalAcceleration_ = present_ && dt > 0 ? externalVelocityChange_ * (1.0f / dt) : Vec3{};
    if (present_ &&
        warhead_.step(dt, now, input_.rcChannels, firmwareStarted_ && isFirmwareArmed(), position_, velocity_)) {
        // The warhead's step returning true is what destroys the drone.
        destroy();
    }
    // Runs before writeSnapshot, so motors stopped for ignition already show in this step's
    // snapshot.
    updateOsdLine();
    writeSnapshot(out, wind, dt);
}

// Copies the pending portals under portalMutex_ only when flagged, and clears the flag so the same
// set is not copied again.
void DroneSim::applyPendingPortals() {
    std::lock_guard<std::mutex> lock(portalMutex_);
    if (!portalsPending_) return;
    activePortals_ = pendingPortals_;
    portalsPending_ = 0;
}

void DroneSim::fillChannels(const ChannelFrame& channels) {
    // A default frame gives each channel's rest position, which replaces NaN input.
    const ChannelFrame rest;
    for (int i = 0; i < kChannelCount; ++i) {
        input_.rcChannels[i] = channelValue(channels.channels[i], rest.channels[i]);
    }
    // Channels past kChannelCount are always held at -1.
    for (int i = kChannelCount; i < kSimRcChannelCount; ++i) input_.rcChannels[i] = -1.0f;
}

// Casts a ray from each rotor along the body's down axis, up to the preset's reach. Proximity is 1
// at contact and 0 at the reach or with no hit: a reach of 0.5 and a hit at 0.1 gives 0.8.
void DroneSim::probeGroundEffect(float out[4]) {
    // The floor of 0.01 keeps the division below away from zero.
    const float reach = std::max(preset_.maxGroundEffectDist, 0.01f);
    const Vec3 down = rotate(orientation_, Vec3{0, -1, 0});
    for (int i = 0; i < 4; ++i) {
        const Vec3 rotor = rotate(orientation_, preset_.flightModel.motorPos[i]) + position_;
        float distance = 0;
        Vec3 normal;
        uint8_t material = 0;
        int32_t object = 0;
        out[i] = 0;
        if (world_->raycast(rotor, down, reach, simTime(), distance, normal, material, object, false)) {
            out[i] = std::clamp(1.0f - distance / reach, 0.0f, 1.0f);
        }
    }
}

// Picks up pending wind and blasts under windMutex_, drops expired blasts, advances the wind
// field, then samples the wind at the centre and at each rotor.
Vec3 DroneSim::stepWind(float dt) {
    const double now = simTime();
    {
        std::lock_guard<std::mutex> lock(windMutex_);
        if (windPending_) {
            activeWind_ = pendingWind_;
            windPending_ = 0;
        }
        for (WindBlast& blast : pendingBlasts_) {
            // A blast starts at the step that picks it up; for an absent drone it is dropped.
            blast.startTime = now;
            if (present_) activeBlasts_.push_back(blast);
        }
        pendingBlasts_.clear();
    }
    std::erase_if(activeBlasts_, [now](const WindBlast& b) { return windBlastExpired(b, now); });
    advanceWind(windField_, activeWind_, dt);

    Vec3 centre;
    Vec3 rotors[4];
    // Wind is sampled only for a present drone with wind enabled or a blast active.
    if (present_ && (activeWind_.enabled || !activeBlasts_.empty())) {
        sampleWind(centre, activeWind_, windField_, activeBlasts_, position_, now);
        for (int i = 0; i < 4; ++i) {
            const Vec3 rotor = rotate(orientation_, preset_.flightModel.motorPos[i]) + position_;
            sampleWind(rotors[i], activeWind_, windField_, activeBlasts_, rotor, now);
        }
    }
    input_.wind = centre;
    std::copy(rotors, rotors + 4, input_.rotorWind);
    return centre;
}

void DroneSim::fillTargetInput(float dt) {
    input_.dt = dt;
    input_.position = position_;
    matrixFromQuat(orientation_, input_.orientation);
    input_.angularRate = angularRate_;
    input_.velocity = velocity_;
    input_.easingMode = 2;
    const bool ignited = present_ && warhead_.ignited();
    // Once the warhead has ignited, the target is told every prop is fully damaged.
    for (int i = 0; i < 4; ++i) input_.propDamage[i] = ignited ? 1.0f : propDamage_[i];
    input_.gravity = gravity_;
    input_.externalAcceleration = externalAcceleration_;
}

// The target's physics and the firmware for one step, with the world's
// options applied around it.
void DroneSim::runTarget(SimOutput& out) {
    // World y is up: the firmware gets x and z as the horizontal pair and y as altitude, both for
    // GPS and for the barometer.
    feedFirmwareGpsSolution(position_.x, position_.z, position_.y, velocity_.x, velocity_.z, velocity_.y);
    feedFirmwareBaroAltitude(position_.y);

    // The charge is read before the step, so with battery drain off it can be restored afterwards
    // and the pack never runs down.
    const double remaining = simTargetState().remainingMah;
    const bool damage = damage_.load() != 0;
    // With damage off, motor heat is limited both before and after the target's step.
    if (!damage) limitSimTargetMotorHeat();
    stepSimTarget(input_);
    pushLinkStats();
    if (!batteryDrain_.load()) {
        setSimTargetBatteryCharge(remaining, simTargetState().head.batCapacityCharged - remaining);
    }
    if (!damage) limitSimTargetMotorHeat();
    {
        // The GPS home is pinned or released on every step, following gpsHome_ under gpsMutex_.
        std::lock_guard<std::mutex> lock(gpsMutex_);
        if (gpsHomeSet_) {
            pinFirmwareGpsHome(gpsHome_.x, gpsHome_.z, gpsHome_.y);
        } else {
            releaseFirmwareGpsHome();
        }
    }
    copySimTargetOutputs(&out);
}

int collisionSubSteps(float angularSpeed, float speed, float dt, float radius) {
    // A preset with a zero, negative or missing sphere must still give a finite count.
    if (!(radius >= kMinSubStepRadius)) radius = kMinSubStepRadius;
    const float reach = angularSpeed * dt * kRotationReach + speed * dt;
    const float count = std::ceil(reach / (0.5f * radius));
    // The negated test also turns a NaN count into 1.
    if (!(count >= 1)) return 1;
    return count >= kMaxSubSteps ? kMaxSubSteps : static_cast<int>(count);
}

// The smallest of the motor radius and the radii of every volume sphere, so the thinnest part sets
// the sub-step size.
float DroneSim::subStepRadius() const {
    float radius = preset_.collision.motorRadius;
    for (const CollisionSphere& s : spheres_) {
        if (s.kind == kSphereVolume) radius = std::min(radius, s.radius);
    }
    return radius;
}

void DroneSim::takeTargetMotion(const SimOutput& out, float dt, double now) {
    // A non-finite attitude is tested on the target's raw w below, not on this normalized copy.
    orientation_ = normalizedOrIdentity(out.attitude);
    angularRate_ = out.angularRate;
    velocity_ = out.velocity;
    if (!isFinite(velocity_) || !isFinite(angularRate_) || !std::isfinite(out.attitude.w)) {
        logMessage(kLogWarning, "flight model produced a non-finite state; resetting velocities");
        velocity_ = angularRate_ = Vec3{};
        orientation_ = Quat{};
        // The target's motion is reset too, so the next step does not start again from the
        // non-finite state.
        if (firmwareStarted_) resetSimTargetPhysics(kSimResetMotion);
    }
    velocity_ = scaledTo(velocity_, kMaxSpeed);
    angularRate_ = scaledTo(angularRate_, kMaxAngularRate);

    const int n = collisionSubSteps(length(angularRate_), length(velocity_), dt, subStepRadius());
    // contactTime_ steps through the interval from the start of the step to now, so each contact
    // pass carries the time of its sub-step.
    const double start = now - dt;
    const float h = dt / static_cast<float>(n);
    contactTime_ = start;
    // One contact pass runs before any movement, then another after each sub-step's move.
    resolveContacts();
    for (int i = 1; i <= n; ++i) {
        contactTime_ = start + i * static_cast<double>(h);
        const Vec3 before = position_;
        addPosition(velocity_ * h);
        // Portals are tested against the segment from the position before the move.
        if (!activePortals_.empty()) crossPortals(before);
        resolveContacts();
    }
    // Prop strikes and cargo are stepped once per step with the full dt, after all sub-steps.
    checkPropStrikes(dt);
    if (hangingCargo()) stepCargo(dt);
}

void DroneSim::updateOsdLine() {
    char line[kOsdLineSize] = {};
    const bool armed = firmwareStarted_ && isFirmwareArmed();
    if (present_) {
        // The motors stay stopped through the ignition countdown.
        if (warhead_.ignited()) stopMotors();
        warhead_.osdText(line, sizeof line, simTime(), armed);
    }
    // Without the firmware the warhead text is made but never shown.
    if (!firmwareStarted_) return;
    setFirmwareOsdText(0, line);
    const int32_t state = warhead_.state();
    // The live flag is set only for a present drone whose warhead config shows the OSD line, while
    // its state is live or ignited.
    const bool live = state == kWarheadLive || state == kWarheadIgnited;
    setWarheadLiveFlag(present_ && warhead_.config().osdLine && live ? 1 : 0);
}

// Casts along gravity, or straight down when gravity is near zero, and returns -1 when nothing is
// hit within 1000 m.
float DroneSim::groundDistance() {
    const float g = length(gravity_);
    const Vec3 down = g <= 1e-6f ? Vec3{0, -1, 0} : gravity_ * (1.0f / g);
    float distance = 0;
    Vec3 normal;
    uint8_t material = 0;
    int32_t object = 0;
    if (!world_->raycast(position_, down, 1000.0f, simTime(), distance, normal, material, object, false)) return -1;
    return distance;
}

}  // namespace avq
