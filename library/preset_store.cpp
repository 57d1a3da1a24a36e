#include "library/preset_store.h"

#include <algorithm>

#include "core/log.h"
#include "core/preset_json.h"
#include "include/aviqor.h"
#include "library/global_context.h"
#include "library/platform_paths.h"
#include "library/report_error.h"
#include "library/warhead_config.h"

namespace avq {

namespace {

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::string shippedPresetFolder() {
    const std::string folder = environmentVariable("AVIQOR_SHIPPED_PRESET_DIR");
    return folder.empty() ? findShippedFile("aviqor-presets") : folder;
}

void loadPresetList(GlobalContext& context) {
    std::vector<std::string> errors;
    std::vector<DronePreset> presets;
    presets = loadPresetFolder(shippedPresetFolder(), errors);
    for (const std::string& error : errors) logMessage(kLogWarning, "preset ignored: %s", error.c_str());
    if (presets.empty()) presets.push_back(builtinDefaultPreset());
    context.presets = std::move(presets);
}

int32_t findPresetIndex(const GlobalContext& context, const std::string& query) {
    const auto& list = context.presets;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == query || list[i].name == query) return static_cast<int32_t>(i);
    }
    const std::string low = lowered(query);
    for (size_t i = 0; i < list.size(); ++i) {
        if (lowered(list[i].id) == low || lowered(list[i].name) == low) return static_cast<int32_t>(i);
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
    saveSettings(context);
    if (send) {
        context.server->selectPreset(currentPreset(context));
        syncCameraMix(context);
    }
    pushWarheadConfig(context);
    return AVQ_OK;
}

const DronePreset& currentPreset(const GlobalContext& context) {
    const int32_t last = static_cast<int32_t>(context.presets.size()) - 1;
    return context.presets[static_cast<size_t>(std::clamp(context.selectedPreset, 0, last))];
}

void syncCameraMix(GlobalContext&) {}

void probeSpawnPose(GlobalContext&, Vec3, Quat) {}

}  // namespace avq
