#pragma once
// The u-blox binary protocol: the frame parser with the messages the receiver
// takes over, and the set-up that finds the receiver's baud rate and
// configures it one acknowledged message at a time.
#include <cstdint>

namespace avq::fw {

bool parseUbxByte(uint8_t c);
void resetUbxParser();
void advanceUbloxSetup(uint32_t nowMs);
void sendUbxNavigationModel(uint8_t model);
void sendUbxSatInfoRate(uint8_t every);
// NAV-PVT and what follows it need generation M7 or later, and so on.
bool ubxHasNavPvt();
bool ubxHasNavSat();
bool ubxHasValset();

}  // namespace avq::fw
