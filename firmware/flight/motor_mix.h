#pragma once
#include <cstdint>

#include "firmware/base/motor.h"
#include "firmware/flight/control_groups.h"

// The mixer kinds: how many motors each has and where they sit, and the
// layout of the running kind.

namespace avq::fw {

constexpr uint8_t kMixerKindCount = 27;

struct MotorLayout {
    uint8_t mode;  // the running kind
    uint8_t motorCount;
    MotorMixRow mix[kMaxMotors];
    // The mix while launch control holds the craft: no motor pitches it down.
    MotorMixRow launchMix[kMaxMotors];
};
const MotorLayout& motorLayout();
// The kind's rows (a custom kind's from the configuration) and motor count.
void loadMotorLayout(uint8_t kind);

uint8_t readMotorCount();
uint8_t readMixerMode();
bool mixerUsesServos();
bool isWingMixerType(uint8_t kind);
bool isWingMixer();
// The name of a kind (1..27), null for another number.
const char* mixerKindName(uint8_t kind);
// The table rows of a kind into an 8-row custom mix; false for an unknown kind.
bool loadMixerPreset(uint8_t kind, MotorMixRow* rows);
const MotorMixRow* currentMotorMix();

// Power-on state.
void resetMotorLayout();

}  // namespace avq::fw
