#pragma once
// Fixed-layout records that travel raw between the game and the server.
// Their layouts are part of the link: every size and offset is checked here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/vec.h"

namespace avq {

constexpr int kChannelCount = 12;

// The warhead's switches, by channel index.
constexpr int kBombArmChannel = 10;  // channel 11, AUX7
constexpr int kExplodeChannel = 11;  // channel 12, AUX8

// Radio channels 1..12 in -1..1: sticks on 1 to 4, switches on 5 to 12.
// The default (sticks centred, throttle and switches low) is what the
// firmware gets whenever no answer can be had.
struct ChannelFrame {
    float channels[kChannelCount] = {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
};
static_assert(sizeof(ChannelFrame) == 48);

// Motor block flag bits.
constexpr uint32_t kMotorBurnt = 1;
constexpr uint32_t kPropDamaged = 2;
constexpr uint32_t kPropDestroyed = 4;

struct MotorSnapshot {
    float rpm = 0;
    float thrustN = 0;
    float currentA = 0;
    float temperature = 0;
    float command = 0;     // 0..1
    float propDamage = 0;  // 0..1
    uint32_t flags = 0;
};
static_assert(sizeof(MotorSnapshot) == 28);
static_assert(offsetof(MotorSnapshot, thrustN) == 4 && offsetof(MotorSnapshot, currentA) == 8 &&
              offsetof(MotorSnapshot, temperature) == 12 && offsetof(MotorSnapshot, command) == 16 &&
              offsetof(MotorSnapshot, propDamage) == 20 && offsetof(MotorSnapshot, flags) == 24);

enum WarheadState : int32_t {
    kWarheadSafe = 0,
    kWarheadArming = 1,
    kWarheadLive = 2,
    kWarheadFinished = 3,
    kWarheadIgnited = 4,
};

constexpr int kOsdRows = 16;
constexpr int kOsdColumns = 30;

// The whole drone world as the game side draws it. Times are simulation
// seconds; vectors are in the simulator's frame (y up, metres).
struct FlightSnapshot {
    double time = 0;
    uint8_t present = 0;
    uint8_t pad0[3] = {};
    Vec3 position;
    Vec3 velocity;
    Vec3 angularRate;  // rad/s, world axes
    Quat orientation;
    MotorSnapshot motors[4];
    float batteryOpenVoltage = 0;
    float batteryVoltage = 0;  // under load: what the firmware's meter reads
    float batteryCurrent = 0;
    float chargeDrawnMah = 0;
    uint8_t armed = 0;
    uint8_t failsafe = 0;
    uint8_t beeper = 0;
    uint8_t groundContact = 0;
    uint8_t broken = 0;
    uint8_t beeperSwitch = 0;
    uint8_t flightModeBit0 = 0;
    uint8_t flightModeBit1 = 0;
    uint8_t crashFlip = 0;
    uint8_t osdDisabled = 0;
    uint8_t pad1[2] = {};
    uint32_t armingBlockers = 0;
    float groundDistance = -1;  // -1: no ground below
    Vec3 wind;
    uint8_t cargoAttached = 0;
    uint8_t cargoHangs = 0;
    uint8_t cargoLineTaut = 0;
    uint8_t pad2 = 0;
    Vec3 cargoPosition;
    Vec3 cargoVelocity;
    float videoNoise = 0;
    float videoBreakup = 0;
    float videoQuality = 1;
    float videoReceivedPowerDbm = -40;
    float videoMultipathK = 10;
    float videoDopplerHz = 0;
    float frameDamage = 0;
    uint8_t rcLinkEnabled = 0;
    uint8_t pad3[3] = {};
    uint8_t rcLinkConnected = 1;
    uint8_t pad4[3] = {};
    float rcLinkQuality = 100;
    float rcRssiDbm = -50;
    float rcSnrDb = 10;
    int32_t rcTxPowerMw = 10;
    int32_t rcConsecutiveLost = 0;
    uint8_t osdCanvas[kOsdRows * kOsdColumns] = {};
    uint32_t osdRevision = 0;
    float channels[kChannelCount] = {};
    int32_t poseRevision = 0;
    int32_t lastPortalCrossing = -1;  // index * 2 + 1 out through A, * 2 through B
    int32_t teleportCount = 0;
    uint8_t pad5[4] = {};
    uint8_t warheadInstalled = 0;
    uint8_t pad6[3] = {};
    int32_t warheadState = kWarheadSafe;
    float armingCountdown = 0;
    float ignitionCountdown = 0;
    uint8_t bombArmSwitch = 0;
    uint8_t explodeSwitch = 0;
    uint8_t bombBlocksArming = 0;
    uint8_t rearmLatch = 0;
    uint8_t pad7[4] = {};
    double notArmedUntil = -1;
    double warheadStateTime = 0;
    int32_t detonationCount = 0;
    uint8_t pad8[4] = {};
    float payloadMass = 0;
    float totalMass = 0;
};
static_assert(sizeof(FlightSnapshot) == 912);
static_assert(offsetof(FlightSnapshot, present) == 8);
static_assert(offsetof(FlightSnapshot, position) == 12);
static_assert(offsetof(FlightSnapshot, velocity) == 24);
static_assert(offsetof(FlightSnapshot, angularRate) == 36);
static_assert(offsetof(FlightSnapshot, orientation) == 48);
static_assert(offsetof(FlightSnapshot, motors) == 64);
static_assert(offsetof(FlightSnapshot, batteryOpenVoltage) == 176);
static_assert(offsetof(FlightSnapshot, batteryVoltage) == 180);
static_assert(offsetof(FlightSnapshot, batteryCurrent) == 184);
static_assert(offsetof(FlightSnapshot, chargeDrawnMah) == 188);
static_assert(offsetof(FlightSnapshot, armed) == 192);
static_assert(offsetof(FlightSnapshot, failsafe) == 193);
static_assert(offsetof(FlightSnapshot, beeper) == 194);
static_assert(offsetof(FlightSnapshot, groundContact) == 195);
static_assert(offsetof(FlightSnapshot, broken) == 196);
static_assert(offsetof(FlightSnapshot, beeperSwitch) == 197);
static_assert(offsetof(FlightSnapshot, flightModeBit0) == 198);
static_assert(offsetof(FlightSnapshot, flightModeBit1) == 199);
static_assert(offsetof(FlightSnapshot, crashFlip) == 200);
static_assert(offsetof(FlightSnapshot, osdDisabled) == 201);
static_assert(offsetof(FlightSnapshot, armingBlockers) == 204);
static_assert(offsetof(FlightSnapshot, groundDistance) == 208);
static_assert(offsetof(FlightSnapshot, wind) == 212);
static_assert(offsetof(FlightSnapshot, cargoAttached) == 224);
static_assert(offsetof(FlightSnapshot, cargoHangs) == 225);
static_assert(offsetof(FlightSnapshot, cargoLineTaut) == 226);
static_assert(offsetof(FlightSnapshot, cargoPosition) == 228);
static_assert(offsetof(FlightSnapshot, cargoVelocity) == 240);
static_assert(offsetof(FlightSnapshot, videoNoise) == 252);
static_assert(offsetof(FlightSnapshot, videoBreakup) == 256);
static_assert(offsetof(FlightSnapshot, videoQuality) == 260);
static_assert(offsetof(FlightSnapshot, videoReceivedPowerDbm) == 264);
static_assert(offsetof(FlightSnapshot, videoMultipathK) == 268);
static_assert(offsetof(FlightSnapshot, videoDopplerHz) == 272);
static_assert(offsetof(FlightSnapshot, frameDamage) == 276);
static_assert(offsetof(FlightSnapshot, rcLinkEnabled) == 280);
static_assert(offsetof(FlightSnapshot, rcLinkConnected) == 284);
static_assert(offsetof(FlightSnapshot, rcLinkQuality) == 288);
static_assert(offsetof(FlightSnapshot, rcRssiDbm) == 292);
static_assert(offsetof(FlightSnapshot, rcSnrDb) == 296);
static_assert(offsetof(FlightSnapshot, rcTxPowerMw) == 300);
static_assert(offsetof(FlightSnapshot, rcConsecutiveLost) == 304);
static_assert(offsetof(FlightSnapshot, osdCanvas) == 308);
static_assert(offsetof(FlightSnapshot, osdRevision) == 788);
static_assert(offsetof(FlightSnapshot, channels) == 792);
static_assert(offsetof(FlightSnapshot, poseRevision) == 840);
static_assert(offsetof(FlightSnapshot, lastPortalCrossing) == 844);
static_assert(offsetof(FlightSnapshot, teleportCount) == 848);
static_assert(offsetof(FlightSnapshot, warheadInstalled) == 856);
static_assert(offsetof(FlightSnapshot, warheadState) == 860);
static_assert(offsetof(FlightSnapshot, armingCountdown) == 864);
static_assert(offsetof(FlightSnapshot, ignitionCountdown) == 868);
static_assert(offsetof(FlightSnapshot, bombArmSwitch) == 872);
static_assert(offsetof(FlightSnapshot, explodeSwitch) == 873);
static_assert(offsetof(FlightSnapshot, bombBlocksArming) == 874);
static_assert(offsetof(FlightSnapshot, rearmLatch) == 875);
static_assert(offsetof(FlightSnapshot, notArmedUntil) == 880);
static_assert(offsetof(FlightSnapshot, warheadStateTime) == 888);
static_assert(offsetof(FlightSnapshot, detonationCount) == 896);
static_assert(offsetof(FlightSnapshot, payloadMass) == 904);
static_assert(offsetof(FlightSnapshot, totalMass) == 908);

// Drone parts that a contact or a detonation names.
constexpr int32_t kPartBody = -1;
constexpr int32_t kPartCargo = -2;  // rotors are 0..3

// One impact or prop strike, for the game's sounds and effects.
struct ContactEvent {
    Vec3 point;
    Vec3 normal;            // out of the surface
    float impactSpeed = 0;  // approach speed along the normal, m/s
    float magnitude = 0;    // body: normal impulse (N s); cargo: mass * speed; props: 0
    uint8_t material = 0;
    uint8_t pad[3] = {};
    int32_t objectId = 0;
    int32_t part = kPartBody;
};
static_assert(sizeof(ContactEvent) == 44);
static_assert(offsetof(ContactEvent, normal) == 12 && offsetof(ContactEvent, impactSpeed) == 24 &&
              offsetof(ContactEvent, magnitude) == 28 && offsetof(ContactEvent, material) == 32 &&
              offsetof(ContactEvent, objectId) == 36 && offsetof(ContactEvent, part) == 40);

// A load under the drone: rigid at the offset, or on a line when lineLength > 0.
struct Cargo {
    float mass = 0;  // kg; 0 or less: no cargo
    Vec3 offset;     // body frame
    float radius = 0;
    float lineLength = 0;
};
static_assert(sizeof(Cargo) == 24);
static_assert(offsetof(Cargo, offset) == 4 && offsetof(Cargo, radius) == 16 && offsetof(Cargo, lineLength) == 20);

// A rectangle spanned by its local x and y; local z is its front normal.
struct PortalRect {
    Vec3 centre;
    Quat rotation;
    float extentX = 0;  // inside when |local x| < extentX
    float extentY = 0;
};
static_assert(sizeof(PortalRect) == 36);
static_assert(offsetof(PortalRect, rotation) == 12 && offsetof(PortalRect, extentX) == 28 &&
              offsetof(PortalRect, extentY) == 32);

// Entering one rectangle from its front leaves through the other.
struct PortalLink {
    PortalRect a;
    PortalRect b;
};
static_assert(sizeof(PortalLink) == 72);
static_assert(offsetof(PortalLink, b) == 36);

// The warhead's settings as the server uses them; the payload mass and drop
// travel beside it.
struct WarheadConfig {
    float armingDelay = 0;         // s from the bomb switch to live
    float minImpactSpeed = 0.25f;  // m/s
    float ignitionDelay = 0.075f;  // s from the trigger to the blast
    uint8_t osdLine = 1;
    uint8_t spare[3] = {};
};
static_assert(sizeof(WarheadConfig) == 16);
static_assert(offsetof(WarheadConfig, minImpactSpeed) == 4 && offsetof(WarheadConfig, ignitionDelay) == 8 &&
              offsetof(WarheadConfig, osdLine) == 12);

enum DetonationCause : int32_t {
    kDetonationImpact = 0,
    kDetonationExplodeSwitch = 1,
    kDetonationHost = 2,
};

struct WarheadDetonation {
    double time = 0;  // simulation time of the blast
    int32_t cause = kDetonationImpact;
    Vec3 position;
    Vec3 velocity;
    Vec3 surfaceNormal;
    uint8_t material = 0;
    uint8_t pad0[3] = {};
    int32_t objectId = 0;
    int32_t part = kPartBody;
    uint8_t pad1[4] = {};
};
static_assert(sizeof(WarheadDetonation) == 64);
static_assert(offsetof(WarheadDetonation, cause) == 8 && offsetof(WarheadDetonation, position) == 12 &&
              offsetof(WarheadDetonation, velocity) == 24 && offsetof(WarheadDetonation, surfaceNormal) == 36 &&
              offsetof(WarheadDetonation, material) == 48 && offsetof(WarheadDetonation, objectId) == 52 &&
              offsetof(WarheadDetonation, part) == 56);

// The configurator port as the overlay shows it; never crosses the link.
struct ConfiguratorInfo {
    bool supported = false;
    bool open = false;
    std::string address;
    std::string status;
};

}  // namespace avq
