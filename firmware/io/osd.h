#pragma once
#include <cstdint>

// The on-screen display: its start, the refresh state machine that the OSD
// task runs frame by frame, the boot and arming screens, the OSD profiles
// and the flags the simulation sets. The elements, warnings and statistics
// page have modules of their own.

namespace avq::fw {

struct DisplaySurface;

constexpr int kOsdCustomTextCount = 4;
constexpr int kOsdCustomTextLength = 16;

// Display kinds the OSD is started with (not the display record's own kind).
constexpr int32_t kOsdDisplayNone = 0;
constexpr int32_t kOsdDisplaySimulator = 2;
constexpr int32_t kOsdDisplayMsp = 3;
constexpr int32_t kOsdDisplayFrSky = 4;

// What the simulation writes through the facade.
struct OsdSharedState {
    uint8_t osdLinkElementsHidden;  // 1 at start: no link statistics to show
    uint8_t osdReticleHidden;       // no crosshairs and no horizon while set
    char customText[kOsdCustomTextCount][kOsdCustomTextLength + 1];
    uint8_t customTextPresent[kOsdCustomTextCount];
    uint32_t totalArmedTimeUs;
};
OsdSharedState& osdShared();

// Refresh states.
enum OsdRefreshState : uint8_t {
    kOsdStateInit = 0,
    kOsdStateIdle = 1,
    kOsdStateWait = 2,
    kOsdStateFlight = 3,
    kOsdStateStatistics = 4,
    kOsdStateTimeout = 5,
    kOsdStateGForce = 6,
    kOsdStateAlarms = 7,
    kOsdStateFrame = 9,
    kOsdStateElement = 10,
    kOsdStateWrite = 11,
    kOsdStateHeartbeat = 12,
    kOsdStateCommit = 13,
    kOsdStateTransfer = 14,
    kOsdStateCount = 15,
};

void startOsd(DisplaySurface* port, int32_t deviceKind);
bool isOsdFrameDue(uint32_t now);
void runOsdTask(uint32_t now);
void restartOsdRefresh();
uint8_t readOsdRefreshState();

void switchOsdProfile(uint8_t index);
void reloadOsdElements();
uint8_t readOsdProfile();
// Bit of the current profile in a position word's profile field.
uint8_t readOsdProfileMask();
bool isOsdElementVisible(uint16_t positionWord);
DisplaySurface* readOsdDisplayPort(int32_t* deviceKind);

void suppressOsdStats(bool suppress);
void setOsdStatEnabled(int stat, bool on);
bool isOsdStatEnabled(int stat);
void setOsdWarningEnabled(int warning, bool on);
bool isOsdWarningEnabled(int warning);

// The beeper's tone for the display's visual beep; taken once.
void setOsdVisualBeep();
bool takeOsdVisualBeep();

bool osdUsesAccelerometer();

// Values the elements and statistics read: the time until which a page
// stays up (0 = none), the launch-control timer, the g-force of this frame
// and the aux element's value.
uint32_t readOsdResumeAt();
uint32_t readOsdLaunchTime();
float readOsdGForce();
uint16_t readOsdAuxValue();

// Ends a full-screen page at once (the menus take the display).
void cancelOsdPage();

void resetOsd();

}  // namespace avq::fw
