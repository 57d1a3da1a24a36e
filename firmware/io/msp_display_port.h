#pragma once
#include <cstdint>

// The MSP display port: the OSD's display when the video system is HD or
// the display device is MSP, and the menus' display when the OSD has none.

namespace avq::fw {

struct DisplaySurface;

// Its frames go to the port that msp binds to it (bindMspDisplaySerial).
DisplaySurface* startMspDisplayPort();
void resetMspDisplayPort();

}  // namespace avq::fw
