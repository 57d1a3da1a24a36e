#pragma once
#include <cstdint>

// The firmware's text command line: one session at a time, on one serial
// port, interactive (echo, prompt, completion) or not (a program's text).

namespace avq::fw {

struct SerialEndpoint;

// A command-line session is open; the PID task and the in-flight
// adjustments stay out of the way meanwhile.
bool isCliSessionOpen();
void setCliSessionOpen(bool open);

constexpr uint32_t kCliNonInteractiveTimeoutMs = 2000;

void openCliSession(SerialEndpoint* port, bool interactive);
// Consumes the bytes waiting on the session's port; returns whether the
// session is still open.
bool runCliInput();
// The session and everything its commands keep.
void resetCli();

// One step of the line editor.
void processCliChar(uint8_t c);
void leaveCliMode(bool reboot);

}  // namespace avq::fw
