#pragma once
// Mode boxes switched by auxiliary channels through the mode activation
// rules (the boxes themselves are in active_boxes.h), and the rate profiles.
#include <cstdint>

#include "firmware/flight/active_boxes.h"
#include "firmware/flight/control_groups.h"

namespace avq::fw {

void updateActiveModes();
void indexModeSwitches();
bool isSwitchInRange(uint8_t auxIndex, uint8_t startStep, uint8_t endStep);
bool modeRulesDiffer(const ModeSwitchRule* a, const ModeSwitchRule* b);

// Mode activation rules of a box: a switch rule exists, a rule links to it,
// drop every rule for it.
bool hasModeSwitchFor(int32_t box);
bool isModeLinkedFor(int32_t box);
void dropModeRulesFor(int32_t box);
// A GPS rescue can be started: failsafe procedure or a GPS RESCUE mode switch.
bool hasGpsRescueSetup();

RateProfile* currentRateProfile();
// Re-point the current rate profile after the configuration changed.
void attachCurrentRateProfile();
void copyRateProfile(uint8_t destination, uint8_t source);

// Power-on state (rule lists, sticky boxes, the boxes themselves).
void resetModeActivation();

}  // namespace avq::fw
