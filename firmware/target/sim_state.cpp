/*
 * Puts the simulator's state record at its power-on values and keeps each motor's command delay
 * line. The delay line is a fixed-capacity ring of floats addressed by a start index and a count.
 * resetSimState zeroes the whole record, then fills the head's defaults and the input's starting
 * values. The push and pop routines expect a delay cleared by clearCommandDelay or by that
 * zeroing.
 */
#include "firmware/target/sim_state.h"

#include <cstring>

namespace avq {

void setSimHeadDefaults(SimStateHead& head) {
    std::memset(static_cast<void*>(&head), 0, sizeof head);
    head.electronicsPower = 5.0f;
    head.batCellCount = 1;
    head.minPropWashSpeed = 1.0f;
    head.maxPropWashSpeed = 18.0f;
    head.propWashAngleOfAttack = 0.5f;
    head.propWashFactor = 1.0f;
    head.gpsOrigin[0] = kSimGpsOriginLat;
    head.gpsOrigin[1] = kSimGpsOriginLon;
}

void resetSimState(SimState& state) {
    // Every member is plain data; zero it as the record's owner does at construction.
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    setSimHeadDefaults(state.head);
    // Each direct motor command starts at -1, not the zero that memset left.
    for (float& c : state.input.directMotorCommands) c = -1.0f;
    state.input.gravity = Vec3{0.0f, -9.81f, 0.0f};
    for (SimMotorState& m : state.motors) clearCommandDelay(m.commandDelay);
}

void setSimEepromPath(SimStateHead& head, const char* path) {
    std::memset(head.eepromPath, 0, sizeof head.eepromPath);
    if (!path) return;
    size_t n = std::strlen(path);
    // Longer paths are cut to kSimEepromPathSize - 1 bytes, so the zeroed last byte still ends the
    // string.
    if (n > kSimEepromPathSize - 1) n = kSimEepromPathSize - 1;
    std::memcpy(head.eepromPath, path, n);
}

void clearCommandDelay(SimCommandDelay& delay) {
    delay.first = 0;
    delay.count = 0;
}

bool pushCommandDelay(SimCommandDelay& delay, float value) {
    // A full ring refuses the value and returns false; nothing is overwritten.
    if (delay.count >= SimCommandDelay::kCapacity) return false;
    // The write slot wraps. With capacity 8, first 6 and count 3, the value goes to index 1.
    delay.values[(delay.first + delay.count) % SimCommandDelay::kCapacity] = value;
    ++delay.count;
    return true;
}

bool popCommandDelay(SimCommandDelay& delay, float* value) {
    if (delay.count == 0) return false;
    if (value) *value = delay.values[delay.first];
    // The start index wraps the same way after each pop.
    delay.first = static_cast<uint16_t>((delay.first + 1) % SimCommandDelay::kCapacity);
    --delay.count;
    return true;
}

}  // namespace avq
