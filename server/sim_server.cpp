/*
 * Implements each server operation over one drone world and its firmware. Most drone and firmware
 * operations are wrapped in runner_.call, which waits and returns the body's result, or
 * runner_.post, which queues the body without waiting, so they run on the thread that steps the
 * world; collision-world edits, wind, portals and similar inputs go straight to their objects on
 * the calling thread. start fixes the configurator port, boots or reconfigures the firmware, and
 * only then configures and starts the runner. stop and stopForExit finish their saving work on the
 * simulation thread before the runner and the firmware target are shut down.
 */
#include "server/sim_server.h"

#include <cmath>
#include <filesystem>

#include "core/clock.h"
#include "core/collision_math.h"
#include "core/log.h"
#include "firmware/tethra/facade.h"

namespace avq {

namespace {

// armingBlockerNames asks the firmware for exactly this many flag names, one per index.
constexpr int kArmingBlockerNameCount = 32;
// debugValues sizes its vector to this before the firmware copies into it.
constexpr int kDebugValueCount = 8;
// Used whenever the requested port falls outside 1..kMaxConfiguratorPort.
constexpr uint32_t kDefaultConfiguratorPort = 5761;
// The eight UARTs listen on the configurator port and the seven above it.
constexpr uint32_t kMaxConfiguratorPort = 65535 - 7;
constexpr float kPlacementClearance = 0.002f;  // m between the lowest sphere and the ground
constexpr double kStopForExitLimit = 1.0;      // s

}  // namespace

// Members are built in declaration order, so ownedWorld_ exists before world_ reads it and drone_
// exists before runner_ takes its address; with a shared world nothing is allocated.
SimServer::SimServer(ChannelSource* channels, CollisionWorld* sharedWorld)
    : channels_(channels),
      ownedWorld_(sharedWorld ? nullptr : std::make_unique<CollisionWorld>()),
      world_(sharedWorld ? sharedWorld : ownedWorld_.get()),
      sharedWorld_(sharedWorld != nullptr),
      drone_(world_),
      runner_(&drone_, channels) {}

// Stopping the thread first keeps it away from firmware_ and configFiles_, which are declared
// after runner_ and so are destroyed before it.
SimServer::~SimServer() { runner_.stop(); }

// ---- life and firmware configuration ----

bool SimServer::start(const StartConfig& config, std::string& /*error*/) {
    // The stored copy is corrected below, so startSettings reports the port actually used.
    settings_ = config;
    // Example: port 65530 would put the last UART at 65537, past the largest TCP port, so 5761 is
    // used instead; 65528 is the highest port accepted.
    if (settings_.configuratorPort < 1 || settings_.configuratorPort > kMaxConfiguratorPort) {
        logMessage(kLogWarning, "configurator port %u is out of range (1..%u); using %u", settings_.configuratorPort,
                   kMaxConfiguratorPort, kDefaultConfiguratorPort);
        settings_.configuratorPort = kDefaultConfiguratorPort;
    }
    const DronePreset& preset = settings_.preset;
    // A firmware already started in this process keeps its web-socket base port; only the
    // enabling, the configuration file and the preset are refreshed.
    if (drone_.firmwareStarted()) {
        enableFirmwareWebSocketPorts(settings_.configuratorEnabled);
        if (settings_.configuratorEnabled) {
            // Adding one undoes the offset set at first start, giving back the port in use.
            const int port = getFirmwareWebSocketBasePort() + 1;
            if (settings_.configuratorPort != static_cast<uint32_t>(port)) {
                logMessage(kLogWarning, "configurator port cannot change after the first init in a process; keeping %d",
                           port);
            }
            ensureSimTargetWsThread();
        }
        configFiles_.provisionFirmwareConfig(preset);
        drone_.applyPreset(preset);
    } else {
        // The base port sits one below the configurator port: 5761 gives a base of 5760.
        setFirmwareWebSocketBasePort(static_cast<int>(settings_.configuratorPort) - 1);
        enableFirmwareWebSocketPorts(settings_.configuratorEnabled);
        std::string path;
        configFiles_.eepromPath(preset, path);
        std::error_code ec;
        // A failed existence check (ec set) counts as missing, as does an empty path, so a fresh
        // configuration is created after the firmware starts.
        const bool missing = path.empty() || !std::filesystem::exists(path, ec) || ec;
        // The firmware is started on the path even when the file is missing; creation and upgrade
        // come after it.
        drone_.startFirmware(path, preset);
        configFiles_.setCurrentPath(path);
        if (missing) configFiles_.createFirmwareConfig(preset);
        configFiles_.upgradeFirmwareConfig(preset, missing);
        drone_.applyPreset(preset);
        configFiles_.warmUpFirmware();
    }
    // All firmware setup above runs on the calling thread before the runner is configured and
    // started.
    runner_.configure(settings_.threaded != 0, settings_.stepRateHz, settings_.stallTimeout);
    runner_.start();
    // The error text is never filled; start always reports success.
    return true;
}

void SimServer::shutDownRunner() {
    // The thread stops before the firmware target, so no step runs against a stopped firmware.
    runner_.stop();
    if (drone_.firmwareStarted()) stopSimTarget();
}

void SimServer::stop() {
    // Despawning, saving a dirty configuration and stopping the input devices run on the
    // simulation thread and are awaited before the runner is stopped.
    runner_.call([this] {
        if (drone_.present()) drone_.despawn();
        if (drone_.firmwareStarted() && isFirmwareConfigDirty()) saveFirmwareConfig();
        channels_->stopDevices();
    });
    shutDownRunner();
}

void SimServer::stopForExitTask() {
    // Runs on the simulation thread when it answers in time, otherwise from the queue while the
    // runner stops.
    if (drone_.firmwareStarted() && isFirmwareConfigDirty()) saveFirmwareConfig();
    // A game that quits mid-flight keeps the whole flight log.
    if (drone_.firmwareStarted()) finishFirmwareFlightLog();
    channels_->stopDevices();
}

void SimServer::stopForExit() {
    // Waits at most kStopForExitLimit (1 s) so an exiting game is not held up; on timeout the task
    // is not dropped.
    if (!runner_.callWithTimeout([this] { stopForExitTask(); }, kStopForExitLimit)) {
        logMessage(kLogWarning, "the simulation thread did not save within %.0f s; saving after it stops",
                   kStopForExitLimit);
    }
    // A body that missed the limit runs here at the latest.
    shutDownRunner();
}

bool SimServer::startInput(std::string& error) {
    // Devices start on the simulation thread; error is filled there and is safe to read once the
    // call returns.
    return runner_.call([this, &error] { return channels_->startDevices(error); });
}

int32_t SimServer::cli(const std::string& text, std::string& output) {
    output.clear();
    // Without a firmware nothing can run the text.
    if (!drone_.firmwareStarted()) return kFirmwareCliBusy;
    return runner_.call([&text, &output] {
        // The firmware allocates the printed text; it is copied into output and then released
        // through the facade's own free function.
        char* printed = nullptr;
        const int result = runFirmwareCli(text.c_str(), &printed);
        if (printed) {
            output = printed;
            freeFirmwareCliOutput(printed);
        }
        // Any result other than done or busy is reported as kFirmwareCliStillOpen.
        return result == kFirmwareCliDone || result == kFirmwareCliBusy ? result : kFirmwareCliStillOpen;
    });
}

void SimServer::setDefaultDiff(const std::string& diff) {
    // Written on the simulation thread, so it does not race with firmware work reading settings_
    // through Firmware::startSettings.
    runner_.call([this, &diff] { settings_.defaultDiff = diff; });
}

void SimServer::selectPreset(const DronePreset& preset) {
    runner_.call([this, &preset] {
        if (drone_.firmwareStarted()) {
            configFiles_.provisionFirmwareConfig(preset);
            // A reboot and fresh warm-up happen only when checkVideoSystem reports true; otherwise
            // the preset is applied to the running firmware.
            if (configFiles_.checkVideoSystem(preset)) {
                rebootFirmware();
                configFiles_.warmUpFirmware();
            }
        }
        drone_.applyPreset(preset);
    });
}

void SimServer::resetEeproms(bool all, const DronePreset& preset) {
    runner_.call([this, all, &preset] {
        // Without a firmware there is nothing to delete and the call returns after an empty round
        // trip.
        if (drone_.firmwareStarted()) configFiles_.deleteFirmwareConfig(all, preset);
    });
}

void SimServer::finishImport(const DronePreset& preset) {
    runner_.call([this, &preset] {
        if (!drone_.firmwareStarted()) return;
        // Any one of the three checks leads to a single reboot followed by a warm-up.
        if (configFiles_.checkVideoSystem(preset) || isFirmwareRebootRequired() || firmwareNeedsReboot() != 0) {
            rebootFirmware();
            configFiles_.warmUpFirmware();
        }
    });
}

void SimServer::reboot() {
    runner_.call([this] {
        if (drone_.firmwareStarted()) rebootFirmware();
    });
}

std::vector<std::string> SimServer::armingBlockerNames() {
    std::vector<std::string> names;
    names.reserve(kArmingBlockerNameCount);
    // Reads the names on the calling thread; a missing name becomes an empty string so index i
    // still matches flag i and the list always has 32 entries.
    for (int i = 0; i < kArmingBlockerNameCount; ++i) {
        const char* name = firmwareArmingFlagName(i);
        names.emplace_back(name ? name : "");
    }
    return names;
}

std::vector<int16_t> SimServer::debugValues() {
    return runner_.call([] {
        // Sized first because the firmware writes kDebugValueCount entries straight into data().
        std::vector<int16_t> values(kDebugValueCount);
        copyFirmwareDebugValues(values.data());
        return values;
    });
}

uint64_t SimServer::configuratorPortAndClients() {
    const uint32_t port = static_cast<uint32_t>(getFirmwareWebSocketBasePort() + 1);
    const uint32_t clients = static_cast<uint32_t>(countFirmwareWebSocketClients());
    // Clients go in the high 32 bits and the port in the low: port 5761 with 2 clients gives
    // 8589940353.
    return (uint64_t(clients) << 32) | port;
}

ConfiguratorInfo SimServer::configuratorInfo() {
    ConfiguratorInfo info;
    // Without support the default-constructed info is returned as is.
    if (!isConfiguratorPortSupported()) return info;
    info.supported = true;
    info.open = isConfiguratorPortOpen() != 0;
    if (info.open) {
        // Zeroed so the text is terminated even if nothing is written into it.
        char address[64] = {};
        getConfiguratorPortAddress(address, sizeof address);
        info.address = address;
    }
    // The message left by the last setConfiguratorOpen, empty after a success or a close.
    info.status = configuratorStatus_;
    return info;
}

bool SimServer::setConfiguratorOpen(bool open) {
    if (!isConfiguratorPortSupported()) {
        configuratorStatus_ = "This build cannot open the Configurator's port.";
        return false;
    }
    // Closing needs no permission from the game and always succeeds.
    if (!open) {
        closeConfiguratorPort();
        configuratorStatus_.clear();
        logMessage(kLogInfo, "configurator: closed the port on the local network");
        return true;
    }
    // Opening is refused when the start settings turned the configurator off.
    if (!settings_.configuratorEnabled) {
        configuratorStatus_ = "The game turned the Configurator connection off.";
        return false;
    }
    char error[160] = {};
    // A negative result means failure; the zeroed buffer holds the reason, which becomes the
    // status configuratorInfo reports.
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

// ---- the drone ----

// The lowest sphere clears the requested point by 2 mm along the drone's own up axis.
void SimServer::place(Vec3 position, Quat orientation) {
    // Example: with a depth of 0.03 the lift is 0.032 m, so a level drone ends 32 mm above
    // position.
    const float lift = kPlacementClearance + drone_.lowestSphereDepth();
    const Vec3 up = cm::rotate(cm::normalizedOrIdentity(orientation), Vec3{0, lift, 0});
    drone_.placeAt(cm::operator+(position, up), orientation);
}

void SimServer::spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition) {
    // Capturing by reference holds because call waits for the body to finish.
    runner_.call([&] {
        if (drone_.firmwareStarted()) configFiles_.provisionFirmwareConfig(preset);
        // Cargo is cleared before the spawn so the new drone starts unloaded.
        drone_.setCargo(Cargo{});
        // Spawned at the origin first; place then moves it using the sphere depth of the preset
        // just applied.
        drone_.spawn(preset, Vec3{}, orientation, pilotPosition);
        place(position, orientation);
        if (bootLogoOnSpawn_ && drone_.firmwareStarted()) restartFirmwareOsdSequence();
        // The game's first frame shows the new drone, also before the first step.
        runner_.publishSnapshot(drone_.restingSnapshot(), nowSeconds());
    });
}

void SimServer::despawn() {
    runner_.call([this] { drone_.despawn(); });
}

void SimServer::reset(Vec3 position, Quat orientation) {
    runner_.call([&] {
        place(position, orientation);
        drone_.resetArmedTime();
        // As after a spawn: the next frame shows the drone where it now is.
        runner_.publishSnapshot(drone_.restingSnapshot(), nowSeconds());
    });
}

void SimServer::repair() {
    runner_.call([this] { drone_.repair(); });
}

void SimServer::replaceProps() {
    runner_.call([this] { drone_.replaceProps(); });
}

void SimServer::damageProps(int32_t prop, float amount) {
    // Queued without waiting, so every value is captured by copy; the change takes effect when the
    // simulation thread drains its queue, not before this returns.
    runner_.post([this, prop, amount] { drone_.damageProps(prop, amount); });
}

void SimServer::setPilotPosition(Vec3 position) {
    runner_.post([this, position] { drone_.setPilotPosition(position); });
}

void SimServer::push(Vec3 velocityChange, bool replace) {
    runner_.post([this, velocityChange, replace] { drone_.push(velocityChange, replace); });
}

void SimServer::setGravity(Vec3 gravity) {
    runner_.post([this, gravity] { drone_.setGravity(gravity); });
}

void SimServer::setCargo(const Cargo& cargo) {
    // Awaited, so the cargo can be captured by reference.
    runner_.call([this, &cargo] { drone_.setCargo(cargo); });
}

// Applied straight to the drone on the calling thread, as are the GPS home, wind, blasts, options
// and obstruction below.
void SimServer::setPortals(std::vector<PortalLink> portals) { drone_.setPortals(std::move(portals)); }

void SimServer::setGpsHome(bool present, Vec3 home) {
    // With present false the home is cleared and the home argument is ignored.
    drone_.setGpsHome(present ? std::optional<Vec3>(home) : std::nullopt);
}

void SimServer::setWind(const WindSettings& wind) { drone_.setWind(wind); }

void SimServer::addWindBlast(Vec3 position, float strength) { drone_.addWindBlast(position, strength); }

void SimServer::setSimOptions(bool batteryDrain, bool damage, const RcLinkConfig& rcLink) {
    drone_.setOptions(batteryDrain, damage);
    drone_.setRcLinkConfig(rcLink);
}

void SimServer::setBootLogoOnSpawn(bool on) {
    // Written on the simulation thread, where spawn reads it.
    runner_.call([this, on] { bootLogoOnSpawn_ = on; });
}

void SimServer::setRcLinkObstruction(float a, float b, float c) { drone_.setRcLinkObstruction(a, b, c); }

// ---- the collision world ----

void SimServer::setMaterial(uint8_t id, const SurfaceMaterial& material) {
    // With a shared world each of these edits does nothing; they run on the calling thread, not
    // through the runner.
    if (!sharedWorld_) world_->setMaterial(id, material);
}

void SimServer::loadStaticSurfaces(std::span<const CollisionTriangle> triangles) {
    // The span is copied into a new vector; takeStaticSurfaces moves its vector in instead.
    if (!sharedWorld_) world_->setStaticSurfaces({triangles.begin(), triangles.end()});
}

void SimServer::takeStaticSurfaces(std::vector<CollisionTriangle> triangles) {
    if (!sharedWorld_) world_->setStaticSurfaces(std::move(triangles));
}

void SimServer::createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                                    double time) {
    if (!sharedWorld_) world_->createSurfaceObject(std::move(triangles), pose, time, static_cast<uint32_t>(id));
}

void SimServer::moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double offsetA, double offsetB) {
    if (!sharedWorld_) world_->moveSurfaceObject(static_cast<uint32_t>(id), pose, time, offsetA, offsetB);
}

void SimServer::deleteSurfaceObject(int32_t id) {
    if (!sharedWorld_) world_->deleteSurfaceObject(static_cast<uint32_t>(id));
}

void SimServer::updateDynamicBodies(std::vector<SurfaceContact> bodies, std::vector<TimedSurfacePose> poses) {
    if (!sharedWorld_) world_->updateDynamicBodies(std::move(bodies), poses);
}

// ---- time ----

bool SimServer::isThreaded() { return runner_.threaded(); }
// Example: a rate of 500 Hz gives an interval of 0.002 s.
float SimServer::stepInterval() { return 1.0f / runner_.stepRate(); }
double SimServer::simTime() { return drone_.simTime(); }
void SimServer::setPaused(bool paused) { runner_.setPaused(paused); }
bool SimServer::isPaused() { return runner_.paused(); }
bool SimServer::isStalled() { return runner_.stalled(); }
void SimServer::setTimeScale(float scale) { runner_.setTimeScale(scale); }
void SimServer::keepAlive() { runner_.keepAlive(); }
void SimServer::pump() { runner_.pump(); }
void SimServer::advance(float dt) { runner_.advance(dt); }

void SimServer::latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest,
                                double& latestTime) {
    runner_.latestSnapshots(previous, previousTime, latest, latestTime);
}

void SimServer::takeContactEvents(std::vector<ContactEvent>& out) { runner_.takeContactEvents(out); }

// ---- the warhead ----

void SimServer::setWarhead(const WarheadConfig& config, bool installed, float payloadMass, float payloadDrop) {
    // The configuration is set at once on the calling thread; installation and payload go to the
    // simulation thread and are awaited.
    drone_.warhead().setConfig(config);
    runner_.call([=, this] {
        drone_.setWarheadInstalled(installed);
        drone_.setWarheadPayload(payloadMass, payloadDrop);
    });
}

// Polled directly on the calling thread, without the runner.
bool SimServer::pollDetonation(WarheadDetonation& out) { return drone_.warhead().pollDetonation(out); }

bool SimServer::detonate(bool force) {
    // Awaited, so the firmware's answer about the detonation comes back to the caller.
    return runner_.call([this, force] { return drone_.detonate(force); });
}

}  // namespace avq
