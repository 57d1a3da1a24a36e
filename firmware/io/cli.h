#pragma once
#include <cstdint>

namespace avq {

struct SerialEndpoint;

// 1 while a command-line session is open; the PID task and the in-flight
// adjustments stay out of the way meanwhile.
extern uint8_t cliMode;

void openCliSession(SerialEndpoint* port, bool interactive);
bool runCliInput();

}  // namespace avq
