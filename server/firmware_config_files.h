#pragma once
// One firmware configuration per drone preset: the EEPROM image named after
// the preset's id in the folder the game hands over, created from the
// simulator's standard settings the first time the preset flies, brought up
// to date step by step (an upgrade marker beside the image records how far),
// matched to the preset's video system, warmed up after a switch, and
// deleted on request. Everything here runs on the thread that owns the
// firmware.
#include <cstdint>
#include <string>

#include "core/drone_preset.h"
#include "core/sim_records.h"
#include "core/wire.h"

namespace avq {

// What the configuration files need of the firmware and of the world that
// steps it.
class FirmwareSide {
public:
    virtual ~FirmwareSide() = default;
    // The latest start's settings (folder, step rate) with the game's default diff.
    virtual const StartConfig& startSettings() = 0;
    virtual bool bootLogoOnSpawn() = 0;
    // Runs command-line text; 0 when the session ran and closed. The
    // printed text goes to output.
    virtual int32_t runCli(const std::string& text, std::string& output) = 0;
    // 1 the file existed, 0 it was made with the defaults, -1 no memory.
    virtual int32_t attachEeprom(const std::string& path) = 0;
    virtual bool configDirty() = 0;
    virtual void saveConfig() = 0;
    // Configuration writes that reached the image file so far.
    virtual uint32_t savesDone() = 0;
    virtual void reboot() = 0;
    virtual bool gpsFeatureConfigured() = 0;
    virtual bool gpsTaskActive() = 0;
    virtual bool needsReboot() = 0;
    virtual bool warmUpBlocked() = 0;
    // True once the game's link has closed: a warm-up then stops early.
    virtual bool gameGone() = 0;
    virtual void restartOsdSequence() = 0;
    // One step of the drone world with the firmware in the loop.
    virtual void step(float seconds, const ChannelFrame& channels) = 0;
    virtual void applyPreset(const DronePreset& preset) = 0;
};

// How far a stored configuration has been brought up to date.
enum class UpgradeLevel : uint8_t { None, Turtle, AirOsd, BombOsd, CrashflipTune, Current };

constexpr char kCurrentUpgradeMarker[] = "dshot-bidir-6";
// The target keeps at most this many bytes of the image's path.
constexpr size_t kMaxEepromPathBytes = 511;

// A preset id that may name a file: [A-Za-z0-9._-]{1,64}, not starting with '.'.
bool isUsablePresetId(const std::string& id);
// The image path's text with ".upgrade" appended.
std::string upgradeMarkerPath(const std::string& imagePath);
// From the marker beside an image: exact texts only; anything else is None.
UpgradeLevel readUpgradeLevel(const std::string& imagePath);

class FirmwareConfigFiles {
public:
    explicit FirmwareConfigFiles(FirmwareSide& firmware) : firmware_(firmware) {}

    // The preset's image path in the start's folder; false (logged) when the
    // id or the folder cannot name a file there.
    bool eepromPath(const DronePreset& preset, std::string& path) const;

    // Writes the preset's first configuration into the firmware and marks it
    // current. A run or save that fails leaves no image behind, so that the
    // next provision makes it again.
    void createFirmwareConfig(const DronePreset& preset);
    // True when the video system changed and the firmware must reboot.
    bool checkVideoSystem(const DronePreset& preset);
    // Runs the steps the current image still lacks; reboots when asked, or
    // when the firmware needs it.
    void upgradeFirmwareConfig(const DronePreset& preset, bool rebootNeeded);
    // Switches the firmware to the preset's image, creating and upgrading it.
    void provisionFirmwareConfig(const DronePreset& preset);
    void warmUpFirmware();
    // Removes one preset's image and marker, or every image and marker in
    // the folder, then provisions the preset afresh.
    void deleteFirmwareConfig(bool all, const DronePreset& preset);

    // The image the firmware uses now; empty when none was attached.
    const std::string& currentPath() const { return currentPath_; }
    // For a firmware started with its image already given.
    void setCurrentPath(const std::string& path) { currentPath_ = path; }

private:
    std::string run(const std::string& text);
    // True when the run closed its session and its save reached the file.
    bool runAndSave(const std::string& text);
    void markCurrent(const std::string& imagePath);
    std::string upgradeSteps(const DronePreset& preset, UpgradeLevel level);
    void removeFolderImages();

    FirmwareSide& firmware_;
    std::string currentPath_;
};

}  // namespace avq
