// Initialisation and termination of the library.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/version.h"
#include "include/aviqor.h"
#include "library/display_clock.h"
#include "library/export_guard.h"
#include "library/platform_paths.h"
#include "library/preset_store.h"
#include "library/settings.h"
#include "library/warhead_config.h"

using namespace avq;

namespace {

// Configs shorter than this are refused; longer ones are copied up to the library's record size.
constexpr uint32_t kMinConfigSize = 72;
constexpr int32_t kDefaultConfiguratorPort = 5761;
// UART1..UART8 take the port and the seven after it.
constexpr int32_t kMaxConfiguratorPort = 65535 - 7;

// Meant for process exit; the platform's exit registration never runs it,
// and aviqor-server leaves by itself once its links break.
void processExitHook() {
    GlobalContext& context = globalContext();
    // try_to_lock makes the hook return at once instead of waiting when another thread holds the
    // context lock.
    std::unique_lock<std::recursive_mutex> lock(context.mutex, std::try_to_lock);
    if (!lock.owns_lock() || !context.initialized.load()) return;
    context.server->stopForExit();
    context.initialized.store(false);
}

std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// True when path is a folder afterwards.
bool makeFolder(const std::string& pathUtf8) {
    try {
        const std::filesystem::path path = pathFromUtf8(pathUtf8);
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        return std::filesystem::is_directory(path, ec);
    } catch (const std::exception&) {
        return false;
    }
}

std::string joined(const std::string& folder, const char* name) {
    // Adds a slash only when the folder doesn't already end in one. An empty folder gives "/" plus
    // the name.
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Steps 2 to 8: the record is checked, completed and accepted into the context.
int acceptConfig(GlobalContext& context, const avq_global_config* given) {
    if (context.initialized.load()) return reportError(AVQ_ERROR_ALREADY_INITIALIZED, "avq_global_init called twice");
    if (!given) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "config is NULL");
    if (given->struct_size < kMinConfigSize)
        return reportError(AVQ_ERROR_ABI_MISMATCH,
                           "avq_global_config.struct_size %u is too small (use avq_global_config_defaults)",
                           given->struct_size);
    avq_global_config config;
    avq_global_config_defaults(&config);
    // Defaults first, then the caller's prefix, so fields beyond its struct_size keep their
    // defaults. struct_size is then set to the full size.
    std::memcpy(&config, given, std::min<size_t>(given->struct_size, sizeof config));
    config.struct_size = sizeof config;
    if (!config.data_dir || !config.data_dir[0]) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "data_dir is required");
    if (!coordsValid(config.coords))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT,
                           "coords: right/up/forward must name three different axes and units_per_meter > 0");
    context.transform = makeCoordTransform(config.coords);
    context.defaultsUnitsPerMeter.store(context.transform.unitsPerMeter);
    // A non-finite or non-positive step rate becomes 1000. A port outside 1..kMaxConfiguratorPort
    // becomes 5761.
    if (!std::isfinite(config.step_rate) || config.step_rate <= 0) config.step_rate = 1000;
    if (config.configurator_port < 1 || config.configurator_port > kMaxConfiguratorPort)
        config.configurator_port = kDefaultConfiguratorPort;

    setLogCallback(config.log_callback, config.log_user, static_cast<LogLevel>(std::clamp(config.log_level, 0, 3)));
    context.dataDir = config.data_dir;
    context.appName = textOrEmpty(config.app_name);
    context.appVersion = textOrEmpty(config.app_version);
    context.appUrl = textOrEmpty(config.app_url);
    // The strings are copied into the context first and the pointers then cleared, so the stored
    // config keeps no pointer into the caller's memory.
    config.data_dir = config.app_name = config.app_version = config.app_url = nullptr;
    context.config = config;
    return AVQ_OK;
}

void selectStartPreset(GlobalContext& context) {
    context.selectedPreset = 0;
    const std::string& saved = context.settings.preset;
    // Uses the saved preset, or the default id when none was saved. If neither is found, index 0
    // stays selected.
    const int32_t index = findPresetIndex(context, saved.empty() ? std::string(kDefaultPresetId) : saved);
    if (index >= 0) context.selectedPreset = index;
}

StartConfig startRecord(GlobalContext& context) {
    const avq_global_config& c = context.config;
    StartConfig start;
    start.eepromFolder = context.eepromDir;
    start.preset = currentPreset(context);
    start.defaultDiff = context.defaultDiff;
    start.configuratorEnabled = (c.flags & AVQ_CONFIG_NO_CONFIGURATOR) ? 0 : 1;
    start.configuratorPort = static_cast<uint32_t>(c.configurator_port);
    start.threaded = c.timing == 0 ? 1 : 0;
    start.stepRateHz = c.step_rate;
    // The no-stall flag sends a timeout of 0 in place of the configured one.
    start.stallTimeout = (c.flags & AVQ_CONFIG_NO_STALL) ? 0.0f : c.stall_timeout;
    return start;
}

std::string configuratorText(GlobalContext& context) {
    if (context.config.flags & AVQ_CONFIG_NO_CONFIGURATOR) return "off";
    const ConfiguratorInfo info = context.server->configuratorInfo();
    // The configurator was opened from the overlay, so there is no localhost address to show.
    if (info.supported && info.open) return "opened from the overlay";
    const uint32_t port = static_cast<uint32_t>(context.server->configuratorPortAndClients() & 0xffffffffu);
    return "ws://localhost:" + std::to_string(port);
}

int initialize(GlobalContext& context, const avq_global_config* given) {
    if (int rc = acceptConfig(context, given); rc != AVQ_OK) return rc;
    // Only the data folder is required. The eeprom folder's result is ignored, and a preset
    // install failure is only logged.
    if (!makeFolder(context.dataDir))
        return reportError(AVQ_ERROR_IO, "cannot create data_dir \"%s\"", context.dataDir.c_str());
    context.presetRoot = joined(context.dataDir, "presets");
    context.eepromDir = joined(context.dataDir, "eeprom");
    makeFolder(context.eepromDir);
    pinLibrary();

    std::string error;
    if (!installShippedPresets(context.presetRoot, false, error)) logMessage(kLogWarning, "presets: %s", error.c_str());
    loadPresetList(context);
    loadSettings(context);
    pushInputSettings(context);
    selectStartPreset(context);

    // The ground material, number 0, is given the same values in the library's world and in the
    // server.
    const SurfaceMaterial ground{0.2f, 0.55f, 0};
    context.world.setMaterial(0, ground);
    context.server->setMaterial(0, ground);
    pushSimOptions(context);
    pushWarheadConfig(context);

    context.input.setDataDir(context.dataDir);
    // The server starts after presets, settings, materials and options were pushed, so the start
    // record carries the chosen preset. Its failure returns with initialized still false.
    if (!context.server->start(startRecord(context), error))
        return reportError(AVQ_ERROR_IO, "the simulation server did not start: %s", error.c_str());
    context.armingBlockerNames = context.server->armingBlockerNames();
    syncCameraMix(context);
    if (!(context.config.flags & AVQ_CONFIG_NO_INPUT) && !context.server->startInput(error))
        logMessage(kLogWarning, "radio/gamepad input unavailable: %s", error.c_str());
    // The static exchange hands the hook over once per process, even across several init and
    // terminate cycles.
    static std::atomic<bool> exitHookHandedOver{false};
    if (!exitHookHandedOver.exchange(true)) onProcessExit(processExitHook);

    // Queued moves and both clocks are cleared before the flag is set.
    context.queuedMoves.clear();
    context.manualClock = ManualClock{};
    resetDisplayClock(context);
    // Set last, so exports that check the flag see an uninitialised library until everything above
    // has run.
    context.initialized.store(true);
    logMessage(kLogInfo, "aviqor %s ready (preset \"%s\", %s timing, configurator %s)", kVersionText,
               currentPreset(context).name.c_str(), context.threaded() ? "threaded" : "manual",
               configuratorText(context).c_str());
    return AVQ_OK;
}

}  // namespace

extern "C" {

AVQ_API int avq_global_init(const avq_global_config* config) {
    return guarded([&]() -> int {
        GlobalContext& context = globalContext();
        std::lock_guard<std::recursive_mutex> lock(context.mutex);
        // The previous error text is cleared first, so a successful init leaves none behind.
        clearLastError();
        return initialize(context, config);
    });
}

// Reads the atomic flag without the lock.
AVQ_API int avq_is_initialized(void) { return globalContext().initialized.load() ? 1 : 0; }

AVQ_API int avq_global_terminate(void) {
    // Terminating an uninitialised library is a no-op. The result of guarded is discarded, so the
    // export reports AVQ_OK even when an exception was caught.
    guarded([]() -> int {
        GlobalContext& context = globalContext();
        std::lock_guard<std::recursive_mutex> lock(context.mutex);
        if (!context.initialized.load()) return AVQ_OK;
        context.server->stop();
        context.droneExists = false;
        context.droneMarker = 0;
        saveSettings(context);
        context.initialized.store(false);
        logMessage(kLogInfo, "aviqor terminated (Skyvane state kept for a later avq_global_init)");
        stopLogThread();
        // The callback is cleared after the log thread stops, with the level set to errors only.
        setLogCallback(nullptr, nullptr, kLogError);
        return AVQ_OK;
    });
    return AVQ_OK;
}

}  // extern "C"
