/*
 * Sends the kamikaze settings to the server and picks the ending view and follow-up in effect.
 * pushWarheadConfig combines the warhead timing fields with whether the selected preset's id is
 * listed in kamikazeInstalled. The ending functions keep the player's choice only when the game's
 * bit set supports it.
 */
#include "library/warhead_config.h"

#include <algorithm>

#include "library/global_context.h"

namespace avq {

void pushWarheadConfig(GlobalContext& context) {
    const Settings& s = context.settings;
    WarheadConfig config;
    config.armingDelay = s.kamikazeArmingDelay;
    config.minImpactSpeed = s.kamikazeMinImpactSpeed;
    config.ignitionDelay = s.kamikazeIgnitionDelay;
    config.osdLine = s.kamikazeOsd ? 1 : 0;
    const std::string& id = currentPreset(context).id;
    const bool installed =
        std::find(s.kamikazeInstalled.begin(), s.kamikazeInstalled.end(), id) != s.kamikazeInstalled.end();
    context.server->setWarhead(config, installed, s.kamikazePayloadKg, s.kamikazePayloadDrop);
}

// The range check keeps the shift defined: value -1 or 40 gives false, and value 2 with bits 0b101
// gives true.
bool endingSupported(uint32_t bits, int32_t value) { return value >= 0 && value < 32 && (bits >> value) & 1u; }

int32_t effectiveEndingView(const GlobalContext& context) {
    const int32_t v = context.settings.kamikazeEndingView;
    // Not set (-1) or unsupported falls back to the game's default.
    return endingSupported(context.endingViews, v) ? v : context.defaultEndingView.load();
}

int32_t effectiveEndingThen(const GlobalContext& context) {
    const int32_t v = context.settings.kamikazeEndingThen;
    return endingSupported(context.endingThens, v) ? v : context.defaultEndingThen.load();
}

}  // namespace avq
