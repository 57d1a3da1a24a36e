/*
 * SimServer implements the Server interface over a CollisionWorld it owns or borrows, a DroneSim
 * built on that world and a Runner that steps the DroneSim. FirmwareConfigFiles manages the
 * firmware's stored configuration through the nested Firmware adapter, which reaches back into the
 * server for its start settings, its boot-logo flag and the runner's game-gone check. The member
 * order carries the setup: the world comes before the drone, the drone before the runner, and the
 * adapter before the configuration files that hold it.
 */
#pragma once
// The server's side of every simulation operation. The drone world and the
// firmware belong to the thread that steps them: operations that change them
// are handed to the runner (awaited or not), while inputs with their own lock
// are applied on the message thread at once.
#include <memory>
#include <string>

#include "core/sim_interface.h"
#include "server/drone_sim.h"
#include "server/firmware_config_files.h"
#include "server/runner.h"
#include "world/collision_world.h"

namespace avq {

class SimServer final : public Server {
public:
    // With a shared collision world the six surface operations do nothing.
    explicit SimServer(ChannelSource* channels, CollisionWorld* sharedWorld = nullptr);
    ~SimServer() override;

    bool start(const StartConfig& config, std::string& error) override;
    void stop() override;
    void stopForExit() override;
    bool startInput(std::string& error) override;
    int32_t cli(const std::string& text, std::string& output) override;
    void setDefaultDiff(const std::string& diff) override;
    void selectPreset(const DronePreset& preset) override;
    void resetEeproms(bool all, const DronePreset& preset) override;
    void finishImport(const DronePreset& preset) override;
    void reboot() override;
    std::vector<std::string> armingBlockerNames() override;
    std::vector<int16_t> debugValues() override;
    uint64_t configuratorPortAndClients() override;
    ConfiguratorInfo configuratorInfo() override;
    bool setConfiguratorOpen(bool open) override;

    void spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition) override;
    void despawn() override;
    void reset(Vec3 position, Quat orientation) override;
    void repair() override;
    void replaceProps() override;
    void damageProps(int32_t prop, float amount) override;
    void setPilotPosition(Vec3 position) override;
    void push(Vec3 velocityChange, bool replace) override;
    void setGravity(Vec3 gravity) override;
    void setCargo(const Cargo& cargo) override;
    void setPortals(std::vector<PortalLink> portals) override;
    void setGpsHome(bool present, Vec3 home) override;
    void setWind(const WindSettings& wind) override;
    void addWindBlast(Vec3 position, float strength) override;
    void setSimOptions(bool batteryDrain, bool damage, const RcLinkConfig& rcLink) override;
    void setBootLogoOnSpawn(bool on) override;
    void setRcLinkObstruction(float a, float b, float c) override;

    void setMaterial(uint8_t id, const SurfaceMaterial& material) override;
    void loadStaticSurfaces(std::span<const CollisionTriangle> triangles) override;
    void takeStaticSurfaces(std::vector<CollisionTriangle> triangles) override;
    void createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                             double time) override;
    void moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double offsetA, double offsetB) override;
    void deleteSurfaceObject(int32_t id) override;
    void updateDynamicBodies(std::vector<SurfaceContact> bodies, std::vector<TimedSurfacePose> poses) override;

    bool isThreaded() override;
    float stepInterval() override;
    double simTime() override;
    void setPaused(bool paused) override;
    bool isPaused() override;
    bool isStalled() override;
    void setTimeScale(float scale) override;
    void keepAlive() override;
    void pump() override;
    void advance(float dt) override;
    void latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest,
                         double& latestTime) override;
    void takeContactEvents(std::vector<ContactEvent>& out) override;

    void setWarhead(const WarheadConfig& config, bool installed, float payloadMass, float payloadDrop) override;
    bool pollDetonation(WarheadDetonation& out) override;
    bool detonate(bool force) override;

    // How a long warm-up or advance finds out that the game has gone; set
    // once, before the first message is served.
    void setGameGoneCheck(GameGoneCheck check) { runner_.setGameGoneCheck(std::move(check)); }

    // Holds the settings after start's corrections, such as an out-of-range port replaced by the
    // default.
    const StartConfig& startSettings() const { return settings_; }
    // The shared world when one was given, otherwise the owned one.
    CollisionWorld& collisionWorld() { return *world_; }
    // For tests and benchmarks on the thread that steps the world.
    DroneSim& droneWorld() { return drone_; }
    // The path start set right after starting the firmware on it.
    const std::string& currentEepromPath() const { return configFiles_.currentPath(); }

private:
    // Lifts the drone clear of the point; spawn and reset run it on the simulation thread.
    void place(Vec3 position, Quat orientation);
    // The saving work of stopForExit, handed to callWithTimeout.
    void stopForExitTask();
    // Stops the runner, then the firmware target if a firmware started.
    void shutDownRunner();

    // What the configuration files need, from this server's world and the facade.
    class Firmware final : public FirmwareSide {
    public:
        // Keeps a reference; the adapter is a member of the server it refers to, so it never
        // outlives it.
        explicit Firmware(SimServer& server) : server_(server) {}
        // This and bootLogoOnSpawn read server fields directly, not through the runner.
        const StartConfig& startSettings() override { return server_.settings_; }
        bool bootLogoOnSpawn() override { return server_.bootLogoOnSpawn_; }
        int32_t runCli(const std::string& text, std::string& output) override;
        int32_t attachEeprom(const std::string& path) override;
        bool configDirty() override;
        void saveConfig() override;
        uint32_t savesDone() override;
        void reboot() override;
        bool gpsFeatureConfigured() override;
        bool gpsTaskActive() override;
        bool needsReboot() override;
        bool warmUpBlocked() override;
        // False while no check has been set.
        bool gameGone() override { return server_.runner_.gameGone(); }
        void restartOsdSequence() override;
        void step(float seconds, const ChannelFrame& channels) override;
        void applyPreset(const DronePreset& preset) override;

    private:
        SimServer& server_;
    };

    ChannelSource* channels_;
    // Null when a shared world was given; declared before world_ so it exists when world_ is
    // initialised from it.
    std::unique_ptr<CollisionWorld> ownedWorld_;
    CollisionWorld* world_;
    // Set once at construction; every collision-world operation checks it first.
    bool sharedWorld_;
    // Built over world_, so it must be declared after it.
    DroneSim drone_;
    // Holds the address of drone_ and is stopped in the destructor before the members after it are
    // destroyed.
    Runner runner_;
    // Filled by start and read by the firmware adapter.
    StartConfig settings_;
    bool bootLogoOnSpawn_ = false;
    // Built from *this; it only stores the reference, so the later members need not exist yet.
    Firmware firmware_{*this};
    // Initialised from firmware_, which must be declared before it.
    FirmwareConfigFiles configFiles_{firmware_};
    // The outcome of the last open or close, reported by configuratorInfo.
    std::string configuratorStatus_;
};

}  // namespace avq
