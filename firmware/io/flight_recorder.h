#pragma once
#include <cstdint>

#include "firmware/flight/io_hooks.h"

// The flight recorder (blackbox): once per PID iteration it writes the log's
// header, then I, P, S, G, H and E frames, into "blackbox.bbl".

namespace avq::fw {

enum RecorderState : uint32_t {
    kRecorderOff = 0,
    kRecorderIdle = 1,
    kRecorderOpening = 2,
    kRecorderProductHeader = 3,
    kRecorderMainFieldHeader = 4,
    kRecorderHomeFieldHeader = 5,
    kRecorderGpsFieldHeader = 6,
    kRecorderSlowFieldHeader = 7,
    kRecorderSettingsHeader = 8,
    kRecorderAwaitFlush = 9,
    kRecorderPaused = 10,
    kRecorderLogging = 11,
    kRecorderClosing = 12,
};

enum RecorderMode : uint8_t { kRecorderModeNormal = 0, kRecorderModeMotorTest = 1, kRecorderModeAlways = 2 };

void startFlightRecorder();
// Once per PID iteration; nothing while a command line session is open or
// no log device is configured.
void advanceFlightRecorder(uint32_t now);
void recordFlightEvent(uint8_t type, const FlightEventPayload* payload);
void closeFlightLog();
// The log is written whole and the file closed at once: a restart or the
// process's exit must not wait for the closing state.
void finishFlightLog();
bool isFlightRecorderLogging();
// A log device is configured.
bool isFlightRecorderConfigured();
// Mode ALWAYS: a disarm does not end the log.
bool isFlightRecorderAlwaysOn();
bool isRecorderIdle();
RecorderState readRecorderState();
void validateRecorderDevice();

// Conversions for the MSP recorder configuration. Zero denominators and
// ratios give 0.
uint8_t readRecorderPInterval();
uint16_t readRecorderPRatio();
int32_t scaleByIInterval(int32_t numerator, int32_t denominator);
uint8_t sampleRateForPRatio(uint16_t ratio);

void resetFlightRecorder();

}  // namespace avq::fw
