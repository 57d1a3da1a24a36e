#pragma once
#include <cstdint>

// The RX task: each run does the next of its three steps (new frame, modes,
// setpoints) and learns how long each takes so the scheduler can plan it.

namespace avq::fw {

bool checkRxTask(uint32_t now, int32_t sinceLastRun);
void runRxTask(uint32_t now);
// The step to run next (0 frame, 1 modes, 2 setpoints) and learned run times.
uint8_t rxTaskState();
int32_t rxTaskLearnedTime(int state);  // 1/64 us
void resetRxTask();

}  // namespace avq::fw
