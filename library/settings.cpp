#include "library/settings.h"

#include "library/global_context.h"

namespace avq {

void loadSettings(GlobalContext&) {}

void saveSettings(GlobalContext&) {}

void pushSimOptions(GlobalContext& context) {
    const Settings& s = context.settings;
    RcLinkConfig link;
    link.enabled = s.rcLink ? 1 : 0;
    link.mode = s.rcLinkMode;
    link.maxPowerMw = s.rcLinkMaxPowerMw;
    link.dynamicPower = s.rcLinkDynamic ? 1 : 0;
    context.server->setSimOptions(s.batteryDrain, s.damage, link);
    context.server->setBootLogoOnSpawn(s.bootLogoOnSpawn);
}

}  // namespace avq
