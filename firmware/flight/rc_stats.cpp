/*
 * Accumulates throttle statistics for a flight from one task run per tick while armed: a running
 * sum and sample count for the average, plus time spent at full throttle and how often it was
 * entered. Averaging starts only once the stick first passes the start threshold, and samples
 * taken during flip-over-after-crash are left out. resetRcStatsStart rearms that threshold and
 * resetRcStats clears everything.
 */
#include "firmware/flight/rc_stats.h"

#include <cmath>
#include <cstdlib>

#include "firmware/flight/active_boxes.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

constexpr int32_t kStartPercent = 14;
constexpr int32_t kFullPercent = 100;

struct RcStatsState {
    uint32_t previousRunAt;
    int8_t previousThrottle;
    bool started;
    int32_t throttleSum;
    int32_t samples;
    int32_t fullThrottleUs;
    int32_t fullThrottleCount;
};

RcStatsState state;

}  // namespace

void runRcStatsTask(uint32_t now) {
    const uint32_t previous = state.previousRunAt;
    state.previousRunAt = now;
    const int32_t throttle = readThrottlePercent();
    const bool flipping = isBoxEngaged(kBoxFlipOverAfterCrash);
    if (isArmed()) {
        if (!flipping && std::abs(throttle) > kStartPercent) state.started = true;
        if (state.started && !flipping) {
            state.throttleSum += throttle;
            state.samples++;
        }
        if (std::abs(throttle) == kFullPercent) {
            // Time since the previous run in microseconds; the unsigned subtraction stays right
            // across a timer wrap.
            state.fullThrottleUs += int32_t(now - previous);
            // An entry is counted only when the previous sample was not also at full throttle.
            if (std::abs(int32_t(state.previousThrottle)) != kFullPercent) state.fullThrottleCount++;
        }
    }
    if (activeDebugMode() == kDebugRcStats) setDebugValue(0, lrintf(float(readAverageThrottle())));
    state.previousThrottle = int8_t(throttle);
}

int32_t readFullThrottleCount() { return state.fullThrottleCount; }
int32_t readFullThrottleTime() { return state.fullThrottleUs; }

int32_t readAverageThrottle() {
    if (state.samples == 0) return 0;
    // Rounds a positive average to nearest: a sum of 101 over 2 samples gives 50.5 + 0.5,
    // truncated to 51.
    return int32_t(float(state.throttleSum) / float(state.samples) + 0.5f);
}

void resetRcStatsStart() { state.started = false; }
void resetRcStats() { state = {}; }

}  // namespace avq::fw
