/*
 * Holds the 64-bit mask of engaged boxes, an air-mode flag and the airmode-start record, with
 * getters and setters over each. resetActiveBoxes clears the mask and the air-mode flag but leaves
 * the airmode-start record, which clearAirmodeStart clears.
 */
#include "firmware/flight/active_boxes.h"

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

struct ActiveBoxes {
    uint64_t mask;
    uint8_t airMode;
};

struct AirmodeStart {
    uint8_t throttleReached;
    uint8_t active;
};

ActiveBoxes boxes;
AirmodeStart airmodeStart;

}  // namespace

bool isBoxEngaged(int32_t box) {
    // Box numbers outside 0 to 63 count as not engaged, which also keeps the shift below 64 bits.
    if (box < 0 || box > 63) return false;
    return (boxes.mask & (uint64_t(1) << box)) != 0;
}

uint64_t activeBoxMask() { return boxes.mask; }
void setActiveBoxMask(uint64_t mask) { writeLoggedValue(boxes.mask, mask); }
bool isAirModeOn() { return boxes.airMode != 0; }
void setAirModeOn(bool on) { boxes.airMode = on ? 1 : 0; }

bool is3dModeActive() {
    // 3D mode needs the feature on, the 3D-disable box off and switched_mode3d clear.
    return isFeatureActive(kFeature3d) && !isBoxEngaged(kBox3dDisable) && !mode3dConfig().switched_mode3d;
}

bool hasThrottleReachedAirmodeStart() { return airmodeStart.throttleReached != 0; }
void markAirmodeThrottleReached() { airmodeStart.throttleReached = 1; }
bool isAirmodeActive() { return airmodeStart.active != 0; }
void setAirmodeActive(bool active) { airmodeStart.active = active ? 1 : 0; }
void clearAirmodeStart() { airmodeStart = {}; }

void resetActiveBoxes() {
    boxes = {};
    countLoggedStateChange();
}

}  // namespace avq::fw
