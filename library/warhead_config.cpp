#include "library/warhead_config.h"

#include <algorithm>

#include "library/global_context.h"
#include "library/preset_store.h"

namespace avq {

void pushWarheadConfig(GlobalContext& context) {
    const Settings& s = context.settings;
    WarheadConfig config;
    config.armingDelay = s.kamikazeArmingDelay;
    config.minImpactSpeed = s.kamikazeMinImpactSpeed;
    config.ignitionDelay = s.kamikazeIgnitionDelay;
    config.osdLine = s.kamikazeOsd ? 1 : 0;
    const std::string& id = currentPreset(context).id;
    const bool installed = std::find(s.kamikazeInstalled.begin(), s.kamikazeInstalled.end(), id) !=
                           s.kamikazeInstalled.end();
    context.server->setWarhead(config, installed, s.kamikazePayloadKg, s.kamikazePayloadDrop);
}

}  // namespace avq
