#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "library/input/input_manager.h"
#include "library/input/radio_wizard.h"
#include "tests/library/input/input_test_support.h"
#include "tests/library/input/wizard_test_support.h"

namespace avq {
namespace {

using wizardtest::Driver;
using wizardtest::radio;
using wizardtest::Row;

int16_t rawAxis(float v) { return static_cast<int16_t>(std::lround(v >= 0.0f ? v * 32767.0f : v * 32768.0f)); }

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
        SDL_VirtualJoystickDesc desc;
        std::memset(&desc, 0, sizeof desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = wizardtest::kAxes;
        desc.nbuttons = wizardtest::kButtons;
        desc.name = "RadioMaster TX16S Joystick";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        poll();  // opens it
        stick = SDL_JoystickFromInstanceID(id);
        ASSERT_NE(stick, nullptr);
        std::vector<InputDevice> list = input.devices();
        ASSERT_EQ(list.size(), 1u);
        guid = list[0].guid;
    }
    void TearDown() override {
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        }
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
        for (int a = 0; a < wizardtest::kAxes; ++a) SDL_JoystickSetVirtualAxis(stick, a, rawAxis(state.axes[a]));
        for (int b = 0; b < wizardtest::kButtons; ++b) SDL_JoystickSetVirtualButton(stick, b, state.buttons[b]);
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
