#pragma once
// Which mode boxes are on: the mask the mode activation rules compute, air
// mode, and whether the throttle has started air mode in this flight.
// Everyone reads them here; the rules and the RX task write them.
#include <cstdint>

namespace avq::fw {

bool isBoxEngaged(int32_t box);  // ModeBoxId
uint64_t activeBoxMask();
void setActiveBoxMask(uint64_t mask);
bool isAirModeOn();
void setAirModeOn(bool on);
// Reversible motors in use: feature 3D on, not disabled by its box nor by a
// switched 3-D mode.
bool is3dModeActive();

// Air mode starts once the throttle has passed its start level while armed;
// disarming clears both flags.
bool hasThrottleReachedAirmodeStart();
void markAirmodeThrottleReached();
bool isAirmodeActive();
void setAirmodeActive(bool active);
void clearAirmodeStart();

// Power-on state: no box, air mode off.
void resetActiveBoxes();

}  // namespace avq::fw
