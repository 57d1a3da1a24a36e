// The firmware's configuration: one EEPROM image per preset in the folder the
// game names, created from the simulator's standard settings the first time a
// preset flies, and the warm-up that lets the firmware settle after a switch.
//
// Upgrading older images and matching the video system to the camera do not
// run yet, and no upgrade marker is written.
#include <filesystem>
#include <system_error>

#include "core/clock.h"
#include "core/default_diff.h"
#include "core/diff_import.h"
#include "core/files.h"
#include "core/log.h"
#include "server/sim_server.h"

namespace avq {

namespace {

constexpr char kImageSuffix[] = ".eeprom";
constexpr char kMarkerSuffix[] = ".upgrade";
constexpr char kSaveKeep[] = "save noreboot\n";
constexpr char kDefaultsKeep[] = "defaults nosave\n";
constexpr double kWarmUpSeconds = 0.5;
constexpr double kWarmUpLimit = 10.0;
constexpr float kWarmUpMinRate = 200;
constexpr float kWarmUpSlowStep = 0.005f;

// A preset id names a file inside the folder and nothing else.
bool usableFileStem(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

}  // namespace

std::string runCliCommand(const std::string& text) {
    char* printed = nullptr;
    runFirmwareCli(text.c_str(), &printed);
    std::string output = printed ? printed : "";
    freeFirmwareCliOutput(printed);
    return output;
}

bool SimServer::eepromPath(const DronePreset& preset, std::string& path) const {
    path.clear();
    if (!usableFileStem(preset.id)) {
        logMessage(kLogError, "preset id \"%s\" cannot name a configuration file; the firmware's settings are not kept",
                   preset.id.c_str());
        return false;
    }
    if (settings_.eepromFolder.empty()) {
        logMessage(kLogError, "no configuration folder was given; the firmware's settings are not kept");
        return false;
    }
    const std::string joined = pathToUtf8(pathFromUtf8(settings_.eepromFolder) / pathFromUtf8(preset.id + kImageSuffix));
    // Cut to fit, the path would name another file.
    if (joined.size() >= kSimEepromPathSize) {
        logMessage(kLogError, "configuration file path of %zu bytes is too long (at most %d); the firmware's settings "
                   "are not kept", joined.size(), kSimEepromPathSize - 1);
        return false;
    }
    path = joined;
    return true;
}

void SimServer::createFirmwareConfig(const DronePreset& preset) {
    const bool ntsc = preset.isNtscVideo();
    std::string text;
    if (!preset.diffText.empty()) text = filterCliDiff(preset.diffText, ntsc).commands;
    text += buildDefaultDiff(ntsc);
    if (!settings_.defaultDiff.empty()) {
        std::string game = filterCliDiff(settings_.defaultDiff, ntsc).commands;
        if (game.rfind(kDefaultsKeep, 0) == 0) game.erase(0, sizeof kDefaultsKeep - 1);
        text += game;
    }
    text += kSaveKeep;
    runCliCommand(text);
    logMessage(kLogInfo, "created Skyvane configuration for \"%s\" (%s)", preset.name.c_str(), eepromPath_.c_str());
}

bool SimServer::checkVideoSystem(const DronePreset& /*preset*/) { return false; }

void SimServer::upgradeFirmwareConfig(const DronePreset& /*preset*/, bool rebootNeeded) {
    if (rebootNeeded || firmwareNeedsReboot() != 0) rebootFirmware();
}

void SimServer::provisionFirmwareConfig(const DronePreset& preset) {
    std::string path;
    if (!eepromPath(preset, path) || path == eepromPath_) return;
    eepromPath_ = path;
    if (attachFirmwareEeprom(path.c_str()) == 0) createFirmwareConfig(preset);
    upgradeFirmwareConfig(preset, true);
    warmUpFirmware();
}

void SimServer::warmUpFirmware() {
    const float rate = runner_.stepRate();
    const float step = rate > kWarmUpMinRate ? 1.0f / rate : kWarmUpSlowStep;
    const ChannelFrame neutral;
    const double wallStart = nowSeconds();
    long steps = 0;
    for (;;) {
        const double simulated = static_cast<double>(steps) * step;
        if (simulated >= kWarmUpLimit) break;
        if (simulated >= kWarmUpSeconds && !hasFirmwareWarmupBlockers()) break;
        drone_.step(step, neutral, false);
        ++steps;
    }
    logMessage(kLogDetail, "Skyvane warm-up: %.2f s simulated in %.0f ms", static_cast<double>(steps) * step,
               (nowSeconds() - wallStart) * 1000.0);
    if (bootLogoOnSpawn_) restartFirmwareOsdSequence();
}

void SimServer::deleteFirmwareConfig(bool all, const DronePreset& preset) {
    if (isFirmwareConfigDirty()) saveFirmwareConfig();
    std::error_code ec;
    if (all) {
        if (!settings_.eepromFolder.empty()) {
            std::filesystem::directory_iterator it(pathFromUtf8(settings_.eepromFolder), ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::error_code ignored;
                std::filesystem::remove_all(it->path(), ignored);
            }
        }
    } else {
        std::string path;
        if (eepromPath(preset, path)) {
            std::filesystem::remove(pathFromUtf8(path), ec);
            std::filesystem::remove(pathFromUtf8(path + kMarkerSuffix), ec);
        }
    }
    eepromPath_.clear();
    provisionFirmwareConfig(preset);
    drone_.applyPreset(preset);
}

}  // namespace avq
