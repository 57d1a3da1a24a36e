#pragma once
#include <cstdint>

#include "firmware/flight/io_hooks.h"
#include "firmware/io/recorder_sampler.h"

// The flight log's frames: each logged iteration's I or P frame with the
// slow, GPS and event frames around it, built whole in the device's buffer.

namespace avq::fw {

// The recorder's own events, beside the flight's (FlightEventType).
enum RecorderEventType : uint8_t {
    kRecorderEventBeepSync = 0,
    kRecorderEventResume = 14,
    kRecorderEventModeChange = 30,
    kRecorderEventLogEnd = 255,
};

// What a log's frames depend on, fixed while it runs.
struct FrameLogSetup {
    FramePlan plan;
    uint64_t conditions = 0;
    float scale = 1.0f;
    uint16_t vbatReference = 0;
    int16_t iInterval = 0;
    uint8_t pInterval = 0;  // 0: no P frames
};

// A new log: its first iteration writes an I frame.
void beginFrameLog(const FrameLogSetup& setup);
const FrameLogSetup& frameLogSetup();

// One logging iteration: the frames it is due, then the next iteration.
// False when a write failed: the log must end, and the iteration is not
// counted.
bool logFrameIteration(uint32_t now);
// An iteration that writes nothing (the log is paused).
void skipFrameIteration();
// This iteration writes an I frame.
bool isIFrameIteration();
// A slow frame is due from this iteration on.
void makeSlowFrameDue();
// An E frame; false when the device had no room for it.
bool writeEventFrame(uint8_t type, const FlightEventPayload* payload);

// Tests hold the default layout's compiled iteration against the general
// one: on, every layout takes the general one (from the next log).
void useGeneralFrameIterationOnly(bool on);

void resetRecorderFrames();

}  // namespace avq::fw
