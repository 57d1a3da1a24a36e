#include <gtest/gtest.h>

#include <cmath>

#include "firmware/base/config.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mixer_3d.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

// Armed with the default band: 1450..1550 around mid 1500.
class Mixer3dTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        useProtocol(kProtocolDshot600);
        setArmingStateFlag(kArmingStateArmed);
    }

    void TearDown() override { resetMotorLayer(); }

    static void useProtocol(uint8_t protocol) {
        motorConfig().motor_pwm_protocol = protocol;
        float low, high, disarm, upper, lower;
        setupMotorOutputRange(1.0f, &low, &high, &disarm, &upper, &lower);
    }

    float mix(float stick, uint32_t atUs) {
        rcState().command[kRcThrottle] = stick;
        return computeThrottle3d(atUs, ends, &range);
    }

    MotorEndpoints ends{48.0f, 2047.0f, 1047.0f, 1049.0f};
    MotorOutputRange range{};
};

TEST_F(Mixer3dTest, SticksMapToHalvesAroundTheBand) {
    const struct {
        float stick;
        float throttle;
        int8_t sign;
        float rangeMin, rangeMax, outputRange, offset;
    } cases[] = {
        {1000.0f, 1.0f, -1, 48.0f, 1047.0f, 999.0f, 48.0f},    {1225.0f, 0.5f, -1, 48.0f, 1047.0f, 999.0f, 48.0f},
        {1450.0f, 0.0f, -1, 48.0f, 1047.0f, 999.0f, 48.0f},     // exactly at low: reversed
        {1550.0f, 0.0f, 1, 1049.0f, 2047.0f, 998.0f, 1049.0f},  // exactly at high: forward
        {1775.0f, 0.5f, 1, 1049.0f, 2047.0f, 998.0f, 1049.0f}, {2000.0f, 1.0f, 1, 1049.0f, 2047.0f, 998.0f, 1049.0f},
    };
    uint32_t now = 1000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stick);
        EXPECT_FLOAT_EQ(mix(c.stick, now += 1000), c.throttle);
        EXPECT_EQ(range.mixSign, c.sign);
        EXPECT_EQ(range.rangeMin, c.rangeMin);
        EXPECT_EQ(range.rangeMax, c.rangeMax);
        EXPECT_EQ(range.outputRange, c.outputRange);
        EXPECT_EQ(range.outputOffset, c.offset);
    }
}

// PWM outputs descend from the deadband's lower edge toward the low end.
TEST_F(Mixer3dTest, PwmReversedHalfDescends) {
    useProtocol(kProtocolPwm);
    ends = {1000.0f, 2000.0f, 1406.0f, 1514.0f};
    const float t = mix(1000.0f, 1000);
    EXPECT_EQ(range.outputRange, -406.0f);
    EXPECT_EQ(range.outputOffset, 1406.0f);
    EXPECT_EQ(range.outputRange * t + range.outputOffset, 1000.0f);
    EXPECT_EQ(range.outputRange * 0.0f + range.outputOffset, 1406.0f);
}

TEST_F(Mixer3dTest, DeadbandKeepsTheLastDirection) {
    uint32_t now = 1000000;
    mix(1700.0f, now += 1000);
    EXPECT_EQ(mix(1500.0f, now += 1000), 0.0f);
    EXPECT_EQ(range.mixSign, 1);
    EXPECT_EQ(range.outputOffset, 1049.0f);

    mix(1300.0f, now += 1000);
    EXPECT_EQ(mix(1500.0f, now += 1000), 0.0f);
    EXPECT_EQ(range.mixSign, -1);

    // Disarmed the stick counts as centred: forward idle.
    clearArmingStateFlag(kArmingStateArmed);
    mix(1500.0f, now += 1000);
    EXPECT_EQ(range.mixSign, 1);
    EXPECT_EQ(readPreviousRcThrottle3d(), 1500);

    // A reversed-throttle switch holds the band reversed.
    rcState().reversed3d = 1;
    mix(1500.0f, now += 1000);
    EXPECT_EQ(range.mixSign, -1);
}

TEST_F(Mixer3dTest, DirectionChangeResetsItermsFor250Ms) {
    uint32_t now = 1000000;
    mix(1800.0f, now);
    const uint32_t flip = now += 300000;
    const struct {
        uint32_t atUs;
        float stick;
        bool reset;
    } steps[] = {
        {flip, 1200.0f, true},           {flip + 125, 1200.0f, true},     {flip + 249999, 1100.0f, true},
        {flip + 250000, 1100.0f, false}, {flip + 400000, 1500.0f, false},  // idle, still reversed
        {flip + 400125, 1600.0f, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.atUs - flip);
        pidLoop().terms[0].I = 3.0f;
        mix(s.stick, s.atUs);
        EXPECT_EQ(pidLoop().terms[0].I == 0.0f, s.reset);
    }
}

TEST_F(Mixer3dTest, SwitchedModeUsesTheMinCheckBand) {
    mode3dConfig().switched_mode3d = 1;
    receiverConfig().min_check = 1100;  // band 1450..1550
    uint32_t now = 1000;
    EXPECT_FLOAT_EQ(mix(1225.0f, now += 1000), 0.5f);
    EXPECT_EQ(range.mixSign, -1);
    // Switched mode idles forward whatever came before.
    mix(1500.0f, now += 1000);
    EXPECT_EQ(range.mixSign, 1);
}

// Receiver settings stored from outside can put a band edge on the stick's
// end: that half has no travel and its throttle stays 0 rather than 0/0.
TEST_F(Mixer3dTest, BandEdgeAtTheStickEndGivesNoThrottle) {
    mode3dConfig().switched_mode3d = 1;
    receiverConfig().min_check = 2000;  // half width 500: band 1000..2000
    uint32_t now = 1000;
    for (float stick : {1000.0f, 2000.0f}) {
        SCOPED_TRACE(stick);
        const float t = mix(stick, now += 1000);
        EXPECT_TRUE(std::isfinite(t));
        EXPECT_EQ(t, 0.0f);
    }
}

// A centre (mid_rc) stored far out of range with 3-D on scales the throttle
// command past both ends of the 16-bit record the mixer keeps it in: the
// remembered stick saturates rather than converting out of range.
TEST_F(Mixer3dTest, CommandsBeyondTheRecordSaturate) {
    const struct {
        float stick;
        uint16_t kept;
    } cases[] = {{-2500.0f, 0}, {-1.0f, 0}, {70000.0f, 65535}, {1e30f, 65535}, {1400.5f, 1400}};
    uint32_t now = 1000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stick);
        const float t = mix(c.stick, now += 1000);
        EXPECT_GE(t, 0.0f);
        EXPECT_LE(t, 1.0f);
        EXPECT_EQ(readPreviousRcThrottle3d(), c.kept);
    }
}

// A reboot resets the mixer, which must not keep the reversed direction.
TEST_F(Mixer3dTest, MixerResetForgetsTheDirection) {
    mix(1000.0f, 1000000);
    ASSERT_EQ(readMixSign3d(), -1);
    resetMixer();
    EXPECT_EQ(readMixSign3d(), 0);
    EXPECT_EQ(readPreviousRcThrottle3d(), 0);
}

}  // namespace
}  // namespace avq::fw
