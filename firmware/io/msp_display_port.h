#pragma once
#include <cstdint>

// The MSP display port: the OSD's display when the video system is HD or
// the display device is MSP, and the menus' display when the OSD has none.

namespace avq::fw {

struct DisplaySurface;

DisplaySurface* startMspDisplayPort();
void bindMspDisplaySerial(int32_t portId);
int32_t readMspDisplaySerial();
void resetMspDisplayPort();

}  // namespace avq::fw
