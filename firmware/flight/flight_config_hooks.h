#pragma once
#include <cstdint>

#include "firmware/flight/pid_groups.h"

// Flight-control operations that the configuration lifecycle calls; each is
// defined by its own module.

namespace avq {

void pauseRxSignal();
void unpauseRxSignal();
void attachCurrentRateProfile();
void rebuildRcCurves();
void invalidateAdjustmentRanges();
void preparePidLoop(const PidTuningSet* profile);
void setupStickCommands();
void loadFailsafeTimings();
void bindAccTrims();
void setupAccFilters();
void setupAttitudeEstimator(uint16_t throttleCorrectionAngle, uint8_t throttleCorrectionValue);
void computeMotorRange();
void applyMixerProfile();

// Mode activation rules (group 41).
bool hasModeSwitchFor(int32_t box);
bool isModeLinkedFor(int32_t box);
void dropModeRulesFor(int32_t box);

// FLYING_WING, AIRPLANE and CUSTOMAIRPLANE.
bool isWingMixerType(uint8_t kind);

// Gyro sample rate in Hz; 0 before the gyro is set up.
uint16_t gyroSampleRateHz();

// Board identity (manufacturer id, board name) and signature.
bool isBoardIdentityFixed();
bool isBoardSignatureFixed();
const char* readManufacturerId();
const char* readBoardName();
const uint8_t* readBoardSignature();

}  // namespace avq
