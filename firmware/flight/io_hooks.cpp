/*
 * Keeps the one I/O service table that flight code calls. It is replaced whole on registration,
 * and reset restores idle entries that do nothing and return false, or profile 1.
 */
#include "firmware/flight/io_hooks.h"

namespace avq::fw {

namespace {

const IoHooks kIdle = {
    [](uint32_t) {},
    [](uint8_t, const FlightEventPayload*) {},
    [] {},
    [] { return false; },
    [] { return false; },
    [](bool) {},
    [] { return false; },
    [] { return false; },
    [] {},
    [] { return uint8_t(1); },
    [](uint8_t) {},
};

IoHooks hooks = kIdle;

}  // namespace

void setIoHooks(const IoHooks& registered) { hooks = registered; }

const IoHooks& ioHooks() { return hooks; }

void resetIoHooks() { hooks = kIdle; }

}  // namespace avq::fw
