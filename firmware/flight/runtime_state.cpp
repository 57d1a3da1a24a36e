/*
 * Holds the flight controller's shared runtime words: arming blockers, arming state, flight modes,
 * state flags and present sensors, each read and changed through mask helpers. State-flag writes
 * go through writeLoggedValue, and a reset bumps a counter of logged state changes that
 * loggedStateChanges reports.
 */
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

struct RuntimeWords {
    uint32_t armingBlockers;
    uint8_t armingState;
    uint16_t flightModes;
    uint8_t stateFlags;
    uint32_t sensors;
};

RuntimeWords runtimeState = {};
uint32_t loggedChanges = 0;

// Indexed by blocker bit number, so the order has to match the blocker bits.
const char* const kBlockerNames[kArmingBlockerCount] = {
    "NOGYRO",      "FAILSAFE",    "RXLOSS",      "NOT_DISARMED", "BOXFAILSAFE", "RUNAWAY",
    "CRASH",       "THROTTLE",    "ANGLE",       "BOOTGRACE",    "NOPREARM",    "LOAD",
    "CALIB",       "CLI",         "CMS",         "BST",          "MSP",         "PARALYZE",
    "GPS",         "RESCUE_SW",   "DSHOT_TELEM", "REBOOT_REQD",  "DSHOT_BBANG", "NO_ACC_CAL",
    "MOTOR_PROTO", "FLIP_SWITCH", "ALT_HOLD_SW", "POS_HOLD_SW",  "ARM_SWITCH"};

}  // namespace

void raiseArmingBlocker(uint32_t mask) { runtimeState.armingBlockers |= mask; }
void clearArmingBlocker(uint32_t mask) { runtimeState.armingBlockers &= ~mask; }
bool anyArmingBlocker() { return runtimeState.armingBlockers != 0; }
uint32_t readArmingBlockers() { return runtimeState.armingBlockers; }

const char* armingBlockerName(uint32_t mask) {
    if (mask == 0) return "NONE";
    // Names only the lowest set bit: a mask with bits 2 and 5 gets bit 2's name, and a bit past
    // the table gets UNKNOWN.
    int bit = __builtin_ctz(mask);
    return bit < kArmingBlockerCount ? kBlockerNames[bit] : "UNKNOWN";
}

bool isArmed() { return (runtimeState.armingState & kArmingStateArmed) != 0; }
void setArmingStateFlag(uint8_t mask) { runtimeState.armingState |= mask; }
void clearArmingStateFlag(uint8_t mask) { runtimeState.armingState &= uint8_t(~mask); }
bool isArmingStateFlagSet(uint8_t mask) { return (runtimeState.armingState & mask) != 0; }
uint8_t readArmingState() { return runtimeState.armingState; }

bool isFlightModeActive(uint16_t mask) { return (runtimeState.flightModes & mask) != 0; }
uint16_t readFlightModes() { return runtimeState.flightModes; }
void storeFlightModes(uint16_t modes) { runtimeState.flightModes = modes; }

// Goes through writeLoggedValue so changes are counted, unlike the other words here, which are
// written directly.
void setStateFlag(uint8_t mask) { writeLoggedValue(runtimeState.stateFlags, uint8_t(runtimeState.stateFlags | mask)); }
void clearStateFlag(uint8_t mask) {
    writeLoggedValue(runtimeState.stateFlags, uint8_t(runtimeState.stateFlags & ~mask));
}
bool isStateFlagSet(uint8_t mask) { return (runtimeState.stateFlags & mask) != 0; }
uint8_t readStateFlags() { return runtimeState.stateFlags; }

void markSensorPresent(uint32_t mask) { runtimeState.sensors |= mask; }
void markSensorAbsent(uint32_t mask) { runtimeState.sensors &= ~mask; }
bool hasSensor(uint32_t mask) { return (runtimeState.sensors & mask) != 0; }
uint32_t readSensorMask() { return runtimeState.sensors; }

// A reset counts as one logged change and also clears the debug output.
void resetRuntimeState() {
    runtimeState = {};
    countLoggedStateChange();
    resetDebugOutput();
}

void countLoggedStateChange() { ++loggedChanges; }
uint32_t loggedStateChanges() { return loggedChanges; }

}  // namespace avq::fw
