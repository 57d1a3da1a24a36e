// First form: the port has its size but draws nothing; its frames belong to
// the MSP code.
#include "firmware/io/msp_display_port.h"

#include <cstdint>

#include "firmware/base/display_port.h"
#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

constexpr uint8_t kVideoSystemPal = 1;
constexpr uint8_t kVideoSystemHd = 3;
constexpr uint8_t kVideoSystemAuto = 0;
// The display record's device kind, not the OSD's display kind.
constexpr int32_t kMspDeviceKind = 2;

int32_t mspNothing(DisplaySurface*) { return 0; }
int32_t mspClear(DisplaySurface*, uint8_t) { return 0; }
int32_t mspSize(const DisplaySurface*) { return 0; }
int32_t mspText(DisplaySurface*, uint8_t, uint8_t, uint8_t, const char*) { return 0; }
int32_t mspChar(DisplaySurface*, uint8_t, uint8_t, uint8_t, uint8_t) { return 0; }
bool mspNotBusy(const DisplaySurface*) { return false; }
void mspRedraw(DisplaySurface*) {}
bool mspSynced(const DisplaySurface*) { return true; }
uint32_t mspRoom(const DisplaySurface*) { return UINT32_MAX; }
bool mspNoCanvas(void*, const DisplaySurface*) { return false; }

const DisplaySurfaceOps kMspDisplayOps = {
    mspNothing, mspNothing, mspClear, mspNothing, mspSize, nullptr, mspText, mspChar, mspNotBusy,
    mspNothing, mspRedraw, mspSynced, mspRoom, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, mspNoCanvas, nullptr,
};

struct MspDisplayState {
    DisplaySurface port;
    int32_t serialPortId;
};
MspDisplayState msp = {{}, -1};

}  // namespace

DisplaySurface* startMspDisplayPort()
{
    VideoSystemConfig& video = videoSystemConfig();
    if (video.vcd_video_system == kVideoSystemHd) video.vcd_video_system = kVideoSystemAuto;
    setupDisplayPort(&msp.port, &kMspDisplayOps, kMspDeviceKind);
    msp.port.columns = 30;
    msp.port.rows = video.vcd_video_system == kVideoSystemPal ? 16 : 13;
    msp.port.deviceBlinks = mspDisplayPortConfig().displayport_msp_use_device_blink;
    return &msp.port;
}

void bindMspDisplaySerial(int32_t portId) { msp.serialPortId = portId; }

int32_t mspDisplaySerialPort() { return msp.serialPortId; }

void resetMspDisplayPort() { msp = {{}, -1}; }

}  // namespace avq::fw
