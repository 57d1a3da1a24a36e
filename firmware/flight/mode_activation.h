#pragma once
// Mode boxes switched by auxiliary channels through the mode activation
// rules, air mode, and the rate profiles.
#include <cstdint>

#include "firmware/flight/control_groups.h"

namespace avq::fw {

bool isBoxEngaged(int32_t box);
uint64_t activeBoxMask();
void setActiveBoxMask(uint64_t mask);
void updateActiveModes();
void indexModeSwitches();
bool isSwitchInRange(uint8_t auxIndex, uint8_t startStep, uint8_t endStep);
bool modeRulesDiffer(const ModeSwitchRule* a, const ModeSwitchRule* b);
bool isAirModeOn();
// Reversible motors in use: feature 3D on, not disabled by its box nor by a
// switched 3-D mode.
bool is3dModeActive();

// Mode activation rules of a box: a switch rule exists, a rule links to it,
// drop every rule for it.
bool hasModeSwitchFor(int32_t box);
bool isModeLinkedFor(int32_t box);
void dropModeRulesFor(int32_t box);

RateProfile* currentRateProfile();
// Re-point the current rate profile after the configuration changed.
void attachCurrentRateProfile();
void switchRateProfile(uint8_t index);
void copyRateProfile(uint8_t destination, uint8_t source);

// Power-on state (mask, rule lists, sticky boxes, air mode).
void resetModeActivation();

}  // namespace avq::fw
