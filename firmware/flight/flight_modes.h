#pragma once
#include <cstdint>

// Changes of the flight-mode word (FlightModeBits, runtime_state.h): each
// change sounds one confirmation beep.

namespace avq::fw {

// Both return the word.
uint16_t enableFlightMode(uint16_t mask);
uint16_t disableFlightMode(uint16_t mask);

}  // namespace avq::fw
