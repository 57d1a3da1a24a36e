#pragma once
// The one reset of the whole firmware.

namespace avq::fw {

// Puts every module of the firmware, and the attached board, back to its
// power-on state, as before the first start-up.
void resetFirmwareState();

}  // namespace avq::fw
