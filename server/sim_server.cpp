#include "server/sim_server.h"

#include <cmath>

#include "core/clock.h"
#include "core/log.h"
#include "firmware/tethra/facade.h"

namespace avq {

namespace {

constexpr float kMinStepRate = 200;
constexpr float kMaxStepRate = 8000;
constexpr int kArmingBlockerNameCount = 32;
constexpr int kDebugValueCount = 8;

}  // namespace

SimServer::SimServer(ChannelSource* channels, CollisionWorld* sharedWorld)
    : channels_(channels), sharedWorld_(sharedWorld != nullptr) {
    if (!sharedWorld) ownedWorld_ = std::make_unique<CollisionWorld>();
    world_ = sharedWorld ? sharedWorld : ownedWorld_.get();
}

// ---- life and firmware configuration ----

bool SimServer::start(const StartConfig& config, std::string& /*error*/) {
    settings_ = config;
    threaded_ = config.threaded != 0;
    // A NaN rate stays as it came, as the runner keeps it.
    stepRate_ = config.stepRateHz < kMinStepRate   ? kMinStepRate
                : config.stepRateHz > kMaxStepRate ? kMaxStepRate
                                                   : config.stepRateHz;
    return true;
}

void SimServer::stop() { channels_->stopDevices(); }

void SimServer::stopForExit() { channels_->stopDevices(); }

bool SimServer::startInput(std::string& error) { return channels_->startDevices(error); }

int32_t SimServer::cli(const std::string& /*text*/, std::string& output) {
    // No firmware runs yet: nothing ran.
    output.clear();
    return kFirmwareCliBusy;
}

void SimServer::setDefaultDiff(const std::string& diff) { settings_.defaultDiff = diff; }

void SimServer::selectPreset(const DronePreset& /*preset*/) {}

void SimServer::resetEeproms(bool /*all*/, const DronePreset& /*preset*/) {}

void SimServer::finishImport(const DronePreset& /*preset*/) {}

void SimServer::reboot() {}

std::vector<std::string> SimServer::armingBlockerNames() {
    std::vector<std::string> names;
    names.reserve(kArmingBlockerNameCount);
    for (int i = 0; i < kArmingBlockerNameCount; ++i) {
        const char* name = firmwareArmingFlagName(i);
        names.emplace_back(name ? name : "");
    }
    return names;
}

std::vector<int16_t> SimServer::debugValues() {
    std::vector<int16_t> values(kDebugValueCount);
    copyFirmwareDebugValues(values.data());
    return values;
}

uint64_t SimServer::configuratorPortAndClients() {
    const uint32_t port = static_cast<uint32_t>(getFirmwareWebSocketBasePort() + 1);
    const uint32_t clients = static_cast<uint32_t>(countFirmwareWebSocketClients());
    return (uint64_t(clients) << 32) | port;
}

ConfiguratorInfo SimServer::configuratorInfo() {
    ConfiguratorInfo info;
    if (!isConfiguratorPortSupported()) return info;
    info.supported = true;
    info.open = isConfiguratorPortOpen() != 0;
    if (info.open) {
        char address[64] = {};
        getConfiguratorPortAddress(address, sizeof address);
        info.address = address;
    }
    info.status = configuratorStatus_;
    return info;
}

bool SimServer::setConfiguratorOpen(bool open) {
    if (!isConfiguratorPortSupported()) {
        configuratorStatus_ = "This build cannot open the Configurator's port.";
        return false;
    }
    if (!open) {
        closeConfiguratorPort();
        configuratorStatus_.clear();
        logMessage(kLogInfo, "configurator: closed the port on the local network");
        return true;
    }
    if (!settings_.configuratorEnabled) {
        configuratorStatus_ = "The game turned the Configurator connection off.";
        return false;
    }
    char error[160] = {};
    if (openConfiguratorPort(error, sizeof error, nullptr, 0) < 0) {
        configuratorStatus_ = error;
        logMessage(kLogWarning, "configurator: could not open the port on the local network: %s", error);
        return false;
    }
    configuratorStatus_.clear();
    char address[64] = {};
    getConfiguratorPortAddress(address, sizeof address);
    logMessage(kLogInfo, "configurator: listening on the local network at ws://%s:%d", address,
               getFirmwareWebSocketBasePort() + 1);
    return true;
}

// ---- the drone: nothing to act on until the drone world exists ----

void SimServer::spawn(const DronePreset& /*preset*/, Vec3 /*position*/, Quat /*orientation*/,
                      Vec3 /*pilotPosition*/) {}
void SimServer::despawn() {}
void SimServer::reset(Vec3 /*position*/, Quat /*orientation*/) {}
void SimServer::repair() {}
void SimServer::replaceProps() {}
void SimServer::damageProps(int32_t /*prop*/, float /*amount*/) {}
void SimServer::setPilotPosition(Vec3 /*position*/) {}
void SimServer::push(Vec3 /*velocityChange*/, bool /*replace*/) {}
void SimServer::setGravity(Vec3 /*gravity*/) {}
void SimServer::setCargo(const Cargo& /*cargo*/) {}
void SimServer::setPortals(std::vector<PortalLink> /*portals*/) {}
void SimServer::setGpsHome(bool /*present*/, Vec3 /*home*/) {}
void SimServer::setWind(const WindSettings& /*wind*/) {}
void SimServer::addWindBlast(Vec3 /*position*/, float /*strength*/) {}
void SimServer::setSimOptions(bool /*batteryDrain*/, bool /*damage*/, const RcLinkConfig& /*rcLink*/) {}
void SimServer::setBootLogoOnSpawn(bool on) { bootLogoOnSpawn_ = on; }
void SimServer::setRcLinkObstruction(float /*a*/, float /*b*/, float /*c*/) {}

// ---- the collision world ----

void SimServer::setMaterial(uint8_t id, const SurfaceMaterial& material) {
    if (!sharedWorld_) world_->setMaterial(id, material);
}

void SimServer::loadStaticSurfaces(std::vector<CollisionTriangle> triangles) {
    if (!sharedWorld_) world_->setStaticSurfaces(std::move(triangles));
}

void SimServer::createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                                    double time) {
    if (!sharedWorld_) world_->createSurfaceObject(std::move(triangles), pose, time, static_cast<uint32_t>(id));
}

void SimServer::moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double offsetA,
                                  double offsetB) {
    if (!sharedWorld_) world_->moveSurfaceObject(static_cast<uint32_t>(id), pose, time, offsetA, offsetB);
}

void SimServer::deleteSurfaceObject(int32_t id) {
    if (!sharedWorld_) world_->deleteSurfaceObject(static_cast<uint32_t>(id));
}

void SimServer::updateDynamicBodies(std::vector<SurfaceContact> bodies, std::vector<TimedSurfacePose> poses) {
    if (!sharedWorld_) world_->updateDynamicBodies(std::move(bodies), poses);
}

// ---- time ----

bool SimServer::isThreaded() { return threaded_; }
float SimServer::stepInterval() { return 1.0f / stepRate_; }
double SimServer::simTime() { return 0.0; }
void SimServer::setPaused(bool paused) { paused_.exchange(paused ? 1 : 0); }
bool SimServer::isPaused() { return paused_.load() != 0; }
bool SimServer::isStalled() { return stalled_.load() != 0; }
void SimServer::setTimeScale(float scale) { timeScale_.exchange(scale); }
void SimServer::keepAlive() { lastContact_.exchange(nowSeconds()); }
void SimServer::pump() {}
void SimServer::advance(float /*dt*/) {}

void SimServer::latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest,
                                double& latestTime) {
    previous = FlightSnapshot{};
    latest = FlightSnapshot{};
    previousTime = 0;
    latestTime = 0;
}

void SimServer::takeContactEvents(std::vector<ContactEvent>& /*out*/) {}

// ---- the warhead ----

void SimServer::setWarhead(const WarheadConfig& config, bool /*installed*/, float /*payloadMass*/,
                           float /*payloadDrop*/) {
    warhead_ = config;
}

bool SimServer::pollDetonation(WarheadDetonation& /*out*/) { return false; }

bool SimServer::detonate(bool /*force*/) { return false; }

}  // namespace avq
