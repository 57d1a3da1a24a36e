/*
 * Tests the fallback flying used when no mapping drives the drone. gamepadFallback and
 * keyboardFallback write stick, throttle and switch channels into a frame of kChannelCount floats,
 * keeping edge and toggle memory in GamepadFlying or KeyboardFlying between polls. The keyboard
 * path also reads FlightHints and KeyboardSettings and takes each poll's dt, so its ramps run per
 * second. It also learns a hover throttle per preset id. Each poll starts from channelDefault
 * values, so channels a fallback leaves alone keep their defaults.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/input/fallback_flying.h"
#include "library/input/mapped_channels.h"
#include "tests/library/input/input_test_support.h"

namespace avq {
namespace {

using inputtest::makeGamepad;

struct Frame {
    float ch[kChannelCount];
    Frame() {
        // Starts every channel at its default, so a test sees only what the fallback changed.
        for (int n = 0; n < kChannelCount; ++n) ch[n] = channelDefault(n);
    }
};

// ---- gamepad

float padPoll(GamepadFlying& s, const InputDevice& pad, int channel) {
    Frame f;
    gamepadFallback(s, pad, f.ch);
    return f.ch[channel];
}

TEST(GamepadFallback, SticksThroughTheDeadband) {
    struct Case {
        const char* what;
        int axis;
        float value;
        int channel;
        float expected;
    };
    // The left stick's upper half spans the whole throttle range. After the deadband is removed,
    // -0.54 is half of that half, giving 2·0.5 − 1 = 0, and any downward push stays at idle -1.
    // The other sticks map symmetrically, with 0.54 giving ±0.5 and 0.05 giving 0. Right Y is
    // negated, so -0.54 pitches to +0.5.
    const Case cases[] = {
        {"left stick centred: idle", kPadLeftY, 0.0f, 2, -1.0f},
        {"left stick full up", kPadLeftY, -1.0f, 2, 1.0f},
        {"left stick 0.54 up: half of the upper half", kPadLeftY, -0.54f, 2, 0.0f},
        {"left stick down: idle", kPadLeftY, 1.0f, 2, -1.0f},
        {"left stick inside the deadband", kPadLeftY, -0.05f, 2, -1.0f},
        {"yaw 0.05", kPadLeftX, 0.05f, 3, 0.0f},
        {"yaw 0.54", kPadLeftX, 0.54f, 3, 0.5f},
        {"yaw -0.54", kPadLeftX, -0.54f, 3, -0.5f},
        {"roll 0.05", kPadRightX, 0.05f, 0, 0.0f},
        {"roll 0.54", kPadRightX, 0.54f, 0, 0.5f},
        {"pitch 0.05 down", kPadRightY, 0.05f, 1, 0.0f},
        {"pitch up (SDL negative)", kPadRightY, -0.54f, 1, 0.5f},
        {"pitch full down", kPadRightY, 1.0f, 1, -1.0f},
    };
    for (const Case& c : cases) {
        GamepadFlying s;
        InputDevice pad = makeGamepad("p", "pad");
        pad.gamepadAxes[c.axis] = c.value;
        EXPECT_NEAR(padPoll(s, pad, c.channel), c.expected, 1e-6f) << c.what;
    }
}

TEST(GamepadFallback, FaceButtonsToggleOncePerPress) {
    struct Case {
        int button;
        int channel;
    };
    for (Case c : {Case{kPadSouth, 4}, Case{kPadNorth, 7}, Case{kPadWest, 10}}) {
        GamepadFlying s;
        InputDevice pad = makeGamepad("p", "pad");
        EXPECT_EQ(padPoll(s, pad, c.channel), -1.0f);
        // Holding a face button flips its channel once. Releasing keeps the state, and the next
        // press flips it back.
        pad.gamepadButtons = 1u << c.button;
        for (int i = 0; i < 20; ++i) EXPECT_EQ(padPoll(s, pad, c.channel), 1.0f) << "held, button " << c.button;
        pad.gamepadButtons = 0;
        EXPECT_EQ(padPoll(s, pad, c.channel), 1.0f);
        pad.gamepadButtons = 1u << c.button;
        EXPECT_EQ(padPoll(s, pad, c.channel), -1.0f) << "second press, button " << c.button;
    }
}

TEST(GamepadFallback, HeldButtonsAndFixedChannels) {
    GamepadFlying s;
    InputDevice pad = makeGamepad("p", "pad");
    Frame f;
    gamepadFallback(s, pad, f.ch);
    EXPECT_EQ(f.ch[5], 1.0f);  // self-level always
    EXPECT_EQ(f.ch[6], -1.0f);
    EXPECT_EQ(f.ch[11], -1.0f);
    EXPECT_EQ(f.ch[8], -1.0f);
    EXPECT_EQ(f.ch[9], -1.0f);
    pad.gamepadButtons = (1u << kPadEast) | (1u << kPadRightShoulder);
    gamepadFallback(s, pad, f.ch);
    EXPECT_EQ(f.ch[6], 1.0f);   // beeper while east is held
    EXPECT_EQ(f.ch[11], 1.0f);  // explode while the right shoulder is held
    EXPECT_EQ(f.ch[4], -1.0f);  // neither arms
}

// ---- keyboard

class KeyboardFallbackTest : public ::testing::Test {
protected:
    KeyboardFlying state;
    uint8_t keys[kKeyCodeCount] = {};
    FlightHints hints;
    KeyboardSettings settings;

    void SetUp() override { hints.presetId = "quad"; }

    // Each poll fills a fresh default Frame, so channel values never carry over between polls and
    // only state does.
    Frame poll(float dt, bool radioSeen = false) {
        Frame f;
        keyboardFallback(state, keys, hints, settings, dt, radioSeen, f.ch);
        return f;
    }
    void hold(int32_t code, bool down = true) { keys[code] = down ? 1 : 0; }
    // Arms with Enter and leaves it released.
    void arm() {
        hold(kKeyEnter);
        // Two polls are needed: the first sees Enter go down and arms, and the second sees it
        // released, so a later press counts as a new edge.
        poll(0.001f);
        hold(kKeyEnter, false);
        poll(0.001f);
        ASSERT_TRUE(state.armed);
    }
    // Armed on the ground (throttle state 0), then lifted off level and still.
    void hoverReady() {
        hints.airborne = false;
        arm();
        hints.airborne = true;
        hints.uprightness = 1.0f;
        hints.verticalSpeed = 0.0f;
    }
};

TEST_F(KeyboardFallbackTest, ManualThrottleRisesAtTheSameRateAtAnyStepRate) {
    // A hover setting of 2 selects manual throttle in these tests.
    settings.hover = 2;
    for (float rate : {1000.0f, 250.0f, 60.0f, 7.0f}) {
        state = KeyboardFlying{};
        hold(letterKey('W'));
        int steps = static_cast<int>(std::lround(rate));
        Frame f;
        // After one second of W at any rate, the throttle reaches 0.6 and channel 2 reads 2·0.6 −
        // 1 = 0.2, so the ramp is per second, not per poll.
        for (int i = 0; i < steps; ++i) f = poll(1.0f / rate);
        EXPECT_NEAR(state.throttle, 0.6f, 1e-4f) << rate << " Hz";
        EXPECT_NEAR(f.ch[2], 0.2f, 2e-4f) << rate << " Hz";
        hold(letterKey('W'), false);
    }
}

TEST_F(KeyboardFallbackTest, ManualThrottleWithBothKeysStaysAndClampsAtTheEnds) {
    settings.hover = 2;
    state.throttle = 0.4f;
    hold(letterKey('W'));
    hold(letterKey('S'));
    // Both keys cancel, so 0.4 stays and gives 2·0.4 − 1 = -0.2. One second of S alone clamps the
    // throttle at 0, and five seconds of W clamps it at 1.
    EXPECT_NEAR(poll(0.01f).ch[2], -0.2f, 1e-6f);
    EXPECT_NEAR(state.throttle, 0.4f, 1e-6f);
    hold(letterKey('W'), false);
    EXPECT_EQ(poll(1.0f).ch[2], -1.0f);
    EXPECT_EQ(state.throttle, 0.0f);
    hold(letterKey('S'), false);
    hold(letterKey('W'));
    EXPECT_EQ(poll(5.0f).ch[2], 1.0f);
    EXPECT_EQ(state.throttle, 1.0f);
}

TEST_F(KeyboardFallbackTest, AutomaticHoverOnlyWithoutARadio) {
    struct Case {
        int32_t hover;
        bool radioSeen;
        float expected;  // hover assist holds at 2 h - 1, manual stays idle
    };
    // Hover 0 assists only when no radio is seen, hover 1 assists even with a radio, and hover 2
    // never assists. With assist the output is 2·0.25 − 1 = -0.5 from the default hover throttle,
    // while manual stays at idle.
    const Case cases[] = {{0, false, -0.5f}, {0, true, -1.0f}, {1, true, -0.5f}, {2, false, -1.0f}};
    for (const Case& c : cases) {
        state = KeyboardFlying{};
        settings.hover = c.hover;
        hoverReady();
        EXPECT_NEAR(poll(0.001f, c.radioSeen).ch[2], c.expected, 1e-6f)
            << "hover " << c.hover << ", radio seen " << c.radioSeen;
    }
}

TEST_F(KeyboardFallbackTest, HoverHoldOnlyWhenArmedUprightAndAirborne) {
    struct Case {
        const char* what;
        bool disarm, turtle, ground;
        float uprightness;
        float expected;
    };
    const Case cases[] = {
        {"level and airborne", false, false, false, 1.0f, -0.5f},
        {"disarmed", true, false, false, 1.0f, -1.0f},
        {"turtle", false, true, false, 1.0f, -1.0f},
        {"on the ground", false, false, true, 1.0f, -1.0f},
        {"tilted to 0.3", false, false, false, 0.3f, -1.0f},
        {"tilted to 0.31", false, false, false, 0.31f, 2.0f * 0.25f * 1.4142135f - 1.0f},
        {"tilted to 0.64", false, false, false, 0.64f, 2.0f * 0.25f / 0.8f - 1.0f},
    };
    for (const Case& c : cases) {
        state = KeyboardFlying{};
        hoverReady();
        if (c.disarm) state.armed = false;
        state.turtle = c.turtle;
        hints.airborne = !c.ground;
        hints.uprightness = c.uprightness;
        EXPECT_NEAR(poll(0.001f).ch[2], c.expected, 1e-6f) << c.what;
    }
}

TEST_F(KeyboardFallbackTest, HoverLearnsFromTheVerticalSpeed) {
    hoverReady();
    poll(0.001f);
    EXPECT_FLOAT_EQ(state.hoverThrottle["quad"], 0.25f);  // still: nothing to learn

    const float dt = 0.004f;
    hints.verticalSpeed = 3.0f;  // rising; the learning rate saturates at 2 m/s
    float h = 0.25f;
    for (int i = 0; i < 50; ++i) {
        // Rising at 3 m/s, each poll outputs h scaled by 1 − 9/19.62 and then shrinks h by the
        // factor 1 − 0.6116208·dt; the loop traces this poll by poll.
        float t = (1.0f - 3.0f * 3.0f / 19.62f) * h;
        EXPECT_NEAR(poll(dt).ch[2], 2.0f * t - 1.0f, 1e-5f) << "poll " << i;
        h *= 1.0f - 0.6116208f * dt;
        ASSERT_NEAR(state.hoverThrottle["quad"], h, 1e-6f) << "poll " << i;
    }
    hints.verticalSpeed = 2.0f;
    for (int i = 0; i < 5000; ++i) poll(0.01f);
    // Fifty seconds of climbing settle the learned value at 0.05, so it does not fall below that.
    EXPECT_FLOAT_EQ(state.hoverThrottle["quad"], 0.05f);
    // Each preset learns its own.
    hints.presetId = "other";
    hints.verticalSpeed = 0.0f;
    // A new preset starts again from 0.25, giving 2·0.25 − 1 = -0.5.
    EXPECT_NEAR(poll(0.001f).ch[2], -0.5f, 1e-6f);
}

TEST_F(KeyboardFallbackTest, HoverClimbAndDescentKeys) {
    hoverReady();
    hold(letterKey('W'));
    const float dt = 0.01f;
    // Holding W in hover grows the target by e^(3·dt) per poll, starting from 0.25, and about a
    // second later it clamps at full throttle. S then cuts straight to idle and zeroes the
    // throttle state.
    float t = 0.25f * std::exp(3.0f * dt);
    EXPECT_NEAR(poll(dt).ch[2], 2.0f * t - 1.0f, 1e-5f);
    t *= std::exp(3.0f * dt);
    EXPECT_NEAR(poll(dt).ch[2], 2.0f * t - 1.0f, 1e-5f);
    for (int i = 0; i < 100; ++i) poll(dt);
    EXPECT_EQ(poll(dt).ch[2], 1.0f);
    hold(letterKey('W'), false);
    hold(letterKey('S'));
    EXPECT_EQ(poll(dt).ch[2], -1.0f);
    EXPECT_EQ(state.throttle, 0.0f);
}

TEST_F(KeyboardFallbackTest, YawRampsAndRestartsOnReversal) {
    const float dt = 0.01f;
    hold(letterKey('D'));
    // Yaw starts at 0.15 and grows by e^(4·dt) per poll up to 1. On reversal it restarts at -0.15
    // instead of sweeping through zero, and holding both keys gives 0.
    EXPECT_NEAR(poll(dt).ch[3], 0.15f, 1e-6f);
    float yaw = 0.15f;
    for (int i = 0; i < 40; ++i) {
        yaw = std::min(1.0f, yaw * std::exp(4.0f * dt));
        EXPECT_NEAR(poll(dt).ch[3], yaw, 1e-5f);
    }
    for (int i = 0; i < 100; ++i) poll(dt);
    EXPECT_EQ(poll(dt).ch[3], 1.0f);
    hold(letterKey('D'), false);
    hold(letterKey('A'));
    EXPECT_NEAR(poll(dt).ch[3], -0.15f, 1e-6f);
    hold(letterKey('D'));
    EXPECT_EQ(poll(dt).ch[3], 0.0f);  // both: no yaw
}

TEST_F(KeyboardFallbackTest, ArrowsAndSwitchKeys) {
    hold(kKeyRight);
    hold(kKeyUp);
    Frame f = poll(0.001f);
    // Arrows give a fixed 0.6 deflection, and opposite arrows cancel, so Left with Right gives 0.
    EXPECT_FLOAT_EQ(f.ch[0], 0.6f);
    EXPECT_FLOAT_EQ(f.ch[1], 0.6f);
    hold(kKeyLeft);
    hold(kKeyUp, false);
    hold(kKeyDown);
    f = poll(0.001f);
    EXPECT_EQ(f.ch[0], 0.0f);
    EXPECT_FLOAT_EQ(f.ch[1], -0.6f);

    hold(letterKey('B'));
    hold(letterKey('X'));
    f = poll(0.001f);
    // B and X drive channels 6 and 11 while held, channel 5 stays at 1, and channels 8 and 9 stay
    // at -1.
    EXPECT_EQ(f.ch[6], 1.0f);
    EXPECT_EQ(f.ch[11], 1.0f);
    EXPECT_EQ(f.ch[5], 1.0f);
    EXPECT_EQ(f.ch[8], -1.0f);
    EXPECT_EQ(f.ch[9], -1.0f);
}

TEST_F(KeyboardFallbackTest, ToggleKeysFlipOncePerPress) {
    struct Case {
        int32_t key;
        int channel;
    };
    // Enter, T and K flip channels 4, 7 and 10 once per press. The state is reset for each case,
    // so each one starts off.
    for (Case c : {Case{kKeyEnter, 4}, Case{letterKey('T'), 7}, Case{letterKey('K'), 10}}) {
        state = KeyboardFlying{};
        hold(c.key);
        for (int i = 0; i < 30; ++i) EXPECT_EQ(poll(0.001f).ch[c.channel], 1.0f) << "key " << c.key;
        hold(c.key, false);
        EXPECT_EQ(poll(0.001f).ch[c.channel], 1.0f);
        hold(c.key);
        EXPECT_EQ(poll(0.001f).ch[c.channel], -1.0f) << "key " << c.key;
        hold(c.key, false);
    }
}

TEST_F(KeyboardFallbackTest, ArmingZeroesTheThrottleStateAfterThisPoll) {
    settings.hover = 2;
    // Arming with Enter in this poll still outputs the old throttle, 2·0.5 − 1 = 0, and only then
    // zeroes the state, so the next poll starts from 0.
    state.throttle = 0.5f;
    hold(kKeyEnter);
    Frame f = poll(0.001f);
    EXPECT_NEAR(f.ch[2], 0.0f, 1e-6f);  // this poll's throttle as computed
    EXPECT_EQ(state.throttle, 0.0f);
    EXPECT_EQ(f.ch[4], 1.0f);
}

TEST(FallbackFlying, KeyboardAndGamepadArmSeparately) {
    KeyboardFlying keyboard;
    GamepadFlying gamepad;
    uint8_t keys[kKeyCodeCount] = {};
    keys[kKeyEnter] = 1;
    Frame f;
    // Enter arms the keyboard state, while the gamepad's own state, with no button down, writes -1
    // to channel 4 in the same frame, so each source keeps its own arming.
    keyboardFallback(keyboard, keys, FlightHints{}, KeyboardSettings{}, 0.001f, false, f.ch);
    EXPECT_EQ(f.ch[4], 1.0f);
    InputDevice pad = makeGamepad("p", "pad");
    gamepadFallback(gamepad, pad, f.ch);
    EXPECT_EQ(f.ch[4], -1.0f);
}

}  // namespace
}  // namespace avq
