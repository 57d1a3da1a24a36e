#pragma once
// Throttle statistics of a flight for the OSD's post-flight page.
#include <cstdint>

namespace avq::fw {

void runRcStatsTask(uint32_t now);
int32_t readFullThrottleCount();
int32_t readFullThrottleTime();  // us
int32_t readAverageThrottle();   // percent
void resetRcStatsStart();
void resetRcStats();

}  // namespace avq::fw
