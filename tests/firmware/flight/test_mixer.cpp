/*
 * Exercises the quad-X mixer and mixMotors: table contents, restarts between mixer kinds, preset
 * loading, low-throttle authority, clipping, yaw direction, disarmed output and non-finite input.
 * The fixture arms the board with no throttle boost, and mix() feeds a throttle command and the
 * three PID sums, steps the clock and turns each motor output into a fraction of the
 * floor-to-ceiling span so that expectations don't depend on the protocol's endpoints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "firmware/flight/arming.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/setpoints.h"
#include "tests/firmware/flight/flight_core_fixture.h"

namespace avq::fw {
namespace {

class MixerTest : public FlightCoreFixture {
protected:
    // Throttle boost is zeroed before loadPidTuning reads the profile, and applyMixerProfile runs
    // after startMixer has loaded the quad-X rows.
    void SetUp() override {
        FlightCoreFixture::SetUp();
        profile->throttle_boost = 0;
        loadPidTuning(profile);
        startMixer(kMixerQuadX);
        applyMixerProfile();
        setArmingStateFlag(kArmingStateArmed);
        // Channel 3 is held at 1500 so the motor-stop check, which a later test trips by setting
        // it to 1000, stays out of the way.
        setChannel(3, 1500.0f);
    }

    // Throttle 0..1 and PID sums; returns the outputs as fractions of the span.
    void mix(float throttle, float roll, float pitch, float yaw) {
        // Throttle 0.4 becomes a 1400 command on the 1000..2000 scale; a sum of 200 acts as 0.2 in
        // the mix.
        rcState().command[kRcThrottle] = 1000.0f + 1000.0f * throttle;
        pidLoop().terms[0].Sum = roll;
        pidLoop().terms[1].Sum = pitch;
        pidLoop().terms[2].Sum = yaw;
        // Each mix is 250 us after the last, so the mixer always sees time moving forward.
        now += 250;
        mixMotors(now, inLaunchControl(), isCrashFlipEngaged());
        const float low = readMotorFloor();
        const float span = readMotorCeiling() - low;
        // A fraction of 0 is the motor floor and 1 is the ceiling.
        for (int i = 0; i < 4; ++i) fraction[i] = (motorOutputs()[i] - low) / span;
    }

    uint32_t now = 1000000;
    float fraction[4] = {};
};

TEST_F(MixerTest, QuadXTable) {
    // Each row is throttle, roll, pitch and yaw.
    const MotorMixRow expected[4] = {{1, -1, 1, -1}, {1, -1, -1, 1}, {1, 1, 1, 1}, {1, 1, -1, -1}};
    ASSERT_EQ(readMotorCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(currentMotorMix()[i].throttle, expected[i].throttle);
        EXPECT_EQ(currentMotorMix()[i].roll, expected[i].roll);
        EXPECT_EQ(currentMotorMix()[i].pitch, expected[i].pitch);
        EXPECT_EQ(currentMotorMix()[i].yaw, expected[i].yaw);
    }
    EXPECT_FALSE(isWingMixer());
    EXPECT_FALSE(mixerUsesServos());
}

// Restarting with another kind must not leave rows of the previous one.
TEST_F(MixerTest, RestartClearsThePreviousMix) {
    startMixer(kMixerOctoX8);
    ASSERT_EQ(readMotorCount(), 8);
    startMixer(kMixerQuadX);
    EXPECT_EQ(readMotorCount(), 4);
    for (int i = 4; i < kMaxMotors; ++i) {
        EXPECT_EQ(currentMotorMix()[i].throttle, 0.0f) << i;
        EXPECT_EQ(currentMotorMix()[i].roll, 0.0f) << i;
    }

    startMixer(kMixerCustom);  // the custom mix is all zero by default
    EXPECT_EQ(readMotorCount(), 0);
    for (int i = 0; i < kMaxMotors; ++i) EXPECT_EQ(currentMotorMix()[i].throttle, 0.0f) << i;

    startMixer(kMixerQuadX);
    startMixer(kMixerSinglecopter);
    EXPECT_EQ(readMotorCount(), 1);
    EXPECT_EQ(currentMotorMix()[0].throttle, 0.0f);
}

TEST_F(MixerTest, PresetCopiesTableRowsAndZeroesTheRest) {
    MotorMixRow rows[kMaxMotors];
    // Rows start at 9 so the test shows both the copied rows and the zeroed ones; the tri preset
    // fills three rows, and row 3 is cleared.
    for (MotorMixRow& r : rows) r = {9, 9, 9, 9};
    ASSERT_TRUE(loadMixerPreset(kMixerTri, rows));
    EXPECT_FLOAT_EQ(rows[0].pitch, 1.333333f);
    EXPECT_EQ(rows[3].throttle, 0.0f);
    // Mixer kind 0 has no preset and is refused.
    EXPECT_FALSE(loadMixerPreset(0, rows));
}

TEST_F(MixerTest, ZeroSumsGiveEveryMotorTheThrottle) {
    mix(0.4f, 0, 0, 0);
    for (float f : fraction) EXPECT_NEAR(f, 0.4f, 1e-5f);
}

TEST_F(MixerTest, LegacyHalvesAuthorityAtZeroThrottle) {
    mix(0.0f, 200.0f, 0, 0);  // roll 0.2, authority 0.5, throttle lifted to 0.1
    // The roll mix of plus and minus 0.2 spans 0.4; halved, it is plus and minus 0.1 about a
    // throttle of 0.1, putting the roll -1 motors at 0 and the +1 motors at 0.2.
    EXPECT_NEAR(fraction[0], 0.0f, 1e-5f);
    EXPECT_NEAR(fraction[1], 0.0f, 1e-5f);
    EXPECT_NEAR(fraction[2], 0.2f, 1e-5f);
    EXPECT_NEAR(fraction[3], 0.2f, 1e-5f);
    EXPECT_NEAR(readMotorMixRange(), 0.4f, 1e-6f);
}

TEST_F(MixerTest, SumsBeyondTheLimitAreClippedBeforeMixing) {
    mix(0.5f, 800.0f, 100.0f, 0);  // roll clipped to 500: mix -0.4, -0.6, 0.6, 0.4 scaled by 1 / 1.2
    EXPECT_NEAR(fraction[0], 0.5f - 0.4f / 1.2f, 1e-5f);
    // Motor 1's -0.6 scaled by 1 / 1.2 is -0.5, so it lands exactly on the floor and motor 2 on
    // the ceiling.
    EXPECT_NEAR(fraction[1], 0.0f, 1e-5f);
    EXPECT_NEAR(fraction[2], 1.0f, 1e-5f);
    EXPECT_NEAR(fraction[3], 0.5f + 0.4f / 1.2f, 1e-5f);
}

TEST_F(MixerTest, YawSignFollowsMotorDirection) {
    mix(0.5f, 0, 0, 100.0f);
    // Motor 0 has yaw -1; negated, a sum of 0.1 gives +0.1 over throttle 0.5.
    EXPECT_NEAR(fraction[0], 0.6f, 1e-5f);  // the yaw sum is negated against the yaw column
    const float normal0 = fraction[0];
    mixerConfig().yaw_motors_reversed = 1;
    mix(0.5f, 0, 0, 100.0f);
    EXPECT_NEAR(fraction[0], 1.0f - normal0, 1e-5f);
}

TEST_F(MixerTest, DisarmedAndMotorStopOutputTheDisarmedValue) {
    clearArmingStateFlag(kArmingStateArmed);
    mix(0.6f, 100.0f, 0, 0);
    // The roll sum has no effect once disarmed; every motor gets the disarmed value.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(motorOutputs()[i], readMotorDisarmedValue());

    setArmingStateFlag(kArmingStateArmed);
    addFeaturesNow(kFeatureMotorStop);
    setChannel(3, 1000.0f);
    mix(0.6f, 100.0f, 0, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(motorOutputs()[i], readMotorDisarmedValue());
    dropFeaturesNow(kFeatureMotorStop);
}

TEST_F(MixerTest, NonFiniteInputHoldsTheLastGoodOutputs) {
    mix(0.3f, 0, 0, 0);
    float good[4];
    for (int i = 0; i < 4; ++i) good[i] = motorOutputs()[i];
    // A NaN sum leaves the outputs exactly as the last good mix left them.
    mix(0.3f, std::numeric_limits<float>::quiet_NaN(), 0, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(motorOutputs()[i], good[i]);
    mix(std::numeric_limits<float>::quiet_NaN(), 0, 0, 0);  // a throttle that is not a number keeps the last one
    for (float f : fraction) EXPECT_NEAR(f, 0.3f, 1e-5f);
    // An infinite throttle must still produce finite outputs.
    mix(std::numeric_limits<float>::infinity(), 0, 0, 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(motorOutputs()[i]));
    mix(0.7f, 0, 0, 0);
    for (float f : fraction) EXPECT_NEAR(f, 0.7f, 1e-5f);
}

}  // namespace
}  // namespace avq::fw
