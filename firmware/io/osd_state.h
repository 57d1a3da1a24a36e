#pragma once
#include <cstdint>

// What the OSD's modules read of each other, kept below them all: the values
// the simulation writes, the display and profile the OSD runs with, the
// enabled statistics and warnings, the present frame's values, this flight's
// armed time and the visual beep. The refresh state machine (osd) writes the
// frame's values; the others only read them.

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

void setOsdDisplayPort(DisplaySurface* port, int32_t deviceKind);
DisplaySurface* readOsdDisplayPort(int32_t* deviceKind);

// The elements shown are those of the profile (1..3; 0 counts as 1).
void setOsdProfileMask(uint8_t profile);
uint8_t readOsdProfile();
// Bit of the current profile in a position word's profile field.
uint8_t readOsdProfileMask();
bool isOsdElementVisible(uint16_t positionWord);

void setOsdStatEnabled(int stat, bool on);
bool isOsdStatEnabled(int stat);
void setOsdWarningEnabled(int warning, bool on);
bool isOsdWarningEnabled(int warning);

// The beeper's tone for the display's visual beep; taken once.
void setOsdVisualBeep();
bool takeOsdVisualBeep();

// The time until which a full-screen page stays up (0 = none), the
// launch-control timer, the g-force of this frame and the aux element's
// value.
void setOsdResumeAt(uint32_t at);
uint32_t readOsdResumeAt();
// Ends a full-screen page at once (the menus take the display).
void cancelOsdPage();
void setOsdLaunchTime(uint32_t micros);
uint32_t readOsdLaunchTime();
void setOsdGForce(float g);
float readOsdGForce();
void setOsdAuxValue(uint16_t value);
uint16_t readOsdAuxValue();

// This flight's armed time, us: counted while armed, cleared at arming and
// when the statistics page goes.
void addOsdFlightArmedTime(uint32_t micros);
void clearOsdFlightArmedTime();
uint32_t readOsdFlightArmedTime();

void resetOsdState();

}  // namespace avq::fw
