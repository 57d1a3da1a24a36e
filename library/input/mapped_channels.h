#pragma once
#include <cstdint>
#include <string>

#include "library/input/device_mapping.h"
#include "library/input/input_device.h"

namespace avq {

// Toggle latches of the switch channels; they belong to one mapping at a time.
struct MappedSwitchState {
    std::string owner;  // GUID of the mapping the latches belong to
    uint8_t toggled[kChannelCount] = {};
    uint8_t wasActive[kChannelCount] = {};
};

// Every latch starts off again at the next evaluation.
void resetMappedSwitches(MappedSwitchState& state);

// The twelve channel values of a device through its mapping.
void evaluateMapping(MappedSwitchState& state, const InputDevice& device, const DeviceMapping& mapping,
                     float out[kChannelCount]);

// Default of a channel index: 0 for roll, pitch and yaw, -1 for the rest.
inline float channelDefault(int index) { return (index == 0 || index == 1 || index == 3) ? 0.0f : -1.0f; }

}  // namespace avq
