#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "library/input/input_manager.h"
#include "library/input/radio_wizard.h"
#include "tests/library/input/input_test_support.h"
#include "tests/library/input/virtual_radio.h"
#include "tests/library/input/wizard_test_support.h"

namespace avq {
namespace {

using wizardtest::Driver;
using wizardtest::radio;
using wizardtest::Row;

// A radio attached as a virtual SDL joystick, read through the input manager
// as the channel requests and the wizard page read it.
class RadioWizardSdlTest : public ::testing::Test {
protected:
    inputtest::ScratchDir dir;
    InputManager input;
    SDL_Joystick* stick = nullptr;
    std::string guid;
    double time = 1.0;

    void SetUp() override {
        input.setDataDir(dir.str());
        std::string error;
        ASSERT_TRUE(input.startDevices(error)) << error;
        const SDL_JoystickID id = inputtest::attachVirtualRadio("RadioMaster TX16S Joystick");
        ASSERT_GE(id, 0) << SDL_GetError();
        poll();  // opens it
        stick = SDL_JoystickFromInstanceID(id);
        ASSERT_NE(stick, nullptr);
        std::vector<InputDevice> list = input.devices();
        ASSERT_EQ(list.size(), 1u);
        guid = list[0].guid;
    }
    void TearDown() override {
        inputtest::detachVirtualRadios();
        input.stopDevices();
    }
    ChannelFrame poll() {
        ChannelFrame frame;
        uint8_t disconnected = 0;
        input.pollChannels(time, 0.001f, frame, disconnected);
        time += 0.001;
        return frame;
    }
    // Puts the virtual radio into the state and answers one channel request.
    ChannelFrame show(const InputDevice& state) {
        inputtest::setVirtualRadio(stick, state);
        return poll();
    }
    InputDevice current() {
        std::vector<InputDevice> list = input.devices();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->guid == guid) return *it;
        }
        ADD_FAILURE() << "the radio is gone";
        return {};
    }
};

void expectFrame(const ChannelFrame& frame, const float (&expected)[kChannelCount], const std::string& what) {
    for (int n = 0; n < kChannelCount; ++n) {
        EXPECT_NEAR(frame.channels[n], expected[n], 1e-3f) << what << ", channel " << n + 1;
    }
}

TEST_F(RadioWizardSdlTest, AWholeRunEndsInAMappingThatFlies) {
    // An older set-up of this radio with a bomb arm switch and a game control
    // that the new run leaves free.
    DeviceMapping previous;
    previous.guid = guid;
    previous.name = "RadioMaster TX16S Joystick";
    previous.complete = true;
    for (int n = 0; n < 4; ++n) previous.channels[n].axis = n;
    previous.channels[4].axis = wizardtest::kArmAxis;
    previous.channels[10].axis = 7;
    previous.controls["flare"].button = 4;
    input.saveMapping(previous);
    EXPECT_EQ(show(radio({{wizardtest::kArmAxis, 1.0f}})).channels[4], 1.0f) << "the old set-up flies";

    // The page holds the radio while it is being set up.
    input.wizardHold = 1;
    Driver d;
    d.w.start(current());
    const std::vector<Row> script = wizardtest::wholeRunRows();
    for (size_t i = 0; i < script.size(); ++i) {
        const Row& r = script[i];
        ChannelFrame held = show(radio(r.axes, r.buttons));
        expectFrame(held, {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1}, "held at row " + std::to_string(i));
        d.frame(current());
        d.act(r.act);
        ASSERT_EQ(d.w.step, r.stepAfter) << "row " << i;
    }
    ASSERT_TRUE(d.w.mapping.complete);

    // Saved as the page saves the full flow: the old bindings come back where
    // they collide with nothing new.
    DeviceMapping result = d.w.mapping;
    RadioWizard::copyControlBindings(result, previous, RadioWizard::controlNames(previous), true);
    copyBombSwitchBindings(result, previous, true);
    d.w.dropCapturedBindings(result);
    input.saveMapping(result);
    input.wizardHold = 0;

    // Throttle half up, roll right, pitch forward, yaw half left, armed, angle
    // mode on the three-position switch's middle, bomb armed.
    const InputDevice flying = radio({{0, 1.0f}, {1, -1.0f}, {2, 0.5f}, {3, -0.5f}, {4, 1.0f}, {5, 0.0f}, {7, 1.0f}});
    expectFrame(show(flying), {1, 1, 0.5f, -0.5f, 1, 1, -1, -1, -1, -1, 1, -1}, "flying");
    EXPECT_EQ(input.status().sourceKind, kSourceRadio);
    EXPECT_EQ(input.status().sourceText, "RadioMaster TX16S Joystick");
    // The turtle button toggles; the beeper is the switch's far end.
    InputDevice turtle = flying;
    turtle.buttons[2] = 1;
    EXPECT_EQ(show(turtle).channels[7], 1.0f);
    EXPECT_EQ(show(flying).channels[7], 1.0f);
    turtle.axes[5] = 1.0f;
    ChannelFrame far = show(turtle);
    EXPECT_EQ(far.channels[5], -1.0f);
    EXPECT_EQ(far.channels[6], 1.0f);
    EXPECT_EQ(far.channels[7], -1.0f);
    expectFrame(show(radio()), {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1}, "at rest");

    // radio_mappings.json holds it for the next start.
    InputManager later;
    later.setDataDir(dir.str());
    DeviceMapping stored;
    ASSERT_TRUE(later.findMapping(guid, stored));
    EXPECT_TRUE(stored.complete);
    for (int n = 0; n < kChannelCount; ++n) {
        EXPECT_EQ(stored.channels[n].axis, result.channels[n].axis) << "channel " << n + 1;
        EXPECT_EQ(stored.channels[n].button, result.channels[n].button) << "channel " << n + 1;
    }
    EXPECT_EQ(stored.controls.at("flare").button, 4);
}

}  // namespace
}  // namespace avq
