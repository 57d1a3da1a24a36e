#include "firmware/io/flight_recorder.h"

#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

constexpr uint8_t kRecorderModeAlways = 1;

// No log device exists yet, so the recorder never leaves its idle state.
struct RecorderState {
    uint8_t state;  // 0 idle
    uint8_t device;
};
RecorderState recorder;

}  // namespace

void startFlightRecorder()
{
    recorder.device = recorderConfig().device;
    recorder.state = 0;
}

void advanceFlightRecorder(uint32_t) {}

void recordFlightEvent(uint8_t, const FlightEventPayload*) {}

void closeFlightLog() {}

bool isFlightRecorderLogging()
{
    return false;
}

bool isFlightRecorderConfigured()
{
    return recorderConfig().device != kRecorderNone;
}

bool isFlightRecorderAlwaysOn()
{
    return recorderConfig().mode == kRecorderModeAlways;
}

bool isRecorderDeviceWorking()
{
    return false;
}

int32_t readRecorderLogNumber()
{
    return -1;
}

void resetFlightRecorder()
{
    recorder = {};
}

}  // namespace avq::fw
