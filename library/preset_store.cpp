/*
 * Keeps the shipped presets in a process-wide cache that is read once, and copies them into the
 * user's preset root on install or restore. It also keeps the preset list and selection held in
 * GlobalContext. Install compares a version marker file in the root to choose between overwriting
 * everything and only filling gaps. Restoring one preset also brings back each component file it
 * names, matched by file stem or by the component's "name". Selecting saves the settings and, when
 * asked, sends the preset and the camera mix to the server, reporting failures through
 * reportError; probeSpawnPose sends nearby geometry through the presentation hooks.
 */
#include "library/preset_store.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/collision_math.h"
#include "core/diff_import.h"
#include "core/files.h"
#include "core/log.h"
#include "core/preset_json.h"
#include "core/version.h"
#include "include/aviqor.h"
#include "library/global_context.h"
#include "library/platform_paths.h"
#include "library/presentation_hooks.h"
#include "library/report_error.h"
#include "library/settings.h"
#include "library/warhead_config.h"
#include "world/collision_spheres.h"

namespace avq {

namespace fs = std::filesystem;

namespace {

// Marker file in the preset root that holds the version text of the last completed install.
constexpr char kVersionMarker[] = ".aviqor-version";
// Its length, without the terminator, is where readCameraMix starts reading the value.
constexpr char kCameraMixSetting[] = "fpv_mix_degrees = ";
constexpr float kProbeClearance = 0.002f;  // m between the lowest sphere and the ground
// Upper bound of the uptilt sent to the firmware, in whole degrees.
constexpr int kMaxCameraMix = 90;

// The component folders, in the order a restore walks them.
constexpr const char* kComponentKinds[] = {"motor", "propeller", "battery", "vtx", "camera"};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<ShippedFile> readShippedFolder(const std::string& folderUtf8) {
    std::vector<ShippedFile> files;
    try {
        const fs::path folder = pathFromUtf8(folderUtf8);
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, ec);
        // An error while advancing ends the walk but keeps the files gathered so far.
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // An entry whose type cannot be read counts as not a regular file and is skipped.
            if (!it->is_regular_file(typeError)) continue;  // a link counts by what it names
            std::string relative;
            try {
                relative = pathToUtf8(it->path().lexically_relative(folder).generic_string());
            } catch (const std::exception&) {
                continue;  // a name that is not UTF-8 cannot be installed
            }
            // Only files inside a sub-folder, such as "quad/x.json", are kept; files at the top of
            // the folder are ignored.
            if (relative.find('/') == std::string::npos) continue;
            if (!endsWith(relative, ".json") && !endsWith(relative, ".diff.txt")) continue;
            ShippedFile file{relative, {}};
            // A file that cannot be read is dropped without a message.
            if (readFileBytes(it->path(), file.bytes)) files.push_back(std::move(file));
        }
    } catch (const std::exception&) {
        // A folder text that is no path is a folder that does not open.
    }
    // The sort makes the order independent of how the directory lists its entries, so installs and
    // restores walk the files in the same order.
    std::sort(files.begin(), files.end(), [](const ShippedFile& a, const ShippedFile& b) { return a.path < b.path; });
    if (files.empty()) {
        logMessage(kLogError,
                   "no shipped presets in %s (ship the aviqor-presets folder next to aviqor, or install the aviqor "
                   "runtime)",
                   folderUtf8.c_str());
    }
    return files;
}

struct ShippedCache {
    std::mutex mutex;
    ShippedFiles files;  // null until read
};

ShippedCache& shippedCache() {
    // Never deleted, so the cache stays valid even for calls made while other statics are being
    // destroyed.
    static ShippedCache* cache = new ShippedCache;  // used until the process ends
    return *cache;
}

// Root joined with a shipped file's relative path.
fs::path targetOf(const std::string& root, const std::string& relative) {
    return pathFromUtf8(root) / pathFromUtf8(relative);
}

bool writeWithFolders(const fs::path& target, const std::string& bytes) {
    std::error_code ignored;
    // Errors here are ignored; a folder that could not be made shows up as a failed write.
    fs::create_directories(target.parent_path(), ignored);
    return writeFileAtomic(target, bytes);
}

// "motor/x.json" gives "x", but "quad/x.diff.txt" gives "x.diff".
std::string stemOf(const std::string& relative) { return pathToUtf8(pathFromUtf8(relative).stem()); }

const ShippedFile* findShipped(const std::vector<ShippedFile>& files, const std::string& relative) {
    for (const ShippedFile& file : files) {
        if (file.path == relative) return &file;
    }
    return nullptr;
}

// The component a preset names: the member itself, the camera's "model".
const nlohmann::json* componentReference(const nlohmann::json& preset, const std::string& kind) {
    const auto it = preset.find(kind);
    if (it == preset.end()) return nullptr;
    // A string camera, or any other kind, is used as it stands; only a camera object is replaced
    // by its "model".
    if (kind != "camera" || !it->is_object()) return &*it;
    const auto model = it->find("model");
    return model == it->end() ? nullptr : &*model;
}

void restoreComponents(const std::string& root, const std::vector<ShippedFile>& files, const nlohmann::json& preset) {
    for (const char* kind : kComponentKinds) {
        const nlohmann::json* reference = componentReference(preset, kind);
        if (!reference || !reference->is_string()) continue;
        const std::string& wanted = reference->get_ref<const std::string&>();
        const std::string prefix = std::string(kind) + "/";
        for (const ShippedFile& file : files) {
            // Every file under "<kind>/" whose stem or "name" matches is restored, so several
            // files can match one reference.
            if (file.path.rfind(prefix, 0) != 0) continue;
            bool matches = stemOf(file.path) == wanted;
            if (!matches) {
                // Parsed without exceptions and with comments allowed; bad JSON becomes a
                // discarded value, which is not an object and so never matches.
                const nlohmann::json value = nlohmann::json::parse(file.bytes, nullptr, false, true);
                // A "name" that is not a string names nothing.
                const auto name = value.is_object() ? value.find("name") : value.end();
                matches = value.is_object() && name != value.end() && name->is_string() &&
                          name->get_ref<const std::string&>() == wanted;
            }
            if (matches) restoreShippedFile(root, file);
        }
    }
}

// The first digits after the setting's name in a "get" answer; false when
// the answer has none.
bool readCameraMix(const std::string& answer, int32_t& degrees) {
    const size_t at = answer.find(kCameraMixSetting);
    if (at == std::string::npos) return false;
    // For example, "fpv_mix_degrees = 20" leaves "20"; a single leading sign is allowed, as in
    // "-5", but "= x" is rejected.
    const std::string rest = answer.substr(at + sizeof kCameraMixSetting - 1);
    const size_t digit = !rest.empty() && (rest[0] == '-' || rest[0] == '+') ? 1 : 0;
    if (rest.size() <= digit || rest[digit] < '0' || rest[digit] > '9') return false;
    degrees = leadingInt(rest);
    return true;
}

}  // namespace

std::string shippedPresetFolder() {
    const std::string folder = environmentVariable("AVIQOR_SHIPPED_PRESET_DIR");
    // The environment variable wins; otherwise the "aviqor-presets" folder beside the library or
    // in the runtime folder is used.
    return folder.empty() ? findShippedFile("aviqor-presets") : folder;
}

ShippedFiles shippedPresetFiles() {
    ShippedCache& cache = shippedCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The first caller reads the folder while holding the lock, so callers arriving at the same
    // time share that single read.
    if (!cache.files)
        cache.files = std::make_shared<const std::vector<ShippedFile>>(readShippedFolder(shippedPresetFolder()));
    return cache.files;
}

void forgetShippedPresetFiles() {
    ShippedCache& cache = shippedCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.files.reset();
}

bool installShippedPresets(const std::string& root, bool force, std::string& error) {
    const ShippedFiles files = shippedPresetFiles();
    fs::path rootPath;
    try {
        rootPath = pathFromUtf8(root);
    } catch (const std::exception&) {
        error = "cannot write " + root;
        return false;
    }
    std::error_code ignored;
    fs::create_directories(rootPath, ignored);
    std::string marker;
    // A missing marker, or a marker holding another version, makes every file overwrite the user's
    // copy.
    const bool current = readFileBytes(rootPath / kVersionMarker, marker) && marker == kVersionText;
    const bool overwrite = force || !current;
    for (const ShippedFile& file : *files) {
        const fs::path target = targetOf(root, file.path);
        // A target whose existence cannot be checked counts as absent and is written.
        if (!overwrite && fs::exists(target, ignored)) continue;
        if (!writeWithFolders(target, file.bytes)) {
            error = "cannot write " + pathToUtf8(target);
            return false;
        }
    }
    // Reached only after every file was written, so a failed install leaves the old marker in
    // place; the marker's own write result is not checked.
    writeFileAtomic(rootPath / kVersionMarker, kVersionText);
    return true;
}

void restoreShippedFile(const std::string& root, const ShippedFile& file) {
    const fs::path target = targetOf(root, file.path);
    if (!writeWithFolders(target, file.bytes)) logMessage(kLogWarning, "cannot restore %s", pathToUtf8(target).c_str());
}

bool restoreShippedPreset(const GlobalContext& context, const std::string& id) {
    const ShippedFiles files = shippedPresetFiles();
    // For an id of "freestyler-5", this looks for "quad/freestyler-5.json", then for
    // "quad/freestyler-5.diff.txt" if it exists.
    const ShippedFile* preset = findShipped(*files, "quad/" + id + ".json");
    if (!preset) return false;
    restoreShippedFile(context.presetRoot, *preset);
    if (const ShippedFile* diff = findShipped(*files, "quad/" + id + ".diff.txt"))
        restoreShippedFile(context.presetRoot, *diff);
    const nlohmann::json value = nlohmann::json::parse(preset->bytes, nullptr, false, true);
    // A shipped preset that is not valid JSON is still restored and reported as true; only its
    // components are skipped.
    if (value.is_object()) restoreComponents(context.presetRoot, *files, value);
    return true;
}

void loadPresetList(GlobalContext& context) {
    std::vector<std::string> errors;
    std::vector<DronePreset> presets = loadPresetFolder(context.presetRoot, errors);
    for (const std::string& error : errors) logMessage(kLogWarning, "preset ignored: %s", error.c_str());
    // The list is never left empty, so currentPreset always has a preset to return.
    if (presets.empty()) presets.push_back(builtinDefaultPreset());
    context.presets = std::move(presets);
}

void reloadPresets(GlobalContext& context, const std::string& query) {
    loadPresetList(context);
    // With no match, -1 becomes 0, which selects the first preset.
    context.selectedPreset = std::max(findPresetIndex(context, query), 0);
    context.settings.preset = currentPreset(context).id;
}

// The exact pass runs first, so an exact match wins even over an earlier preset that matches only
// when case is ignored.
int32_t findPresetIndex(const GlobalContext& context, const std::string& query) {
    const auto& list = context.presets;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == query || list[i].name == query) return static_cast<int32_t>(i);
    }
    const std::string low = toLowerText(query);
    for (size_t i = 0; i < list.size(); ++i) {
        if (toLowerText(list[i].id) == low || toLowerText(list[i].name) == low) return static_cast<int32_t>(i);
    }
    return -1;
}

int choosePreset(GlobalContext& context, const std::string& query, bool send) {
    int32_t index = context.selectedPreset;
    if (!query.empty()) {
        index = findPresetIndex(context, query);
        if (index < 0) return reportError(AVQ_ERROR_NOT_FOUND, "no preset named \"%s\"", query.c_str());
    }
    context.selectedPreset = index;
    context.settings.preset = currentPreset(context).id;
    // The selection is saved even when nothing is sent.
    saveSettings(context);
    if (send) {
        context.server->selectPreset(currentPreset(context));
        syncCameraMix(context);
    }
    // Runs whether or not the preset was sent; the server's reachability is checked only
    // afterwards.
    pushWarheadConfig(context);
    if (send && !context.server->reachable())
        return reportError(AVQ_ERROR_IO, "aviqor-server stopped: the simulation did not get \"%s\"",
                           currentPreset(context).id.c_str());
    return AVQ_OK;
}

int resetPresetToShipped(GlobalContext& context) {
    const std::string id = currentPreset(context).id;
    if (restoreShippedPreset(context, id)) reloadPresets(context, id);
    // Runs even when the id was not shipped and nothing was restored.
    context.server->resetEeproms(false, currentPreset(context));
    if (!context.server->reachable())
        return reportError(AVQ_ERROR_IO, "aviqor-server stopped: the Skyvane configuration of \"%s\" was not reset",
                           currentPreset(context).name.c_str());
    logMessage(kLogInfo, "reset \"%s\" to aviqor's configuration", currentPreset(context).name.c_str());
    return 0;
}

void syncCameraMix(GlobalContext& context) {
    const float setting = context.settings.cameraUptilt;
    // A negative setting defers to the preset's uptilt.
    const double uptilt = setting >= 0 ? setting : currentPreset(context).camera.uptiltDeg;
    // Rounded halves away from zero; a preset value that is no number tilts nothing.
    const double clamped = std::isnan(uptilt) ? 0 : std::clamp(std::round(uptilt), 0.0, double(kMaxCameraMix));
    const int32_t wanted = static_cast<int32_t>(clamped);
    std::string answer;
    // If the value cannot be read, nothing is written.
    if (context.server->cli("get fpv_mix_degrees\n", answer) != 0) return;
    int32_t current = 0;
    // Writing only on a difference avoids a save when the firmware already agrees; an answer that
    // cannot be parsed always leads to a write.
    if (readCameraMix(answer, current) && current == wanted) return;
    std::string ignored;
    context.server->cli("set fpv_mix_degrees = " + std::to_string(wanted) + "\nsave noreboot\n", ignored);
}

int32_t runServerCli(GlobalContext& context, const std::string& text, std::string& output) {
    return context.server->cli(text, output);
}

void probeSpawnPose(GlobalContext& context, Vec3 position, Quat orientation) {
    using namespace cm;
    // Reused by every call; the callers hold the context's lock.
    static std::vector<CollisionSphere> spheres;
    buildCollisionSpheres(currentPreset(context), spheres);
    float depth = 0;
    // Depth is how far the lowest sphere reaches below the body's origin, and never less than 0. A
    // sphere of radius 0.03 centred at y 0.01 gives 0.02.
    for (const CollisionSphere& sphere : spheres) depth = std::max(depth, sphere.radius - sphere.centre.y);
    FlightSnapshot probe;
    probe.present = 1;
    // The probe is raised along the body's rotated y axis; with the depth above, by 0.022 m.
    probe.position = position + rotate(orientation, Vec3{0, depth + kProbeClearance, 0});
    probe.orientation = orientation;
    sendNearbyGeometry(context, probe);
}

}  // namespace avq
