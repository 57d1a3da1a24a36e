#include "firmware/system/firmware_state.h"

#include "firmware/base/board_calls.h"
#include "firmware/system/configuration.h"
#include "firmware/system/param_group_registry.h"
#include "firmware/system/startup.h"

namespace avq::fw {

void connectFirmwareLayers()
{
    setRebootHandler(bootFirmware);
    installParamGroupRegistry();
    installConfigStoreActions();
}

void resetFirmwareState()
{
    connectFirmwareLayers();
}

}  // namespace avq::fw
