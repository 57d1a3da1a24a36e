#pragma once
// Services of neighbouring flight-control modules that arming, failsafe and
// the receiver steps call. Each is a least form here (weak) until its own
// module defines it.
#include <cstdint>

namespace avq {

// PID controller: crash recovery running.
bool isCrashRecoveryActive();
// Mixer: the craft is a wing (FLYING_WING, AIRPLANE, CUSTOMAIRPLANE).
bool isWingMixer();
// PID controller: I-term reset at zero throttle and stabilisation on/off.
void setPidZeroThrottleBehaviour(bool resetIterm, bool stabilise);
// PID controller: |PID sum| of an axis.
float readPidSumMagnitude(int axis);
// PID controller: reset the I terms (launch control).
void resetPidIterms();
// Stick deflection of roll, pitch, yaw in -1..1.
float readStickDeflection(int axis);
// RC smoothing: a frame arrived (with or without signal).
void measureRxFrameRate(uint32_t now, bool signal);
// Flight statistics.
void beginStatsFlight();
void endStatsFlight();
// GPS rescue is set up.
bool isGpsRescueConfigured();
// Flight recorder: a device is configured; it records always.
bool isFlightRecorderConfigured();
bool isFlightRecorderAlwaysOn();
// PID controller: anti-gravity on or off.
void setAntiGravityEnabled(bool on);
// In-flight adjustments.
void processInflightAdjustments();

}  // namespace avq
