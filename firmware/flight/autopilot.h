#pragma once
#include <cstdint>

// The autopilot: the altitude controller that turns a target altitude into a
// throttle (GPS rescue flies with it), the landing-altitude test, and the
// position-hold controller's set-up and step.

namespace avq::fw {

void startAutopilot();
// Altitude controller I term to 0.
void clearAltitudeController();
// One controller step: target in cm, dt in s, feedforward in cm.
void controlAltitude(float targetCm, float dt, float feedforwardCm);
bool isUnderLandingAltitude();
// Throttle 0..1 the autopilot drives during GPS rescue.
float readAutopilotThrottle();

void startPositionHold(float loopHz);
// One step on a new GPS sample; false when the craft is beyond the hold
// point's reach.
bool updatePositionHold();
void setPositionHoldSticksActive(bool active);
bool isPositionHoldSticksIdle();

void resetAutopilot();

}  // namespace avq::fw
