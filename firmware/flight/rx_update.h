#pragma once
// What the RX task does with each new receiver frame (frame step) and then
// with the modes (mode step): air mode, launch control, runaway-takeoff
// deactivation, automatic disarm, the in-flight accelerometer calibration
// switch and the flight-mode bits.
#include <cstdint>

namespace avq::fw {

bool processRxFrame(uint32_t now);
void updateModes(uint32_t now);

bool isArmedBeepSounding();
int16_t headingHoldTarget();
void setHeadingHoldTarget(int16_t degrees);

void resetRxUpdate();

}  // namespace avq::fw
