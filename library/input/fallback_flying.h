#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

#include "library/input/device_mapping.h"
#include "library/input/input_device.h"
#include "library/input/key_codes.h"

namespace avq {

// What the keyboard fallback knows of the drone, as the server sends it.
struct FlightHints {
    std::string presetId;
    float verticalSpeed = 0.0f;  // m/s along the world's up axis
    float uprightness = 1.0f;    // world-up component of the body's up axis
    bool airborne = false;
};

// The user's keyboard flying settings.
struct KeyboardSettings {
    int32_t hover = 0;  // 0 auto, 1 on, 2 off
    float throttleExpo = 3.0f;
    float yawExpo = 4.0f;
};

struct KeyboardFlying {
    float throttle = 0.0f;  // 0..1
    float yaw = 0.0f;       // -1..1
    bool armed = false, turtle = false, bombArm = false;
    bool enterWas = false, turtleKeyWas = false, bombKeyWas = false;
    // Hover throttle learned in flight per preset id; lives with the process.
    std::unordered_map<std::string, float> hoverThrottle;
};

struct GamepadFlying {
    bool armed = false, turtle = false, bombArm = false;
    bool southWas = false, northWas = false, westWas = false;
};

// Both fill a frame that starts at the channel defaults, always in self-level
// flying (AUX2 on).
void gamepadFallback(GamepadFlying& state, const InputDevice& pad, float ch[kChannelCount]);
void keyboardFallback(KeyboardFlying& state, const uint8_t keys[kKeyCodeCount], const FlightHints& hints,
                      const KeyboardSettings& settings, float dt, bool radioSeen, float ch[kChannelCount]);

}  // namespace avq
