/*
 * Tests how InputManager picks the source that flies and fills the channel frame. The fixture
 * gives the manager a ScriptedBackend that shares its `devices` list, so a test edits that list,
 * sets mappings, host channels, keys or controls, then calls poll(). poll() advances the clock and
 * calls pollChannels, which fills `frame` and `disconnected`, and the test checks those together
 * with status(). The tests expect fresh host channels to win over a mapped radio, a complete radio
 * mapping to win over a gamepad, and the keyboard to fly when nothing else qualifies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/input/input_manager.h"
#include "tests/library/input/input_test_support.h"

namespace avq {
namespace {

using inputtest::axisBinding;
using inputtest::buttonBinding;
using inputtest::LogCapture;
using inputtest::makeDevice;
using inputtest::makeGamepad;
using inputtest::ScriptedBackend;
using inputtest::stickMapping;

// Expected resting value of each channel when nothing drives it: channels 1, 2 and 4 at 0, the
// rest at -1; only the stop test uses it, and it skips channel 6.
const float kDefaults[kChannelCount] = {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1};

class InputManagerTest : public ::testing::Test {
protected:
    // One manager per test, because gtest builds a new fixture for each test.
    InputManager input;
    std::shared_ptr<std::vector<InputDevice>> devices = std::make_shared<std::vector<InputDevice>>();
    // Starts away from zero; poll() adds dt before each pollChannels, so every poll sees a later
    // time, which host-channel freshness depends on.
    double now = 100.0;
    ChannelFrame frame;
    // Written by pollChannels: the tests read 1 while a lost radio's last frame is held, and 0
    // after clearDisconnected.
    uint8_t disconnected = 0;

    // The backend keeps the same shared_ptr as `devices`, so any change to `*devices` shows up at
    // the next poll without telling the manager.
    void SetUp() override { input.setBackend(std::make_unique<ScriptedBackend>(devices)); }
    void poll(float dt = 0.001f) {
        now += dt;
        input.pollChannels(now, dt, frame, disconnected);
    }
    // A radio with 8 axes and 8 buttons named "Radio <guid>"; status().sourceText shows this name
    // while it flies.
    InputDevice radio(const std::string& guid = "radio1") {
        InputDevice d = makeDevice(guid, "Radio " + guid, 8, 8);
        d.isRadio = true;
        return d;
    }
    // stickMapping is already complete; binding channel 5 to button 0 lets a test arm by setting
    // `buttons[0]`.
    void saveComplete(const std::string& guid) {
        DeviceMapping m = stickMapping(guid);
        m.channels[4] = buttonBinding(0);  // arm
        input.saveMapping(m);
    }
};

TEST_F(InputManagerTest, WithNothingTheKeyboardFlies) {
    // With no backend there are no devices, so deviceCount is 0 and only the keyboard is left.
    input.setBackend(nullptr);
    poll();
    InputStatus st = input.status();
    EXPECT_EQ(st.sourceKind, kSourceKeyboard);
    EXPECT_EQ(st.sourceText, "keyboard");
    EXPECT_EQ(st.deviceCount, 0u);
    EXPECT_EQ(frame.channels[5], 1.0f);  // self-level
    EXPECT_EQ(disconnected, 0);
}

// Host values {0.5, NaN, 7} are expected to come out as {0.5, 0, 1}: NaN gives the channel its
// default, 7 is clamped to 1, and channels past the three given keep their defaults.
TEST_F(InputManagerTest, HostChannelsWhileFresh) {
    const float values[3] = {0.5f, std::numeric_limits<float>::quiet_NaN(), 7.0f};
    input.setHostChannels(values, 3, now);
    // Set at 100.0 and polled at 100.49, so the values are still fresh.
    poll(0.49f);
    EXPECT_EQ(input.status().sourceKind, kSourceHost);
    EXPECT_EQ(input.status().sourceText, "host");
    const float expected[kChannelCount] = {0.5f, 0, 1.0f, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    for (int n = 0; n < kChannelCount; ++n) EXPECT_EQ(frame.channels[n], expected[n]) << "channel " << n + 1;
    const float nanThrottle[3] = {0, 0, std::numeric_limits<float>::quiet_NaN()};
    input.setHostChannels(nanThrottle, 3, now);
    poll(0.0f);
    EXPECT_EQ(frame.channels[2], -1.0f);
    // The last set was at 100.49 and this poll runs at 100.99, a 0.5 s gap, which the test expects
    // to count as stale.
    poll(0.5f);
    EXPECT_EQ(input.status().sourceKind, kSourceKeyboard) << "0.5 s after the last set";
    const float full[kChannelCount] = {0, 0, 0.25f, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    input.setHostChannels(full, kChannelCount, now + 10.0);  // ahead of the poll's time counts too
    poll();
    EXPECT_EQ(input.status().sourceKind, kSourceHost);
    EXPECT_EQ(frame.channels[11], 1.0f);
    input.clearHostChannels();
    poll();
    EXPECT_EQ(input.status().sourceKind, kSourceKeyboard);
}

// The radio and the pad are both present; the radio with a complete mapping is expected to win.
TEST_F(InputManagerTest, MappedRadioFliesAndItsLossHoldsTheLastFrame) {
    *devices = {radio(), makeGamepad("pad", "Pad")};
    saveComplete("radio1");
    (*devices)[0].axes[2] = 0.5f;
    (*devices)[0].buttons[0] = 1;
    poll();
    InputStatus st = input.status();
    EXPECT_EQ(st.sourceKind, kSourceRadio);
    EXPECT_EQ(st.sourceText, "Radio radio1");
    EXPECT_TRUE(st.radioSeen);
    EXPECT_EQ(frame.channels[2], 0.5f);
    EXPECT_EQ(frame.channels[4], 1.0f);

    // Removing the radio does not hand control to the pad: each of three polls keeps the radio as
    // the source and repeats its last frame.
    devices->erase(devices->begin());
    for (int i = 0; i < 3; ++i) {
        poll();
        EXPECT_EQ(disconnected, 1);
        EXPECT_EQ(input.status().sourceText, "radio disconnected");
        EXPECT_EQ(input.status().sourceKind, kSourceRadio);
        EXPECT_EQ(frame.channels[2], 0.5f);
        EXPECT_EQ(frame.channels[4], 1.0f);
    }
    // The hold lasts until clearDisconnected; the next poll then falls back to the remaining
    // gamepad.
    input.clearDisconnected();
    poll();
    EXPECT_EQ(disconnected, 0);
    EXPECT_EQ(input.status().sourceKind, kSourceGamepad);
    EXPECT_EQ(input.status().sourceText, "Pad");
}

TEST_F(InputManagerTest, IncompleteMappingsDoNotFly) {
    *devices = {radio()};
    DeviceMapping m = stickMapping("radio1");
    m.complete = false;
    input.saveMapping(m);
    poll();
    InputStatus st = input.status();
    EXPECT_EQ(st.sourceKind, kSourceKeyboard);
    EXPECT_EQ(st.sourceText, "Radio radio1") << "the keyboard flies under the unmapped radio's name";
    EXPECT_TRUE(st.unmappedRadioSeen);
    EXPECT_TRUE(st.radioSeen);
    // A radio is seen, so the keyboard's automatic hover is off: W lifts by hand.
    input.setKey(letterKey('W'), true);
    // With dt 0.5 the held W key is expected to bring the throttle to -0.4.
    poll(0.5f);
    EXPECT_NEAR(frame.channels[2], -0.4f, 1e-6f);
}

// Both radios have complete mappings, so only the preferred guid decides which one flies.
TEST_F(InputManagerTest, PreferredDeviceIsTheOnlyCandidate) {
    LogCapture log;
    *devices = {radio("a"), radio("b")};
    saveComplete("a");
    saveComplete("b");
    input.setPreferredDevice("b", "Radio B");
    poll();
    EXPECT_EQ(input.status().sourceText, "Radio b");
    EXPECT_EQ(input.status().preferredName, "Radio B");
    EXPECT_FALSE(input.status().preferredMissing);

    input.setPreferredDevice("c", "Radio C");
    input.clearDisconnected();
    *devices = {radio("a"), makeGamepad("pad", "Pad")};
    // Three polls, yet the test expects the "not connected" line logged only once.
    for (int i = 0; i < 3; ++i) poll();
    EXPECT_EQ(input.status().sourceKind, kSourceKeyboard) << "neither the other radio nor the gamepad";
    EXPECT_TRUE(input.status().preferredMissing);
    EXPECT_TRUE(input.status().radioSeen);
    EXPECT_EQ(log.count("input: Radio C is not connected"), 1);
    *devices = {radio("c")};
    // When the preferred guid returns, the "connected again" line is also expected only once.
    for (int i = 0; i < 3; ++i) poll();
    EXPECT_EQ(log.count("input: Radio C connected again"), 1);
    EXPECT_FALSE(input.status().preferredMissing);
    // An empty guid clears the preference, and the name passed with it is dropped.
    input.setPreferredDevice("", "ignored");
    EXPECT_EQ(input.preferredDevice(), "");
    poll();
    EXPECT_EQ(input.status().preferredName, "");
}

TEST_F(InputManagerTest, WizardHoldKeepsSticksOffButNotHostChannels) {
    *devices = {radio()};
    saveComplete("radio1");
    input.setControls({GameControl{1, "c", "c", kControlHold, letterKey('C'), -1}});
    (*devices)[0].axes[0] = 0.7f;
    (*devices)[0].axes[2] = 0.7f;
    (*devices)[0].buttons[0] = 1;
    // While wizardHold is set, the stick channels read their defaults (0, -1, -1) even though the
    // axes and the arm button are active.
    input.wizardHold = 1;
    input.setKey(letterKey('C'), true);
    poll();
    EXPECT_EQ(frame.channels[0], 0.0f);
    EXPECT_EQ(frame.channels[2], -1.0f);
    EXPECT_EQ(frame.channels[4], -1.0f);
    EXPECT_FALSE(input.controlHeld(1)) << "controls stand still while the wizard holds";
    const float host[4] = {0.3f, 0.3f, 0.3f, 0.3f};
    // Host channels still reach the frame while the wizard holds.
    input.setHostChannels(host, 4, now);
    poll();
    EXPECT_EQ(frame.channels[2], 0.3f);
    input.clearHostChannels();
    // With the hold released, the same radio input reaches the frame and the control.
    input.wizardHold = 0;
    poll();
    EXPECT_EQ(frame.channels[0], 0.7f);
    EXPECT_TRUE(input.controlHeld(1));
}

TEST_F(InputManagerTest, KeysOutsideTheTableChangeNothing) {
    // Only the keyboard is left, so a key that is accepted shows up in the frame.
    input.setBackend(nullptr);
    input.setKey(512, true);
    input.setKey(-1, true);
    input.setKey(kKeyEnter - 512, true);
    poll();
    EXPECT_EQ(frame.channels[4], -1.0f);
    // Enter is expected to set channel 5 to 1; the three codes before it left it at -1.
    input.setKey(kKeyEnter, true);
    poll();
    EXPECT_EQ(frame.channels[4], 1.0f);
}

TEST_F(InputManagerTest, NoNonFiniteChannelLeavesThePoll) {
    *devices = {radio()};
    DeviceMapping m = stickMapping("radio1");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Channel 1 has only NaN limits and channel 3 a NaN centre; the radio still flies and every
    // channel must still come out finite.
    m.channels[0] = axisBinding(0, nan, nan, nan);
    m.channels[2] = axisBinding(2, -1.0f, nan, 1.0f);
    input.saveMapping(m);
    (*devices)[0].axes[0] = 0.5f;
    (*devices)[0].axes[2] = -0.5f;
    poll();
    ASSERT_EQ(input.status().sourceKind, kSourceRadio);
    for (int n = 0; n < kChannelCount; ++n) EXPECT_TRUE(std::isfinite(frame.channels[n])) << "channel " << n + 1;
}

TEST_F(InputManagerTest, ControlsFollowTheMappedRadioOnlyWhileItFlies) {
    *devices = {radio()};
    DeviceMapping m = stickMapping("radio1");
    m.controls["fire"] = buttonBinding(3);
    input.saveMapping(m);
    // The control has key 0 and gamepad button -1, so only the mapped radio's button 3 can drive
    // it.
    input.setControls({GameControl{7, "fire", "Fire", kControlHold, 0, -1}});
    (*devices)[0].buttons[3] = 1;
    poll();
    EXPECT_TRUE(input.controlHeld(7));
    int32_t count = -1;
    // pollControl returns the held state and a press count; a button already down when the radio
    // appeared does not count as a press.
    EXPECT_TRUE(input.pollControl(7, count));
    EXPECT_EQ(count, 0) << "the button was down when the radio came";
    const float host[1] = {0};
    input.setHostChannels(host, 1, now);
    poll();
    EXPECT_FALSE(input.controlHeld(7)) << "host channels fly: no device drives controls";
}

TEST_F(InputManagerTest, StopDevicesEmptiesTheList) {
    *devices = {radio(), makeGamepad("pad", "Pad")};
    poll();
    EXPECT_EQ(input.devices().size(), 2u);
    EXPECT_EQ(input.status().deviceCount, 2u);
    // stopDevices empties the list at once, without waiting for a poll.
    input.stopDevices();
    EXPECT_TRUE(input.devices().empty());
    poll();
    EXPECT_EQ(input.status().deviceCount, 0u);
    for (int n = 0; n < kChannelCount; ++n) {
        if (n == 5) continue;  // the keyboard's self-level switch
        EXPECT_EQ(frame.channels[n], kDefaults[n]) << "channel " << n + 1;
    }
}

}  // namespace
}  // namespace avq
