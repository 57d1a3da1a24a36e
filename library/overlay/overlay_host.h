#pragma once
// What the overlay reads and changes around it: the library's settings, the
// input manager, the simulation and the platform. The library's context
// implements it; tests give a fake.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "core/sim_records.h"
#include "core/world_records.h"
#include "include/aviqor.h"
#include "library/coord_transform.h"
#include "library/host_actions.h"
#include "library/overlay/collision_scene.h"
#include "library/settings.h"

namespace avq {

class InputManager;
struct DronePreset;
struct Settings;

enum class AudioVolume { Motors, Beeps, WindNoise };

// The firmware configurator's port as the library reports it to the game.
struct ConfiguratorLink {
    bool enabled = true;  // false when the game turned the connection off
    uint32_t port = 0;
    uint32_t clients = 0;
    std::string address;  // WebSocket address to connect to
};

struct SourceRevisionText {
    std::string id;
    bool dirty = false;
    std::string date;  // may be empty
    int32_t patches = 0;
};

// Constant build facts and the game's own application fields.
struct AboutFacts {
    std::string version;
    std::string commit;
    bool dirty = false;
    std::string commitDate;
    std::string buildDate;
    SourceRevisionText firmware;
    SourceRevisionText target;
    std::string appName, appBuild, appUrl;  // empty when the game gave none
};

// What the Fly page reads of the game's world and support besides the frame.
struct FlyFacts {
    CoordTransform transform;
    SurfacePose spawnPose;       // given at creation, simulation frame
    bool gameGivesWind = false;  // the game set wind or has wind sources
    bool windProbeValid = false;
    float windCover = 0;                                     // 0..1
    float windFactor = 1;                                    // share of the weather wind that reaches the drone
    uint32_t pilotSupport = 0;                               // bit 0 stand-in, bit 1 piloting pose
    float standInDistance = 20, standInReturnDistance = 10;  // the game's defaults, m
};

// The warhead endings the game shows: supported bits and the choices in effect.
struct WarheadEndings {
    uint32_t views = 3;  // bit 0 signal lost, bit 1 cutscene
    uint32_t thens = 7;  // bit 0 respawn, bit 1 recall, bit 2 nothing
    int32_t view = 0;
    int32_t then = 0;
};

class OverlayHost {
public:
    virtual ~OverlayHost() = default;

    // Null when the library has none.
    virtual InputManager* input() = 0;

    // Settings: each setter stores the value and saves the settings.
    virtual int32_t overlayToggleKey() = 0;
    virtual void setOverlayToggleKey(int32_t code) = 0;
    virtual void setControlKey(const std::string& control, int32_t code) = 0;
    virtual bool bootLogoOnSpawn() = 0;
    // Also hands the simulation options to the server.
    virtual void setBootLogoOnSpawn(bool on) = 0;

    virtual HostActions& hostActions() = 0;

    // Configurator.
    virtual ConfiguratorLink configuratorLink() = 0;
    virtual ConfiguratorInfo serverConfiguratorInfo() = 0;
    virtual bool setConfiguratorOpen(bool open) = 0;
    virtual void rebootFirmware() = 0;

    virtual AboutFacts aboutFacts() = 0;

    // Platform: the clipboard and the URL opener.
    virtual void setClipboardText(const char* text) = 0;
    virtual const char* clipboardText() = 0;
    virtual void openUrl(const std::string& url) = 0;

    // The pages and the collision view.
    virtual Settings& settings() = 0;
    virtual void saveSettings() = 0;
    virtual uint32_t gameFlags() = 0;  // AVQ_CONFIG_* the game passed at init
    virtual const DronePreset& currentPreset() = 0;
    virtual const avq_frame* lastFrame() = 0;  // null before the first tick
    virtual bool droneExists() = 0;
    // A drone exists and the last frame says it is armed.
    virtual bool droneArmed() = 0;
    // The firmware's camera angle to the uptilt in use.
    virtual void syncCameraMix() = 0;
    // Through the audio exports: stored (clamped) and passed to the engine.
    virtual void setAudioVolume(AudioVolume which, float volume) = 0;
    // Whether the sound is heard at the pilot in the current view.
    virtual bool hearFromPilot() = 0;
    virtual CollisionScene collisionScene() = 0;

    // ---- the firmware's settings and the drone (the settings pages)
    // Command-line text through the server: 0 ran, 1 the configurator holds
    // the command line, anything else did not run.
    virtual int32_t runCli(const std::string& text, std::string& output) = 0;
    // Seconds on the shared clock.
    virtual double now() = 0;
    // Battery, damage and RC link options to the server.
    virtual void pushSimOptions() = 0;
    virtual const std::vector<DronePreset>& presets() = 0;
    virtual int32_t selectedPreset() = 0;
    virtual std::string userPresetFolder() = 0;
    // Each returns 0 or a result code whose text lastError gives.
    virtual int choosePreset(const std::string& id) = 0;
    virtual int resetPresetToShipped() = 0;
    virtual int resetEverything() = 0;
    virtual FlightSnapshot latestSnapshot() = 0;
    // The exports of the Import & CLI page; the texts they hand out, when any.
    virtual int importDiff(const std::string& text, std::optional<std::string>& report) = 0;
    virtual int execCli(const std::string& text, std::optional<std::string>& output) = 0;
    // The calling thread's last error text of the library.
    virtual std::string lastError() = 0;

    // ---- the flying pages: exports on the drone return their result codes
    virtual FlyFacts flyFacts() = 0;
    virtual int repairDrone() = 0;
    // Game units and axes.
    virtual int resetDrone(const float position[3], const float rotation[4]) = 0;
    virtual bool paused() = 0;
    virtual void setPaused(bool paused) = 0;
    virtual int kamikazeState(avq_kamikaze_state& out) = 0;
    virtual bool kamikazeInstalled() = 0;
    virtual void setKamikazeInstalled(bool installed) = 0;
    virtual WarheadEndings warheadEndings() = 0;
    // The warhead settings to the server.
    virtual void pushWarheadConfig() = 0;
};

}  // namespace avq
