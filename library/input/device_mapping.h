#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/sim_records.h"

namespace avq {

constexpr int kFirstSwitchChannel = 4;  // index of AUX1; sticks come before it

// One device input that drives a channel or a game control.
struct ChannelBinding {
    int32_t axis = -1;  // -1 or an index the device lacks: no axis
    bool inverted = false;
    float min = -1.0f;
    float center = 0.0f;
    float max = 1.0f;
    int32_t button = -1;    // used when the axis names none of the device's
    bool toggle = false;    // each press flips a latch
    bool isSwitch = false;  // a press control counts every flip of the switch

    // The raw position at which a switch or control binding is active.
    float onValue() const { return inverted ? min : max; }
};

// The saved mapping of one device, keyed by its GUID text.
struct DeviceMapping {
    std::string guid;
    std::string name;
    std::array<ChannelBinding, kChannelCount> channels{};
    std::map<std::string, ChannelBinding> controls;  // by game-control name
    bool complete = false;                           // only a complete mapping flies
};

// Everything radio_mappings.json holds.
struct MappingFile {
    std::string preferred;  // GUID; empty: the source is chosen automatically
    std::string preferredName;
    std::vector<DeviceMapping> mappings;
};

// The file's text: keys in ascending order, two-space indent, no final
// newline. Text that is not valid UTF-8 is replaced. Throws only what the
// JSON library throws for reasons other than text (out of memory).
std::string mappingsToJson(const MappingFile& file);

// Reads the file's text into out (which should start empty). On an error the
// preferred device and the entries read before it stay in out, and the
// result is false with the JSON library's error text.
bool mappingsFromJson(const std::string& text, MappingFile& out, std::string& error);

// The travel a switch binding owns on its axis: its own |max - min|, cut to
// the distance to the nearest other on value on the same axis among the
// switch channels and control bindings (distances of 0.001 or less do not
// count). `self` is skipped by address.
float sharedAxisGap(const DeviceMapping& mapping, const ChannelBinding& self);

}  // namespace avq
