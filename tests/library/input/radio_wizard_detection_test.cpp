/*
 * Checks how the radio wizard picks the input that a frame captured, and how it reports inputs
 * that are already bound. Each test uses the Driver helper, which steps a RadioWizard through
 * frames of a scripted radio and through actions such as Next, Skip, Back, Replace and UseBoth.
 * The rows given to play() assert the step reached after each action. A capture reads as an axis
 * index, or as 1000 plus a button index, with -1 for none, and pendingConflict uses the same
 * numbering. Messages number axes, buttons and AUX channels from one, so mapping channel 4 is
 * AUX1.
 */
#include <gtest/gtest.h>

#include "library/input/radio_wizard_detection.h"
#include "tests/library/input/wizard_test_support.h"

namespace avq {
namespace {

using wizardtest::Act;
using wizardtest::Driver;
using wizardtest::kArmAxis;
using wizardtest::radio;
using S = WizardStep;

// The threshold lies between 0.35 and 0.36 away from rest. A stick step counts either direction
// once past it, while -0.35 in a switch step is still short of it. A capture also stores the value
// it read as capturedValue.
TEST(RadioWizardDetection, AnAxisCountsOnlyWhenItMovesMoreThanTheThreshold) {
    struct Case {
        S step;
        float value;
        int32_t captured;
    };
    // Axis 7 rests at 0.
    const Case cases[] = {
        {S::Throttle, 0.35f, -1},    {S::Throttle, 0.36f, 7},    {S::Throttle, -0.36f, 7},
        {S::AngleSwitch, 0.35f, -1}, {S::AngleSwitch, 0.36f, 7}, {S::AngleSwitch, -0.35f, -1},
    };
    for (const Case& c : cases) {
        Driver d;
        // Throttle is the first stick step, reached from the starting position by Next with the
        // radio at rest; toStep brings the wizard to the other steps.
        if (c.step == S::Throttle) {
            d.w.start(radio());
            d.next(radio());
        } else {
            d.toStep(c.step);
        }
        ASSERT_EQ(d.w.step, c.step);
        d.frame(radio({{7, c.value}}));
        EXPECT_EQ(d.w.captured, c.captured) << "step " << stepNumber(c.step) << " value " << c.value;
        if (c.captured >= 0) {
            EXPECT_FLOAT_EQ(d.w.capturedValue, c.value);
        }
    }
}

// When several inputs move in one frame, the axis farthest from rest wins whatever its sign. Any
// axis beats any button, the lowest-numbered button wins among buttons, and a stick step ignores
// buttons altogether.
TEST(RadioWizardDetection, WhichOfSeveralMovedInputsIsCaptured) {
    struct Case {
        const char* what;
        bool stickStep;
        std::vector<std::pair<int, float>> axes;
        std::vector<int> buttons;
        int32_t captured;
    };
    const Case cases[] = {
        {"the farther axis", false, {{5, 0.5f}, {6, 1.0f}}, {}, 6},
        {"the farther axis, sticks", true, {{5, -0.5f}, {7, -0.9f}}, {}, 7},
        {"axis before button", false, {{7, 0.5f}}, {1}, 7},
        {"lower button", false, {}, {3, 1}, 1001},
        {"buttons never in a stick step", true, {}, {1}, -1},
    };
    for (const Case& c : cases) {
        Driver d;
        if (c.stickStep) {
            d.w.start(radio());
            d.next(radio());
        } else {
            d.toStep(S::AngleSwitch);
        }
        d.frame(radio(c.axes, c.buttons));
        EXPECT_EQ(d.w.captured, c.captured) << c.what;
    }
}

// Once throttle sits on axis 2 and yaw on axis 3, moving them in the pitch step neither captures
// nor raises a conflict.
TEST(RadioWizardDetection, AxesAlreadyBoundDoNotCountInAStickStep) {
    Driver d;
    d.w.start(radio());
    d.play({
        {{}, {}, Act::Next, S::Throttle},
        {{{2, 1.0f}}, {}, Act::Next, S::Yaw},
        {{{3, 1.0f}}, {}, Act::Next, S::Pitch},
    });
    // The loop ends with both axes back at 0, so a return to rest is covered as well as both ends.
    for (float v : {1.0f, -1.0f, 0.0f}) {
        d.frame(radio({{2, v}, {3, -v}}));
        EXPECT_EQ(d.w.captured, -1) << "throttle and yaw at " << v;
        EXPECT_EQ(d.w.pendingConflict, -1);
    }
    // In a switch step the stick axes never count either.
    d.play({
        {{{1, -1.0f}}, {}, Act::Next, S::Roll},
        {{{0, 1.0f}}, {}, Act::Next, S::StickEndpoints},
        {{}, {}, Act::Next, S::ArmSwitch},
        {{{0, 1.0f}, {2, 1.0f}}, {}, Act::Frame, S::ArmSwitch},
    });
    // Roll on axis 0 and throttle on axis 2 both moved in the arm step, yet neither is captured
    // nor reported.
    EXPECT_EQ(d.w.captured, -1);
    EXPECT_EQ(d.w.pendingConflict, -1);
}

// An input that already sat in a bound position when the step began is ignored until it leaves
// that position and comes back. Because of this, a switch left up from the previous step is not
// flagged.
TEST(RadioWizardDetection, AnInputInUseIsAConflictOnlyAfterItMovedInThisStep) {
    Driver d;
    d.sticks();
    ASSERT_TRUE(d.next(radio({{kArmAxis, 1.0f}})));
    ASSERT_EQ(d.w.step, S::AngleSwitch);
    d.frame(radio({{kArmAxis, 1.0f}}));  // left armed from the step before
    EXPECT_EQ(d.w.captured, -1);
    EXPECT_EQ(d.w.pendingConflict, -1);
    // describeConflict returns an empty string when nothing is pending.
    EXPECT_EQ(describeConflict(d.w, {}), "");

    // Back to rest and up again: the arm switch has now moved in this step, so it becomes the
    // pending conflict instead of a capture.
    d.frame(radio());
    d.frame(radio({{kArmAxis, 1.0f}}));
    EXPECT_EQ(d.w.captured, -1);
    EXPECT_EQ(d.w.pendingConflict, kArmAxis);
    EXPECT_EQ(describeConflict(d.w, {}), "That position of axis 5 is already used by AUX1 (arm).");
    d.frame(radio());
    EXPECT_EQ(d.w.pendingConflict, kArmAxis) << "lasts while nothing else is detected";
    d.frame(radio({{7, 1.0f}}));
    EXPECT_EQ(d.w.captured, 7);
    EXPECT_EQ(d.w.pendingConflict, -1) << "a free input ends it";
    EXPECT_EQ(describeConflict(d.w, {}), "");
}

// A second position of an already bound axis counts as a new binding, not a conflict: arm holds
// axis 5 at 1, and angle takes the same axis at 0.
TEST(RadioWizardDetection, ThreePositionSwitchCarriesTwoChannels) {
    // The far end arms; the middle is free for angle mode.
    Driver d;
    d.sticks();
    ASSERT_TRUE(d.next(radio({{5, 1.0f}})));
    d.frame(radio({{5, 0.0f}}));
    ASSERT_EQ(d.w.captured, 5);
    EXPECT_EQ(describeBinding(d.w), "axis 6, same switch as AUX1 in another position");

    // Beeper in the middle, turtle at the far end: no conflict, and the rest
    // position is never captured.
    Driver e;
    // Beeper takes axis 6 at 0 and turtle takes the same axis at 1. In the air mode step the
    // resting frame captures nothing.
    e.toStep(S::BeeperSwitch);
    e.play({
        {{{6, 0.0f}}, {}, Act::Next, S::TurtleSwitch},
        {{}, {}, Act::Frame, S::TurtleSwitch},
    });
    EXPECT_EQ(e.w.captured, -1);
    e.frame(radio({{6, 1.0f}}));
    EXPECT_EQ(e.w.captured, 6);
    EXPECT_EQ(e.w.pendingConflict, -1);
    EXPECT_EQ(describeBinding(e.w), "axis 7, same switch as AUX3 in another position");
    e.play({{{{6, 1.0f}}, {}, Act::Next, S::AirModeSwitch}, {{}, {}, Act::Frame, S::AirModeSwitch}});
    EXPECT_EQ(e.w.captured, -1);
    // Beeper's range stops at 0, the middle position it was captured at, while turtle's range
    // reaches 1.
    EXPECT_EQ(e.w.mapping.channels[6].max, 0.0f);
    EXPECT_EQ(e.w.mapping.channels[7].max, 1.0f);
}

// describeBinding is empty until something is captured, and it reports a stick axis captured in
// its negative direction as reversed.
TEST(RadioWizardDetection, DescribedBindings) {
    Driver yaw;
    yaw.w.start(radio());
    yaw.play({{{}, {}, Act::Next, S::Throttle}, {{{2, 1.0f}}, {}, Act::Next, S::Yaw}});
    EXPECT_EQ(describeBinding(yaw.w), "");
    yaw.frame(radio({{3, -1.0f}}));
    EXPECT_EQ(describeBinding(yaw.w), "axis 4, reversed");
    yaw.frame(radio({{3, 1.0f}}));
    EXPECT_EQ(describeBinding(yaw.w), "axis 4");

    Driver sw;
    sw.toStep(S::AngleSwitch);
    sw.frame(radio({{7, 1.0f}}));
    EXPECT_EQ(describeBinding(sw.w), "axis 8");
    // Setting the capture flag (the button box) clears any capture, so the axis must be moved
    // again; the box then shows in the description.
    sw.w.setCaptureFlag(true);
    EXPECT_EQ(sw.w.captured, -1) << "the box drops the capture";
    sw.frame(radio({{7, 1.0f}}));
    EXPECT_EQ(describeBinding(sw.w), "axis 8, button");
    // With the axis back at rest, button index 3 is captured and shown as button 4.
    sw.frame(radio({}, {3}));
    EXPECT_EQ(describeBinding(sw.w), "button 4");

    // An axis that a game control uses at another position.
    Driver ctl;
    // A saved mapping binds a control named other to axis 7, so the new control in the
    // game-controls flow is checked against that binding.
    DeviceMapping saved;
    saved.complete = true;
    saved.controls["other"].axis = 7;
    ctl.w.startControls(radio(), saved, {{1, "flare", "Drop flare", kControlToggle, 0, -1}});
    ctl.play({{{}, {}, Act::Next, S::GameControlStep}});
    // Axis 7 at -1 is another position of the same axis, so the control is described as sharing
    // the switch.
    ctl.frame(radio({{7, -1.0f}}));
    EXPECT_EQ(describeBinding(ctl.w), "axis 8, same switch as another control in another position");
}

// With the box ticked, the capture latches the farthest value reached (0.9 here) and keeps it
// after the axis springs back to 0. Without the box, the capture is lost once the axis returns to
// rest.
TEST(RadioWizardDetection, ButtonBoxLatchesTheFarthestValue) {
    // A spring-loaded axis (rest 0) flipped and let go.
    const float travel[] = {0.5f, 0.9f, 0.6f, 0.0f};
    for (bool box : {false, true}) {
        Driver d;
        d.toStep(S::AngleSwitch);
        d.w.setCaptureFlag(box);
        for (float v : travel) d.frame(radio({{7, v}}));
        if (box) {
            EXPECT_EQ(d.w.captured, 7);
            EXPECT_FLOAT_EQ(d.w.capturedValue, 0.9f);
        } else {
            EXPECT_EQ(d.w.captured, -1) << "a plain switch counts only while it is held";
        }
    }
}

// A held button carried over from the previous step is not a move in this step. Only a release
// followed by a new press raises the conflict, numbered 1000 plus the button index.
TEST(RadioWizardDetection, ButtonSharedByTwoChannelsAndControls) {
    Driver d;
    d.toStep(S::BeeperSwitch);
    d.play({
        {{}, {2}, Act::Next, S::TurtleSwitch},
        {{}, {2}, Act::Frame, S::TurtleSwitch},  // still held: not moved in this step
    });
    EXPECT_EQ(d.w.pendingConflict, -1);
    d.play({{{}, {}, Act::Frame, S::TurtleSwitch}, {{}, {2}, Act::Frame, S::TurtleSwitch}});
    EXPECT_EQ(d.w.pendingConflict, 1002);
    EXPECT_EQ(describeConflict(d.w, {}), "Button 3 is already used by AUX3 (beeper).");
    // UseBoth binds the turtle channel to the same button and advances without taking anything
    // from the beeper, so takenBindings stays empty.
    d.play({{{}, {2}, Act::UseBoth, S::AirModeSwitch}});
    EXPECT_EQ(d.w.mapping.channels[6].button, 2);
    EXPECT_EQ(d.w.mapping.channels[7].button, 2);
    EXPECT_TRUE(d.w.takenBindings.empty());
    // In the next step the same button is reported against both channels that now share it.
    d.play({{{}, {}, Act::Frame, S::AirModeSwitch}, {{}, {2}, Act::Frame, S::AirModeSwitch}});
    EXPECT_EQ(describeConflict(d.w, {}), "Button 3 is already used by AUX3 (beeper) and AUX4 (turtle).");

    // Game controls follow the channels, by the labels the rules pick.
    d.w.mapping.controls["a"].button = 2;
    d.w.mapping.controls["b"].button = 2;
    EXPECT_EQ(describeConflict(d.w, {{1, "a", "Drop flare", kControlPress, 0, -1}}),
              "Button 3 is already used by AUX3 (beeper), AUX4 (turtle), \"Drop flare\" and \"b\".");
}

// Saved controls that nothing registered names are reported by name.
TEST(RadioWizardDetection, ControlLabelsInAConflict) {
    DeviceMapping saved;
    saved.complete = true;
    saved.channels[6].button = 2;
    saved.controls["a"].button = 2;
    saved.controls["c"].button = 2;
    Driver d;
    d.w.startControls(radio(), saved,
                      {{1, "b", "Own B", kControlPress, 0, -1}, {2, "new", "New", kControlPress, 0, -1}});
    d.play({
        {{}, {}, Act::Next, S::GameControlStep},
        {{}, {2}, Act::Frame, S::GameControlStep},
    });
    EXPECT_EQ(describeConflict(d.w, {}), "Button 3 is already used by AUX3 (beeper), \"a\" and \"c\".");
    // UseBoth binds the wizard's own control b to the shared button as well, so b appears in the
    // next conflict.
    d.play({{{}, {2}, Act::UseBoth, S::GameControlStep},
            {{}, {}, Act::Frame, S::GameControlStep},
            {{}, {2}, Act::Frame, S::GameControlStep}});
    const std::vector<GameControl> registered{{1, "a", "Registered A", kControlPress, 0, -1},
                                              {2, "b", "Registered B", kControlPress, 0, -1},
                                              {3, "c", "", kControlPress, 0, -1}};
    // Labels are picked per name. a takes its registered label, b takes the label of the wizard's
    // own control over the registered one, and c, whose registered label is empty, falls back to
    // its name.
    EXPECT_EQ(describeConflict(d.w, registered),
              "Button 3 is already used by AUX3 (beeper), \"Registered A\", \"Own B\" and \"c\".");
}

// With nothing pending, resolveConflict returns false for either answer and leaves the hint, step,
// capture and mapping as they were.
TEST(RadioWizardDetection, ResolveWithoutAPendingConflictChangesNothing) {
    Driver d;
    d.toStep(S::BeeperSwitch);
    const DeviceMapping before = d.w.mapping;
    std::string hint = "kept";
    for (int answer : {0, 1}) {
        EXPECT_FALSE(d.w.resolveConflict(answer, hint));
        EXPECT_EQ(hint, "kept");
        EXPECT_EQ(d.w.step, S::BeeperSwitch);
        EXPECT_EQ(d.w.captured, -1);
    }
    EXPECT_EQ(d.w.mapping.channels[4].axis, before.channels[4].axis);
    // Nor while something is captured.
    d.frame(radio({{7, 1.0f}}));
    d.w.pendingConflict = kArmAxis;
    EXPECT_FALSE(d.w.resolveConflict(1, hint));
    EXPECT_EQ(d.w.mapping.channels[4].axis, kArmAxis);
}

// Beeper moves axis 5 to 0, the position AUX2 already holds, so a conflict is raised.
TEST(RadioWizardDetection, ReplaceTakesTheBindingAndBackGivesItBack) {
    Driver d;
    d.toStep(S::AngleSwitch);
    d.play({
        {{{5, 0.0f}}, {}, Act::Next, S::BeeperSwitch},
        {{}, {}, Act::Frame, S::BeeperSwitch},
        {{{5, 0.0f}}, {}, Act::Frame, S::BeeperSwitch},
    });
    EXPECT_EQ(describeConflict(d.w, {}), "That position of axis 6 is already used by AUX2 (angle).");
    const ChannelBinding angle = d.w.mapping.channels[5];
    // Replace moves the binding to the beeper channel, unbinds AUX2 and advances. It also records
    // in takenBindings which step took which channel.
    d.play({{{{5, 0.0f}}, {}, Act::Replace, S::TurtleSwitch}});
    EXPECT_EQ(d.w.mapping.channels[5].axis, -1) << "taken from AUX2";
    EXPECT_EQ(d.w.mapping.channels[6].axis, 5);
    ASSERT_EQ(d.w.takenBindings.size(), 1u);
    EXPECT_EQ(d.w.takenBindings[0].step, S::BeeperSwitch);
    EXPECT_EQ(d.w.takenBindings[0].channel, 5);

    // What the page saves loses AUX2's old binding where it is still there.
    DeviceMapping same, moved, otherAxis;
    same.channels[5] = angle;
    moved.channels[5] = angle;
    moved.channels[5].max += 0.01f;
    otherAxis.channels[5] = angle;
    otherAxis.channels[5].axis = 6;
    // dropCapturedBindings unbinds a taken channel in another mapping only where that channel
    // still equals the taken binding exactly. A range changed by 0.01 or a different axis is left
    // alone.
    d.w.dropCapturedBindings(same);
    d.w.dropCapturedBindings(moved);
    d.w.dropCapturedBindings(otherAxis);
    EXPECT_EQ(same.channels[5].axis, -1);
    EXPECT_EQ(moved.channels[5].axis, 5);
    EXPECT_EQ(otherAxis.channels[5].axis, 6);

    // Back to the step that took the binding hands it back to AUX2 with its old range and empties
    // takenBindings.
    d.play({{{}, {}, Act::Back, S::BeeperSwitch}});
    EXPECT_EQ(d.w.mapping.channels[6].axis, -1);
    EXPECT_EQ(d.w.mapping.channels[5].axis, 5);
    EXPECT_EQ(d.w.mapping.channels[5].max, angle.max);
    EXPECT_TRUE(d.w.takenBindings.empty());
    // Binding the beeper to another input afterwards does not take AUX2 again.
    d.play({{{{6, 1.0f}}, {}, Act::Next, S::TurtleSwitch}});
    EXPECT_EQ(d.w.mapping.channels[5].axis, 5) << "AUX2 stays as restored";
    EXPECT_EQ(d.w.mapping.channels[6].axis, 6);
}

// Replace works on game controls too. The old control's entry is removed from the wizard's mapping
// and from a saved mapping passed to dropCapturedBindings. Back restores it and removes the new
// control.
TEST(RadioWizardDetection, ReplaceTakesAGameControlsBindingUntilBack) {
    DeviceMapping saved;
    saved.complete = true;
    saved.controls["old"].button = 3;
    Driver d;
    d.w.startControls(radio(), saved, {{1, "new", "New", kControlPress, 0, -1}});
    d.play({
        {{}, {}, Act::Next, S::GameControlStep},
        {{}, {3}, Act::Frame, S::GameControlStep},
    });
    EXPECT_EQ(describeConflict(d.w, {}), "Button 4 is already used by \"old\".");
    d.play({{{}, {3}, Act::Replace, S::AllSet}});
    EXPECT_EQ(d.w.mapping.controls.count("old"), 0u);
    EXPECT_EQ(d.w.mapping.controls.at("new").button, 3);
    DeviceMapping target = saved;
    d.w.dropCapturedBindings(target);
    EXPECT_EQ(target.controls.count("old"), 0u);

    d.play({{{}, {}, Act::Back, S::GameControlStep}});
    EXPECT_EQ(d.w.mapping.controls.at("old").button, 3);
    EXPECT_EQ(d.w.mapping.controls.count("new"), 0u);
    EXPECT_TRUE(d.w.takenBindings.empty());
}

// The smaller device lacks the arm axis and button 3, so neither exists when the turtle step
// begins. When the full radio then shows both in active positions, that is not taken as movement.
TEST(RadioWizardDetection, ADeviceThatChangesItsInputCountIsNeverReadOutOfRange) {
    // Marks of one step must not leak into the next through a device that
    // reported fewer inputs when that step began.
    Driver d;
    d.sticks();
    d.play({
        {{{kArmAxis, 1.0f}}, {}, Act::Next, S::AngleSwitch},
        {{}, {3}, Act::Next, S::BeeperSwitch},
        {{}, {}, Act::Frame, S::BeeperSwitch},
        {{{kArmAxis, 1.0f}}, {}, Act::Frame, S::BeeperSwitch},  // arm switch and button 3 both moved
    });
    ASSERT_EQ(d.w.mapping.channels[5].button, 3);
    const InputDevice small = radio({}, {}, 4, 2);
    // One frame of the small device, then Skip, so the next step sets up its marks from the small
    // device.
    d.frame(small);
    d.w.skip();
    d.frame(small);  // the turtle step begins with the smaller device
    d.frame(radio({{kArmAxis, 1.0f}}, {3}));
    EXPECT_EQ(d.w.captured, -1);
    EXPECT_EQ(d.w.pendingConflict, -1) << "no input absent at the step's start counts as moved";
    EXPECT_EQ(describeConflict(d.w, {}), "");
}

}  // namespace
}  // namespace avq
