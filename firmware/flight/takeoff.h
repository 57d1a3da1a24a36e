#pragma once
// Launch control and runaway-takeoff protection: state the RX task updates,
// the arming sets on each arm and the PID task watches.
#include <cstdint>

namespace avq::fw {

enum LaunchControlState : uint8_t { kLaunchControlOff = 0, kLaunchControlHolding = 1, kLaunchControlLaunched = 2 };
uint8_t launchControlState();
void setLaunchControlState(uint8_t value);

struct RunawayTakeoffState {
    uint8_t deactivated;  // for this flight
    uint8_t suspended;
    uint8_t activityRunning;  // activityStart is valid
    uint32_t activityStart;
    uint32_t accumulatedUs;
    uint8_t triggerArmed;  // triggerDeadline is valid
    uint32_t triggerDeadline;
};
RunawayTakeoffState& runawayTakeoffState();
void resetRunawayTakeoffTimers();
void suspendRunawayCheck(bool suspend);
bool isRunawayCheckSuspended();
bool isRunawayProtectionDeactivated();

// Power-on state.
void resetTakeoff();

}  // namespace avq::fw
