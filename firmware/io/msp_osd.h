#pragma once
// The OSD's configuration over MSP: its general settings, element positions,
// statistics and timers, and the display's font.
#include <cstdint>

#include "firmware/io/msp.h"

namespace avq::fw {

// Commands 84, 85 and 87.
void putMspOsdConfig(MspFrame* reply);
int32_t applyMspOsdSetter(MspFrame* request);
int32_t writeMspFontChar(MspFrame* request);

}  // namespace avq::fw
