#include "firmware/io/osd.h"

#include <cstring>

#include "firmware/base/display_port.h"
#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

OsdSharedState shared = {};

constexpr int kMaxMenuDisplays = 4;
constexpr uint8_t kVideoSystemPal = 1;
constexpr uint8_t kVideoSystemHd = 3;
constexpr uint8_t kVideoSystemAuto = 0;
constexpr int32_t kDisplayKindMsp = 2;

struct OsdState {
    DisplaySurface* port;
    int32_t deviceKind;
    uint8_t profile;
    uint8_t statsSuppressed;
    uint8_t refreshState;
    uint8_t visualBeep;  // a beep started; the next frame shows it
};
OsdState osd;

struct MenuState {
    DisplaySurface* displays[kMaxMenuDisplays];
    int count;
    uint8_t open;
};
MenuState menus;

int32_t mspDisplayPortId = -1;

// The MSP display port draws nothing yet: its frames belong to the MSP code.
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
DisplaySurface mspDisplay;

}  // namespace

OsdSharedState& osdShared() { return shared; }

void startOsd(DisplaySurface* port, int32_t deviceKind)
{
    osd.port = port;
    osd.deviceKind = deviceKind;
    osd.profile = 1;
    osd.statsSuppressed = 0;
    osd.refreshState = 0;
    if (port) attachMenuDisplay(port);
}

DisplaySurface* startMspDisplayPort()
{
    VideoSystemConfig& video = videoSystemConfig();
    if (video.vcd_video_system == kVideoSystemHd) video.vcd_video_system = kVideoSystemAuto;
    setupDisplayPort(&mspDisplay, &kMspDisplayOps, kDisplayKindMsp);
    mspDisplay.columns = 30;
    mspDisplay.rows = video.vcd_video_system == kVideoSystemPal ? 16 : 13;
    return &mspDisplay;
}

void bindMspDisplaySerial(int32_t portId)
{
    mspDisplayPortId = portId;
}

int32_t mspDisplaySerialPort()
{
    return mspDisplayPortId;
}

DisplaySurface* readOsdDisplayPort(int32_t* deviceKind)
{
    if (deviceKind) *deviceKind = osd.deviceKind;
    return osd.port;
}

uint8_t readOsdProfile()
{
    return osd.profile ? osd.profile : 1;
}

void switchOsdProfile(uint8_t index)
{
    if (index > 3) return;
    osd.profile = index == 0 ? 1 : index;
}

void restartOsdRefresh()
{
    osd.refreshState = 0;
}

void suppressOsdStats(bool suppress)
{
    osd.statsSuppressed = suppress ? 1 : 0;
}

bool osdUsesAccelerometer()
{
    return false;
}

bool checkOsdTask(uint32_t, int32_t)
{
    return false;
}

void runOsdTask(uint32_t) {}

void setOsdVisualBeep() { osd.visualBeep = 1; }

bool takeOsdVisualBeep()
{
    const bool beep = osd.visualBeep != 0;
    osd.visualBeep = 0;
    return beep;
}

bool attachMenuDisplay(DisplaySurface* port)
{
    if (!port || menus.count >= kMaxMenuDisplays) return false;
    menus.displays[menus.count++] = port;
    return true;
}

void resetMenuDisplays()
{
    menus.count = 0;
}

bool isMenuOpen()
{
    return menus.open != 0;
}

void runCmsTask(uint32_t) {}

void resetOsd()
{
    memset(&osd, 0, sizeof(osd));
    osd.profile = 1;
    memset(&menus, 0, sizeof(menus));
    memset(&shared, 0, sizeof(shared));
    shared.hideLinkStats = 1;
    mspDisplayPortId = -1;
}

}  // namespace avq::fw
