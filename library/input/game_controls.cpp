/*
 * Turns a game's registered controls into a held flag and a press count each, merging three inputs
 * per control: a debounced radio binding, a keyboard key and a gamepad button or trigger. Each
 * update reads all gamepads once. It then walks the controls and states vectors in step, which
 * share one index. For each control it resolves the key (the user's choice over the default), runs
 * the toggle or press/hold logic, and stores this update's inputs in the state so the next update
 * can find edges. The game reads results through pollControl, which hands over the press count and
 * clears it, or through controlHeld.
 */
#include "library/input/game_controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace avq {

namespace {

// A raw radio state that differs from the debounced one must last this long, summed over update
// times, before it is adopted.
constexpr float kDebounceSeconds = 0.03f;
// Polls of 1 ms that add up to 30 ms reach the debounce time despite rounding.
constexpr float kDebounceSlack = 1e-5f;
// Example with a gap of 0.4: the binding turns on within 0.14 of its on value and, once on, stays
// on until it is 0.26 away.
constexpr float kZoneEnter = 0.35f;  // share of the gap that activates
constexpr float kZoneLeave = 0.65f;  // share that keeps an active binding active
// Trigger axes run -1..1, so this threshold is three quarters of the travel.
constexpr float kTriggerOn = 0.5f;

// The OR of the gamepads' buttons and the largest trigger values.
struct PadInputs {
    uint32_t buttons = 0;
    // The triggers start at the bottom of the range, so with no gamepads they read as released.
    float leftTrigger = -1.0f;
    float rightTrigger = -1.0f;
};

PadInputs readGamepads(const std::vector<InputDevice>& devices, const InputDevice* inUse) {
    PadInputs pads;
    for (const InputDevice& d : devices) {
        // The device in use is skipped because its input already arrives through its mapping.
        if (!d.isGamepad || &d == inUse) continue;
        // Buttons are ORed, so a button held on any pad counts; each trigger takes the largest
        // value across pads.
        pads.buttons |= d.gamepadButtons;
        pads.leftTrigger = std::max(pads.leftTrigger, d.gamepadAxes[kPadLeftTrigger]);
        pads.rightTrigger = std::max(pads.rightTrigger, d.gamepadAxes[kPadRightTrigger]);
    }
    return pads;
}

bool gamepadActive(const PadInputs& pads, int32_t input) {
    // Inputs 0..31 are bit positions in the button mask and 32/33 name the triggers; every other
    // value, including the default -1, reads inactive.
    if (input >= 0 && input < 32) return (pads.buttons >> input) & 1u;
    if (input == kPadLeftTriggerInput) return pads.leftTrigger > kTriggerOn;
    if (input == kPadRightTriggerInput) return pads.rightTrigger > kTriggerOn;
    return false;
}

// The raw radio state of a binding; false when it names no input of the device.
bool radioRaw(const GameControlState& st, const InputDevice& device, const DeviceMapping& mapping,
              const ChannelBinding& b, bool& raw) {
    // An axis binding is used in preference to a button binding when both name inputs the device
    // has.
    if (device.hasAxis(b.axis)) {
        float gap = sharedAxisGap(mapping, b);
        // rawActive holds the previous update's raw state, so the zone widens once active; this
        // gives hysteresis against a noisy axis near the edge.
        raw = std::fabs(device.axes[b.axis] - b.onValue()) < gap * (st.rawActive ? kZoneLeave : kZoneEnter);
        return true;
    }
    if (device.hasButton(b.button)) {
        raw = (device.buttons[b.button] != 0) != b.inverted;
        return true;
    }
    return false;
}

// The first reading after a (re)start is adopted at once. After that, a differing raw state must
// persist for kDebounceSeconds, and any return to the debounced value restarts the timer; at 1 ms
// updates, the 30th differing update flips it.
void debounce(GameControlState& st, bool raw, float dt) {
    st.rawActive = raw;
    if (!st.debounceStarted) {
        st.debounceStarted = true;
        st.debounced = raw;
        st.debounceTime = 0.0f;
    } else if (raw == st.debounced) {
        st.debounceTime = 0.0f;
    } else if ((st.debounceTime += dt) >= kDebounceSeconds - kDebounceSlack) {
        st.debounced = raw;
        st.debounceTime = 0.0f;
    }
}

// What the radio contributes to one control this update.
struct RadioInput {
    // When true, held follows the debounced state; toggle-marked bindings leave it false and
    // report only pressEdge.
    bool bound = false;  // follows the device's state
    bool active = false;
    bool pressEdge = false;  // of a toggle-marked binding
    // Set only for a press control on a switch binding, so that turning the switch off also counts
    // as a press.
    bool countsFlips = false;
};

RadioInput readRadio(const GameControl& c, GameControlState& st, const InputDevice* device,
                     const DeviceMapping* mapping, float dt) {
    RadioInput in;
    const ChannelBinding* b = nullptr;
    if (device && mapping) {
        // Radio bindings are looked up by the control's name, not its id.
        auto it = mapping->controls.find(c.name);
        if (it != mapping->controls.end()) b = &it->second;
    }
    bool raw = false;
    if (!b || !radioRaw(st, *device, *mapping, *b, raw)) {
        // Without a usable binding the debounce restarts, so when the binding comes back its first
        // reading applies immediately instead of waiting out the debounce time.
        st.debounceStarted = false;
        return in;
    }
    debounce(st, raw, dt);
    // A toggle-marked binding on a toggle control acts as a momentary button: only its rising edge
    // flips held, and toggleInput stores the last debounced value for finding that edge.
    if (c.kind == kControlToggle && b->toggle) {
        in.pressEdge = st.debounced && !st.toggleInput;
        st.toggleInput = st.debounced;
        return in;
    }
    in.bound = true;
    in.active = st.debounced;
    in.countsFlips = c.kind == kControlPress && b->isSwitch;
    return in;
}

// A bound radio switch sets held to its position when it first becomes bound and whenever that
// position changes. Rising edges of a toggle-marked radio input, the key or the pad each flip
// held. pressCount grows when held goes from off to on.
void updateToggle(GameControlState& st, const RadioInput& radio, bool key, bool pad) {
    bool earlier = st.held;
    if (radio.bound) {
        if (!st.deviceBound) {
            // earlier is updated too, so a switch that is already on when the radio arrives is not
            // counted as a press.
            st.held = earlier = radio.active;
        } else if (radio.active != st.deviceActive) {
            st.held = radio.active;
        }
    }
    if (radio.pressEdge) st.held = !st.held;
    if (key && !st.keyDown) st.held = !st.held;
    if (pad && !st.gamepadActive) st.held = !st.held;
    if (st.held && !earlier) ++st.pressCount;
}

void updatePressOrHold(GameControlState& st, const RadioInput& radio, bool key, bool pad) {
    bool earlier = st.held;
    st.held = radio.active || key || pad;
    // A switch already on when the radio comes is a state, not a press.
    bool arrivedOn = radio.bound && !st.deviceBound && radio.active;
    if (st.held && !earlier && !arrivedOn) ++st.pressCount;
    // The on flip counts through the rising edge above and the off flip counts here, both readings
    // being bound. For example, a switch flipped on and then off between two polls gives a count
    // of 2.
    if (radio.countsFlips && st.deviceBound && st.deviceActive && radio.bound && !radio.active) ++st.pressCount;
}

// Index of the control with that id, or -1.
int indexOf(const GameControlSet& set, int32_t id) {
    for (size_t i = 0; i < set.controls.size(); ++i) {
        if (set.controls[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// A new control keeps its old state only when an existing control has the same id and the same
// name; all others start from defaults. userKeys is left as it is.
void setControls(GameControlSet& set, std::vector<GameControl> controls) {
    std::vector<GameControlState> states(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = 0; j < set.controls.size(); ++j) {
            if (set.controls[j].id == controls[i].id && set.controls[j].name == controls[i].name) {
                states[i] = set.states[j];
                break;
            }
        }
    }
    set.controls = std::move(controls);
    set.states = std::move(states);
}

std::vector<GameControl> listControls(const GameControlSet& set) {
    // This works on a copy, so the user's keys appear in the list while set.controls keeps its
    // defaults.
    std::vector<GameControl> out = set.controls;
    for (GameControl& c : out) {
        auto it = set.userKeys.find(c.name);
        if (it != set.userKeys.end()) c.key = it->second;
    }
    return out;
}

void bindControlKey(GameControlSet& set, const std::string& name, int32_t key) {
    // A stored 0 is kept as a user choice and overrides the default with no key, because updates
    // accept only codes 1..511.
    if (key < 0) {
        set.userKeys.erase(name);
    } else {
        set.userKeys[name] = key;
    }
}

bool pollControl(GameControlSet& set, int32_t id, int32_t& count) {
    int i = indexOf(set, id);
    // count is zeroed first, so an unknown id reports 0 presses and not held.
    count = 0;
    if (i < 0) return false;
    GameControlState& st = set.states[i];
    count = st.pressCount;
    // Clearing after handing over means each press is reported exactly once.
    st.pressCount = 0;
    return st.held;
}

bool controlHeld(const GameControlSet& set, int32_t id) {
    int i = indexOf(set, id);
    return i >= 0 && set.states[i].held;
}

void updateGameControls(GameControlSet& set, const std::vector<InputDevice>& devices, const uint8_t keys[kKeyCodeCount],
                        const InputDevice* inUse, const DeviceMapping* mapping, float dt) {
    const PadInputs pads = readGamepads(devices, inUse);
    for (size_t i = 0; i < set.controls.size(); ++i) {
        const GameControl& c = set.controls[i];
        GameControlState& st = set.states[i];
        // The radio is read first; it updates the debounce and toggle-edge fields of st.
        RadioInput radio = readRadio(c, st, inUse, mapping, dt);
        int32_t code = c.key;
        if (!set.userKeys.empty()) {
            auto it = set.userKeys.find(c.name);
            // A user choice replaces the default even when it is 0.
            if (it != set.userKeys.end()) code = it->second;
        }
        // Code 0 and out-of-range codes mean no key.
        bool key = code >= 1 && code < kKeyCodeCount && keys[code];
        bool pad = gamepadActive(pads, c.gamepadButton);
        if (c.kind == kControlToggle) {
            updateToggle(st, radio, key, pad);
        } else {
            updatePressOrHold(st, radio, key, pad);
        }
        // These are written after the update logic because both update functions compare against
        // the previous update's values.
        st.deviceBound = radio.bound;
        st.deviceActive = radio.active;
        st.keyDown = key;
        st.gamepadActive = pad;
    }
}

// Descriptions are checked in order. On the first failure, error is set and false is returned, and
// out keeps the controls built before it. Duplicates are found by comparing each description with
// every earlier one; the earlier names are already known to be non-null.
bool buildGameControls(const std::vector<GameControlDesc>& descs, std::vector<GameControl>& out, std::string& error) {
    out.clear();
    for (size_t i = 0; i < descs.size(); ++i) {
        const GameControlDesc& d = descs[i];
        if (d.id == 0 || !d.name || !*d.name) {
            error = "control " + std::to_string(i) + ": a non-zero id and a name";
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (descs[j].id == d.id || std::strcmp(descs[j].name, d.name) == 0) {
                error = "control " + std::to_string(i) + ": id and name must be unique";
                return false;
            }
        }
        GameControl c;
        c.id = d.id;
        c.name = d.name;
        // A null or empty label falls back to the name.
        c.label = d.label && *d.label ? d.label : d.name;
        // Any unknown kind becomes a press control, and a default key outside 1..511 becomes no
        // key.
        c.kind = d.kind == kControlToggle || d.kind == kControlHold ? d.kind : kControlPress;
        c.key = d.defaultKey >= 1 && d.defaultKey < kKeyCodeCount ? d.defaultKey : 0;
        // The button is copied unchecked; gamepadActive treats values outside 0..33 as no input.
        c.gamepadButton = d.defaultButton;
        out.push_back(std::move(c));
    }
    return true;
}

}  // namespace avq
