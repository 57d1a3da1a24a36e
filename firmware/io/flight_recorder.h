#pragma once
#include <cstdint>

#include "firmware/flight/io_hooks.h"

// The flight recorder (blackbox) as seen by the PID task, arming and the
// in-flight adjustments.

namespace avq::fw {

void startFlightRecorder();
void advanceFlightRecorder(uint32_t now);
void recordFlightEvent(uint8_t type, const FlightEventPayload* payload);
void closeFlightLog();
bool isFlightRecorderLogging();
// A log device is configured; it records always, not only while armed.
bool isFlightRecorderConfigured();
bool isFlightRecorderAlwaysOn();
// The log device is open and accepting data.
bool isRecorderDeviceWorking();
// The number of the log being written on a file device, -1 without one.
int32_t readRecorderLogNumber();

void resetFlightRecorder();

}  // namespace avq::fw
