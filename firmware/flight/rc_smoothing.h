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
    LowPass3Filter setpointFilter[3];
    LowPass3Filter throttleFilter;
    LowPass3Filter feedforwardFilter[3];
    LowPass3Filter deflectionFilter[2];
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
void advanceRcCommands();

float readRxFrameRateHz();
bool isRxRateKnown();
bool usesAutoRcSmoothing();

void resetRcSmoothing();

}  // namespace avq::fw
