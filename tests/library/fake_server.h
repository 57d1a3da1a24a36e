#pragma once
// A Server that records the operations the library forwards and answers from
// fields the test sets.
#include <functional>
#include <string>
#include <vector>

#include "core/sim_interface.h"

namespace avq::test {

struct MoveCall {
    int32_t id;
    SurfacePose pose;
    double time, offsetA, offsetB;
};

struct CreateCall {
    int32_t id;
    std::vector<CollisionTriangle> triangles;
    SurfacePose pose;
    double time;
};

class FakeServer final : public Server {
public:
    // Answers.
    bool startOk = true;
    std::string startError;
    double simTimeValue = 0;
    bool paused = false;
    bool stalled = false;
    FlightSnapshot latest;
    double latestTime = 0;
    // Without one the previous snapshot repeats the latest.
    bool havePrevious = false;
    FlightSnapshot previous;
    double previousTime = 0;
    float stepIntervalValue = 0.001f;
    std::vector<ContactEvent> contactEvents;  // handed out by the next take
    // A lost server: queries answer their failure values, outputs stay as they were.
    bool gone = false;
    uint64_t configuratorPort = 5761;
    ConfiguratorInfo configurator;
    std::vector<int16_t> debug;
    // The command line's answer; unset: result 0 and no output.
    std::function<int32_t(const std::string& text, std::string& output)> cliAnswer;

    // What arrived.
    std::vector<std::string> calls;
    StartConfig started;
    Vec3 position, pilot, velocity;
    Quat orientation;
    bool replaceVelocity = false;
    Cargo cargo;
    std::vector<PortalLink> portals;
    std::vector<MoveCall> moves;
    std::vector<std::pair<uint8_t, SurfaceMaterial>> materials;
    std::vector<CollisionTriangle> staticTriangles;
    std::vector<CreateCall> creates;
    std::vector<int32_t> deletes;
    Vec3 gravity;
    std::vector<SurfaceContact> bodies;
    std::vector<TimedSurfacePose> bodyPoses;
    std::vector<float> advances;
    int32_t damagedProp = 0;
    float damage = 0;
    bool gpsPresent = false;
    Vec3 gpsHome;
    Vec3 blastPosition;
    float blastStrength = 0;
    float timeScale = 1;
    bool batteryDrain = true, damageOn = true;
    RcLinkConfig rcLink;
    std::string selectedPresetId;
    WindSettings wind;
    float obstruction[3] = {0, 0, 0};
    std::vector<std::string> cliTexts;
    std::string defaultDiff;
    bool resetAll = false;
    std::string resetPresetId;
    std::string finishedPresetId;

    bool called(const std::string& name) const;
    int count(const std::string& name) const;

    // Batches and the queries sent ahead, each with the place in calls
    // where it was sent.
    struct Ahead {
        size_t at;
        std::vector<Query> queries;
    };
    std::vector<Ahead> aheads;
    int batches = 0;  // opened
    int batchDepth = 0;
    // Empty when every query sent ahead was made next, in its order, with no
    // other request in between (the order on a link is then that of calls);
    // else what went wrong.
    std::string aheadOrderFault() const;

    bool start(const StartConfig& config, std::string& error) override;
    void stop() override { calls.push_back("stop"); }
    void stopForExit() override { calls.push_back("stopForExit"); }
    bool startInput(std::string&) override;
    int32_t cli(const std::string& text, std::string& output) override;
    void setDefaultDiff(const std::string& diff) override;
    void selectPreset(const DronePreset& preset) override;
    void resetEeproms(bool all, const DronePreset& preset) override;
    void finishImport(const DronePreset& preset) override;
    void reboot() override { calls.push_back("reboot"); }
    std::vector<std::string> armingBlockerNames() override;
    std::vector<int16_t> debugValues() override { return debug; }
    uint64_t configuratorPortAndClients() override { return configuratorPort; }
    ConfiguratorInfo configuratorInfo() override { return configurator; }
    bool setConfiguratorOpen(bool) override { return false; }

    void spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition) override;
    void despawn() override { calls.push_back("despawn"); }
    void reset(Vec3 position, Quat orientation) override;
    void repair() override { calls.push_back("repair"); }
    void replaceProps() override { calls.push_back("replaceProps"); }
    void damageProps(int32_t prop, float amount) override;
    void setPilotPosition(Vec3 position) override;
    void push(Vec3 change, bool replace) override;
    void setGravity(Vec3 g) override;
    void setCargo(const Cargo& cargo) override;
    void setPortals(std::vector<PortalLink> portals) override;
    void setGpsHome(bool present, Vec3 home) override;
    void setWind(const WindSettings& w) override;
    void addWindBlast(Vec3 position, float strength) override;
    void setSimOptions(bool batteryDrain, bool damage, const RcLinkConfig& rcLink) override;
    void setBootLogoOnSpawn(bool) override { calls.push_back("setBootLogoOnSpawn"); }
    void setRcLinkObstruction(float a, float b, float c) override;

    void setMaterial(uint8_t id, const SurfaceMaterial& material) override;
    void loadStaticSurfaces(std::span<const CollisionTriangle> triangles) override;
    void createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                             double time) override;
    void moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double offsetA, double offsetB) override;
    void deleteSurfaceObject(int32_t id) override;
    void updateDynamicBodies(std::vector<SurfaceContact> list, std::vector<TimedSurfacePose> poses) override;

    bool isThreaded() override { return started.threaded != 0; }
    float stepInterval() override { return stepIntervalValue; }
    double simTime() override;
    void setPaused(bool on) override;
    bool isPaused() override;
    bool isStalled() override;
    void setTimeScale(float scale) override;
    void keepAlive() override { calls.push_back("keepAlive"); }
    void pump() override {}
    void advance(float dt) override;
    void latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latestOut,
                         double& latestTimeOut) override;
    void takeContactEvents(std::vector<ContactEvent>& out) override;

    // The warhead: what the last setWarhead sent, the queue the polls take
    // from, and the answer to detonate.
    WarheadConfig warheadConfig;
    bool warheadInstalled = false;
    float payloadMass = 0, payloadDrop = 0;
    std::vector<WarheadDetonation> detonations;
    bool detonateAnswer = false;
    bool detonateForced = false;

    void setWarhead(const WarheadConfig& config, bool installed, float mass, float drop) override;
    bool pollDetonation(WarheadDetonation& out) override;
    bool detonate(bool force) override;
    bool reachable() override { return !gone; }
    void beginBatch() override {
        ++batches;
        ++batchDepth;
    }
    void endBatch() override { --batchDepth; }
    void sendAhead(std::initializer_list<Query> queries) override { aheads.push_back({calls.size(), queries}); }
};

// The fake behind the library's context (installed before its first use).
FakeServer& fakeServer();

}  // namespace avq::test
