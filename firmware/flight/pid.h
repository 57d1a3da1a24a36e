#pragma once
#include <cstdint>

#include "firmware/flight/pid_profiles.h"

// The rate controller: setpoints and filtered gyro rates in, one set of
// P, I, D and feedforward terms per axis out.

namespace avq::fw {

// The mixer's throttle (0..1) and motor mix range from its last pass.
struct MixerFeedback {
    float throttle;
    float motorMixRange;
};
void runPidController(const PidTuningSet* profile, int32_t currentTimeUs, MixerFeedback mixer);
const PidAxisTerms& pidAxisTerms(int axis);
const PidAxisTerms* allPidAxisTerms();  // the three axes
float readAxisSetpoint(int axis);
const float* readAxisSetpoints();  // the three axes
float readPidSumMagnitude(int axis);

void setPidStabilisation(uint8_t state);
void setZeroThrottleItermReset(bool flag);
void setPidZeroThrottleBehaviour(bool resetIterm, bool stabilise);
void resetPidIterms();

void setAntiGravityEnabled(bool flag);
bool isAntiGravityEnabled();
bool isAntiGravityBoosting();
void setItermAccelerator(float value);

// Called by the mixer every loop.
void updateTpaFactor(float throttle);
void updateAntiGravityThrottle(float throttle);
void updateDynamicDtermLowPass(float throttle);
void updateAirmodeThrottleOffset(float throttle);
float readAirmodeThrottleOffset();
float compensateThrottleForThrust(float throttle);
float linearizeMotorThrust(float motorOutput);

// Power-on state of the controller's fault guard.
void resetPidController();

float dynamicLowPassCutoff(float throttle, float minHz, float maxHz, uint8_t expo);

}  // namespace avq::fw
