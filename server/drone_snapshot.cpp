// The flight snapshot written at the end of every step, and the one of a
// drone just placed, before its first step.
#include <algorithm>
#include <cstring>

#include "core/collision_math.h"
#include "server/drone_sim.h"

namespace avq {

using namespace cm;

namespace {

// Ground contact is reported while the last contact is younger than 0.05 s of simulated time: a
// contact at 10.00 s still shows at 10.04 s but not at 10.05 s, and a negative lastGroundContact_
// never shows.
constexpr double kGroundContactAge = 0.05;  // s
// The ground raycast runs only on steps whose counter is a multiple of 8; on the others the
// persistent snapshot_ keeps the distance found last time.
constexpr uint32_t kGroundDistanceEvery = 8;
// Prop damage above 0.05 sets kPropDamaged on its own, whether or not damage_ is on.
constexpr float kPropDamagedAbove = 0.05f;
// From 0.99 a prop counts as destroyed, which also marks it damaged and makes the drone broken.
constexpr float kPropDestroyedFrom = 0.99f;
// Bits read from the target's motorFlags; they count only while damage_ is non-zero.
constexpr uint32_t kTargetMotorBurnt = 1;
constexpr uint32_t kTargetPropDamaged = 2;

// Zeroes only the live values; temperature, propDamage and flags stay, so a stopped wreck still
// shows what failed.
void stopMotorBlocks(FlightSnapshot& s) {
    for (MotorSnapshot& m : s.motors) m.rpm = m.thrustN = m.currentA = m.command = 0;
}

}  // namespace

// The order matters: the state block first, then the ground distance and radio links, and the
// warhead block last, so a finished or ignited warhead overrides the motor and video fields
// written before it.
void DroneSim::writeSnapshot(const SimOutput& out, Vec3 wind, float dt) {
    FlightSnapshot& s = snapshot_;
    fillSnapshotState(s, out, wind);
    // For an absent drone the ground distance, radio links and warhead fields are left as the
    // previous step wrote them.
    if (!present_) return;
    if (stepCounter_ % kGroundDistanceEvery == 0) s.groundDistance = groundDistance();
    stepRadioLinks(dt);
    fillWarheadBlock(s);
}

// Builds a copy from snapshot_ without writing it back: the target's last output with every motor
// zeroed, or a default SimOutput when the firmware has not started.
FlightSnapshot DroneSim::restingSnapshot() {
    FlightSnapshot s = snapshot_;
    SimOutput out;
    const SimState* target = firmwareStarted_ ? &simTargetState() : nullptr;
    if (target) {
        out = target->output;
        for (int i = 0; i < 4; ++i) {
            // Temperature and flags are kept, so a burnt motor or damaged prop still shows while
            // the drone rests.
            out.motorRpm[i] = out.motorThrust[i] = out.motorCurrent[i] = out.motorCommand[i] = 0;
            out.motorTemp[i] = target->motors[i].temperature;
            out.motorFlags[i] = target->motors[i].flags;
        }
        // fillFirmwareBlock stores this value as batteryOpenVoltage.
        out.batteryVoltage = simTargetPackVoltage();
    }
    fillSnapshotState(s, out, Vec3{});
    if (target) {
        // Nothing draws on the pack yet.
        s.batteryVoltage = s.batteryOpenVoltage;
        s.batteryCurrent = 0;
        // Charge drawn is capacity minus what remains: for example, 1500 mAh charged and 1200 mAh
        // remaining gives 300 mAh.
        s.chargeDrawnMah = static_cast<float>(target->head.batCapacityCharged - target->remainingMah);
    }
    if (!present_) return s;
    {
        // step() holds this mutex for its whole run and calls writeSnapshot inside it; this method
        // runs outside step, so it takes the mutex for its own raycast.
        std::lock_guard<std::mutex> lock(world_->mutex());
        s.groundDistance = groundDistance();
    }
    fillWarheadBlock(s);
    return s;
}

// Shared by writeSnapshot and restingSnapshot: copies pose, cargo, motors, firmware status, OSD
// canvas, channels and RC link into s, leaving ground distance and the warhead to the callers.
void DroneSim::fillSnapshotState(FlightSnapshot& s, const SimOutput& out, Vec3 wind) {
    const double now = simTime();

    s.time = now;
    s.present = present_;
    s.position = position_;
    s.velocity = velocity_;
    s.angularRate = angularRate_;
    s.orientation = orientation_;
    s.wind = wind;
    s.poseRevision = poseRevision_;
    s.lastPortalCrossing = lastPortalCrossing_;
    s.teleportCount = teleportCount_;

    fillCargoBlock(s);
    const bool broken = fillMotorBlocks(s, out);
    if (firmwareStarted_) fillFirmwareBlock(s, out);
    s.groundContact = present_ && lastGroundContact_ >= 0 && now - lastGroundContact_ < kGroundContactAge ? 1 : 0;
    // Only a present drone can be broken; fillWarheadBlock may still set this to 1 afterwards.
    s.broken = present_ && broken ? 1 : 0;

    // osdRevision rises only when the canvas bytes differ, so a reader can skip an unchanged
    // canvas by comparing revisions.
    if (std::memcmp(s.osdCanvas, out.osdCanvas, sizeof s.osdCanvas) != 0) {
        std::memcpy(s.osdCanvas, out.osdCanvas, sizeof s.osdCanvas);
        ++s.osdRevision;
    }

    std::copy(input_.rcChannels, input_.rcChannels + kChannelCount, s.channels);
    s.frameDamage = frameDamage_;
    s.rcLinkEnabled = present_ && rcLink_.config.enabled ? 1 : 0;
    s.rcLinkConnected = rcLink_.connected ? 1 : 0;
    s.rcLinkQuality = rcLink_.linkQuality;
    s.rcRssiDbm = rcLink_.rssiDbm;
    s.rcSnrDb = rcLink_.snrDb;
    s.rcTxPowerMw = rcLink_.txPowerMw;
    s.rcConsecutiveLost = rcLink_.consecutiveLost;
}

// Without positive cargo mass (NaN included, through the negated test) all three cargo flags are
// zero and the cargo position and velocity are left as they were.
void DroneSim::fillCargoBlock(FlightSnapshot& s) const {
    if (!present_ || !(cargo_.mass > 0)) {
        s.cargoAttached = s.cargoHangs = s.cargoLineTaut = 0;
        return;
    }
    s.cargoAttached = 1;
    s.cargoHangs = cargo_.lineLength > 0 ? 1 : 0;
    s.cargoLineTaut = s.cargoHangs && lineTaut_ ? 1 : 0;
    if (s.cargoHangs) {
        s.cargoPosition = cargoPosition_;
        s.cargoVelocity = cargoVelocity_;
    } else {
        // Rigid cargo rides with the body: its position is the rotated offset from the drone, and
        // its velocity is the drone's velocity plus angularRate × offset.
        const Vec3 offset = rotate(orientation_, cargo_.offset);
        s.cargoPosition = position_ + offset;
        s.cargoVelocity = velocity_ + cross(angularRate_, offset);
    }
}

// Returns true when any of the four motors is burnt or has a destroyed prop; the caller ANDs this
// with present_.
bool DroneSim::fillMotorBlocks(FlightSnapshot& s, const SimOutput& out) const {
    const bool damage = damage_.load() != 0;
    bool broken = false;
    for (int i = 0; i < 4; ++i) {
        MotorSnapshot& m = s.motors[i];
        m.rpm = out.motorRpm[i];
        m.thrustN = out.motorThrust[i];
        m.currentA = out.motorCurrent[i];
        m.temperature = out.motorTemp[i];
        // The target's command may leave the 0..1 range; the snapshot always clamps it.
        m.command = std::clamp(out.motorCommand[i], 0.0f, 1.0f);
        m.propDamage = propDamage_[i];
        m.flags = 0;
        if (damage && (out.motorFlags[i] & kTargetMotorBurnt)) m.flags |= kMotorBurnt;
        if (propDamage_[i] > kPropDamagedAbove || (damage && (out.motorFlags[i] & kTargetPropDamaged))) {
            m.flags |= kPropDamaged;
        }
        if (propDamage_[i] >= kPropDestroyedFrom) m.flags |= kPropDamaged | kPropDestroyed;
        if (m.flags & (kMotorBurnt | kPropDestroyed)) broken = true;
    }
    return broken;
}

// Only called once the firmware has started, because it reads the target state and queries the
// firmware.
void DroneSim::fillFirmwareBlock(FlightSnapshot& s, const SimOutput& out) const {
    const SimState& target = simTargetState();
    s.batteryOpenVoltage = out.batteryVoltage;
    s.batteryVoltage = target.loadedVoltage;
    s.batteryCurrent = simTargetPackCurrent();
    s.chargeDrawnMah = static_cast<float>(target.consumedMah);
    const uint16_t modes = getFirmwareFlightModeFlags();
    s.armed = isFirmwareArmed() ? 1 : 0;
    s.failsafe = isFirmwareFailsafeActive() ? 1 : 0;
    s.beeper = out.beeper ? 1 : 0;
    s.beeperSwitch = out.beeper && isFirmwareBeeperSwitchOn() ? 1 : 0;
    // Only the two lowest mode bits are passed on.
    s.flightModeBit0 = modes & 1 ? 1 : 0;
    s.flightModeBit1 = modes & 2 ? 1 : 0;
    s.crashFlip = input_.crashFlip;
    s.osdDisabled = isFirmwareOsdDisabled() ? 1 : 0;
    s.armingBlockers = readFirmwareArmingBlockers();
}

// Copies the warhead and mass fields, then overrides the rest: a finished warhead stops the motors
// and beeper and blanks the video, while an ignited one only stops the motors.
void DroneSim::fillWarheadBlock(FlightSnapshot& s) {
    warhead_.fillSnapshot(s);
    s.payloadMass = payloadMass_;
    s.totalMass = preset_.flightModel.mass;
    if (warhead_.finished()) {
        s.broken = 1;
        stopMotorBlocks(s);
        s.beeper = s.beeperSwitch = 0;
        s.videoNoise = 1;
        s.videoBreakup = 1;
        s.videoQuality = 0;
        s.videoReceivedPowerDbm = -200;
    } else if (warhead_.ignited()) {
        stopMotorBlocks(s);
    }
}

}  // namespace avq
