#pragma once
#include <cstdint>

#include "firmware/base/filters.h"

// Receiver frame-rate tracking and the per-loop smoothing of setpoints,
// throttle, feedforward and horizon deflection.

namespace avq::fw {

struct RcSmoothingState {
    uint32_t lastFrameUs;
    uint16_t frameIntervalUs;
    uint8_t intervalValid;
    uint8_t hasPreviousFrame;
    uint8_t signal;
    float measuredRateHz;
    float smoothedRateHz;
    uint8_t inRangeCount;
    uint8_t outlierCount;
    int8_t outlierDirection;
    uint8_t setpointCutoffSetting;
    uint8_t throttleCutoffSetting;
    uint16_t setpointCutoff;
    uint16_t throttleCutoff;
    float autoFactorSetpoint;
    float autoFactorThrottle;
    uint8_t anyCutoffAuto;
    uint8_t debugAxis;
    // Third-order low-passes in lanes: the setpoints of the three axes with
    // the throttle in the fourth lane, the feedforward of the three axes, and
    // the roll and pitch deflection.
    AxisLowPass setpointFilter;
    AxisLowPass feedforwardFilter;
    AxisLowPass deflectionFilter;
    float setpointInput[3];
    float throttleInput;
    float mixAngle;
    float mixCos;
    float mixSin;
};

const RcSmoothingState& rcSmoothingState();

void measureRxFrameRate(uint32_t now, bool signal);
bool trackRxFrameRate();
void updateRcSmoothingCutoffs();
void updateFeedforwardSmoothing();
void setupRcSmoothing();
// rescueYawRate: the yaw the GPS rescue steers while it flies (deg/s).
void advanceRcCommands(float rescueYawRate);

float readRxFrameRateHz();
bool isRxRateKnown();
bool usesAutoRcSmoothing();

void resetRcSmoothing();

}  // namespace avq::fw
