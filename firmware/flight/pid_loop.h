#pragma once
#include <cstdint>

// The real-time chain: gyro sample, gyro filtering, then rc smoothing, the
// PID controller, the mixer and the motor write.

namespace avq::fw {

void runGyroTask(uint32_t now);
void runFilterTask(uint32_t now);
void runPidTask(uint32_t now);

bool isPidCycleDue();
bool isMidPidCycle();

// Power-on state of the whole chain (setpoints, smoothing, controller, mixer).
void resetPidLoop();

}  // namespace avq::fw
