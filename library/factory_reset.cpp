/*
 * Puts the settings back to defaults but keeps the overlay toggle key, unbinds each control and
 * forgets the input mappings, reinstalls the shipped presets and reloads the default one, and
 * saves. It then has the server reset the drones' EEPROMs from the current preset and pushes the
 * sim options and warhead configuration.
 */
#include "library/factory_reset.h"

#include <string>

#include "core/log.h"
#include "library/global_context.h"
#include "library/preset_store.h"
#include "library/report_error.h"
#include "library/settings.h"
#include "library/warhead_config.h"

namespace avq {

int resetEverything(GlobalContext& context) {
    const int32_t toggleKey = context.settings.overlayToggleKey;
    context.settings = Settings{};
    context.settings.overlayToggleKey = toggleKey;

    InputManager& input = context.input;
    for (const GameControl& control : input.controls()) input.bindControlKey(control.name, -1);
    pushInputSettings(context);
    input.forgetAllMappings();

    std::string error;
    // A failed install is only logged, and the reset goes on with whatever presets are on disk.
    if (!installShippedPresets(context.presetRoot, true, error)) logMessage(kLogWarning, "presets: %s", error.c_str());
    reloadPresets(context, kDefaultPresetId);
    saveSettings(context);
    context.server->resetEeproms(true, currentPreset(context));
    pushSimOptions(context);
    pushWarheadConfig(context);
    // Checked only after everything has been sent, so the library's own part is reset either way.
    if (!context.server->reachable())
        return reportError(AVQ_ERROR_IO, "aviqor-server stopped: the drones' Skyvane configurations were not reset");
    logMessage(kLogInfo, "reset every aviqor setting and drone to its defaults");
    return 0;
}

}  // namespace avq
