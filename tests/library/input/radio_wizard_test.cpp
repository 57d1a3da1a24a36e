/*
 * Walks RadioWizard through its three flows (the full radio set-up, the bomb switches and the game
 * controls) and checks the mapping each flow builds. It also checks the texts and hints at each
 * step, progress, Skip and Back. Further tests cover the static helpers that merge an older
 * mapping's control and bomb-switch bindings into a new one, with or without collision checks.
 * Most tests use the Driver helper, whose rows give a frame's axes and buttons, an action, the
 * step expected after it and an optional hint. Others call trackMovement and evaluateStep
 * directly.
 */
#include <gtest/gtest.h>

#include "library/input/radio_wizard.h"
#include "tests/library/input/wizard_test_support.h"

namespace avq {
namespace {

using wizardtest::Act;
using wizardtest::Driver;
using wizardtest::radio;
using S = WizardStep;

// Every ChannelBinding field the tests compare; -1 means no axis or no button.
struct Expected {
    int32_t axis, button;
    bool inverted;
    float min, center, max;
    bool toggle;
};

// Compares one binding field by field, and tags each failure with what so a table row can be
// found.
void expectBinding(const ChannelBinding& b, const Expected& e, const std::string& what) {
    EXPECT_EQ(b.axis, e.axis) << what;
    EXPECT_EQ(b.button, e.button) << what;
    EXPECT_EQ(b.inverted, e.inverted) << what;
    EXPECT_FLOAT_EQ(b.min, e.min) << what;
    EXPECT_FLOAT_EQ(b.center, e.center) << what;
    EXPECT_FLOAT_EQ(b.max, e.max) << what;
    EXPECT_EQ(b.toggle, e.toggle) << what;
}

// A finished set-up as the bomb and game-controls flows start from it.
DeviceMapping savedMapping() {
    // Sticks on axes 0 to 3, arm on kArmAxis, bomb arm on kSwitchB and explode on button 5. Of its
    // three controls, only flare and horn also appear in threeControls.
    DeviceMapping m;
    m.guid = "old guid";
    m.name = "old name";
    m.complete = true;
    for (int n = 0; n < 4; ++n) m.channels[n].axis = n;
    m.channels[4].axis = wizardtest::kArmAxis;
    m.channels[10].axis = wizardtest::kSwitchB;
    m.channels[11].button = 5;
    m.controls["flare"].button = 1;
    m.controls["horn"].button = 0;
    m.controls["other"].button = 4;
    return m;
}

// One control of each kind, press, toggle and hold, in that order.
std::vector<GameControl> threeControls() {
    return {{1, "flare", "Drop flare", kControlPress, 0, -1},
            {2, "lights", "Lights", kControlToggle, 0, -1},
            {3, "horn", "Horn", kControlHold, 0, -1}};
}

// A default wizard is inactive. evaluateStep refuses and clears the hint, and trackMovement
// ignores frames, so seenValid stays false.
TEST(RadioWizard, NeverStartedIsIdleAtChooseRadio) {
    RadioWizard w;
    std::string hint = "old";
    EXPECT_FALSE(w.active);
    EXPECT_EQ(w.step, S::ChooseRadio);
    EXPECT_EQ(w.captured, -1);
    EXPECT_EQ(w.pendingConflict, -1);
    EXPECT_EQ(w.stepTitle(), "Choose your radio");
    EXPECT_FALSE(w.evaluateStep(hint));
    EXPECT_EQ(hint, "");
    w.trackMovement(radio({{2, 1.0f}}));  // inactive: nothing is looked at
    EXPECT_FALSE(w.seenValid);
}

TEST(RadioWizard, FullRunScriptBuildsTheMapping) {
    Driver d;
    d.w.start(radio());
    EXPECT_EQ(d.w.mapping.guid, radio().guid);
    EXPECT_EQ(d.w.mapping.name, "Scripted Radio");
    // Skip and Back at the starting position leave the step unchanged. So does Skip at the
    // throttle, endpoints and arm steps, while Skip at the OSD switch moves on to AllSet. Next
    // without movement stays on the step and gives a hint.
    d.play({
        {{}, {}, Act::Skip, S::StartingPosition},
        {{}, {}, Act::Back, S::StartingPosition},
        {{}, {}, Act::Next, S::Throttle},
        {{}, {}, Act::Next, S::Throttle, "Move the stick as shown and hold it there."},
        {{{2, 1.0f}}, {}, Act::Skip, S::Throttle},
        {{{2, 1.0f}}, {}, Act::Next, S::Yaw},
        {{{3, 1.0f}}, {}, Act::Next, S::Pitch},
        {{{1, -1.0f}}, {}, Act::Next, S::Roll},
        {{{0, 1.0f}}, {}, Act::Next, S::StickEndpoints},
        {{{0, -1.0f}, {1, 1.0f}, {2, 1.0f}, {3, -1.0f}}, {}, Act::Skip, S::StickEndpoints},
        {{}, {}, Act::Next, S::ArmSwitch},
        {{}, {}, Act::Next, S::ArmSwitch, "Flip the switch first (the wizard has not seen it move yet)."},
        {{{4, 1.0f}}, {}, Act::Skip, S::ArmSwitch},
        {{{4, 1.0f}}, {}, Act::Next, S::AngleSwitch},
        // The arm switch stays up; the three-position switch's middle is angle.
        {{{4, 1.0f}, {5, 0.0f}}, {}, Act::Next, S::BeeperSwitch},
        {{{4, 1.0f}, {5, 1.0f}}, {}, Act::Next, S::TurtleSwitch},
        {{}, {}, Act::BoxOn, S::TurtleSwitch},
        {{}, {}, Act::Next, S::TurtleSwitch, "Press the button first (the wizard has not seen it yet)."},
        {{}, {2}, Act::Frame, S::TurtleSwitch},
        {{}, {}, Act::Next, S::AirModeSwitch},  // pressed once, let go
        {{{6, 1.0f}}, {}, Act::Next, S::OsdDisableSwitch},
        {{}, {}, Act::Skip, S::AllSet},
        {{}, {}, Act::Next, S::AllSet},
    });
    const DeviceMapping& m = d.w.mapping;
    EXPECT_TRUE(m.complete);
    // Pitch was captured at -1, so it is stored inverted. Angle spans -1 to 0 with centre -0.5 on
    // axis 5, while beeper on the same axis keeps -1 to 1. The turtle button was bound with the
    // box ticked, so it toggles.
    const Expected expected[kChannelCount] = {
        {0, -1, false, -1.0f, 0.0f, 1.0f, false},   // roll
        {1, -1, true, -1.0f, 0.0f, 1.0f, false},    // pitch, forward is -1
        {2, -1, false, -1.0f, 0.0f, 1.0f, false},   // throttle: centre in the middle of its travel
        {3, -1, false, -1.0f, 0.0f, 1.0f, false},   // yaw
        {4, -1, false, -1.0f, 0.0f, 1.0f, false},   // arm
        {5, -1, false, -1.0f, -0.5f, 0.0f, false},  // angle: middle position
        {5, -1, false, -1.0f, 0.0f, 1.0f, false},   // beeper: far position
        {-1, 2, false, -1.0f, 0.0f, 1.0f, true},    // turtle: push button
        {6, -1, false, -1.0f, 0.0f, 1.0f, false},   // air mode
        {-1, -1, false, -1.0f, 0.0f, 1.0f, false},  // OSD disable skipped
        {-1, -1, false, -1.0f, 0.0f, 1.0f, false}, {-1, -1, false, -1.0f, 0.0f, 1.0f, false},
    };
    for (int n = 0; n < kChannelCount; ++n) {
        expectBinding(m.channels[n], expected[n], "channel " + std::to_string(n + 1));
    }
    // The full flow adds no game controls.
    EXPECT_TRUE(m.controls.empty());
    EXPECT_EQ(d.w.stepInstructions(),
              "Your radio is mapped. Check the bars below, then close this window and fly. Throttle down and flip the "
              "arm switch to arm.");
}

// Every flow begins at the starting position and refuses a device with fewer than four axes; with
// four axes it moves on to the flow's first step.
TEST(RadioWizard, StartingPositionNeedsFourAxesInEveryFlow) {
    for (int flow = 0; flow < 3; ++flow) {
        for (int axes : {3, 4}) {
            RadioWizard w;
            const InputDevice dev = radio({}, {}, axes);
            if (flow == 0) w.start(dev);
            if (flow == 1) w.startBombSwitches(dev, savedMapping());
            if (flow == 2) w.startControls(dev, savedMapping(), threeControls());
            w.trackMovement(dev);
            std::string hint;
            const bool accepted = w.evaluateStep(hint);
            EXPECT_EQ(accepted, axes == 4) << "flow " << flow << ", " << axes << " axes";
            if (axes == 3) {
                EXPECT_EQ(hint, "This device has fewer than 4 axes; it cannot be used as a radio.");
                EXPECT_EQ(w.step, S::StartingPosition);
            } else {
                const S expected[] = {S::Throttle, S::BombArmSwitch, S::GameControlStep};
                EXPECT_EQ(w.step, expected[flow]) << "flow " << flow;
                EXPECT_EQ(hint, "");
            }
        }
    }
}

// A switch captured away from rest spans from rest to the captured end, with its centre halfway.
// For example, -1 gives -1 to 0 inverted, and 1 gives 0 to 1.
TEST(RadioWizard, SwitchCaptureSetsDirectionRangeAndCentre) {
    // Axis 7 rests at 0.
    struct Case {
        float value;
        bool inverted;
        float min, center, max;
    };
    for (const Case& c : {Case{-1.0f, true, -1.0f, -0.5f, 0.0f}, Case{1.0f, false, 0.0f, 0.5f, 1.0f}}) {
        Driver d;
        d.sticks();
        ASSERT_TRUE(d.next(radio({{7, c.value}})));
        expectBinding(d.w.mapping.channels[4], {7, -1, c.inverted, c.min, c.center, c.max, false},
                      "captured at " + std::to_string(c.value));
    }
}

// The stick captures here stop short of full travel: throttle 0.8, yaw 0.4, pitch 0.9, roll -0.7.
TEST(RadioWizard, StickEndpointsNeedHalfTravelOnEveryStick) {
    Driver d;
    d.w.start(radio());
    d.play({
        {{}, {}, Act::Next, S::Throttle},
        {{{2, 0.8f}}, {}, Act::Next, S::Yaw},
        {{{3, 0.4f}}, {}, Act::Next, S::Pitch},
        {{{1, 0.9f}}, {}, Act::Next, S::Roll},
        {{{0, -0.7f}}, {}, Act::Next, S::StickEndpoints},
        {{{0, 0.6f}, {1, -0.8f}, {3, 0.49f}}, {}, Act::Frame, S::StickEndpoints},
        {{}, {}, Act::Next, S::StickEndpoints, "Move every stick all the way to its corners, then press Next."},
    });
    // The endpoints frame takes roll to 0.6 and pitch to -0.8, but yaw only to 0.49 on the side it
    // was captured, so Next fails. Each range is the extremes seen, captures included.
    const DeviceMapping& m = d.w.mapping;
    // Roll and pitch passed before yaw failed and keep their ranges.
    expectBinding(m.channels[0], {0, -1, true, -0.7f, 0.0f, 0.6f, false}, "roll");
    expectBinding(m.channels[1], {1, -1, false, -0.8f, 0.0f, 0.9f, false}, "pitch");
    expectBinding(m.channels[3], {3, -1, false, -1.0f, 0.0f, 1.0f, false}, "yaw untouched");
    // Until the endpoints step passes, throttle keeps a centre of -1.
    expectBinding(m.channels[2], {2, -1, false, -1.0f, -1.0f, 1.0f, false}, "throttle untouched");

    // Yaw moved to -0.5 now has travel on both sides, so Next passes and the arm step follows.
    d.play({
        {{{3, -0.5f}, {2, 1.0f}}, {}, Act::Frame, S::StickEndpoints},
        {{}, {}, Act::Next, S::ArmSwitch},
    });
    expectBinding(m.channels[3], {3, -1, false, -0.5f, 0.0f, 0.49f, false}, "yaw");
    // The throttle rested at the bottom: its centre is the middle of its travel.
    expectBinding(m.channels[2], {2, -1, false, -1.0f, 0.0f, 1.0f, false}, "throttle");
}

// Progress at the OSD switch is 12/13, and Skip from there reaches AllSet at 1.
TEST(RadioWizard, ProgressOfEachFlow) {
    Driver full;
    full.toStep(S::OsdDisableSwitch);
    EXPECT_FLOAT_EQ(full.w.progress(), 12.0f / 13.0f);
    full.w.skip();
    EXPECT_EQ(full.w.step, S::AllSet);
    EXPECT_FLOAT_EQ(full.w.progress(), 1.0f);

    // Progress at the start, after Next and after each Skip to the end.
    auto walk = [](RadioWizard& w) {
        // walk passes the starting position with the radio at rest, then skips to AllSet,
        // recording progress before each skip. The cap of 20 keeps a step that never advances from
        // looping forever.
        std::vector<float> seen{w.progress()};
        std::string hint;
        w.trackMovement(radio());
        EXPECT_TRUE(w.evaluateStep(hint));
        for (int i = 0; i < 20 && w.step != S::AllSet; ++i) {
            seen.push_back(w.progress());
            w.skip();
        }
        seen.push_back(w.progress());
        return seen;
    };
    RadioWizard bomb;
    bomb.startBombSwitches(radio(), savedMapping());
    // The bomb flow goes start, bomb arm, explode, end, in thirds; three controls go in quarters.
    EXPECT_EQ(walk(bomb), (std::vector<float>{0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}));
    RadioWizard controls;
    controls.startControls(radio(), savedMapping(), threeControls());
    EXPECT_EQ(walk(controls), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
}

// Skip at the last switch discards its capture, leaves channel 9 unbound and still completes the
// mapping; Skip at AllSet stays there.
TEST(RadioWizard, SkipAtTheLastSwitchEndsTheFullFlowWithItUnbound) {
    Driver d;
    d.toStep(S::OsdDisableSwitch);
    d.frame(radio({{6, 1.0f}}));
    ASSERT_EQ(d.w.captured, 6);
    d.w.skip();
    EXPECT_EQ(d.w.step, S::AllSet);
    EXPECT_TRUE(d.w.mapping.complete);
    EXPECT_EQ(d.w.mapping.channels[9].axis, -1);
    EXPECT_EQ(d.w.captured, -1);
    d.w.skip();
    EXPECT_EQ(d.w.step, S::AllSet);
}

// Back unbinds the step it returns to, not only the step it leaves.
TEST(RadioWizard, BackResetsTheStepItReturnsToAndClearsComplete) {
    Driver d;
    d.toStep(S::AngleSwitch);
    d.play({
        {{{5, 0.0f}}, {}, Act::Next, S::BeeperSwitch},
        {{{5, 1.0f}}, {}, Act::Next, S::TurtleSwitch},
        {{}, {}, Act::Back, S::BeeperSwitch},
    });
    EXPECT_EQ(d.w.mapping.channels[6].axis, -1) << "beeper binding dropped";
    EXPECT_EQ(d.w.mapping.channels[5].axis, 5) << "angle binding kept";
    d.play({
        {{}, {}, Act::Back, S::AngleSwitch},
        {{}, {}, Act::Back, S::ArmSwitch},
        {{}, {}, Act::Back, S::StickEndpoints},
    });
    EXPECT_EQ(d.w.mapping.channels[5].axis, -1);
    EXPECT_EQ(d.w.mapping.channels[4].axis, -1);
    EXPECT_EQ(d.w.mapping.channels[0].max, 1.0f) << "ranges stay until the roll step is left";
    // Back from the endpoints step to roll unbinds roll but keeps pitch on axis 1.
    d.play({{{}, {}, Act::Back, S::Roll}});
    EXPECT_EQ(d.w.mapping.channels[0].axis, -1);
    EXPECT_EQ(d.w.mapping.channels[1].axis, 1);

    // Back from the end returns to the last switch with its binding dropped.
    Driver e;
    e.toStep(S::OsdDisableSwitch);
    e.play({{{{6, 1.0f}}, {}, Act::Next, S::AllSet}});
    ASSERT_TRUE(e.w.mapping.complete);
    ASSERT_EQ(e.w.mapping.channels[9].axis, 6);
    // Back from AllSet clears complete along with the last switch's binding.
    e.play({{{}, {}, Act::Back, S::OsdDisableSwitch}});
    EXPECT_FALSE(e.w.mapping.complete);
    EXPECT_EQ(e.w.mapping.channels[9].axis, -1);
}

// The bomb flow copies the saved mapping but takes guid and name from the device. It unbinds
// channels 10 and 11 (bomb arm and explode) and keeps complete and the three saved controls.
TEST(RadioWizard, BombFlowSetsOnlyTheBombSwitches) {
    Driver d;
    const DeviceMapping saved = savedMapping();
    d.w.startBombSwitches(radio(), saved);
    const DeviceMapping& m = d.w.mapping;
    EXPECT_EQ(m.guid, radio().guid);
    EXPECT_EQ(m.name, "Scripted Radio");
    EXPECT_TRUE(m.complete);
    EXPECT_EQ(m.channels[10].axis, -1);
    EXPECT_EQ(m.channels[11].button, -1);
    EXPECT_EQ(m.channels[4].axis, wizardtest::kArmAxis);
    EXPECT_EQ(m.controls.size(), 3u);
    EXPECT_EQ(d.w.stepInstructions(),
              "Put every switch in its OFF position (the bomb switches too), then press Next. Only the bomb arm and "
              "explode switches are set up here; the rest of your radio setup stays as it is.");
    // Back from the bomb arm step returns to the starting position.
    d.play({
        {{}, {}, Act::Next, S::BombArmSwitch},
        {{}, {}, Act::Back, S::StartingPosition},
        {{}, {}, Act::Next, S::BombArmSwitch},
    });
    EXPECT_TRUE(m.complete) << "Back from the bomb arm step leaves complete alone";
    d.play({
        {{}, {}, Act::Next, S::BombArmSwitch, "Flip the switch first (the wizard has not seen it move yet)."},
        {{{6, 1.0f}}, {}, Act::Next, S::ExplodeSwitch},
        {{},
         {},
         Act::Next,
         S::ExplodeSwitch,
         "Press the explode button (or flip its switch) first: the wizard has not seen it yet."},
        {{}, {5}, Act::Frame, S::ExplodeSwitch},
        {{}, {}, Act::Next, S::AllSet},  // latched without the box
    });
    expectBinding(m.channels[10], {6, -1, false, -1.0f, 0.0f, 1.0f, false}, "bomb arm");
    expectBinding(m.channels[11], {-1, 5, false, -1.0f, 0.0f, 1.0f, false}, "explode");
    EXPECT_TRUE(m.complete);
    // Back from AllSet unbinds explode and clears complete, unlike Back from the bomb arm step.
    d.play({{{}, {}, Act::Back, S::ExplodeSwitch}});
    EXPECT_EQ(m.channels[11].button, -1);
    EXPECT_FALSE(m.complete);
    // Even when bound with the box ticked, the explode channel does not toggle.
    d.play({
        {{}, {}, Act::BoxOn, S::ExplodeSwitch},
        {{}, {5}, Act::Frame, S::ExplodeSwitch},
        {{}, {}, Act::Next, S::AllSet},
    });
    EXPECT_FALSE(m.channels[11].toggle) << "the explode switch never toggles";
}

// The box starts ticked for press and hold and unticked for toggle. Ticked, a toggle control
// toggles and the others do not. Unticked, press and hold become switches, while toggle is
// neither.
TEST(RadioWizard, GameControlsFlowBindsEachControlByItsKind) {
    struct Case {
        int32_t kind;
        bool defaultBox, box;
        bool toggle, isSwitch;
    };
    const Case cases[] = {
        {kControlPress, true, true, false, false},  {kControlPress, true, false, false, true},
        {kControlToggle, false, true, true, false}, {kControlToggle, false, false, false, false},
        {kControlHold, true, true, false, false},   {kControlHold, true, false, false, true},
    };
    for (const Case& c : cases) {
        const std::string what = "kind " + std::to_string(c.kind) + (c.box ? " ticked" : " unticked");
        Driver d;
        // Starting the flow drops the saved binding of each control it will ask for and keeps
        // others, such as other.
        d.w.startControls(radio(), savedMapping(), {{7, "flare", "Drop flare", c.kind, 0, -1}});
        EXPECT_EQ(d.w.mapping.controls.count("flare"), 0u) << what;
        EXPECT_EQ(d.w.mapping.controls.count("other"), 1u) << what;
        d.play({{{}, {}, Act::Next, S::GameControlStep}});
        EXPECT_EQ(d.w.buttonMode, c.defaultBox) << what;
        EXPECT_EQ(d.w.stepTitle(), "Drop flare");
        d.w.setCaptureFlag(c.box);
        d.play({{{}, {3}, Act::Next, S::AllSet}});
        const ChannelBinding& b = d.w.mapping.controls.at("flare");
        EXPECT_EQ(b.button, 3) << what;
        EXPECT_EQ(b.toggle, c.toggle) << what;
        EXPECT_EQ(b.isSwitch, c.isSwitch) << what;
        EXPECT_TRUE(d.w.mapping.complete) << "complete is the saved mapping's";
    }
}

// Each kind has its own instructions. A hold step with nothing pressed refuses Next with a hint,
// and Skip past the last control reaches the closing text.
TEST(RadioWizard, GameControlStepTexts) {
    RadioWizard w;
    std::string hint;
    w.startControls(radio(), savedMapping(), threeControls());
    EXPECT_EQ(w.stepInstructions(),
              "Put every switch in its OFF position, then press Next. Only the game's own controls are set up here; "
              "the rest of your radio setup stays as it is.");
    w.trackMovement(radio());
    ASSERT_TRUE(w.evaluateStep(hint));
    EXPECT_EQ(w.stepInstructions(),
              "Optional: press the button (or flip the switch) that should do \"Drop flare\", or Skip. It happens once "
              "per press. On a switch (untick the box below) it happens on every flip, to ON and back to OFF, so you "
              "never flip it back for nothing. A position of a 3-position switch that no other mode uses works too.");
    w.skip();
    EXPECT_EQ(w.stepTitle(), "Lights");
    EXPECT_EQ(w.stepInstructions(),
              "Optional: flip the switch that should turn \"Lights\" on to its ON position, or Skip. A push button "
              "works too: tick the box below, and each press turns it on or off.");
    w.skip();
    EXPECT_EQ(w.stepInstructions(),
              "Optional: press the button (or flip the switch) that should do \"Horn\", or Skip. It acts while held; "
              "a momentary switch or a push button works best. A position of a 3-position switch that no other mode "
              "uses works too.");
    EXPECT_FALSE(w.evaluateStep(hint));
    EXPECT_EQ(hint, "Press the button first (the wizard has not seen it yet).");
    w.skip();
    EXPECT_EQ(w.stepInstructions(),
              "The game's controls are set; the rest of your radio setup is unchanged. Try them below.");
}

// Back steps controlIndex down and erases the binding of the control it returns to. Back from the
// first control reaches the starting position and leaves the saved control other in place.
TEST(RadioWizard, BackInTheGameControlsFlowWalksTheControls) {
    Driver d;
    d.w.startControls(radio(), savedMapping(), {threeControls()[0], threeControls()[2]});
    d.play({
        {{}, {}, Act::Next, S::GameControlStep},
        {{}, {3}, Act::Next, S::GameControlStep},
        {{}, {}, Act::Frame, S::GameControlStep},
        {{}, {2}, Act::Next, S::AllSet},
        {{}, {}, Act::Back, S::GameControlStep},
    });
    EXPECT_EQ(d.w.controlIndex, 1u);
    EXPECT_EQ(d.w.mapping.controls.count("horn"), 0u) << "the second control's binding is erased";
    EXPECT_EQ(d.w.mapping.controls.at("flare").button, 3);
    EXPECT_EQ(d.w.stepTitle(), "Horn");
    d.play({{{}, {}, Act::Back, S::GameControlStep}});
    EXPECT_EQ(d.w.controlIndex, 0u);
    EXPECT_EQ(d.w.mapping.controls.count("flare"), 0u);
    d.play({{{}, {}, Act::Back, S::StartingPosition}});
    EXPECT_EQ(d.w.mapping.controls.count("other"), 1u);
}

// With no controls to ask for, startControls does nothing. An idle wizard stays idle with an empty
// mapping, and a running one keeps its step and mapping.
TEST(RadioWizard, StartingTheGameControlsFlowWithoutControlsDoesNothing) {
    RadioWizard idle;
    idle.startControls(radio(), savedMapping(), {});
    EXPECT_FALSE(idle.active);
    EXPECT_EQ(idle.step, S::ChooseRadio);
    EXPECT_EQ(idle.mapping.guid, "");

    Driver running;
    running.sticks();
    const DeviceMapping before = running.w.mapping;
    running.w.startControls(radio(), savedMapping(), {});
    EXPECT_EQ(running.w.step, S::ArmSwitch);
    EXPECT_EQ(running.w.mapping.channels[0].axis, before.channels[0].axis);
    EXPECT_FALSE(running.w.mapping.complete);
    EXPECT_TRUE(running.w.mapping.controls.empty()) << "the saved mapping was not taken over";
}

// controlNames lists a mapping's control names sorted; here Alpha comes first.
TEST(RadioWizardSaving, ControlNamesAreSorted) {
    DeviceMapping m;
    for (const char* n : {"zoom", "Alpha", "beta"}) m.controls[n].button = 1;
    EXPECT_EQ(RadioWizard::controlNames(m), (std::vector<std::string>{"Alpha", "beta", "zoom"}));
}

// Each listed name is replaced in dst, so a name whose source entry is missing or unbound ends up
// absent, as missing does in checked. With checking on, a binding is copied only if it hits no
// channel (AUX1's button 0, AUX2's end of axis 5, the roll axis 0) and no binding copied before
// it, which is why yetToCome loses to firstOfTwo. The other end of axis 5 is free.
TEST(RadioWizardSaving, ControlBindingsCopiedOnlyWhereTheyCollideWithNothing) {
    DeviceMapping dst;
    dst.channels[0].axis = 0;
    dst.channels[4].button = 0;             // AUX1 on button 0
    dst.channels[5].axis = 5;               // AUX2 at the far end of axis 5
    dst.controls["sameButton"].button = 4;  // replaced whatever follows
    DeviceMapping src;
    src.controls["sameButton"].button = 0;
    src.controls["samePosition"].axis = 5;
    src.controls["stickAxis"].axis = 0;
    src.controls["free"].axis = 5;
    src.controls["free"].inverted = true;  // the other end of axis 5
    src.controls["firstOfTwo"].button = 3;
    src.controls["unbound"];
    src.controls["yetToCome"].button = 3;  // collides with firstOfTwo, copied before it
    const std::vector<std::string> names{"sameButton", "samePosition", "stickAxis", "free",
                                         "firstOfTwo", "unbound",      "yetToCome", "missing"};
    DeviceMapping checked = dst;
    checked.controls["missing"].button = 2;
    RadioWizard::copyControlBindings(checked, src, names, true);
    EXPECT_EQ(RadioWizard::controlNames(checked), (std::vector<std::string>{"firstOfTwo", "free"}));

    // With checking off, every bound source entry is copied, collisions included.
    DeviceMapping unchecked = dst;
    RadioWizard::copyControlBindings(unchecked, src, names, false);
    EXPECT_EQ(RadioWizard::controlNames(unchecked),
              (std::vector<std::string>{"firstOfTwo", "free", "sameButton", "samePosition", "stickAxis", "yetToCome"}));
    EXPECT_EQ(unchecked.controls.at("sameButton").button, 0);
}

// With checking on, a bomb switch on a stick axis or on a channel's button is rejected. The
// destination channel is then left unbound, even where it had its own binding.
TEST(RadioWizardSaving, BombSwitchesCopiedOnlyWhereTheyCollideWithNothing) {
    DeviceMapping dst;
    dst.channels[0].axis = 0;
    dst.channels[6].button = 2;
    dst.channels[10].axis = 7;
    DeviceMapping src;
    src.channels[10].axis = 0;    // the roll axis
    src.channels[11].button = 2;  // the beeper's button
    DeviceMapping checked = dst;
    copyBombSwitchBindings(checked, src, true);
    EXPECT_EQ(checked.channels[10].axis, -1);
    EXPECT_EQ(checked.channels[11].button, -1);
    DeviceMapping unchecked = dst;
    copyBombSwitchBindings(unchecked, src, false);
    EXPECT_EQ(unchecked.channels[10].axis, 0);
    EXPECT_EQ(unchecked.channels[11].button, 2);

    // Free positions are copied; an unbound source clears the destination.
    src.channels[10] = ChannelBinding{};
    // Opposite ends of axis 7 are distinct positions, so both bomb switches fit; an unbound source
    // clears both.
    src.channels[10].axis = 7;
    src.channels[11] = ChannelBinding{};
    src.channels[11].axis = 7;
    src.channels[11].inverted = true;  // the other end of the bomb arm's axis
    copyBombSwitchBindings(checked, src, true);
    EXPECT_EQ(checked.channels[10].axis, 7);
    EXPECT_EQ(checked.channels[11].axis, 7);
    copyBombSwitchBindings(checked, DeviceMapping{}, true);
    EXPECT_EQ(checked.channels[10].axis, -1);
    EXPECT_EQ(checked.channels[11].axis, -1);
}

}  // namespace
}  // namespace avq
