#pragma once
// Services of neighbouring flight-control modules that arming, failsafe and
// the receiver steps call. Each is a least form here (weak) until its own
// module defines it.
#include <cstdint>

namespace avq {

// PID controller: crash recovery running.
bool isCrashRecoveryActive();
// Mixer: the crash-flip manoeuvre has completed.
bool isCrashFlipCompleted();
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
// GPS: satellites of the current solution; home capture.
uint8_t readGpsSatelliteCount();
void captureGpsHome();
// Flight recorder.
void recordFlightEvent(uint8_t type, const void* payload);
void closeFlightLog();
bool isFlightRecorderConfigured();
bool isFlightRecorderAlwaysOn();
// Configuration menus open.
bool isMenuOpen();
// OSD: hide or allow the post-flight statistics page.
void suppressOsdStats(bool suppress);
// PID controller: anti-gravity on or off.
void setAntiGravityEnabled(bool on);
// In-flight adjustments.
void processInflightAdjustments();

}  // namespace avq
