/*
 * Tests game controls. setControls registers a list of controls, updateGameControls reads keys,
 * gamepads and the flying radio through its mapping's controls on each step, and controlHeld and
 * pollControl read the result by id. Each control's state lives in the GameControlSet and survives
 * re-registration when both id and name match. Radio changes are debounced over polls, so the
 * tests advance time at 1 kHz.
 */
#include <gtest/gtest.h>

#include "library/input/game_controls.h"
#include "tests/library/input/input_test_support.h"

namespace avq {
namespace {

using inputtest::axisBinding;
using inputtest::buttonBinding;
using inputtest::makeDevice;
using inputtest::makeGamepad;

using inputtest::control;

class GameControlsTest : public ::testing::Test {
protected:
    GameControlSet set;
    uint8_t keys[kKeyCodeCount] = {};
    std::vector<InputDevice> devices{makeDevice("radio", "Radio", 6, 4)};
    DeviceMapping mapping;
    bool radioFlies = true;

    void SetUp() override {
        mapping.guid = "radio";
        mapping.complete = true;
    }
    InputDevice& radio() { return devices[0]; }
    void update(float dt = 0.001f) {
        // Passes the radio and its mapping only while radioFlies is set, so a test can model the
        // radio joining later.
        updateGameControls(set, devices, keys, radioFlies ? &devices[0] : nullptr, radioFlies ? &mapping : nullptr, dt);
    }
    // Polls for the given time at 1 kHz.
    void run(float seconds) {
        // Adds 0.5 before truncating, so 0.029 s gives exactly 29 polls despite float rounding.
        for (int i = 0, n = static_cast<int>(seconds * 1000.0f + 0.5f); i < n; ++i) update();
    }
    int32_t presses(int32_t id) {
        // Starts at -1 so that a count pollControl did not write would show.
        int32_t count = -1;
        pollControl(set, id, count);
        return count;
    }
    void key(int32_t code, bool down) {
        keys[code] = down;
        update();
    }
};

TEST_F(GameControlsTest, PressCountsUntilPolled) {
    setControls(set, {control(1, "respawn", kControlPress, letterKey('R'))});
    for (int i = 0; i < 3; ++i) {
        key(letterKey('R'), true);
        key(letterKey('R'), false);
    }
    // Three full presses plus one held press count 4, and reading the held state leaves that count
    // alone. pollControl returns the count and resets it to 0.
    keys[letterKey('R')] = 1;
    update();
    EXPECT_TRUE(controlHeld(set, 1));
    EXPECT_TRUE(controlHeld(set, 1)) << "controlHeld leaves the count";
    int32_t count = 0;
    EXPECT_TRUE(pollControl(set, 1, count));
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(pollControl(set, 1, count));
    EXPECT_EQ(count, 0);
    count = 7;
    // An unknown id returns false and still zeroes the count.
    EXPECT_FALSE(pollControl(set, 99, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(controlHeld(set, 99));
}

TEST_F(GameControlsTest, SwitchFlipsCountOnPressControlsOnly) {
    struct Case {
        const char* what;
        int32_t kind;
        bool switchMark;
        int32_t expected;
    };
    // The radio axis goes off, on, off. A switch-marked press control counts both flips, an
    // unmarked one counts only the move to on, and a hold control counts one press.
    const Case cases[] = {
        {"press, switch", kControlPress, true, 2},
        {"press, no mark", kControlPress, false, 1},
        {"hold, switch", kControlHold, true, 1},
    };
    for (const Case& c : cases) {
        set = GameControlSet{};
        setControls(set, {control(1, "c", c.kind)});
        mapping.controls["c"] = axisBinding(4);
        mapping.controls["c"].isSwitch = c.switchMark;
        radio().axes[4] = -1.0f;
        run(0.1f);
        radio().axes[4] = 1.0f;
        run(0.1f);
        radio().axes[4] = -1.0f;
        run(0.1f);
        EXPECT_EQ(presses(1), c.expected) << c.what;
    }
}

TEST_F(GameControlsTest, ShortRadioChangesAreDebounced) {
    setControls(set, {control(1, "c", kControlHold)});
    mapping.controls["c"] = buttonBinding(2);
    update();
    radio().buttons[2] = 1;
    // 29 ms of a changed button is below the debounce, so the blip is dropped with no press; on
    // the second try the 30th poll accepts the change.
    run(0.029f);
    EXPECT_FALSE(controlHeld(set, 1));
    radio().buttons[2] = 0;
    run(0.1f);
    EXPECT_EQ(presses(1), 0);
    radio().buttons[2] = 1;
    run(0.029f);
    EXPECT_FALSE(controlHeld(set, 1));
    update();
    EXPECT_TRUE(controlHeld(set, 1)) << "30 ms of polls";
    EXPECT_EQ(presses(1), 1);
}

TEST_F(GameControlsTest, ToggleFollowsARadioSwitchUntilAKeyOverrides) {
    setControls(set, {control(1, "lights", kControlToggle, letterKey('L'))});
    mapping.controls["lights"] = axisBinding(5);
    radio().axes[5] = -1.0f;
    run(0.05f);
    EXPECT_FALSE(controlHeld(set, 1));
    radio().axes[5] = 1.0f;
    run(0.05f);
    EXPECT_TRUE(controlHeld(set, 1));
    // A key press flips the toggle even while the switch sits at ON. The switch takes over again
    // only when it moves.
    key(letterKey('L'), true);
    EXPECT_FALSE(controlHeld(set, 1)) << "the key flips it while the switch stays ON";
    key(letterKey('L'), false);
    run(0.05f);
    EXPECT_FALSE(controlHeld(set, 1));
    radio().axes[5] = -1.0f;
    run(0.05f);
    EXPECT_FALSE(controlHeld(set, 1));
    radio().axes[5] = 1.0f;
    run(0.05f);
    EXPECT_TRUE(controlHeld(set, 1)) << "the switch moving takes over again";
}

TEST_F(GameControlsTest, ToggleOnAToggleMarkedButton) {
    setControls(set, {control(1, "lights", kControlToggle)});
    mapping.controls["lights"] = buttonBinding(1, true);
    update();
    for (bool expected : {true, false, true}) {
        radio().buttons[1] = 1;
        run(0.2f);  // held: one flip only
        EXPECT_EQ(controlHeld(set, 1), expected);
        radio().buttons[1] = 0;
        run(0.05f);
        EXPECT_EQ(controlHeld(set, 1), expected);
    }
    EXPECT_EQ(presses(1), 2);
}

TEST_F(GameControlsTest, ARadioArrivingWithItsSwitchOnHoldsWithoutAPress) {
    setControls(set, {control(1, "c", kControlPress)});
    mapping.controls["c"] = axisBinding(4);
    radio().axes[4] = 1.0f;
    radioFlies = false;
    run(0.01f);
    radioFlies = true;
    // The switch was already on when the radio started flying, so the control is held but no press
    // is counted, since no change was seen.
    update();
    EXPECT_TRUE(controlHeld(set, 1));
    EXPECT_EQ(presses(1), 0);
}

TEST_F(GameControlsTest, ThreePositionSwitchZonesShrinkWithTheirNeighbours) {
    setControls(set, {control(1, "far", kControlHold), control(2, "middle", kControlHold)});
    mapping.controls["far"] = axisBinding(3);                        // rest -1, active +1
    mapping.controls["middle"] = axisBinding(3, -1.0f, 0.0f, 0.0f);  // active at 0
    struct Case {
        float axis;
        bool far, middle;
    };
    // Entering takes 0.35 of the gap (1 for "far", 1 for "middle").
    const Case cases[] = {{0.0f, false, true}, {0.62f, false, false}, {0.68f, true, false}, {1.0f, true, false}};
    // From fresh states, 0 is within 0.35 of middle's active 0. 0.68 is within 0.35 of far's +1,
    // but 0.62 is not, and 0.62 is also too far from 0, so neither control is held.
    for (const Case& c : cases) {
        set.states.assign(2, GameControlState{});  // fresh, so the entering zone applies
        radio().axes[3] = c.axis;
        update();
        EXPECT_EQ(controlHeld(set, 1), c.far) << "axis " << c.axis;
        EXPECT_EQ(controlHeld(set, 2), c.middle) << "axis " << c.axis;
    }
    // Once active, a binding stays active within 0.65 of the gap.
    radio().axes[3] = 1.0f;
    run(0.05f);
    // Once held, far stays active down to 1 − 0.65 = 0.35, so 0.4 keeps it and 0.3 drops it.
    radio().axes[3] = 0.4f;
    run(0.05f);
    EXPECT_TRUE(controlHeld(set, 1));
    radio().axes[3] = 0.3f;
    run(0.05f);
    EXPECT_FALSE(controlHeld(set, 1));
}

TEST_F(GameControlsTest, UserKeyChoices) {
    setControls(set, {control(1, "c", kControlHold, letterKey('R'))});
    // A key of 0 disables the default key, -1 restores the default, and any other code replaces
    // it. Choices are kept by control name.
    bindControlKey(set, "c", 0);
    EXPECT_EQ(listControls(set)[0].key, 0);
    key(letterKey('R'), true);
    EXPECT_FALSE(controlHeld(set, 1)) << "a choice of 0 disables the default";
    key(letterKey('R'), false);
    bindControlKey(set, "c", letterKey('Q'));
    key(letterKey('Q'), true);
    EXPECT_TRUE(controlHeld(set, 1));
    key(letterKey('Q'), false);
    bindControlKey(set, "c", -1);
    EXPECT_EQ(listControls(set)[0].key, letterKey('R'));
    key(letterKey('R'), true);
    EXPECT_TRUE(controlHeld(set, 1)) << "the default is back";
    // The choice outlives the registration.
    bindControlKey(set, "later", letterKey('Z'));
    setControls(set, {control(5, "later", kControlHold, letterKey('Y'))});
    EXPECT_EQ(listControls(set)[0].key, letterKey('Z'));
}

TEST_F(GameControlsTest, ReRegistrationKeepsStatesOfTheSameIdAndName) {
    setControls(set, {control(1, "a", kControlPress, letterKey('A')), control(2, "b", kControlPress, letterKey('B'))});
    keys[letterKey('A')] = keys[letterKey('B')] = 1;
    update();
    // States follow id and name together: b keeps its held state and its one press, while a under
    // the new id 3 starts fresh.
    setControls(set, {control(2, "b", kControlPress, letterKey('B')), control(3, "a", kControlPress, letterKey('A'))});
    EXPECT_TRUE(controlHeld(set, 2));
    EXPECT_EQ(presses(2), 1);
    EXPECT_FALSE(controlHeld(set, 3)) << "same name, new id: fresh";
    EXPECT_EQ(presses(3), 0);
}

TEST_F(GameControlsTest, GamepadButtonsAndTriggers) {
    devices.push_back(makeGamepad("pad1", "Pad"));
    devices.push_back(makeGamepad("pad2", "Pad 2"));
    setControls(set, {control(1, "lt", kControlHold, 0, kPadLeftTriggerInput),
                      control(2, "rt", kControlHold, 0, kPadRightTriggerInput),
                      control(3, "y", kControlHold, 0, kPadNorth), control(4, "none", kControlHold, 0, 40)});
    // A trigger takes the largest value across gamepads and must exceed 0.5, so left at 0.6 is
    // held and right at 0.5 is not.
    devices[1].gamepadAxes[kPadLeftTrigger] = 0.4f;
    devices[2].gamepadAxes[kPadLeftTrigger] = 0.6f;
    devices[2].gamepadAxes[kPadRightTrigger] = 0.5f;
    devices[1].gamepadButtons = 1u << kPadNorth;
    radio().gamepadButtons = 0xffffffffu;  // not a gamepad: never read
    update();
    EXPECT_TRUE(controlHeld(set, 1)) << "the largest left trigger of any gamepad";
    EXPECT_FALSE(controlHeld(set, 2)) << "0.5 is not above 0.5";
    EXPECT_TRUE(controlHeld(set, 3));
    EXPECT_FALSE(controlHeld(set, 4));
}

TEST_F(GameControlsTest, TheGamepadInUseDoesNotDriveControls) {
    devices = {makeGamepad("pad", "Pad")};
    devices[0].gamepadButtons = 1u << kPadNorth;
    setControls(set, {control(1, "y", kControlHold, 0, kPadNorth)});
    DeviceMapping padMapping;
    padMapping.guid = "pad";
    // The same gamepad passed as the flying device is skipped for controls, and once nothing is
    // passed as flying it drives them.
    updateGameControls(set, devices, keys, &devices[0], &padMapping, 0.001f);
    EXPECT_FALSE(controlHeld(set, 1));
    updateGameControls(set, devices, keys, nullptr, nullptr, 0.001f);
    EXPECT_TRUE(controlHeld(set, 1));
}

TEST(GameControlList, ChecksAndBuilds) {
    struct Case {
        const char* what;
        std::vector<GameControlDesc> descs;
        const char* error;
    };
    // Errors name the zero-based index of the first bad control: a zero id, a null or empty name,
    // or an id or name seen earlier in the list.
    const Case cases[] = {
        {"id 0", {{1, "a"}, {0, "b"}}, "control 1: a non-zero id and a name"},
        {"null name", {{1, nullptr}}, "control 0: a non-zero id and a name"},
        {"empty name", {{1, ""}}, "control 0: a non-zero id and a name"},
        {"same name", {{1, "a"}, {2, "b"}, {3, "a"}}, "control 2: id and name must be unique"},
        {"same id", {{1, "a"}, {1, "b"}}, "control 1: id and name must be unique"},
    };
    for (const Case& c : cases) {
        std::vector<GameControl> out;
        std::string error;
        EXPECT_FALSE(buildGameControls(c.descs, out, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    std::vector<GameControl> out;
    std::string error;
    // A null or empty label falls back to the name. Kind 1 ends as toggle, 2 as hold and 9 as
    // press. Key 512 becomes 0 while 511 is kept, and the gamepad button passes through.
    ASSERT_TRUE(buildGameControls({{1, "a", nullptr, 1, 512, 33}, {2, "b", "Bee", 2, 511, 7}, {3, "c", "", 9, 0, -1}},
                                  out, error));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].label, "a");
    EXPECT_EQ(out[0].kind, kControlToggle);
    EXPECT_EQ(out[0].key, 0);
    EXPECT_EQ(out[0].gamepadButton, 33);
    EXPECT_EQ(out[1].label, "Bee");
    EXPECT_EQ(out[1].kind, kControlHold);
    EXPECT_EQ(out[1].key, 511);
    EXPECT_EQ(out[2].label, "c");
    EXPECT_EQ(out[2].kind, kControlPress);
    // An empty list succeeds and clears out.
    EXPECT_TRUE(buildGameControls({}, out, error));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace avq
