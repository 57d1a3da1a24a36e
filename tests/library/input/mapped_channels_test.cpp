/*
 * Tests evaluateMapping, which turns one device's raw axes and buttons into kChannelCount channel
 * values through a DeviceMapping and keeps toggle latches in a MappedSwitchState. The fixture's
 * device has 8 axes and 8 buttons and the guid "g1", which the mapping also uses. `state` lives
 * for the whole test, so latches carry from one evaluation to the next. eval() runs a full
 * evaluation of every channel and returns one. The tests cover axis scaling around a centre,
 * buttons standing in for axes, switch positions sharing an axis, toggles, and how long latches
 * last.
 */
#include <gtest/gtest.h>

#include "library/input/mapped_channels.h"
#include "tests/library/input/input_test_support.h"

namespace avq {
namespace {

using inputtest::axisBinding;
using inputtest::buttonBinding;
using inputtest::makeDevice;

class MappedChannelsTest : public ::testing::Test {
protected:
    MappedSwitchState state;
    InputDevice device = makeDevice("g1", "radio", 8, 8);
    DeviceMapping mapping;
    // Filled by evaluateMapping; zeroed only once, so each read depends on the latest evaluation.
    float out[kChannelCount] = {};

    void SetUp() override { mapping.guid = "g1"; }
    float eval(int channel) {
        evaluateMapping(state, device, mapping, out);
        return out[channel];
    }
};

// Each half of the axis scales on its own span: "half way down" is (0.1 - (-0.35)) / (0.1 -
// (-0.8)) = 0.45 / 0.9 = 0.5 below the centre, giving -0.5; readings past min or max clamp to -1
// or 1.
TEST_F(MappedChannelsTest, SticksAroundTheirCentre) {
    struct Case {
        const char* what;
        ChannelBinding binding;
        float axis;
        float expected;
    };
    ChannelBinding inverted = axisBinding(0, -0.8f, 0.1f, 0.9f);
    inverted.inverted = true;
    // With max equal to centre, the upper half has no span, so readings above the centre give 0;
    // below, (0.5 - (-0.25)) / 1.5 gives -0.5.
    const Case cases[] = {
        {"at the centre", axisBinding(0, -0.8f, 0.1f, 0.9f), 0.1f, 0.0f},
        {"at max", axisBinding(0, -0.8f, 0.1f, 0.9f), 0.9f, 1.0f},
        {"beyond max", axisBinding(0, -0.8f, 0.1f, 0.9f), 1.0f, 1.0f},
        {"half way down", axisBinding(0, -0.8f, 0.1f, 0.9f), -0.35f, -0.5f},
        {"beyond min", axisBinding(0, -0.8f, 0.1f, 0.9f), -1.0f, -1.0f},
        {"inverted", inverted, 0.5f, -0.5f},
        {"max equals centre: above", axisBinding(0, -1.0f, 0.5f, 0.5f), 0.9f, 0.0f},
        {"max equals centre: at", axisBinding(0, -1.0f, 0.5f, 0.5f), 0.5f, 0.0f},
        {"max equals centre: below", axisBinding(0, -1.0f, 0.5f, 0.5f), -0.25f, -0.5f},
    };
    for (const Case& c : cases) {
        // Stick channels 1 and 3 are expected to scale the same way; the binding is cleared
        // afterwards so only one channel is bound during each check.
        for (int n : {0, 2}) {
            mapping.channels[n] = c.binding;
            device.axes[0] = c.axis;
            EXPECT_NEAR(eval(n), c.expected, 1e-6f) << c.what << ", channel " << n + 1;
            mapping.channels[n] = ChannelBinding{};
        }
    }
}

TEST_F(MappedChannelsTest, StickBoundToAButton) {
    mapping.channels[0] = buttonBinding(3);
    EXPECT_EQ(eval(0), -1.0f);
    device.buttons[3] = 1;
    EXPECT_EQ(eval(0), 1.0f);
    mapping.channels[0].inverted = true;
    EXPECT_EQ(eval(0), -1.0f);
    // An axis the device lacks falls through to the button.
    mapping.channels[0].axis = 8;
    mapping.channels[0].inverted = false;
    EXPECT_EQ(eval(0), 1.0f);
}

// Channel 5 reads axis 4 inverted and channel 6 reads it plainly: the one whose value is above
// zero is on, so 0.1 turns on channel 6, -0.1 turns on channel 5, and exactly 0 turns both off.
TEST_F(MappedChannelsTest, SwitchPositionsShareAnAxis) {
    struct Case {
        float axis;
        float low, high;  // channels 5 (on at -1) and 6 (on at 1)
    };
    mapping.channels[4] = axisBinding(4);
    mapping.channels[4].inverted = true;
    mapping.channels[5] = axisBinding(4);
    const Case cases[] = {{0.1f, -1, 1}, {0.0f, -1, -1}, {-0.1f, 1, -1}, {1.0f, -1, 1}, {-1.0f, 1, -1}};
    for (const Case& c : cases) {
        device.axes[4] = c.axis;
        evaluateMapping(state, device, mapping, out);
        EXPECT_EQ(out[4], c.low) << "axis " << c.axis;
        EXPECT_EQ(out[5], c.high) << "axis " << c.axis;
    }
}

TEST_F(MappedChannelsTest, ThreePositionSwitchOverChannelsAndControls) {
    // Positions -1, 0 and 1: two channels and a game control on one axis.
    mapping.channels[6] = axisBinding(2);
    mapping.channels[6].inverted = true;
    mapping.channels[7] = axisBinding(2);
    mapping.controls["view"] = axisBinding(2, -1.0f, 0.0f, 0.0f);
    struct Case {
        float axis;
        float ch7, ch8;
    };
    // Unlike the two-position case above, readings of ±0.4 leave both channels off, while ±0.6 and
    // beyond turn one of them on.
    const Case cases[] = {{-1.0f, 1, -1}, {-0.6f, 1, -1}, {-0.4f, -1, -1},
                          {0.0f, -1, -1}, {0.4f, -1, -1}, {0.6f, -1, 1}};
    for (const Case& c : cases) {
        device.axes[2] = c.axis;
        evaluateMapping(state, device, mapping, out);
        EXPECT_EQ(out[6], c.ch7) << "axis " << c.axis;
        EXPECT_EQ(out[7], c.ch8) << "axis " << c.axis;
    }
}

TEST_F(MappedChannelsTest, ToggleFlipsOncePerPress) {
    mapping.channels[8] = buttonBinding(1, true);
    mapping.channels[9] = axisBinding(5);
    mapping.channels[9].toggle = true;
    for (int n : {8, 9}) {
        // One press drives both the button and the axis, so each pass of the loop uses the same
        // input for the channel it checks.
        auto press = [&](bool down) {
            device.buttons[1] = down;
            device.axes[5] = down ? 1.0f : -1.0f;
        };
        press(false);
        EXPECT_EQ(eval(n), -1.0f);
        press(true);
        // Holding the input across ten evaluations must not flip the latch again: it flips once
        // per press.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(eval(n), 1.0f) << "held, channel " << n + 1;
        press(false);
        EXPECT_EQ(eval(n), 1.0f);
        press(true);
        EXPECT_EQ(eval(n), -1.0f) << "second press, channel " << n + 1;
        press(false);
        // Every eval updates both channels, so channel 10 also toggled twice during the first pass
        // and is back at -1; this release evaluation records the input as up, so the second pass
        // starts unpressed.
        eval(n);
    }
}

TEST_F(MappedChannelsTest, UnboundChannelsTakeTheirDefaultsAndTogglesKeepTheirState) {
    mapping.channels[4] = buttonBinding(0, true);
    device.buttons[0] = 1;
    evaluateMapping(state, device, mapping, out);
    ASSERT_EQ(out[4], 1.0f);
    // The button vanishes (a device with fewer buttons): the latch stays.
    device.buttons.clear();
    evaluateMapping(state, device, mapping, out);
    // Channels 1, 2 and 4 are 0 and the others -1, except channel 5, which keeps its latched 1.
    const float expected[kChannelCount] = {0, 0, -1, 0, 1, -1, -1, -1, -1, -1, -1, -1};
    for (int n = 0; n < kChannelCount; ++n) EXPECT_EQ(out[n], expected[n]) << "channel " << n + 1;
    // Back again while held: no new press, since the earlier one was forgotten.
    device.buttons.assign(8, 0);
    device.buttons[0] = 1;
    // With the earlier press forgotten, the held button counts as a new press and flips the latch
    // from 1 to -1.
    EXPECT_EQ(eval(4), -1.0f);
}

TEST_F(MappedChannelsTest, LatchesBelongToOneMapping) {
    mapping.channels[4] = buttonBinding(0, true);
    device.buttons[0] = 1;
    ASSERT_EQ(eval(4), 1.0f);
    device.buttons[0] = 0;
    ASSERT_EQ(eval(4), 1.0f);
    // Evaluating with guid "g2" starts a fresh latch at -1 while the button is up.
    mapping.guid = "g2";
    EXPECT_EQ(eval(4), -1.0f);
    mapping.guid = "g1";
    // Switching back does not restore g1's latched 1; only one mapping's latches are kept at a
    // time.
    EXPECT_EQ(eval(4), -1.0f);
    device.buttons[0] = 1;
    ASSERT_EQ(eval(4), 1.0f);
    resetMappedSwitches(state);
    EXPECT_EQ(eval(4), 1.0f) << "the reset forgets the press as well: a held button flips again";
}

}  // namespace
}  // namespace avq
