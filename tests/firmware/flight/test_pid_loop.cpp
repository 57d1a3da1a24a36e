#include <gtest/gtest.h>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/setpoints.h"
#include "tests/firmware/flight/flight_core_fixture.h"

namespace avq::fw {
namespace {

class PidLoopTest : public FlightCoreFixture {};

TEST_F(PidLoopTest, CycleCounterWithDenominatorTwo) {
    pidLoopConfig().pid_process_denom = 2;
    const struct { bool due, mid; } expected[] = {{false, true}, {true, false}, {false, true}, {true, false}};
    for (const auto& e : expected) {
        runGyroTask(0);
        EXPECT_EQ(isPidCycleDue(), e.due);
        EXPECT_EQ(isMidPidCycle(), e.mid);
    }
}

// Sticks in, motors out: a roll command speeds up the motors on the side
// the mix raises, and the setpoint follows the stick through the smoothing.
TEST_F(PidLoopTest, RollStickReachesTheMotors) {
    profile->throttle_boost = 0;
    loadPidTuning(profile);
    rebuildRcCurves();
    startMixer(kMixerQuadX);
    applyMixerProfile();
    setPidStabilisation(1);
    setArmingStateFlag(kArmingStateArmed);

    for (int ch = 0; ch < 3; ++ch) setChannel(ch, 1500.0f);
    setChannel(0, 1750.0f);
    setChannel(3, 1500.0f);
    uint32_t now = 2000000;
    for (int frame = 0; frame < 20; ++frame) {
        refreshRcCommandValues(false);
        for (int cycle = 0; cycle < 8; ++cycle) runPidTask(now += 250);
    }
    EXPECT_NEAR(readSetpointRate(kRcRoll), 185.0f, 1.0f);  // half stick of the default rates
    EXPECT_GT(pidAxisTerms(kAxisRoll).Sum, 0.0f);
    const float* out = motorOutputs();
    EXPECT_GT(out[2], out[0]);
    EXPECT_GT(out[3], out[1]);
    EXPECT_FLOAT_EQ(out[0], out[1]);
}

}  // namespace
}  // namespace avq::fw
