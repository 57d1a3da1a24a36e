#pragma once
// What the RX task does with each new receiver frame (frame step) and then
// with the modes (mode step): air mode, launch control, runaway-takeoff
// deactivation, automatic disarm, the in-flight accelerometer calibration
// switch and the flight-mode bits.
#include <cstdint>

namespace avq::fw {

bool processRxFrame(uint32_t now);
void updateModes(uint32_t now);

enum LaunchControlState : uint8_t { kLaunchControlOff = 0, kLaunchControlHolding = 1, kLaunchControlLaunched = 2 };
uint8_t launchControlState();
void setLaunchControlState(uint8_t value);

// Runaway-takeoff protection, shared with the PID task.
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

bool isArmedBeepSounding();
int16_t headingHoldTarget();
void setHeadingHoldTarget(int16_t degrees);

void resetRxUpdate();

}  // namespace avq::fw
