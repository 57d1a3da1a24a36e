#pragma once
#include <cstdint>

// OSD, beeper and mode-box operations that the configuration lifecycle calls.
// Until their modules exist these are least forms (weak, so the real ones win).

namespace avq {

void collectActiveBoxes();
void beepTimes(uint8_t count);
void bindMspDisplaySerial(int32_t portId);

}  // namespace avq
