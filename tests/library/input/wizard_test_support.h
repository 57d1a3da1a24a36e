#pragma once
// A scripted radio and a driver that feeds it to the set-up wizard frame by
// frame, as the wizard page does.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "library/input/radio_wizard.h"

namespace avq {
inline void PrintTo(WizardStep s, std::ostream* os) { *os << "step " << stepNumber(s); }
}  // namespace avq

namespace avq::wizardtest {

constexpr int kAxes = 8;
constexpr int kButtons = 6;
constexpr int kArmAxis = 4;  // two-position switch, rest -1, armed +1
constexpr int kSwitchA = 5;  // three-position switch, rest -1
constexpr int kSwitchB = 6;  // three-position switch, rest -1

// The radio at rest: sticks centred, throttle down, switches at -1. The
// listed axes take the given values and the listed buttons read pressed.
inline InputDevice radio(std::vector<std::pair<int, float>> axes = {}, std::vector<int> buttons = {},
                         int axisCount = kAxes, int buttonCount = kButtons) {
    InputDevice d;
    d.guid = "03000000c0160000dc27000000000000";
    d.name = "Scripted Radio";
    d.isRadio = true;
    const float rest[kAxes] = {0.0f, 0.0f, -1.0f, 0.0f, -1.0f, -1.0f, -1.0f, 0.0f};
    for (int i = 0; i < axisCount; ++i) d.axes.push_back(i < kAxes ? rest[i] : 0.0f);
    d.buttons.assign(buttonCount, 0);
    for (auto [axis, value] : axes) {
        if (axis < axisCount) d.axes[axis] = value;
    }
    for (int b : buttons) {
        if (b < buttonCount) d.buttons[b] = 1;
    }
    return d;
}

enum class Act { Frame, Next, Skip, Back, UseBoth, Replace, BoxOn, BoxOff };

// One frame of a script: the device's state, then what the pilot clicks.
struct Row {
    std::vector<std::pair<int, float>> axes;
    std::vector<int> buttons;
    Act act = Act::Frame;
    WizardStep stepAfter;
    const char* hint = "";  // the hint the click leaves
};

// Starting position and the four sticks with their full travel: roll on axis
// 0, pitch on 1 (forward is -1), throttle on 2, yaw on 3.
inline std::vector<Row> stickRows() {
    return {
        {{}, {}, Act::Next, WizardStep::Throttle},
        {{{2, 1.0f}}, {}, Act::Next, WizardStep::Yaw},
        {{{3, 1.0f}}, {}, Act::Next, WizardStep::Pitch},
        {{{1, -1.0f}}, {}, Act::Next, WizardStep::Roll},
        {{{0, 1.0f}}, {}, Act::Next, WizardStep::StickEndpoints},
        {{{0, -1.0f}, {1, 1.0f}, {2, 1.0f}, {3, -1.0f}}, {}, Act::Frame, WizardStep::StickEndpoints},
        {{}, {}, Act::Next, WizardStep::ArmSwitch},
    };
}

// A whole run on the scripted radio: the sticks, arm on axis 4, angle and
// beeper on switch A's middle and far end, turtle on button 2, air mode on
// switch B, the rest skipped.
inline std::vector<Row> wholeRunRows() {
    std::vector<Row> rows = stickRows();
    rows.insert(rows.end(), {
                                {{{kArmAxis, 1.0f}}, {}, Act::Next, WizardStep::AngleSwitch},
                                {{{kSwitchA, 0.0f}}, {}, Act::Next, WizardStep::BeeperSwitch},
                                {{{kSwitchA, 1.0f}}, {}, Act::Next, WizardStep::TurtleSwitch},
                                {{}, {}, Act::BoxOn, WizardStep::TurtleSwitch},
                                {{}, {2}, Act::Frame, WizardStep::TurtleSwitch},
                                {{}, {}, Act::Next, WizardStep::AirModeSwitch},
                                {{{kSwitchB, 1.0f}}, {}, Act::Next, WizardStep::OsdDisableSwitch},
                                {{}, {}, Act::Skip, WizardStep::AllSet},
                            });
    return rows;
}

class Driver {
public:
    RadioWizard w;
    std::string hint;

    void frame(const InputDevice& d) { w.trackMovement(d); }
    bool act(Act a) {
        switch (a) {
        case Act::Frame:
            return true;
        case Act::Next:
            return w.evaluateStep(hint);
        case Act::Skip:
            w.skip();
            return true;
        case Act::Back:
            w.back();
            return true;
        case Act::UseBoth:
            return w.resolveConflict(0, hint);
        case Act::Replace:
            return w.resolveConflict(1, hint);
        case Act::BoxOn:
            w.setCaptureFlag(true);
            return true;
        case Act::BoxOff:
            w.setCaptureFlag(false);
            return true;
        }
        return false;
    }
    bool next(const InputDevice& d) {
        frame(d);
        return act(Act::Next);
    }
    void play(const std::vector<Row>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            frame(radio(r.axes, r.buttons));
            hint.clear();
            act(r.act);
            ASSERT_EQ(w.step, r.stepAfter) << "row " << i;
            ASSERT_EQ(hint, r.hint) << "row " << i;
        }
    }
    void sticks() {
        w.start(radio());
        play(stickRows());
    }
    // The sticks, the arm switch on axis 4, then Skip up to the step.
    void toStep(WizardStep target) {
        sticks();
        play({
            {{{kArmAxis, 1.0f}}, {}, Act::Next, WizardStep::AngleSwitch},
            {{}, {}, Act::Frame, WizardStep::AngleSwitch},
        });
        for (int i = 0; i < 20 && w.step < target; ++i) {
            frame(radio());
            w.skip();
        }
        ASSERT_EQ(w.step, target);
        frame(radio());
    }
};

}  // namespace avq::wizardtest
