#pragma once
// NMEA sentences from a serial receiver: GGA (position and fix), RMC (speed,
// course, date and time), GSA (dilution) and GSV (satellites in view).
#include <cstdint>

namespace avq::fw {

// True when a sentence completed a new solution.
bool parseNmeaByte(uint8_t c);
void resetNmeaParser();

}  // namespace avq::fw
