/*
 * Keeps one firmware configuration image per drone preset in a folder and brings each up to the
 * current layout. provisionFirmwareConfig resolves the preset's image path and attaches it, and
 * creates the image from diffs when the attach returns 0. It then runs upgrade checks through the
 * firmware's CLI and warms the firmware up with neutral sticks. A marker file beside each image
 * records which upgrade steps have already run. currentPath_ holds the attached image; clearing it
 * lets the same preset be provisioned again.
 */
#include "server/firmware_config_files.h"

#include <filesystem>
#include <system_error>

#include "core/clock.h"
#include "core/default_diff.h"
#include "core/diff_import.h"
#include "core/files.h"
#include "core/log.h"
#include "server/game_watch.h"

namespace avq {

namespace fs = std::filesystem;

namespace {

constexpr char kImageSuffix[] = ".eeprom";
constexpr char kMarkerSuffix[] = ".upgrade";
constexpr char kTemporarySuffix[] = ".tmp";
// The command that ends every batch sent to the CLI.
constexpr char kSaveKeep[] = "save noreboot";
// Removed from the start of the game's diff.
constexpr char kDefaultsKeep[] = "defaults nosave\n";
constexpr size_t kMaxPresetIdBytes = 64;
// The visibility bit in an OSD position value.
constexpr uint32_t kOsdVisible = 0x800;
// Set only when the firmware reports a crashflip rate of 0.
constexpr int32_t kDefaultCrashflipRate = 30;

// Mode permanent ids and the aux channel (0 = AUX1) each upgrade places.
constexpr AuxAssignment kTurtleSwitch{35, 3};
constexpr AuxAssignment kAirModeSwitch{28, 4};
constexpr AuxAssignment kOsdDisableSwitch{19, 5};

// Warm-up runs at least 0.5 s of simulated time, continues while warm-up blockers remain, and
// stops at 10 s regardless.
constexpr double kWarmUpSeconds = 0.5;
constexpr double kWarmUpLimit = 10.0;
// Step rates at or below 200 Hz warm up in steps of 0.005 s instead.
constexpr float kWarmUpMinRate = 200;
constexpr float kWarmUpSlowStep = 0.005f;

struct MarkerText {
    const char* text;
    UpgradeLevel level;
};

// In increasing order; a marker must match the whole file text exactly, and anything else reads as
// None, so every upgrade step runs again.
constexpr MarkerText kMarkers[] = {
    {"turtle-2", UpgradeLevel::Turtle},
    {"air-osd-3", UpgradeLevel::AirOsd},
    {"bomb-osd-4", UpgradeLevel::BombOsd},
    {"crashflip-tune-5", UpgradeLevel::CrashflipTune},
    {kCurrentUpgradeMarker, UpgradeLevel::Current},
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Compares only the last tail.size() bytes; a text shorter than the tail never matches.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The decimal integer right after `label` in an answer; false without one.
bool integerAfter(const std::string& answer, const std::string& label, int32_t& value) {
    const size_t at = answer.find(label);
    if (at == std::string::npos) return false;
    const std::string rest = answer.substr(at + label.size());
    // One leading sign is allowed: for "crashflip_rate = -5" the digit test looks at index 1,
    // while "= x" or a bare sign fails.
    const size_t digit = !rest.empty() && (rest[0] == '-' || rest[0] == '+') ? 1 : 0;
    if (rest.size() <= digit || rest[digit] < '0' || rest[digit] > '9') return false;
    value = leadingInt(rest);
    return true;
}

// The folder as given, without a trailing separator, for comparing parents.
fs::path folderKey(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // "a/b/" normalizes with an empty filename and becomes "a/b", so both spellings compare equal;
    // the root keeps its separator.
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

// Images, markers and what their atomic writes leave behind.
bool isConfigurationFileName(const std::string& name) {
    // Matches names ending in .eeprom or .eeprom.upgrade, with or without .tmp after them.
    for (const std::string& tail : {std::string(kImageSuffix), std::string(kImageSuffix) + kMarkerSuffix}) {
        if (endsWith(name, tail) || endsWith(name, tail + kTemporarySuffix)) return true;
    }
    return false;
}

}  // namespace

// Allows only ASCII letters, digits, '.', '_' and '-', from 1 to 64 bytes, and no leading dot,
// which rules out "." and "..".
bool isUsablePresetId(const std::string& id) {
    if (id.empty() || id.size() > kMaxPresetIdBytes || id[0] == '.') return false;
    for (char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string upgradeMarkerPath(const std::string& imagePath) { return imagePath + kMarkerSuffix; }

// A missing or unreadable marker, or one that throws, gives None.
UpgradeLevel readUpgradeLevel(const std::string& imagePath) {
    std::string text;
    try {
        if (!readFileBytes(pathFromUtf8(upgradeMarkerPath(imagePath)), text)) return UpgradeLevel::None;
    } catch (const std::exception&) {
        return UpgradeLevel::None;
    }
    for (const MarkerText& marker : kMarkers) {
        if (text == marker.text) return marker.level;
    }
    return UpgradeLevel::None;
}

// The id comes from the game over the wire: it names a file in the folder
// and nothing else.
bool FirmwareConfigFiles::eepromPath(const DronePreset& preset, std::string& path) const {
    // Cleared first, so every failure leaves the path empty.
    path.clear();
    const std::string& folder = firmware_.startSettings().eepromFolder;
    if (!isUsablePresetId(preset.id)) {
        logMessage(kLogWarning,
                   "preset id \"%s\" cannot name a configuration file; the firmware's settings are not kept",
                   preset.id.c_str());
        return false;
    }
    if (folder.empty()) {
        logMessage(kLogWarning, "no configuration folder was given; the firmware's settings are not kept");
        return false;
    }
    try {
        const fs::path folderPath = pathFromUtf8(folder);
        const fs::path joined = folderPath / (preset.id + kImageSuffix);
        // The image has to sit directly in the folder.
        if (folderKey(joined.parent_path()) != folderKey(folderPath)) {
            logMessage(kLogWarning, "preset id \"%s\" leads out of the configuration folder", preset.id.c_str());
            return false;
        }
        path = pathToUtf8(joined);
    } catch (const std::exception& e) {
        logMessage(kLogWarning, "configuration folder \"%s\" is no path (%s)", folder.c_str(), e.what());
        return false;
    }
    // Cut to fit, the path would name another file.
    if (upgradeMarkerPath(path).size() + sizeof kTemporarySuffix - 1 > kMaxEepromPathBytes) {
        // The longest file name written is the marker's temporary file, the image path plus 8
        // bytes for ".upgrade" and 4 for ".tmp", and all of it must fit kMaxEepromPathBytes.
        logMessage(kLogWarning,
                   "configuration file path of %zu bytes is too long; the firmware's settings are not kept",
                   path.size());
        path.clear();
        return false;
    }
    return true;
}

// Returns the CLI's printed output and drops its result code.
std::string FirmwareConfigFiles::run(const std::string& text) {
    std::string output;
    firmware_.runCli(text, output);
    return output;
}

// Success needs both a zero result and a change in the save counter, so a batch whose save never
// happened counts as failed.
bool FirmwareConfigFiles::runAndSave(const std::string& text) {
    const uint32_t savesBefore = firmware_.savesDone();
    std::string output;
    const int32_t result = firmware_.runCli(text, output);
    return result == 0 && firmware_.savesDone() != savesBefore;
}

// Writes the current marker atomically; a failed write only logs, leaving the old level for the
// next run.
void FirmwareConfigFiles::markCurrent(const std::string& imagePath) {
    try {
        if (writeFileAtomic(pathFromUtf8(upgradeMarkerPath(imagePath)), kCurrentUpgradeMarker)) return;
    } catch (const std::exception&) {
    }
    logMessage(kLogWarning, "cannot write %s; the upgrade steps run again next time",
               upgradeMarkerPath(imagePath).c_str());
}

// The batch is the preset's filtered diff, then the built-in default diff, then the game's diff,
// then the save command.
void FirmwareConfigFiles::createFirmwareConfig(const DronePreset& preset) {
    const bool ntsc = preset.isNtscVideo();
    std::string text;
    if (!preset.diffText.empty()) text = filterCliDiff(preset.diffText, ntsc).commands;
    text += buildDefaultDiff(ntsc);
    const std::string& gameDiff = firmware_.startSettings().defaultDiff;
    if (!gameDiff.empty()) {
        std::string game = filterCliDiff(gameDiff, ntsc).commands;
        if (game.rfind(kDefaultsKeep, 0) == 0) game.erase(0, sizeof kDefaultsKeep - 1);
        text += game;
    }
    text += kSaveKeep;
    text += '\n';
    std::string path;
    // The result is not checked: on failure path stays empty and only the file removal is skipped.
    eepromPath(preset, path);
    if (!runAndSave(text)) {
        // Left in place, the image of defaults would count as made.
        logMessage(kLogWarning, "Skyvane did not save the new configuration for \"%s\"; it is made again next time",
                   preset.name.c_str());
        if (!path.empty()) {
            std::error_code ignored;
            fs::remove(pathFromUtf8(path), ignored);
        }
        // Clearing currentPath_ makes the next provision attach and create the image again.
        if (path == currentPath_) currentPath_.clear();
        return;
    }
    if (!path.empty()) markCurrent(path);
    logMessage(kLogInfo, "created Skyvane configuration for \"%s\" (%s)", preset.name.c_str(), path.c_str());
}

// Returns true only when the video system had to change, which makes the caller reboot.
bool FirmwareConfigFiles::checkVideoSystem(const DronePreset& preset) {
    const bool ntsc = preset.isNtscVideo();
    const std::string wanted = ntsc ? "NTSC" : "PAL";
    if (contains(run("get vcd_video_system"), "= " + wanted)) return false;
    std::string text = "set vcd_video_system = " + wanted + "\n";

    // The layout still at the other system's defaults moves with the system.
    std::vector<std::string> others;
    std::string gets;
    // Gathers the other system's default OSD positions as "X = v" and asks for each X; if every
    // pair comes back unchanged, the layout moves to the new system's defaults.
    for (const std::string& line : splitLines(osdDefaultPositionLines(!ntsc))) {
        const size_t equals = line.find(" = ");
        if (line.rfind("set ", 0) != 0 || equals == std::string::npos) continue;
        others.push_back(line.substr(4));
        gets += "get " + line.substr(4, equals - 4) + "\n";
    }
    const std::string answer = run(gets);
    bool isDefault = true;
    for (const std::string& setting : others) isDefault = isDefault && contains(answer, setting);
    if (isDefault) text += osdDefaultPositionLines(ntsc);
    logMessage(kLogInfo, "Skyvane video system: %s (%s)", wanted.c_str(),
               isDefault ? "default OSD layout moved" : "OSD layout kept");
    run(text + kSaveKeep);
    return true;
}

// The steps are cumulative: a lower recorded level runs every later step too, so Turtle also gets
// the air-mode and OSD switches, the custom message slot, the crashflip lines and the PWM change.
std::string FirmwareConfigFiles::upgradeSteps(const DronePreset& preset, UpgradeLevel level) {
    const std::string aux = run("aux");
    std::string collected;
    if (level <= UpgradeLevel::None) {
        collected += buildMissingAuxLines(aux, {kTurtleSwitch});
        int32_t rate = 0;
        if (integerAfter(run("get crashflip_rate"), "crashflip_rate = ", rate) && rate == 0)
            collected += "set crashflip_rate = " + std::to_string(kDefaultCrashflipRate) + "\n";
    }
    if (level <= UpgradeLevel::Turtle) {
        // The switch placed above counts as used.
        collected += buildMissingAuxLines(aux + collected, {kAirModeSwitch, kOsdDisableSwitch});
    }
    if (level <= UpgradeLevel::AirOsd) {
        // The first custom message slot carries the warhead's line.
        int32_t position = 0;
        const bool shown = integerAfter(run("get osd_custom_msg0_pos"), "osd_custom_msg0_pos = ", position) &&
                           (static_cast<uint32_t>(position) & kOsdVisible) != 0;
        if (!shown) collected += customMessagePositionLines();
    }
    if (level <= UpgradeLevel::BombOsd) {
        // Copies each crashflip_rate line from the preset's own diff.
        for (const std::string& line : splitLines(preset.diffText)) {
            if (line.rfind("set crashflip_rate", 0) == 0) collected += line + "\n";
        }
    }
    if (level <= UpgradeLevel::CrashflipTune) {
        if (contains(run("get motor_pwm_protocol"), "= PWM"))
            collected += "set motor_pwm_protocol = DSHOT600\nset dshot_bidir = ON\n";
    }
    return collected;
}

// The protocol, unsynced PWM and GPS checks run on every provision; the marker-based steps run
// only when the recorded level is below Current.
void FirmwareConfigFiles::upgradeFirmwareConfig(const DronePreset& preset, bool rebootNeeded) {
    bool reboot = checkVideoSystem(preset) || rebootNeeded;

    const std::string protocol = run("get motor_pwm_protocol");
    if (contains(protocol, "= PWM")) {
        if (!contains(run("get use_unsynced_pwm"), "= ON")) {
            logMessage(kLogWarning, "unsynced PWM was off; turning it back on");
            std::string text = "set use_unsynced_pwm = ON\n";
            int32_t denominator = 0;
            // The denominator is reset to the value the CLI prints after "Default value: ".
            if (integerAfter(run("get pid_process_denom"), "Default value: ", denominator))
                text += "set pid_process_denom = " + std::to_string(denominator) + "\n";
            run(text + kSaveKeep);
            reboot = true;
        }
    } else if (!contains(protocol, "= DSHOT")) {
        logMessage(kLogWarning, "motor protocol is not DShot or PWM; restoring DSHOT600");
        run(std::string("set motor_pwm_protocol = DSHOT600\n") + kSaveKeep);
    }
    if (!firmware_.gpsFeatureConfigured()) {
        logMessage(kLogInfo, "enabling Skyvane's GPS feature");
        run(std::string("feature GPS\n") + kSaveKeep);
    }

    // With no image attached, the level counts as Current and no marker steps run.
    const UpgradeLevel level = currentPath_.empty() ? UpgradeLevel::Current : readUpgradeLevel(currentPath_);
    if (level != UpgradeLevel::Current) {
        const std::string collected = upgradeSteps(preset, level);
        bool done = true;
        if (!collected.empty()) {
            logMessage(kLogInfo, "upgrading Skyvane configuration for new switches and OSD elements");
            done = runAndSave(collected + kSaveKeep);
        }
        // The marker is also written when no step was needed.
        if (done) {
            markCurrent(currentPath_);
        } else {
            logMessage(kLogWarning,
                       "Skyvane did not save the upgraded configuration of \"%s\"; it is upgraded again "
                       "next time",
                       preset.name.c_str());
        }
    }
    // Reboots when the video system or unsynced PWM changed, when the caller asked for it, when
    // the GPS task is not active, or when the firmware reports it needs a reboot.
    if (reboot || !firmware_.gpsTaskActive() || firmware_.needsReboot()) firmware_.reboot();
}

void FirmwareConfigFiles::provisionFirmwareConfig(const DronePreset& preset) {
    std::string path;
    // A path equal to currentPath_ returns early; deleteFirmwareConfig clears it first so the same
    // preset provisions again.
    if (!eepromPath(preset, path) || path == currentPath_) return;
    // Set before the attach, and cleared again if the attach fails.
    currentPath_ = path;
    const int32_t attached = firmware_.attachEeprom(path);
    if (attached < 0) {
        logMessage(kLogError, "no memory to switch Skyvane to %s", path.c_str());
        currentPath_.clear();
        return;
    }
    // A result of 0 leads to building the configuration from the diffs before the upgrade checks.
    if (attached == 0) createFirmwareConfig(preset);
    upgradeFirmwareConfig(preset, true);
    warmUpFirmware();
}

void FirmwareConfigFiles::warmUpFirmware() {
    // The rate the runner steps at, not the one asked for: a huge rate would
    // make the warm-up endless.
    const float rate = usableStepRate(firmware_.startSettings().stepRateHz);
    // For example, a rate of 1000 Hz steps 0.001 s at a time, giving at least 500 steps and at
    // most 10000.
    const float step = rate > kWarmUpMinRate ? 1.0f / rate : kWarmUpSlowStep;
    const ChannelFrame neutral;  // sticks centred, throttle and switches low
    const double wallStart = nowSeconds();
    GameWatch watch([this] { return firmware_.gameGone(); });
    long steps = 0;
    for (;;) {
        const double simulated = static_cast<double>(steps) * step;
        if (simulated >= kWarmUpLimit || (simulated >= kWarmUpSeconds && !firmware_.warmUpBlocked())) break;
        firmware_.step(step, neutral);
        ++steps;
        // Stops early as soon as the watch reports the game gone.
        if (watch.goneAfter(step)) {
            logMessage(kLogWarning, "the game's aviqor is gone; the warm-up stops after %.2f s",
                       static_cast<double>(steps) * step);
            break;
        }
    }
    logMessage(kLogDetail, "Skyvane warm-up: %.2f s simulated in %.0f ms", static_cast<double>(steps) * step,
               (nowSeconds() - wallStart) * 1000.0);
    if (firmware_.bootLogoOnSpawn()) firmware_.restartOsdSequence();
}

// Removes only regular files that are not symlinks and carry configuration names; a directory
// error simply ends the loop.
void FirmwareConfigFiles::removeFolderImages() {
    const std::string& folder = firmware_.startSettings().eepromFolder;
    try {
        const fs::path folderPath = pathFromUtf8(folder);
        // A relative folder would depend on where the server happens to run.
        if (folder.empty() || !folderPath.is_absolute()) {
            logMessage(kLogWarning, "configuration folder \"%s\" is not an absolute path; nothing is removed",
                       folder.c_str());
            return;
        }
        std::error_code ec;
        fs::directory_iterator it(folderPath, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            if (!it->is_symlink(ignored) && it->is_regular_file(ignored) &&
                isConfigurationFileName(it->path().filename().native())) {
                fs::remove(it->path(), ignored);
            }
        }
    } catch (const std::exception& e) {
        logMessage(kLogWarning, "configuration folder \"%s\" is no path (%s)", folder.c_str(), e.what());
    }
}

void FirmwareConfigFiles::deleteFirmwareConfig(bool all, const DronePreset& preset) {
    // Unsaved changes are saved before any file is removed, so the save cannot write a removed
    // image back after it.
    if (firmware_.configDirty()) firmware_.saveConfig();
    if (all) {
        removeFolderImages();
    } else {
        std::string path;
        if (eepromPath(preset, path)) {
            std::error_code ignored;
            fs::remove(pathFromUtf8(path), ignored);
            fs::remove(pathFromUtf8(upgradeMarkerPath(path)), ignored);
        }
    }
    // Clearing currentPath_ makes provisionFirmwareConfig attach again even for the same preset,
    // before the preset is reapplied to the drone.
    currentPath_.clear();
    provisionFirmwareConfig(preset);
    firmware_.applyPreset(preset);
}

}  // namespace avq
