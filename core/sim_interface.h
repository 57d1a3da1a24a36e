#pragma once
// Every operation on the simulation, and the game side's radio input as the
// simulation asks for it. The server implements Server and the game library
// forwards it over the link; the game library implements ChannelSource and
// the server forwards it back. The declaration order is the slot order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "core/sim_records.h"
#include "core/vec.h"
#include "core/wind_settings.h"
#include "core/wire.h"
#include "core/world_records.h"

namespace avq {

// Queries that an export can send ahead of making them (Server::sendAhead).
enum class Query : uint8_t { SimTime, PausedState, LatestSnapshots, ContactEvents };

struct PausedState {
    bool paused = false;   // by the game
    bool stalled = false;  // no word from the game for too long: the simulation waits
};

class ChannelSource {
public:
    virtual ~ChannelSource() = default;
    virtual bool startDevices(std::string& error) = 0;
    virtual void stopDevices() = 0;
    // Settings that go with the following polls.
    virtual void configureChannels(const ChannelSettings& settings) = 0;
    // The channels for a step of dt seconds stamped with shared-clock time.
    virtual void pollChannels(double time, float dt, ChannelFrame& out, uint8_t& disconnected) = 0;
    virtual void clearDisconnected() = 0;
};

class Server {
public:
    virtual ~Server() = default;

    // Life and firmware configuration.
    virtual bool start(const StartConfig& config, std::string& error) = 0;
    virtual void stop() = 0;
    virtual void stopForExit() = 0;
    virtual bool startInput(std::string& error) = 0;
    // 0 ran and closed, 1 the command line was in use, 2 still open or no memory.
    virtual int32_t cli(const std::string& text, std::string& output) = 0;
    virtual void setDefaultDiff(const std::string& diff) = 0;
    virtual void selectPreset(const DronePreset& preset) = 0;
    virtual void resetEeproms(bool all, const DronePreset& preset) = 0;
    virtual void finishImport(const DronePreset& preset) = 0;
    virtual void reboot() = 0;
    virtual std::vector<std::string> armingBlockerNames() = 0;
    virtual std::vector<int16_t> debugValues() = 0;
    // Low 32 bits the configurator's port, high 32 bits its client count.
    virtual uint64_t configuratorPortAndClients() = 0;
    virtual ConfiguratorInfo configuratorInfo() = 0;
    virtual bool setConfiguratorOpen(bool open) = 0;

    // The drone.
    virtual void spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition) = 0;
    virtual void despawn() = 0;
    virtual void reset(Vec3 position, Quat orientation) = 0;
    virtual void repair() = 0;
    virtual void replaceProps() = 0;
    virtual void damageProps(int32_t prop, float amount) = 0;
    virtual void setPilotPosition(Vec3 position) = 0;
    virtual void push(Vec3 velocityChange, bool replace) = 0;
    virtual void setGravity(Vec3 gravity) = 0;
    virtual void setCargo(const Cargo& cargo) = 0;
    virtual void setPortals(std::vector<PortalLink> portals) = 0;
    virtual void setGpsHome(bool present, Vec3 home) = 0;
    virtual void setWind(const WindSettings& wind) = 0;
    virtual void addWindBlast(Vec3 position, float strength) = 0;
    virtual void setSimOptions(bool batteryDrain, bool damage, const RcLinkConfig& rcLink) = 0;
    virtual void setBootLogoOnSpawn(bool on) = 0;
    virtual void setRcLinkObstruction(float a, float b, float c) = 0;

    // The collision world.
    virtual void setMaterial(uint8_t id, const SurfaceMaterial& material) = 0;
    // The list is read during the call; an owner keeps a copy.
    virtual void loadStaticSurfaces(std::span<const CollisionTriangle> triangles) = 0;
    // As loadStaticSurfaces, for a list the caller gives away: an owner keeps
    // it without a copy.
    virtual void takeStaticSurfaces(std::vector<CollisionTriangle> triangles) { loadStaticSurfaces(triangles); }
    // As loadStaticSurfaces, for a list of count triangles that is written
    // while it is sent: writeMore appends at least one triangle to list,
    // which has room for all of them, and is called until the list is whole.
    using TriangleWriter = std::function<void(std::vector<CollisionTriangle>& list)>;
    virtual void loadStaticSurfacesAsWritten(std::vector<CollisionTriangle>& list, size_t count,
                                             const TriangleWriter& writeMore) {
        while (list.size() < count) writeMore(list);
        loadStaticSurfaces(list);
    }
    virtual void createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                                     double time) = 0;
    virtual void moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double offsetA,
                                   double offsetB) = 0;
    virtual void deleteSurfaceObject(int32_t id) = 0;
    virtual void updateDynamicBodies(std::vector<SurfaceContact> bodies, std::vector<TimedSurfacePose> poses) = 0;

    // Time.
    virtual bool isThreaded() = 0;
    virtual float stepInterval() = 0;
    virtual double simTime() = 0;
    virtual void setPaused(bool paused) = 0;
    virtual bool isPaused() = 0;
    virtual bool isStalled() = 0;
    virtual void setTimeScale(float scale) = 0;
    virtual void keepAlive() = 0;
    virtual void pump() = 0;
    virtual void advance(float dt) = 0;
    // Shared-clock times of the two newest published steps.
    virtual void latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest,
                                 double& latestTime) = 0;
    // Appends the events collected since the last call, oldest first.
    virtual void takeContactEvents(std::vector<ContactEvent>& out) = 0;

    // The warhead.
    virtual void setWarhead(const WarheadConfig& config, bool installed, float payloadMass, float payloadDrop) = 0;
    virtual bool pollDetonation(WarheadDetonation& out) = 0;
    virtual bool detonate(bool force) = 0;

    // False when the simulation is gone; over a link, a round trip that also
    // waits for the requests sent before it.
    virtual bool reachable() { return true; }
    // Both of isPaused and isStalled at once; over a link, one request.
    virtual PausedState pausedState() { return {isPaused(), isStalled()}; }

    // Over a link, the requests of one export wait for each other only where
    // a later one needs an earlier one's answer. Between beginBatch and
    // endBatch the calling thread holds the link, so no other thread's
    // request comes in between, and requests leave together when a reply is
    // awaited. sendAhead sends at once queries that the caller then makes, in
    // this order and before any other query of their kind: each reads its own
    // reply, so that one wait covers them all. The caller sends them ahead
    // only where nothing it sends before making them would have gone before
    // them, so that the order on the link stays that of its calls. In
    // process these do nothing.
    virtual void beginBatch() {}
    virtual void endBatch() {}
    virtual void sendAhead(std::initializer_list<Query> queries) { (void)queries; }
};

// One export's batch, for its whole scope.
class ServerBatch {
public:
    explicit ServerBatch(Server& server) : server_(server) { server_.beginBatch(); }
    ~ServerBatch() { server_.endBatch(); }
    ServerBatch(const ServerBatch&) = delete;
    ServerBatch& operator=(const ServerBatch&) = delete;

private:
    Server& server_;
};

}  // namespace avq
