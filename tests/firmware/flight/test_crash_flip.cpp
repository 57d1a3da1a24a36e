#include <gtest/gtest.h>

#include <cmath>

#include "firmware/base/param_group.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/crash_flip.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

constexpr float kRange = 1000.0f;
constexpr float kOffset = 48.0f;
constexpr float kOff = 0.0f;
constexpr float kFull = kRange + kOffset;

const MotorMixRow kQuadX[4] = {{1, -1, 1, -1}, {1, -1, -1, 1}, {1, 1, 1, 1}, {1, 1, -1, -1}};

class CrashFlipTest : public ::testing::Test {
protected:
    void SetUp() override { resetFirmwareState(); }

    // Sticks as signed deflections roll, pitch, yaw in -1..1.
    void flip(float roll, float pitch, float yaw) {
        const float d[3] = {roll, pitch, yaw};
        for (int a = 0; a < 3; ++a) {
            rcState().deflection[a] = std::fabs(d[a]);
            rcState().smoothedDeflection[a] = d[a];
        }
        mixCrashFlip(kQuadX, 4, kRange, kOffset, kOff, out);
    }

    void expectOutputs(const float (&expected)[4]) {
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << "motor " << i;
    }

    float out[4] = {};
};

TEST_F(CrashFlipTest, StickDirectionSelectsMotors) {
    const struct {
        const char* name;
        float roll, pitch, yaw;
        float expected[4];
    } cases[] = {
        {"roll right", 1.0f, 0.0f, 0.0f, {kFull, kFull, kOff, kOff}},
        {"roll left", -1.0f, 0.0f, 0.0f, {kOff, kOff, kFull, kFull}},
        {"pitch forward", 0.0f, 1.0f, 0.0f, {kOff, kFull, kOff, kFull}},
        {"half pitch back", 0.0f, -0.5f, 0.0f, {0.5f * kRange + kOffset, kOff, 0.5f * kRange + kOffset, kOff}},
        // Diagonal: one corner motor, its share above 1 clipped to full.
        {"diagonal", 0.7f, 0.7f, 0.0f, {kOff, kFull, kOff, kOff}},
        // Ten degrees off the roll axis: a roll-only flip.
        {"near roll", 0.9848078f, 0.1736482f, 0.0f, {kFull, kFull, kOff, kOff}},
        // Twenty degrees off: both axes, the corner motor alone.
        {"between", 0.9396926f, 0.3420201f, 0.0f, {kOff, kFull, kOff, kOff}},
        // Yaw beyond roll and pitch spins with yaw alone.
        {"yaw", 0.3f, 0.2f, 0.8f, {kOff, 0.8f * kRange + kOffset, 0.8f * kRange + kOffset, kOff}},
        {"centred", 0.1f, 0.1f, 0.0f, {kOff, kOff, kOff, kOff}},
        {"at deadzone", 0.15f, 0.0f, 0.0f, {kOff, kOff, kOff, kOff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flip(c.roll, c.pitch, c.yaw);
        expectOutputs(c.expected);
    }
}

TEST_F(CrashFlipTest, ReversedYawMotors) {
    mixerConfig().yaw_motors_reversed = 1;
    flip(0.0f, 0.0f, 0.8f);
    expectOutputs({0.8f * kRange + kOffset, kOff, kOff, 0.8f * kRange + kOffset});
}

TEST_F(CrashFlipTest, MotorPercentDrivesTheOtherMotorsBackwards) {
    // Without it the motors that would push the wrong way stay off.
    flip(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(out[2], kOff);
    mixerConfig().crashflip_motor_percent = 40;
    flip(1.0f, 0.0f, 0.0f);
    expectOutputs({kFull, kFull, 0.4f * kRange + kOffset, 0.4f * kRange + kOffset});
}

// The flip weakens as the craft turns away from its start attitude and
// reports completion at 90 degrees.
TEST_F(CrashFlipTest, AttitudeFactorAndCompletion) {
    mixerConfig().crashflip_rate = 30;
    markSensorPresent(kSensorAccelerometer);
    const float half = std::sqrt(0.5f);
    const struct {
        float w, x;   // rotation about the roll axis
        float share;  // of the roll-right motors
        bool completed;
    } steps[] = {
        {0.0f, 1.0f, 1.0f, false},                                  // upside down: the start
        {std::sin(0.5235988f), std::cos(0.5235988f), 1.0f, false},  // 60 degrees turned: x = 0.5
        {0.6123724f, 0.7905694f, 0.5f, false},                      // tilt cosine -0.25: x = 0.25
        {half, half, 0.0f, true},                                   // on its side
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.share);
        injectAttitudeQuaternion(s.w, s.x, 0.0f, 0.0f);
        flip(1.0f, 0.0f, 0.0f);
        const float expected = s.share < 0.02f ? kOff : s.share * kRange + kOffset;
        EXPECT_NEAR(out[0], expected, 0.5f);
        EXPECT_EQ(hasCrashFlipCompleted(), s.completed);
    }

    // A new flip takes a new start attitude.
    clearCrashFlipStart();
    flip(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(out[0], kFull);
    EXPECT_FALSE(hasCrashFlipCompleted());
}

TEST_F(CrashFlipTest, WithoutAccelerometerTheAttitudeIsIgnored) {
    mixerConfig().crashflip_rate = 30;
    injectAttitudeQuaternion(0.0f, 1.0f, 0.0f, 0.0f);
    flip(1.0f, 0.0f, 0.0f);
    injectAttitudeQuaternion(std::sqrt(0.5f), std::sqrt(0.5f), 0.0f, 0.0f);
    flip(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(out[0], kFull);
    EXPECT_FALSE(hasCrashFlipCompleted());
}

// A reboot resets the mixer, which must not keep the flip's start attitude.
TEST_F(CrashFlipTest, MixerResetForgetsTheStartAttitude) {
    mixerConfig().crashflip_rate = 30;
    markSensorPresent(kSensorAccelerometer);
    injectAttitudeQuaternion(0.0f, 1.0f, 0.0f, 0.0f);
    flip(1.0f, 0.0f, 0.0f);
    injectAttitudeQuaternion(std::sqrt(0.5f), std::sqrt(0.5f), 0.0f, 0.0f);
    flip(1.0f, 0.0f, 0.0f);
    ASSERT_TRUE(hasCrashFlipCompleted());

    resetMixer();
    EXPECT_FALSE(hasCrashFlipCompleted());
    flip(1.0f, 0.0f, 0.0f);  // on its side is now the start
    EXPECT_EQ(out[0], kFull);
}

}  // namespace
}  // namespace avq::fw
