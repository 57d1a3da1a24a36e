#pragma once
#include <cstdint>

#include "firmware/io/osd_state.h"

// The on-screen display: its start, the refresh state machine that the OSD
// task runs frame by frame, the boot and arming screens and the OSD
// profiles. What the OSD's modules share is in osd_state; the elements,
// warnings and statistics page have modules of their own.

namespace avq::fw {

struct DisplaySurface;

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

void suppressOsdStats(bool suppress);

bool osdUsesAccelerometer();

void resetOsd();

}  // namespace avq::fw
