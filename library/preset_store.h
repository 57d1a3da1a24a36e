#pragma once
// The drone presets of the library: the shipped presets installed into the
// user's preset root, the list read from that root, the selection, one
// preset's restore, and the firmware's camera mix.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "core/vec.h"

namespace avq {

struct GlobalContext;

// Selected at the first start and after a reset, when it exists.
constexpr char kDefaultPresetId[] = "freestyler-5";

// One file of the shipped preset folder: its path below the folder ("quad/x.json",
// '/' separated, UTF-8) and its bytes.
struct ShippedFile {
    std::string path;
    std::string bytes;
};

// $AVIQOR_SHIPPED_PRESET_DIR, else the folder that ships beside the library.
std::string shippedPresetFolder();

// Every .json and .diff.txt in a sub-folder of the shipped folder, sorted by
// path; read on first use and kept for the process. A caller holds its own
// share, so a forget meanwhile leaves what it reads intact.
using ShippedFiles = std::shared_ptr<const std::vector<ShippedFile>>;
ShippedFiles shippedPresetFiles();
// Reads the shipped folder again at the next use (tests point it elsewhere).
void forgetShippedPresetFiles();

// Copies the shipped files into root: all of them when forced or when the
// version marker is not this version's, else only the missing ones; then
// writes the marker. False with "cannot write <path>" at the first failure.
bool installShippedPresets(const std::string& root, bool force, std::string& error);
void restoreShippedFile(const std::string& root, const ShippedFile& file);
// The shipped files of one preset and its components over the user's copies;
// false when that id was not shipped.
bool restoreShippedPreset(const GlobalContext& context, const std::string& id);

// Rebuilds the list from the user preset root; the built-in default quad when
// nothing loads. The selection is left to the caller.
void loadPresetList(GlobalContext& context);
// Rebuilds the list and selects by id or name (the first preset when none
// matches); the preset setting follows, unsaved.
void reloadPresets(GlobalContext& context, const std::string& query);

// By id or name: exact first, then ignoring ASCII case; -1 when none.
int32_t findPresetIndex(const GlobalContext& context, const std::string& query);

// Selects a preset (an empty query keeps the selection) and, with send, hands
// it to the server. AVQ_ERROR_NOT_FOUND through reportError when none matches,
// AVQ_ERROR_IO when the server is gone.
int choosePreset(GlobalContext& context, const std::string& query, bool send);

// The current preset's shipped files back and its firmware configuration
// erased. Returns 0, or AVQ_ERROR_IO when the server is gone.
int resetPresetToShipped(GlobalContext& context);

// Makes the firmware's fpv_mix_degrees equal the camera uptilt in use.
void syncCameraMix(GlobalContext& context);

// Firmware command-line text through the server; its result with the output.
int32_t runServerCli(GlobalContext& context, const std::string& text, std::string& output);

// Sends the game's geometry around where the current preset will rest
// (simulation coordinates) before the server has a snapshot there.
void probeSpawnPose(GlobalContext& context, Vec3 position, Quat orientation);

}  // namespace avq
