#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace avq {

constexpr int kGamepadAxisCount = 6;
constexpr int kGamepadButtonCount = 26;

// Gamepad axes in their device order.
enum GamepadAxis : int {
    kPadLeftX = 0,
    kPadLeftY = 1,
    kPadRightX = 2,
    kPadRightY = 3,
    kPadLeftTrigger = 4,
    kPadRightTrigger = 5,
};

// Gamepad buttons by position (bit n of InputDevice::gamepadButtons).
enum GamepadButton : int {
    kPadSouth = 0,
    kPadEast = 1,
    kPadWest = 2,
    kPadNorth = 3,
    kPadRightShoulder = 10,
};

// One connected device as the backend last read it.
struct InputDevice {
    uint32_t id = 0;   // instance id
    std::string guid;  // 32 hexadecimal characters
    std::string name;
    bool isGamepad = false;  // opened as a gamepad and not taken for a radio
    bool isRadio = false;
    std::vector<float> axes;                    // -1..1
    std::vector<uint8_t> buttons;               // 0 or 1
    float gamepadAxes[kGamepadAxisCount] = {};  // gamepads only, -1..1
    uint32_t gamepadButtons = 0;                // gamepads only

    bool padButton(int n) const { return (gamepadButtons >> n) & 1u; }
    // Whether the raw axis or button index names one the device has.
    bool hasAxis(int32_t axis) const { return axis >= 0 && static_cast<size_t>(axis) < axes.size(); }
    bool hasButton(int32_t button) const { return button >= 0 && static_cast<size_t>(button) < buttons.size(); }
};

}  // namespace avq
