/*
 * Draws live channel values and game control states with ImGui for the pages that include this
 * header, and builds a device mapping that carries only the device's GUID and name.
 */
#include "library/overlay/radio_widgets.h"

#include <imgui.h>

#include <cmath>
#include <string>

#include "library/input/input_manager.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

namespace {

// Indexed by channel, so the order must match the channel values passed to drawChannelBars.
constexpr const char* kChannelLabels[kChannelCount] = {
    "Roll",        "Pitch",       "Throttle",      "Yaw",          "AUX1 arm",      "AUX2 angle",
    "AUX3 beeper", "AUX4 turtle", "AUX5 air mode", "AUX6 OSD off", "AUX7 bomb arm", "AUX8 explode",
};

}  // namespace

DeviceMapping emptyMappingOf(const InputDevice& device) {
    DeviceMapping mapping;
    mapping.guid = device.guid;
    mapping.name = device.name;
    return mapping;
}

void drawChannelBars(const float (&values)[kChannelCount]) {
    const float width = 14.0f * ImGui::GetFontSize();
    for (int n = 0; n < kChannelCount; ++n) {
        const float v = values[n];
        // Maps -1..1 to 1000..2000. For example, v = -1 gives 1000, v = 0 gives 1500 and v = 0.5
        // gives 1750; the bar fill is (v + 1) / 2.
        const std::string pulse = std::to_string(static_cast<int>(std::lround(v * 500.0f + 1500.0f)));
        ImGui::ProgressBar((v + 1.0f) / 2.0f, ImVec2(width, 0), pulse.c_str());
        ImGui::SameLine();
        ImGui::TextUnformatted(kChannelLabels[n]);
    }
}

void drawGameControlStates(const InputManager& input) {
    // Lists every control the manager holds, coloured by whether controlHeld reports it held this
    // frame.
    for (const GameControl& control : input.controls()) {
        if (input.controlHeld(control.id)) {
            ImGui::TextColored(kColourGood, "[ON] ");
        } else {
            ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1.0f), "[off]");
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(control.label.c_str());
    }
}

}  // namespace avq
