/*
 * Manages the drone world outside the step: starting the firmware once per process, building the
 * effective preset, rebuilding the collision spheres, placement, damage and cargo, and the setters
 * that stage inputs for the stepping thread. Each preset change goes through buildEffectivePreset,
 * which adds the warhead payload and any rigid cargo, then through rebuildCollisionSpheres;
 * keepLowestPoint then keeps the drone resting where it rested. Placement, despawn and repair each
 * open a 1 s link suppression and a 0.25 s damage grace. Firmware calls are guarded by
 * firmwareStarted_.
 */
#include "server/drone_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/assert.h"
#include "core/collision_math.h"
#include "core/log.h"

namespace avq {

using namespace cm;

namespace {

// The firmware is one per process, whatever owns the world.
std::atomic<bool> gFirmwareBooted{false};

constexpr float kLinkSuppressSeconds = 1.0f;
constexpr float kImpactGraceSeconds = 0.25f;
// Added to poseRevision_ to seed the RC link at spawn.
constexpr uint32_t kRcLinkSeedOffset = 24301;
constexpr float kPayloadInertiaRadius = 0.035f;
constexpr float kMinCargoRadius = 0.02f;
constexpr float kMinSolverMass = 0.01f;
constexpr float kMinPayloadSphere = 0.005f;

// NaN maps to 0 as well, since the comparison fails.
float positiveOrZero(float v) { return v > 0 ? v : 0; }

Vec3 absolute(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// ±1 / (I + added) with I from the old inverse, keeping its sign.
float addInertia(float invInertia, float added) {
    const float magnitude = std::fabs(invInertia);
    const float inertia = magnitude <= 1e-6f ? 1000000.0f : 1.0f / magnitude;
    const float inv = 1.0f / (inertia + added);
    return std::signbit(invInertia) ? -inv : inv;
}

}  // namespace

// The link starts off, mode 1, 250 mW with dynamic power; linkConfigPending_ starts at 1, so the
// first prepareRcLink passes this config to configureRcLink.
DroneSim::DroneSim(CollisionWorld* world) : world_(world) {
    AVQ_ASSERT(world_);
    pendingLinkConfig_.enabled = 0;
    pendingLinkConfig_.mode = 1;
    pendingLinkConfig_.maxPowerMw = 250;
    pendingLinkConfig_.dynamicPower = 1;
    rcLink_.config = pendingLinkConfig_;
    rcInput_ = RcLinkInput{-60, 10, 0, 0, 1, 0};
    resetTargetInput();
}

// ---- setup and preset ----

void DroneSim::startFirmware(const std::string& eepromPath, const DronePreset& preset) {
    // Later calls change nothing, not even the preset.
    if (firmwareStarted_) return;
    // A path cut to fit would name another file.
    AVQ_ASSERT(eepromPath.size() < kSimEepromPathSize);
    basePreset_ = preset;
    preset_ = buildEffectivePreset(preset);
    firmwarePath_ = eepromPath;
    SimStateHead head = simHeadFromPreset(preset_);
    setSimEepromPath(head, firmwarePath_.c_str());
    // The flight log goes to the data folder, the EEPROM folder's parent.
    setFirmwareLogFolder(std::filesystem::path(firmwarePath_).parent_path().parent_path().c_str());
    // Only the first start in the process boots the target; later ones replace its state and, for
    // a non-empty path, attach the EEPROM file.
    if (!gFirmwareBooted.exchange(true)) {
        initSimTarget(head);
    } else {
        // Another world of this process started it: only the file changes.
        setSimTargetState(head);
        if (!firmwarePath_.empty()) attachFirmwareEeprom(firmwarePath_.c_str());
    }
    firmwareStarted_ = 1;
    resetTargetInput();
    rebuildCollisionSpheres();
}

void DroneSim::resetTargetInput() { input_ = idleSimInput(); }

// Besides returning the preset, stores payloadMass_ and payloadCentre_ for
// rebuildCollisionSpheres.
DronePreset DroneSim::buildEffectivePreset(const DronePreset& base) {
    DronePreset p = base;
    FlightModelSpec& f = p.flightModel;
    float addedMass = 0;
    Vec3 addedInertia;

    const float bodyRadius = base.collision.bodyRadius;
    // Drop and mass each come from the host setting, else the preset, else a default; a negative
    // value means unset. The payload mass counts only while the warhead is installed.
    const float drop = payloadDropSetting_ >= 0 ? payloadDropSetting_
                       : base.payloadDrop >= 0  ? base.payloadDrop
                                                : 0.5f * bodyRadius;
    float mass = 0;
    if (warhead_.installed()) {
        mass = payloadMassSetting_ >= 0 ? payloadMassSetting_
               : base.payloadMass >= 0  ? base.payloadMass
                                        : 0.6f * f.mass;
    }
    if (mass > 0) {
        // The payload is a 3.5 cm solid sphere hung drop below the centre, so the horizontal axes
        // also get m·drop². Example: 0.3 kg at 0.05 m gives 0.000147 about y and 0.000897 kg·m²
        // about x and z.
        const float sphere = 0.4f * mass * kPayloadInertiaRadius * kPayloadInertiaRadius;
        addedMass += mass;
        addedInertia += Vec3{mass * drop * drop + sphere, sphere, mass * drop * drop + sphere};
    }
    payloadMass_ = mass > 0 ? mass : 0;
    payloadCentre_ = Vec3{0, -drop, 0};

    // Only a rigid cargo, one without a line, adds mass here; its offset enters each axis by the
    // parallel-axis rule, with a radius of at least 2 cm.
    if (cargo_.mass > 0 && !(cargo_.lineLength > 0)) {
        const float m = cargo_.mass;
        const Vec3 o = cargo_.offset;
        const float r = std::max(cargo_.radius, kMinCargoRadius);
        const float sphere = 0.4f * m * r * r;
        addedMass += m;
        addedInertia += Vec3{m * (o.y * o.y + o.z * o.z) + sphere, m * (o.z * o.z + o.x * o.x) + sphere,
                             m * (o.x * o.x + o.y * o.y) + sphere};
    }

    // With nothing added, the base mass and inertia pass through unchanged.
    if (addedMass > 0) {
        f.mass += addedMass;
        f.invInertia = Vec3{addInertia(f.invInertia.x, addedInertia.x), addInertia(f.invInertia.y, addedInertia.y),
                            addInertia(f.invInertia.z, addedInertia.z)};
    }
    return p;
}

void DroneSim::rebuildCollisionSpheres() {
    buildCollisionSpheres(preset_, spheres_);
    const float bodyRadius = preset_.collision.bodyRadius;
    if (payloadMass_ > 0) {
        const float drop = -payloadCentre_.y;
        // The payload sphere's bottom sits level with the body sphere's: radius body minus drop,
        // at least 5 mm (0.1 - 0.05 = 0.05); with the drop at or beyond the body radius it is 3.5
        // cm.
        const float radius = bodyRadius > drop ? std::max(bodyRadius - drop, kMinPayloadSphere) : 0.035f;
        spheres_.push_back({payloadCentre_, radius, kPartBody, kSphereVolume});
    }
    if (cargo_.radius > 0 && !hangingCargo()) {
        spheres_.push_back({cargo_.offset, cargo_.radius, kPartCargo, kSphereVolume});
    }
    // The solver uses a mass of at least 0.01 kg and the inverse inertia without its signs.
    solverMass_ = std::max(preset_.flightModel.mass, kMinSolverMass);
    solverInvInertia_ = absolute(preset_.flightModel.invInertia);
}

void DroneSim::updateMotorSpinSigns() {
    // Acts only when the firmware's yaw-reversed flag differs from the last one pushed; -1 forces
    // a push.
    if (!firmwareStarted_) return;
    const int32_t reversed = isFirmwareYawReversed() ? 1 : 0;
    if (reversed == lastYawReversed_) return;
    lastYawReversed_ = reversed;
    const float s = reversed ? -1.0f : 1.0f;
    // Motors 0 and 3 share one direction, 1 and 2 the other; reversed yaw flips all four.
    const float directions[4] = {s, -s, -s, s};
    std::copy(directions, directions + 4, preset_.flightModel.motorDir);
    setSimTargetMotorDirections(directions);
}

// After the spheres changed: the drone keeps resting where it rested.
void DroneSim::keepLowestPoint(float before) {
    const float after = lowestPointAlongGravity();
    // Moves along up by the change of the lowest point: a drop from 0.20 to 0.15 lifts the drone
    // 0.05 m.
    addPosition(upDirection() * (before - after));
}

void DroneSim::applyPreset(const DronePreset& preset) {
    const bool hadSpheres = !spheres_.empty();
    // Measured before the spheres are replaced, so the drone can be set back on the same support
    // afterwards.
    const float before = hadSpheres ? lowestPointAlongGravity() : 0;
    basePreset_ = preset;
    preset_ = buildEffectivePreset(preset);

    if (firmwareStarted_) {
        SimStateHead head = simHeadFromPreset(preset_);
        setSimEepromPath(head, firmwarePath_.c_str());
        setSimTargetState(head);
        reinitFirmwareBattery();
    }
    rebuildCollisionSpheres();
    if (present_ && hadSpheres) keepLowestPoint(before);

    // buildEffectivePreset took the base directions, so forgetting the last flag makes a running
    // firmware's directions be pushed again.
    lastYawReversed_ = -1;
    updateMotorSpinSigns();

    setSimInputFromPreset(input_, preset_);
}

void DroneSim::reapplyPreset() {
    float directions[4];
    // The directions already set from the firmware are saved here and put back after the rebuild.
    std::copy(preset_.flightModel.motorDir, preset_.flightModel.motorDir + 4, directions);
    const float before = lowestPointAlongGravity();
    preset_ = buildEffectivePreset(basePreset_);
    std::copy(directions, directions + 4, preset_.flightModel.motorDir);
    // Only the mass and inverse inertia go to the firmware, not the whole state as in applyPreset.
    if (firmwareStarted_) {
        const Vec3 inv = preset_.flightModel.invInertia;
        const float invInertia[3] = {inv.x, inv.y, inv.z};
        setSimTargetMassProperties(preset_.flightModel.mass, invInertia);
    }
    rebuildCollisionSpheres();
    if (present_) keepLowestPoint(before);
}

void DroneSim::setWarheadPayload(float mass, float drop) {
    payloadMassSetting_ = mass;
    payloadDropSetting_ = drop;
    // Without firmware the setting waits for the next preset build, in startFirmware or
    // applyPreset.
    if (firmwareStarted_) reapplyPreset();
}

void DroneSim::setWarheadInstalled(bool installed) {
    if (installed == warhead_.installed()) return;
    warhead_.setInstalled(installed, simTime());
    if (firmwareStarted_) reapplyPreset();
}

// ---- placement and life ----

void DroneSim::spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition) {
    // present_ is set only afterwards, so applyPreset keeps the lowest point only if a drone was
    // already present.
    applyPreset(preset);
    // A fresh drone: motors, pack, props, frame and warhead as after a repair.
    repair();
    stopMotors();
    if (firmwareStarted_) resetFirmwareArmedTime();

    present_ = 1;
    pilotPosition_ = pilotPosition;
    teleportCount_ = 0;
    lastPortalCrossing_ = -1;

    // poseRevision_ rises with each placement, so successive spawns seed the link differently; the
    // budget and RC loss restart while the video smoothing carries on.
    initRcLink(rcLink_, rcLink_.config, static_cast<uint32_t>(poseRevision_) + kRcLinkSeedOffset);
    rcBudgetDb_ = -60;
    lastRcLinkStep_ = -1;
    sight_.rcLossTarget = sight_.rcLoss = 0;
    placeAt(position, orientation);
}

void DroneSim::placeAt(Vec3 position, Quat orientation) {
    const double now = simTime();
    // A non-finite position keeps the current one; the orientation and all the resets below still
    // apply.
    if (!isFinite(position)) {
        logMessage(kLogWarning, "placement at a non-finite position ignored; the drone stays at (%.3f, %.3f, %.3f)",
                   static_cast<double>(position_.x), static_cast<double>(position_.y),
                   static_cast<double>(position_.z));
        position = position_;
    }
    ++poseRevision_;
    // A hanging cargo moves by the same offset and comes to rest.
    if (hangingCargo()) {
        cargoPosition_ += position - position_;
        cargoVelocity_ = Vec3{};
    }
    position_ = position;
    positionCompensation_ = Vec3{};
    orientation_ = normalizedOrIdentity(orientation);
    velocity_ = Vec3{};
    angularRate_ = Vec3{};
    externalAcceleration_ = Vec3{};
    if (firmwareStarted_) resetSimTargetPhysics(kSimResetMotion);

    // For 1 s rcInput_ reports suppression, and for 0.25 s canDamage refuses damage.
    linkSuppressedUntil_ = now + kLinkSuppressSeconds;
    if (firmwareStarted_ && present_) resetFirmwareFailsafeState();
    lastGroundContact_ = -1;
    impactGraceUntil_ = now + kImpactGraceSeconds;
}

void DroneSim::despawn() {
    const double now = simTime();
    present_ = 0;
    stopMotors();
    ++poseRevision_;
    if (hangingCargo()) {
        // Keeps the cargo at its offset from the drone, which moves to the origin.
        cargoPosition_ -= position_;
        cargoVelocity_ = Vec3{};
    }
    orientation_ = Quat{};
    position_ = velocity_ = angularRate_ = positionCompensation_ = externalAcceleration_ = Vec3{};
    if (firmwareStarted_) resetSimTargetPhysics(kSimResetMotion);
    linkSuppressedUntil_ = now + kLinkSuppressSeconds;
    lastGroundContact_ = -1;
    impactGraceUntil_ = now + kImpactGraceSeconds;
}

void DroneSim::repair() {
    const double now = simTime();
    if (firmwareStarted_) resetSimTargetPhysics(kSimResetMotorsAndBattery);
    std::fill(std::begin(propDamage_), std::end(propDamage_), 0.0f);
    frameDamage_ = 0;
    linkSuppressedUntil_ = now + kLinkSuppressSeconds;
    if (firmwareStarted_ && present_) resetFirmwareFailsafeState();
    impactGraceUntil_ = now + kImpactGraceSeconds;
    warhead_.reset(now);
}

void DroneSim::replaceProps() {
    // A blown-up drone keeps its broken props.
    if (warhead_.finished()) return;
    std::fill(std::begin(propDamage_), std::end(propDamage_), 0.0f);
}

// Damage needs the option on and the grace time since placement or repair passed.
bool DroneSim::canDamage() const { return damage_.load() != 0 && simTime() >= impactGraceUntil_; }

void DroneSim::damageProps(int32_t part, float amount) {
    if (!canDamage() || !present_ || !(amount > 0)) return;
    // Parts 0 to 3 are single props, a negative part hits all four and higher parts none. The
    // frame takes the full amount for a negative part and a quarter otherwise, all capped at 1:
    // part 2 with 0.4 adds 0.4 to prop 2 and 0.1 to the frame.
    if (part >= 0 && part < 4) {
        propDamage_[part] = std::min(1.0f, propDamage_[part] + amount);
    } else if (part < 0) {
        for (float& d : propDamage_) d = std::min(1.0f, d + amount);
    }
    frameDamage_ = std::min(1.0f, frameDamage_ + (part < 0 ? amount : 0.25f * amount));
}

void DroneSim::push(Vec3 velocityChange, bool replace) {
    // Ignored without a drone or for non-finite input; replace sets the velocity instead of adding
    // to it.
    if (!present_ || !isFinite(velocityChange)) return;
    velocity_ = replace ? velocityChange : velocity_ + velocityChange;
}

void DroneSim::setGravity(Vec3 gravity) {
    if (isFinite(gravity)) gravity_ = gravity;
}

Vec3 DroneSim::cargoAttachPoint() const {
    // The line hangs from bodyRadius below the centre, in the body frame.
    return position_ + rotate(orientation_, Vec3{0, -preset_.collision.bodyRadius, 0});
}

void DroneSim::setCargo(const Cargo& cargo) {
    const bool hungBefore = hangingCargo();
    cargo_ = cargo;
    // Negative or NaN values become 0.
    cargo_.mass = positiveOrZero(cargo_.mass);
    cargo_.radius = positiveOrZero(cargo_.radius);
    cargo_.lineLength = positiveOrZero(cargo_.lineLength);
    // Only on becoming hanging: the cargo starts at its offset with the drone's velocity and a
    // slack line, reeled to at least its current distance so it is not stretched at once.
    if (hangingCargo() && !hungBefore) {
        cargoPosition_ = position_ + rotate(orientation_, cargo_.offset);
        cargoVelocity_ = velocity_;
        lineTaut_ = 0;
        reeledLineLength_ = std::max(cargo_.lineLength, length(cargoPosition_ - cargoAttachPoint()));
    }
    if (firmwareStarted_) {
        // A new load changes the mass, not where the drone is.
        const Vec3 position = position_;
        const Vec3 compensation = positionCompensation_;
        reapplyPreset();
        position_ = position;
        positionCompensation_ = compensation;
    }
}

bool DroneSim::detonate(bool force) {
    if (!present_) return false;
    // The warhead decides whether it goes off; only then is the drone destroyed.
    if (!warhead_.hostDetonate(simTime(), position_, velocity_, force)) return false;
    destroy();
    return true;
}

void DroneSim::destroy() {
    // Breaks all four props and stops motion and motors; the position stays.
    angularRate_ = Vec3{};
    std::fill(std::begin(propDamage_), std::end(propDamage_), 1.0f);
    velocity_ = Vec3{};
    stopMotors();
}

void DroneSim::stopMotors() {
    if (firmwareStarted_) stopSimTargetMotors();
}

void DroneSim::resetArmedTime() {
    if (firmwareStarted_) resetFirmwareArmedTime();
}

void DroneSim::setPilotPosition(Vec3 position) { pilotPosition_ = position; }

// Kahan summation: a drone far from the origin still moves by tiny steps.
void DroneSim::addPosition(Vec3 delta) {
    float* p[3] = {&position_.x, &position_.y, &position_.z};
    float* c[3] = {&positionCompensation_.x, &positionCompensation_.y, &positionCompensation_.z};
    const float d[3] = {delta.x, delta.y, delta.z};
    for (int i = 0; i < 3; ++i) {
        // Per axis, the compensation holds the low-order part lost in the previous add and is
        // taken off the next delta; placements, despawn and portal crossings clear it.
        const float y = d[i] - *c[i];
        const float t = *p[i] + y;
        *c[i] = (t - *p[i]) - y;
        *p[i] = t;
    }
}

float DroneSim::lowestSphereDepth() const {
    float depth = 0;
    // Deepest sphere bottom below the centre in the body frame, ignoring orientation, and at least
    // 0.
    for (const CollisionSphere& s : spheres_) depth = std::max(depth, s.radius - s.centre.y);
    return depth;
}

Vec3 DroneSim::upDirection() const {
    const float g = length(gravity_);
    // Opposite to gravity; with near-zero gravity, +y.
    if (g <= 1e-6f) return Vec3{0, 1, 0};
    return gravity_ * (-1.0f / g);
}

float DroneSim::lowestPointAlongGravity() const {
    const Vec3 up = upDirection();
    // Height along up of the lowest sphere surface in the world; without spheres, the centre's.
    if (spheres_.empty()) return dot(position_, up);
    float lowest = INFINITY;
    for (const CollisionSphere& s : spheres_) {
        lowest = std::min(lowest, dot(rotate(orientation_, s.centre) + position_, up) - s.radius);
    }
    return lowest;
}

// ---- inputs with their own lock ----

void DroneSim::setPortals(std::vector<PortalLink> portals) {
    std::lock_guard<std::mutex> lock(portalMutex_);
    // The whole list replaces any staged one; the flag tells the step thread to take it.
    pendingPortals_ = std::move(portals);
    portalsPending_ = 1;
}

void DroneSim::setGpsHome(std::optional<Vec3> home) {
    std::lock_guard<std::mutex> lock(gpsMutex_);
    // Clearing leaves the old home value in place; only the flag marks it unset.
    gpsHomeSet_ = home ? 1 : 0;
    if (home) gpsHome_ = *home;
}

void DroneSim::setWind(WindSettings settings) {
    std::lock_guard<std::mutex> lock(windMutex_);
    pendingWind_ = std::move(settings);
    windPending_ = 1;
}

void DroneSim::addWindBlast(Vec3 position, float strength) {
    std::lock_guard<std::mutex> lock(windMutex_);
    // Blasts accumulate until the step takes them; the third field starts at 0.
    pendingBlasts_.push_back(WindBlast{position, strength, 0});
}

void DroneSim::setRcLinkConfig(const RcLinkConfig& config) {
    std::lock_guard<std::mutex> lock(linkMutex_);
    // The spare bytes after the dynamic-power flag carry nothing.
    std::memcpy(static_cast<void*>(&pendingLinkConfig_), &config, offsetof(RcLinkConfig, padding1));
    linkConfigPending_ = 1;
}

void DroneSim::setOptions(bool batteryDrain, bool damage) {
    batteryDrain_.store(batteryDrain ? 1 : 0);
    damage_.store(damage ? 1 : 0);
}

void DroneSim::setRcLinkObstruction(float videoLossFloor, float multipathCeiling, float rcLossFloor) {
    // A negative floor disables the override in stepRadioLinks.
    obstruction_[0].store(videoLossFloor);
    obstruction_[1].store(multipathCeiling);
    obstruction_[2].store(rcLossFloor);
}

// ---- contact events ----

void DroneSim::queueContactEvent(const ContactEvent& event) {
    // Erasing from the front keeps the newest 64 events.
    if (events_.size() >= kMaxQueuedContactEvents) events_.erase(events_.begin());
    events_.push_back(event);
}

void DroneSim::takeContactEvents(std::vector<ContactEvent>& out) {
    // Appends to out without clearing it, then empties the queue.
    out.insert(out.end(), events_.begin(), events_.end());
    events_.clear();
}

}  // namespace avq
