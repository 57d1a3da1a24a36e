#pragma once
// What the Radio page and the wizard page both draw.
#include "library/input/device_mapping.h"
#include "library/input/input_device.h"

namespace avq {

class InputManager;

// One bar per channel, labelled with the pulse width the firmware sees.
void drawChannelBars(const float (&values)[kChannelCount]);
// "[ON] " or "[off]" and the label of every game control the game registered.
void drawGameControlStates(const InputManager& input);
// A device's mapping before anything is bound: its GUID and name only.
DeviceMapping emptyMappingOf(const InputDevice& device);

}  // namespace avq
