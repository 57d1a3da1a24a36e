// First form: no rescue is ever set up, so it commands nothing.
#include "firmware/flight/gps_rescue.h"

namespace avq::fw {

bool hasGpsRescueSetup() { return false; }
float readRescueYawRate() { return 0.0f; }
float readAutopilotAngle(int) { return 0.0f; }

}  // namespace avq::fw
