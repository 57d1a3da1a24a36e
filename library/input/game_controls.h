#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library/input/device_mapping.h"
#include "library/input/input_device.h"
#include "library/input/key_codes.h"

namespace avq {

enum GameControlKind : int32_t {
    kControlPress = 0,
    kControlToggle = 1,
    kControlHold = 2,
};

constexpr int32_t kPadLeftTriggerInput = 32;
constexpr int32_t kPadRightTriggerInput = 33;

// A custom control the game registered.
struct GameControl {
    int32_t id = 0;    // non-zero, unique
    std::string name;  // unique; keys the radio binding and the user's key
    std::string label;
    int32_t kind = kControlPress;
    int32_t key = 0;             // default key 1..511, 0 none
    int32_t gamepadButton = -1;  // 0..31 a button bit, 32/33 a trigger, else none
};

struct GameControlState {
    bool held = false;
    int32_t pressCount = 0;  // since the game last polled
    bool deviceBound = false;
    bool deviceActive = false;
    bool toggleInput = false;
    bool keyDown = false;
    bool gamepadActive = false;
    bool rawActive = false;
    bool debounceStarted = false;
    bool debounced = false;
    float debounceTime = 0.0f;
};

// The registered controls, their states (same order) and the user's keys.
struct GameControlSet {
    std::vector<GameControl> controls;
    std::vector<GameControlState> states;
    std::map<std::string, int32_t> userKeys;  // 0 = no key
};

void setControls(GameControlSet& set, std::vector<GameControl> controls);
// With the user's key choices in place of the defaults.
std::vector<GameControl> listControls(const GameControlSet& set);
// A key below 0 removes the user's choice.
void bindControlKey(GameControlSet& set, const std::string& name, int32_t key);
// The held flag; hands over the press count and clears it.
bool pollControl(GameControlSet& set, int32_t id, int32_t& count);
bool controlHeld(const GameControlSet& set, int32_t id);

// One update per channel poll. The device and mapping are the ones that flew
// this poll (both null when none did); gamepads other than it are read too.
void updateGameControls(GameControlSet& set, const std::vector<InputDevice>& devices, const uint8_t keys[kKeyCodeCount],
                        const InputDevice* inUse, const DeviceMapping* mapping, float dt);

// A control as the game describes it, before checking.
struct GameControlDesc {
    int32_t id = 0;
    const char* name = nullptr;
    const char* label = nullptr;
    int32_t kind = 0;
    int32_t defaultKey = 0;
    int32_t defaultButton = -1;
};

// Checks the game's list and builds the controls from it; false with the
// message for the first element that fails.
bool buildGameControls(const std::vector<GameControlDesc>& descs, std::vector<GameControl>& out, std::string& error);

}  // namespace avq
