#pragma once
// All state of the library: one context per process, made on first use and
// never destroyed, behind one recursive mutex that the exports take.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "core/sim_interface.h"
#include "core/sim_records.h"
#include "core/wind_settings.h"
#include "core/world_records.h"
#include "include/aviqor.h"
#include "library/coord_transform.h"
#include "library/host_actions.h"
#include "library/input/input_manager.h"
#include "library/settings_record.h"
#include "world/collision_world.h"

namespace avq {

// While a drone lives, the marker word holds this; its address is the handle.
constexpr uint32_t kDroneMarker = 63952;

struct QueuedMove {
    uint32_t id = 0;
    SurfacePose pose;
};

// The game's own wind; unset it reads calm air with the default height.
struct GameWind {
    bool set = false;
    Vec3 velocity;  // m/s, simulation frame
    float referenceHeight = 10;
    float turbulence = -1;
    bool unsheltered = false;
    bool noMean = false;
};

// The game clock that avq_step keeps in manual timing.
struct ManualClock {
    double gameSeconds = 0;
    double offset = 0;  // simulation time minus game seconds when synced
    bool synced = false;
};

// The library's estimate of the simulation time of the frame being drawn.
struct DisplayClock {
    bool tracking = false;
    double gameTime = 0;
    double displayTime = 0;
    double rate = 1.0;                               // simulation seconds per game second
    std::vector<std::pair<double, double>> history;  // (game time, simulation time)
    double publishedTime = 0;
};

// The listener the game set for the sound; unset it stands at the pilot.
struct AudioListener {
    bool set = false;
    Vec3 position;  // simulation frame, m
    Quat rotation;
};

struct LastPose {
    Vec3 position;
    Quat rotation;
    double time = -1;  // simulation time; -1 none
};

struct GlobalContext {
    GlobalContext();
    GlobalContext(const GlobalContext&) = delete;
    GlobalContext& operator=(const GlobalContext&) = delete;

    std::recursive_mutex mutex;
    // Read without the mutex by avq_is_initialized.
    std::atomic<bool> initialized{false};
    avq_global_config config{};  // the accepted copy, its text pointers cleared

    std::string dataDir;
    std::string presetRoot;  // dataDir/presets
    std::string eepromDir;   // dataDir/eeprom
    std::string appName, appVersion, appUrl;

    CoordTransform transform;
    // Read without the mutex by the _defaults functions.
    std::atomic<float> defaultsUnitsPerMeter{1.0f};

    CollisionWorld world;
    std::vector<QueuedMove> queuedMoves;
    ManualClock manualClock;
    DisplayClock displayClock;

    InputManager input;
    std::unique_ptr<Server> server;

    std::vector<std::string> armingBlockerNames;
    std::vector<DronePreset> presets;  // never empty
    std::string defaultDiff;
    int32_t selectedPreset = 0;
    Settings settings;

    uint32_t droneMarker = 0;
    bool droneExists = false;
    SurfacePose spawnPose;
    Vec3 pilotPosition;

    avq_raycast_fn raycast = nullptr;
    avq_raycast_ex_fn raycastEx = nullptr;
    void* raycastUser = nullptr;

    GameWind gameWind;
    std::vector<WindSource> windSources;  // at most kMaxWindSources

    uint32_t pilotSupport = 0;
    float pilotFigureDistance = 20;  // m
    float pilotReturnDistance = 10;  // m
    uint32_t viewMode = 0;
    AudioListener audioListener;

    Vec3 gravity{0, -9.81f, 0};
    LastPose lastPose;
    std::vector<PortalLink> portals;

    // Warhead endings the game can show.
    uint32_t endingViews = 3;
    uint32_t endingThens = 7;
    std::atomic<int32_t> defaultEndingView{0};
    std::atomic<int32_t> defaultEndingThen{0};

    // The game's buttons in the overlay and their presses.
    HostActions hostActions;

    avq_frame lastFrame{};
    bool hasFrame = false;

    avq_drone* droneHandle() { return reinterpret_cast<avq_drone*>(&droneMarker); }
    bool isLiveDrone(const avq_drone* drone) const {
        return droneExists && drone == reinterpret_cast<const avq_drone*>(&droneMarker);
    }
    bool threaded() const { return config.timing == 0; }
};

constexpr size_t kMaxWindSources = 32;

GlobalContext& globalContext();

// The selected preset; the list is never empty.
const DronePreset& currentPreset(const GlobalContext& context);

// The server's newest published snapshot; latestTime, when given, gets its
// shared-clock time.
FlightSnapshot latestSnapshot(GlobalContext& context, double* latestTime = nullptr);

// What makes the context's server; set before the context is first used.
using ServerFactory = std::unique_ptr<Server> (*)(ChannelSource& channels);
void setServerFactory(ServerFactory factory);

}  // namespace avq
