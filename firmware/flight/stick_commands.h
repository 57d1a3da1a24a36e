#pragma once
// Stick commands: arming and disarming by sticks or the ARM switch, and the
// disarmed stick patterns for calibrations, saving and profile switches.
#include <cstdint>

namespace avq::fw {

// Runs on every receiver frame the RX task takes.
void processStickCommands();
// The PID profile switch belongs to the real-time chain, which the receiver
// step feeds: the chain registers it here instead of being reached up to.
void setPidProfileSwitch(void (*switchProfile)(uint8_t index));
void resetStickCommands();

}  // namespace avq::fw
