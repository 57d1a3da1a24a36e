#pragma once
// The drone presets of the library. For now the list comes straight from the
// shipped preset folder (nothing is installed into the user's preset root),
// the firmware's camera mix is left alone and no resting pose is probed.
#include <string>

#include "core/drone_preset.h"
#include "core/vec.h"

namespace avq {

struct GlobalContext;

// $AVIQOR_SHIPPED_PRESET_DIR, else the folder that ships beside the library.
std::string shippedPresetFolder();

// Rebuilds the list; the built-in default quad when nothing loads. The
// selection is left to the caller.
void loadPresetList(GlobalContext& context);

// By id or name: exact first, then ignoring ASCII case; -1 when none.
int32_t findPresetIndex(const GlobalContext& context, const std::string& query);

// Selects a preset (an empty query keeps the selection) and, with send, hands
// it to the server. AVQ_ERROR_NOT_FOUND through reportError when none matches.
int choosePreset(GlobalContext& context, const std::string& query, bool send);

const DronePreset& currentPreset(const GlobalContext& context);

void syncCameraMix(GlobalContext& context);
void probeSpawnPose(GlobalContext& context, Vec3 position, Quat orientation);

}  // namespace avq
