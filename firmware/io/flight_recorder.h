#pragma once
#include <cstdint>

// The flight recorder (blackbox) as seen by the PID task, arming and the
// in-flight adjustments.

namespace avq::fw {

enum FlightEventType : uint8_t {
    kFlightEventInflightAdjustment = 13,
    kFlightEventDisarm = 15,
};

struct FlightEventPayload {
    int32_t value;     // disarm reason, or the adjusted value
    uint8_t function;  // in-flight adjustment function id
};

void startFlightRecorder();
void advanceFlightRecorder(uint32_t now);
void recordFlightEvent(uint8_t type, const FlightEventPayload* payload);
void closeFlightLog();
bool isFlightRecorderLogging();
// A log device is configured; it records always, not only while armed.
bool isFlightRecorderConfigured();
bool isFlightRecorderAlwaysOn();

void resetFlightRecorder();

}  // namespace avq::fw
