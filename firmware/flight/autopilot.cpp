// First form: the autopilot holds the throttle at zero.
#include "firmware/flight/autopilot.h"

namespace avq::fw {

float readAutopilotThrottle() { return 0.0f; }

}  // namespace avq::fw
