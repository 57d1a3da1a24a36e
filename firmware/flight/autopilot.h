#pragma once

// The altitude autopilot as the mixer sees it.

namespace avq::fw {

// Throttle 0..1 the autopilot drives during GPS rescue.
float readAutopilotThrottle();

}  // namespace avq::fw
