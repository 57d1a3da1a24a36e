/*
 * Sets or clears flight-mode bits and beeps once only when the stored word actually changed, so
 * re-enabling a set mode stays silent. Both return the word as read back after storing.
 */
#include "firmware/flight/flight_modes.h"

#include "firmware/flight/beeper.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

uint16_t enableFlightMode(uint16_t mask) {
    const uint16_t before = readFlightModes();
    storeFlightModes(uint16_t(before | mask));
    if (readFlightModes() != before) beepTimes(1);
    return readFlightModes();
}

uint16_t disableFlightMode(uint16_t mask) {
    const uint16_t before = readFlightModes();
    storeFlightModes(uint16_t(before & ~mask));
    if (readFlightModes() != before) beepTimes(1);
    return readFlightModes();
}

}  // namespace avq::fw
