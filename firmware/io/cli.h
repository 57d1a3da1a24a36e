#pragma once
#include <cstdint>

// The command-line session: who it talks to and when it ends.

namespace avq::fw {

struct SerialEndpoint;

// A command-line session is open; the PID task and the in-flight
// adjustments stay out of the way meanwhile.
bool isCliSessionOpen();
void setCliSessionOpen(bool open);

constexpr int kCliLineSize = 256;
constexpr uint32_t kCliNonInteractiveTimeoutMs = 2000;

void openCliSession(SerialEndpoint* port, bool interactive);
// Reads pending input while a session is open; returns the mode flag.
bool runCliInput();
SerialEndpoint* cliPort();
void resetCli();

}  // namespace avq::fw
