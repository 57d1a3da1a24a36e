#pragma once
#include <cstdint>

// The I/O services flight control calls: the flight recorder, the OSD and
// the command line live in the layer above, which registers them here when
// the layers are connected. Until then they act as idle services: nothing
// configured or recorded, no menu and no session open.

namespace avq::fw {

enum FlightEventType : uint8_t {
    kFlightEventInflightAdjustment = 13,
    kFlightEventDisarm = 15,
};

struct FlightEventPayload {
    union {
        int32_t value;     // disarm reason, or the adjusted value
        float floatValue;  // the adjusted value when isFloat is set
    };
    uint8_t function;  // in-flight adjustment function id
    uint8_t isFloat;
};

struct IoHooks {
    // Each PID iteration; it does nothing while a command line session is
    // open or no log device is configured.
    void (*advanceFlightRecorder)(uint32_t now);
    void (*recordFlightEvent)(uint8_t type, const FlightEventPayload* payload);
    void (*closeFlightLog)();
    bool (*isFlightRecorderConfigured)();
    bool (*isFlightRecorderAlwaysOn)();
    void (*suppressOsdStats)(bool suppress);
    bool (*isMenuOpen)();
    bool (*isCliSessionOpen)();
    void (*setOsdVisualBeep)();               // the beeper started a tone
    uint8_t (*readOsdProfile)();              // 1..3
    void (*switchOsdProfile)(uint8_t index);  // in-flight adjustments
};

void setIoHooks(const IoHooks& hooks);
const IoHooks& ioHooks();
// Back to the idle services.
void resetIoHooks();

}  // namespace avq::fw
