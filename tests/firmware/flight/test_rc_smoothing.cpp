/*
 * Checks the path from raw channel values to setpoints. refreshRcCommandValues applies deadbands
 * and the throttle curve, measureRxFrameRate tracks the receiver rate, and advanceRcCommands
 * smooths setpoints and feedforward once per PID cycle. The fixtures stack: SetpointTest centres
 * the sticks with throttle low, and RcSmoothingTest adds a frame helper that writes commands and a
 * timestamp. FeedforwardTest then turns off smoothing and every feedforward filter so raw
 * extrapolation shows. Config edits take effect only after rebuildRcCurves or loadPidTuning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/setpoints.h"
#include "tests/firmware/flight/flight_core_fixture.h"

namespace avq::fw {
namespace {

class SetpointTest : public FlightCoreFixture {
protected:
    void SetUp() override {
        FlightCoreFixture::SetUp();
        // Roll, pitch and yaw are centred at 1500 and throttle sits at 1000; the curves are then
        // rebuilt so the default rates apply.
        for (int ch = 0; ch < 3; ++ch) setChannel(ch, 1500.0f);
        setChannel(3, 1000.0f);
        rebuildRcCurves();
    }
};

TEST_F(SetpointTest, DeadbandAndYawDirection) {
    deadbandConfig().deadband = 10;
    deadbandConfig().yaw_deadband = 0;
    struct Case {
        float roll, yaw;
        float rollCommand, yawCommand;
    } cases[] = {{1508, 1500, 0, 0}, {1525, 1600, 15, -100}, {1475, 1400, -15, 100}, {2100, 900, 490, 500}};
    for (const Case& c : cases) {
        setChannel(0, c.roll);
        setChannel(2, c.yaw);
        refreshRcCommandValues(false);
        EXPECT_EQ(rcCommandValues()[kRcRoll], c.rollCommand) << c.roll;
        EXPECT_EQ(rcCommandValues()[kRcYaw], c.yawCommand) << c.yaw;
    }
    deadbandConfig().yaw_control_reversed = 1;
    setChannel(2, 1600);
    refreshRcCommandValues(false);
    // Reversed yaw control drops the inversion, so 1600 now gives +100.
    EXPECT_EQ(rcCommandValues()[kRcYaw], 100.0f);
}

TEST_F(SetpointTest, ThrottleCurveEnds) {
    const struct {
        float channel;
        float command;
    } cases[] = {{900, 1000}, {1050, 1000}, {1500, 1473}, {2000, 2000}, {2200, 2000}};
    for (const auto& c : cases) {
        setChannel(3, c.channel);
        refreshRcCommandValues(false);
        EXPECT_EQ(rcCommandValues()[kRcThrottle], c.command) << c.channel;
    }
}

TEST_F(SetpointTest, HoverPointBendsTheCurveMonotonically) {
    currentRateProfile()->thr_hover = 30;
    currentRateProfile()->thr_expo = 50;
    rebuildRcCurves();
    EXPECT_EQ(rcState().throttleCurve[0], 1000);
    EXPECT_EQ(rcState().throttleCurve[11], 2000);
    // No point of the 12-point throttle curve may fall below the one before it.
    for (int i = 1; i < 12; ++i) EXPECT_GE(rcState().throttleCurve[i], rcState().throttleCurve[i - 1]) << i;
    // A 30 % hover point pulls the middle of the curve below 1500.
    EXPECT_LT(rcState().throttleCurve[6], 1500);
}

TEST_F(SetpointTest, MaxRateFollowsTheProfile) {
    EXPECT_FLOAT_EQ(readMaxRate(kRcRoll), 670.0f);
    currentRateProfile()->rates_type = kRatesQuick;
    currentRateProfile()->rcRates[kRcRoll] = 100;
    rebuildRcCurves();
    // QUICK at rcRate 100 reaches the same 670 deg/s as the ACTUAL default.
    EXPECT_FLOAT_EQ(readMaxRate(kRcRoll), 670.0f);
}

class RcSmoothingTest : public SetpointTest {
protected:
    // One receiver frame with these roll commands, then one PID cycle.
    void frame(float roll, uint32_t intervalUs = 2000) {
        // The default 2000 µs interval corresponds to a 500 Hz receiver.
        now += intervalUs;
        rcState().command[kRcRoll] = roll;
        rcState().command[kRcThrottle] = 1000.0f;
        rcState().newRcData = 1;
        measureRxFrameRate(now, true);
        advanceRcCommands(0.0f);
    }
    uint32_t now = 1000000;
};

TEST_F(RcSmoothingTest, FrameRateLocksOnAfterThreeOutliersThenSettles) {
    frame(0);  // no previous frame: not a valid interval
    // Until an interval is accepted, the rate reads the 100 Hz default.
    EXPECT_FLOAT_EQ(readRxFrameRateHz(), 100.0f);
    frame(0);
    frame(0);
    EXPECT_FLOAT_EQ(readRxFrameRateHz(), 100.0f);
    frame(0);  // third consecutive 500 Hz outlier
    EXPECT_FLOAT_EQ(readRxFrameRateHz(), 500.0f);

    frame(0, 2100);  // within 20 %: moves 10 % of the way
    // 2100 µs is about 476.2 Hz, within 20 % of 500, so the estimate moves 10 % toward it, to
    // about 497.6 Hz.
    EXPECT_NEAR(readRxFrameRateHz(), 500.0f + 0.1f * (1e6f / 2100.0f - 500.0f), 1e-3f);

    // Three 4000 µs intervals fall outside 20 %, so the third relocks the rate at 250 Hz.
    for (int i = 0; i < 3; ++i) frame(0, 4000);
    EXPECT_FLOAT_EQ(readRxFrameRateHz(), 250.0f);
}

TEST_F(RcSmoothingTest, AutomaticCutoffFromTheFrameRate) {
    for (int i = 0; i < 4; ++i) frame(0);
    // Four frames are sent first so the cutoff is computed from the locked 500 Hz rate rather than
    // the default.
    updateRcSmoothingCutoffs();
    EXPECT_EQ(rcSmoothingState().setpointCutoff, 187);  // max(15, 1.5 / 4 x 500)
    EXPECT_TRUE(usesAutoRcSmoothing());
}

TEST_F(RcSmoothingTest, SmoothingOffPassesRawSetpointsEveryCycle) {
    receiverConfig().rc_smoothing = 0;
    rebuildRcCurves();
    // 250 is half of the 500 command range, hence the 0.5 deflection.
    frame(250);
    EXPECT_FLOAT_EQ(readSetpointRate(kRcRoll), 185.0f);  // ACTUAL 7/67 at half stick
    EXPECT_FLOAT_EQ(readStickDeflection(kRcRoll), 0.5f);
    // Without a new frame, the next cycle keeps the unsmoothed value.
    advanceRcCommands(0.0f);
    EXPECT_FLOAT_EQ(readSetpointRate(kRcRoll), 185.0f);
}

TEST_F(RcSmoothingTest, SmoothingApproachesTheRawSetpoint) {
    frame(250);
    const float first = readSetpointRate(kRcRoll);
    EXPECT_GT(first, 0.0f);
    // The first cycle after a 250 command moves only part of the way toward 185.
    EXPECT_LT(first, 185.0f);
    for (int i = 0; i < 400; ++i) advanceRcCommands(0.0f);
    EXPECT_NEAR(readSetpointRate(kRcRoll), 185.0f, 0.5f);
}

TEST_F(RcSmoothingTest, NonFiniteCommandDoesNotStickInTheSmoothing) {
    frame(250);
    // A NaN roll command between two good frames must leave both the setpoint and feedforward
    // finite.
    frame(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isfinite(readSetpointRate(kRcRoll)));
    EXPECT_TRUE(std::isfinite(readSmoothedFeedforward(kRcRoll)));
    frame(250);
    for (int i = 0; i < 400; ++i) advanceRcCommands(0.0f);
    EXPECT_NEAR(readSetpointRate(kRcRoll), 185.0f, 0.5f);
    frame(300);  // stick speed makes feedforward again
    for (int i = 0; i < 10; ++i) advanceRcCommands(0.0f);
    EXPECT_GT(readSmoothedFeedforward(kRcRoll), 0.0f);

    setChannel(0, std::numeric_limits<float>::quiet_NaN());
    setChannel(3, std::numeric_limits<float>::quiet_NaN());
    refreshRcCommandValues(false);
    // NaN channels map to the roll centre, 0, and the throttle low end, 1000.
    EXPECT_EQ(rcCommandValues()[kRcRoll], 0.0f);
    EXPECT_EQ(rcCommandValues()[kRcThrottle], 1000.0f);
}

// The axes and the throttle are smoothed side by side: a non-finite roll
// restarts the roll alone.
TEST_F(RcSmoothingTest, NonFiniteRollLeavesTheOtherAxesAndThrottleAlone) {
    // Each run restarts the smoothing and replays 24 frames 2000 µs apart, recording the pitch and
    // yaw setpoints, the throttle command and pitch feedforward. Only the poisoned run feeds a NaN
    // roll, at frame 12.
    auto run = [&](bool poison) {
        resetRcSmoothing();
        setupRcSmoothing();
        now = 1000000;
        std::vector<float> seen;
        for (int i = 0; i < 24; ++i) {
            now += 2000;
            rcState().command[kRcRoll] = poison && i == 12 ? std::numeric_limits<float>::quiet_NaN() : 150.0f;
            rcState().command[kRcPitch] = i < 8 ? 0.0f : 200.0f;
            rcState().command[kRcThrottle] = 1400.0f + 10.0f * float(i);
            rcState().newRcData = 1;
            measureRxFrameRate(now, true);
            advanceRcCommands(0.0f);
            for (float v : {readSetpointRate(kRcPitch), readSetpointRate(kRcYaw), rcState().command[kRcThrottle],
                            readSmoothedFeedforward(kRcPitch)}) {
                seen.push_back(v);
            }
        }
        return seen;
    };
    const std::vector<float> clean = run(false);
    // Exact equality means the NaN roll altered no value on another axis or on throttle.
    EXPECT_EQ(run(true), clean);
    // clean[size - 4] is the last pitch setpoint, and it being positive shows the pitch step from
    // frame 8 got through.
    EXPECT_GT(clean[clean.size() - 4], 0.0f);
}

class FeedforwardTest : public RcSmoothingTest {
protected:
    void SetUp() override {
        RcSmoothingTest::SetUp();
        receiverConfig().rc_smoothing = 0;
        // With these filters at zero, feedforward is the plain change of setpoint between frames.
        profile->feedforward_smooth_factor = 0;
        profile->feedforward_boost = 0;
        profile->feedforward_jitter_factor = 0;
        profile->feedforward_averaging = 0;
        profile->feedforward_transition = 0;
        loadPidTuning(profile);
        rebuildRcCurves();
    }
};

TEST_F(FeedforwardTest, OneRepeatedFrameExtrapolatesTheSecondGivesZero) {
    // With no max-rate limit, the extrapolation is not cut near full stick.
    profile->feedforward_max_rate_limit = 0;
    loadPidTuning(profile);
    frame(0);
    frame(50);
    frame(100);
    const float moving = readSmoothedFeedforward(kRcRoll);
    EXPECT_GT(moving, 0.0f);
    frame(100);
    // After one repeated frame the feedforward keeps its moving value; after a second it drops to
    // exactly 0.
    EXPECT_FLOAT_EQ(readSmoothedFeedforward(kRcRoll), moving);
    frame(100);
    EXPECT_EQ(readSmoothedFeedforward(kRcRoll), 0.0f);
}

TEST_F(FeedforwardTest, NoPushBeyondTheMaximumRate) {
    frame(400);
    frame(500);  // full stick: the setpoint is at the maximum rate
    EXPECT_EQ(readSmoothedFeedforward(kRcRoll), 0.0f);
    frame(400);  // moving away from the maximum is not limited
    EXPECT_LT(readSmoothedFeedforward(kRcRoll), 0.0f);
}

}  // namespace
}  // namespace avq::fw
