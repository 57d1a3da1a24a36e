// Least forms of neighbouring services (weak): each module's own definition
// replaces its entry.
#include "firmware/flight/flight_neighbours.h"

#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_config_hooks.h"
#include "firmware/flight/receiver.h"
#include "firmware/io/io_groups.h"

#define AVQ_LEAST_FORM __attribute__((weak))

namespace avq {

namespace {
// Recorder mode value that isFlightRecorderAlwaysOn compares against.
constexpr uint8_t kRecorderModeAlways = 1;
}

AVQ_LEAST_FORM bool isCrashRecoveryActive() { return false; }
// The default derives the answer from the configured mixer mode.
AVQ_LEAST_FORM bool isWingMixer() { return isWingMixerType(mixerConfig().mixerMode); }
AVQ_LEAST_FORM void setPidZeroThrottleBehaviour(bool, bool) {}
AVQ_LEAST_FORM float readPidSumMagnitude(int) { return 0.0f; }
AVQ_LEAST_FORM void resetPidIterms() {}

// Deflection from the centred stick without deadband or curve.
AVQ_LEAST_FORM float readStickDeflection(int axis)
{
    // Axes other than roll, pitch and yaw give 0.
    if (axis < 0 || axis > 2) return 0.0f;
    // Distance from mid_rc over 500 units. For example, channel 1750 with mid 1500 gives 0.5; the
    // result is clamped to -1..1.
    float d = (rcChannelValue(axis) - float(receiverConfig().mid_rc)) / 500.0f;
    if (d > 1.0f) d = 1.0f;
    if (d < -1.0f) d = -1.0f;
    return d;
}

AVQ_LEAST_FORM void measureRxFrameRate(uint32_t, bool) {}
AVQ_LEAST_FORM void beginStatsFlight() {}
AVQ_LEAST_FORM void endStatsFlight() {}
AVQ_LEAST_FORM bool isGpsRescueConfigured() { return false; }
// Any device other than kRecorderNone counts as configured.
AVQ_LEAST_FORM bool isFlightRecorderConfigured() { return recorderConfig().device != kRecorderNone; }
AVQ_LEAST_FORM bool isFlightRecorderAlwaysOn() { return recorderConfig().mode == kRecorderModeAlways; }
AVQ_LEAST_FORM void setAntiGravityEnabled(bool) {}
AVQ_LEAST_FORM void processInflightAdjustments() {}

}  // namespace avq
