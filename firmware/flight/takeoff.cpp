/*
 * Keeps the launch-control value and the runaway-takeoff record in one zero-initialised block,
 * with accessors and resets for them. resetRunawayTakeoffTimers clears every runaway field except
 * suspended, while resetTakeoff zeroes the whole block and sets launch control back to
 * kLaunchControlOff.
 */
#include "firmware/flight/takeoff.h"

namespace avq::fw {

namespace {

struct TakeoffState {
    uint8_t launchControl;
    RunawayTakeoffState runaway;
};

TakeoffState takeoff;

}  // namespace

uint8_t launchControlState() { return takeoff.launchControl; }
void setLaunchControlState(uint8_t value) { takeoff.launchControl = value; }
RunawayTakeoffState& runawayTakeoffState() { return takeoff.runaway; }

void resetRunawayTakeoffTimers() {
    RunawayTakeoffState& r = takeoff.runaway;
    r.activityRunning = 0;
    r.activityStart = 0;
    r.accumulatedUs = 0;
    r.triggerArmed = 0;
    r.triggerDeadline = 0;
    r.deactivated = 0;
}

void suspendRunawayCheck(bool suspend) { takeoff.runaway.suspended = suspend ? 1 : 0; }
bool isRunawayCheckSuspended() { return takeoff.runaway.suspended != 0; }
bool isRunawayProtectionDeactivated() { return takeoff.runaway.deactivated != 0; }

void resetTakeoff() { takeoff = {}; }

}  // namespace avq::fw
