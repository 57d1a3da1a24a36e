#pragma once
#include <cstdint>

// The on-screen display, its display ports and the configuration menus, as
// seen by start-up, the task table and the simulator facade.

namespace avq::fw {

struct DisplaySurface;

constexpr int kOsdCustomTextCount = 4;
constexpr int kOsdCustomTextLength = 16;

struct OsdSharedState {
    uint8_t hideLinkStats;   // 1 at start: link-statistics elements left out
    uint8_t warheadLive;     // two elements are not drawn while set
    char customText[kOsdCustomTextCount][kOsdCustomTextLength + 1];
    uint8_t customTextPresent[kOsdCustomTextCount];
    uint32_t totalArmedTimeUs;
};
OsdSharedState& osdShared();

void startOsd(DisplaySurface* port, int32_t deviceKind);
DisplaySurface* startMspDisplayPort();
void bindMspDisplaySerial(int32_t portId);
int32_t mspDisplaySerialPort();
DisplaySurface* readOsdDisplayPort(int32_t* deviceKind);
uint8_t readOsdProfile();
void switchOsdProfile(uint8_t index);
void restartOsdRefresh();
void suppressOsdStats(bool suppress);
bool osdUsesAccelerometer();
bool checkOsdTask(uint32_t now, int32_t sinceLastRun);
void runOsdTask(uint32_t now);
// The beeper's tone for the display's visual beep; taken once.
void setOsdVisualBeep();
bool takeOsdVisualBeep();

// Configuration menus.
bool attachMenuDisplay(DisplaySurface* port);
void resetMenuDisplays();
bool isMenuOpen();
void runCmsTask(uint32_t now);

void resetOsd();

}  // namespace avq::fw
