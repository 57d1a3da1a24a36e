// Least forms of what the PID loop reads from modules outside this build;
// each module's own definition replaces its entry.
#include "firmware/flight/pid_links.h"

#define AVQ_LEAST_FORM __attribute__((weak))

namespace avq {

AVQ_LEAST_FORM void advanceFlightRecorder(uint32_t) {}

AVQ_LEAST_FORM float readRescueYawRate() { return 0.0f; }
AVQ_LEAST_FORM float readAutopilotAngle(int) { return 0.0f; }
AVQ_LEAST_FORM float readAutopilotThrottle() { return 0.0f; }
AVQ_LEAST_FORM float readGpsSpeed3dCm() { return 0.0f; }

AVQ_LEAST_FORM bool isBatteryThrottleLimited(uint8_t*) { return false; }
AVQ_LEAST_FORM float readSagCellVoltage() { return 420.0f; }



}  // namespace avq
