#pragma once
// The server's drone world: the one drone the game flies, its pose, damage
// and cargo, the inputs the game feeds it, the bridge to the firmware's
// simulator target and the latest flight snapshot.
//
// The thread that steps the world owns it. Portals, GPS home, wind and the
// radio-link settings have their own mutexes and may be set from any thread;
// the two option flags and the three obstruction values are atomic stores.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "core/sim_records.h"
#include "core/wind_settings.h"
#include "core/world_records.h"
#include "firmware/tethra/facade.h"
#include "world/bvh.h"
#include "world/collision_spheres.h"
#include "world/collision_world.h"
#include "world/rc_link.h"
#include "world/wind_field.h"
#include "server/warhead.h"

namespace avq {

// The drone parts that keep their own contact-event time: body, four rotors, cargo.
constexpr int kContactPartSlots = 6;
constexpr size_t kMaxQueuedContactEvents = 64;

// One accepted contact of the sphere pass, with its accumulated impulses.
struct ContactRecord {
    SurfaceContact contact;
    int32_t part = kPartBody;
    float radius = 0;
    float normalImpulse = 0;
    Vec3 frictionImpulse;
    float twistImpulse = 0;
    float approachSpeed = 0;  // towards the surface at the start of the solve
};

// What the radio links measured of the path between pilot and drone.
struct LinkSight {
    uint8_t pathBlocked = 0;
    float hitDistance = 0;   // goggles to the first obstacle, m
    float backDistance = 0;  // drone back to the obstacle, m (0: not measured)
    int32_t sidePathsBlocked = 0;
    float videoLossTarget = 0, videoLoss = 0;  // dB
    float videoKTarget = 10, videoK = 10;      // multipath factor
    float rcLossTarget = 0, rcLoss = 0;        // dB
};

class DroneSim {
public:
    explicit DroneSim(CollisionWorld* world);
    ~DroneSim();
    DroneSim(const DroneSim&) = delete;
    DroneSim& operator=(const DroneSim&) = delete;

    // ---- setup and preset ----
    // Only the first call starts the firmware, with that configuration file
    // (an empty path: none).
    void startFirmware(const std::string& eepromPath, const DronePreset& preset);
    bool firmwareStarted() const { return firmwareStarted_ != 0; }
    void applyPreset(const DronePreset& preset);
    void reapplyPreset();
    void setWarheadPayload(float mass, float drop);
    void setWarheadInstalled(bool installed);

    // ---- placement and life ----
    void spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition);
    void placeAt(Vec3 position, Quat orientation);
    void despawn();
    void repair();
    void replaceProps();
    void damageProps(int32_t part, float amount);
    void push(Vec3 velocityChange, bool replace);
    void setGravity(Vec3 gravity);
    void setCargo(const Cargo& cargo);
    bool detonate(bool force);
    void resetArmedTime();
    void setPilotPosition(Vec3 position);

    float lowestSphereDepth() const;
    float lowestPointAlongGravity() const;
    Vec3 upDirection() const;

    // ---- inputs with their own lock (any thread) ----
    void setPortals(std::vector<PortalLink> portals);
    void setGpsHome(std::optional<Vec3> home);
    void setWind(WindSettings settings);
    void addWindBlast(Vec3 position, float strength);
    void setRcLinkConfig(const RcLinkConfig& config);
    void setOptions(bool batteryDrain, bool damage);
    void setRcLinkObstruction(float videoLossFloor, float multipathCeiling, float rcLossFloor);

    // ---- the step ----
    // One fixed step with the channels polled from the game side.
    void step(float dt, const ChannelFrame& channels, bool inputLost);

    // ---- what the step produced ----
    const FlightSnapshot& snapshot() const { return snapshot_; }
    // The drone as it stands between steps (placed, motors stopped, the pack
    // without load), for the game to show before the next step; the world's
    // own snapshot stays as the last step left it.
    FlightSnapshot restingSnapshot();
    void takeContactEvents(std::vector<ContactEvent>& out);
    // Queues an event; beyond the limit the oldest goes.
    void queueContactEvent(const ContactEvent& event);
    bool present() const { return present_ != 0; }
    double simTime() const { return simTime_.load(); }
    const std::string& presetId() const { return basePreset_.id; }
    const DronePreset& preset() const { return preset_; }
    const Cargo& cargo() const { return cargo_; }
    Vec3 position() const { return position_; }
    Vec3 velocity() const { return velocity_; }
    Quat orientation() const { return orientation_; }
    float propDamage(int rotor) const { return propDamage_[rotor]; }
    float frameDamage() const { return frameDamage_; }
    int32_t poseRevision() const { return poseRevision_; }
    Warhead& warhead() { return warhead_; }
    const LinkSight& linkSight() const { return sight_; }
    const RcLinkState& rcLink() const { return rcLink_; }
    // Steps the RC link by the time since its last step; true when the packet
    // arrived (always with the link off or no drone).
    bool stepRcLinkOnce();

private:
    // Preset.
    DronePreset buildEffectivePreset(const DronePreset& base);
    void rebuildCollisionSpheres();
    void updateMotorSpinSigns();
    void keepLowestPoint(float before);
    void resetTargetInput();
    void stopMotors();
    void destroy();
    void addPosition(Vec3 delta);
    bool hangingCargo() const { return cargo_.mass > 0 && cargo_.lineLength > 0; }
    Vec3 cargoAttachPoint() const;
    bool canDamage() const;

    // Step stages.
    void applyPendingPortals();
    void fillChannels(const ChannelFrame& channels);
    void probeGroundEffect(float out[4]);
    Vec3 stepWind(float dt);
    void fillTargetInput(float dt);
    void runTarget(SimOutput& out);
    void takeTargetMotion(const SimOutput& out, float dt, double now);
    float subStepRadius() const;
    void updateOsdLine();
    float groundDistance();

    // Contacts, props, cargo and portals.
    void resolveContacts();
    void collectContactRecords();
    void reportContacts(double now);
    void checkPropStrikes(float dt);
    void stepCargo(float dt);
    void collideCargo();
    void pullCargoLine();
    void pushCargoOffBody();
    void separateCargo(Vec3 away, float depth);
    void crossPortals(Vec3 previousPosition);
    void recordContact(const SurfaceContact& contact, float speed, float second, int32_t part);
    void dropPortalContacts();

    // Radio and video link.
    void prepareRcLink();
    void pushLinkStats();
    void stepRadioLinks(float dt);
    void measureLineOfSight(uint32_t phase, Vec3 goggles, float v);
    bool sightRay(Vec3 from, Vec3 to, float& distance);

    void writeSnapshot(const SimOutput& out, Vec3 wind, float dt);
    // Pose, cargo, motors, pack, firmware flags, OSD canvas, channels and the
    // radio link; then, for a present drone, the warhead and the masses.
    void fillSnapshotState(FlightSnapshot& s, const SimOutput& out, Vec3 wind);
    void fillCargoBlock(FlightSnapshot& s) const;
    // True when a motor burnt out or a prop is gone.
    bool fillMotorBlocks(FlightSnapshot& s, const SimOutput& out) const;
    // The pack and the firmware's flags, once the firmware runs.
    void fillFirmwareBlock(FlightSnapshot& s, const SimOutput& out) const;
    void fillWarheadBlock(FlightSnapshot& s);

    CollisionWorld* world_;
    uint8_t firmwareStarted_ = 0;
    std::string firmwarePath_;
    uint8_t present_ = 0;
    DronePreset preset_;  // the effective preset: base plus payload and rigid cargo
    std::vector<CollisionSphere> spheres_;
    Vec3 position_, velocity_, angularRate_, positionCompensation_;
    double contactTime_ = 0;
    Quat orientation_;
    float propDamage_[4] = {};
    float frameDamage_ = 0;
    std::atomic<uint8_t> batteryDrain_{1};
    std::atomic<uint8_t> damage_{1};
    std::atomic<double> simTime_{0};
    double lastGroundContact_ = -1;
    Vec3 gravity_{0, -9.81f, 0};
    double lastContactEventTime_[kContactPartSlots] = {-1, -1, -1, -1, -1, -1};
    Vec3 pilotPosition_;

    std::mutex gpsMutex_;
    uint8_t gpsHomeSet_ = 0;
    Vec3 gpsHome_;

    std::mutex windMutex_;
    WindSettings pendingWind_;
    uint8_t windPending_ = 0;
    std::vector<WindBlast> pendingBlasts_;
    WindSettings activeWind_;
    WindField windField_;
    std::vector<WindBlast> activeBlasts_;

    SimInput input_;
    std::vector<SurfaceContact> contacts_;
    std::vector<TriangleCandidate> triangles_;
    std::vector<ContactRecord> records_;
    std::vector<ContactEvent> events_;
    FlightSnapshot snapshot_;

    std::mutex portalMutex_;
    std::vector<PortalLink> pendingPortals_;
    uint8_t portalsPending_ = 0;
    std::vector<PortalLink> activePortals_;

    int32_t poseRevision_ = 0;
    int32_t teleportCount_ = 0;
    int32_t lastPortalCrossing_ = -1;

    Cargo cargo_;
    Vec3 cargoPosition_, cargoVelocity_;
    float reeledLineLength_ = 0;
    uint8_t lineTaut_ = 0;

    DronePreset basePreset_;
    float solverMass_ = 0.5f;
    Vec3 solverInvInertia_{550, 310, 550};
    uint32_t stepCounter_ = 0;
    int32_t lastYawReversed_ = -1;

    // Radio and video link.
    std::atomic<float> obstruction_[3] = {-1.0f, 10.0f, -1.0f};
    std::mutex linkMutex_;
    RcLinkConfig pendingLinkConfig_;
    uint8_t linkConfigPending_ = 1;
    RcLinkState rcLink_;
    float rcBudgetDb_ = -60, rcMultipathK_ = 10, rcDopplerHz_ = 0;
    RcLinkInput rcInput_;
    double lastRcLinkStep_ = -1;
    double linkSuppressedUntil_ = -1;
    double impactGraceUntil_ = -1;
    uint8_t linkStatsOverridden_ = 0;
    LinkSight sight_;

    Warhead warhead_;
    Vec3 velocityBeforeContacts_;
    // What contacts and a cargo line changed the velocity by in this step,
    // and that change per second for the next step's accelerometer.
    Vec3 externalVelocityChange_;
    Vec3 externalAcceleration_;
    float payloadMassSetting_ = -1;
    float payloadDropSetting_ = -1;
    float payloadMass_ = 0;
    Vec3 payloadCentre_;
};

}  // namespace avq
