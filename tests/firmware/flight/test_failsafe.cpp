/*
 * Tests the receiver failsafe on the simulated board. The fixture boots, waits 5.5 s and arms
 * through the ARM switch rule it adds. Each test then drops the simulated link (testrx::linkUp),
 * moves a channel, or changes failsafeConfig before booting. Time advances one millisecond per
 * step, and runUntilPhase and runUntilDisarmed report the first millisecond at which their
 * condition holds. Tests use that count to check timing windows against the failsafe phase, the
 * arming blockers and the failsafe flight modes.
 */
#include "firmware/sim_board/sim_board.h"
#include "tests/firmware/flight/arming_fixture.h"

namespace avq::fw {
namespace {

class FailsafeTest : public ArmingBoard {
protected:
    void SetUp() override {
        ArmingBoard::SetUp();
        // Every test gets the ARM switch rule, so setArmSwitch has a rule to act on in arm() and
        // in the tests that cycle it.
        addArmRule();
    }

    void arm() {
        setArmSwitch(true);
        runFor(20);
        // A failed ASSERT here returns from arm() only, not from the test that called it.
        ASSERT_TRUE(isArmed());
    }

    void bootAndArm() {
        boot();
        runFor(5500);
        arm();
    }

    // Runs until the failsafe reaches the phase; returns the milliseconds taken.
    int runUntilPhase(FailsafeStage phase, int limitMs) {
        // Counting from 1 after each step makes the return value the elapsed milliseconds; -1
        // means the limit passed first, which fails every lower-bound EXPECT_GE below.
        for (int ms = 1; ms <= limitMs; ++ms) {
            stepMillisecond();
            if (readFailsafePhase() == phase) return ms;
        }
        return -1;
    }

    int runUntilDisarmed(int limitMs) {
        for (int ms = 1; ms <= limitMs; ++ms) {
            stepMillisecond();
            if (!isArmed()) return ms;
        }
        return -1;
    }
};

TEST_F(FailsafeTest, DropDisarmsWhenTheLossIsSeenAndNeedsTheSwitchCycled) {
    bootAndArm();
    setThrottle(1500.0f);
    runFor(200);
    testrx::linkUp = false;
    const int ms = runUntilDisarmed(3000);
    // 1.5 s without valid frames, seen by the next 10 ms check.
    EXPECT_GE(ms, 1500);
    EXPECT_LE(ms, 1530);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerFailsafe);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerRxLoss);
    EXPECT_TRUE(isFlightModeActive(kFlightModeFailsafe));

    // Good frames for the recovery time bring the link up, and the recovery
    // wait then runs once more from there.
    setThrottle(1000.0f);
    testrx::linkUp = true;
    runFor(1200);
    EXPECT_FALSE(readArmingBlockers() & (kArmingBlockerFailsafe | kArmingBlockerRxLoss));
    EXPECT_EQ(readFailsafePhase(), FailsafeStage::Idle);
    EXPECT_FALSE(isArmed());
    // Recovery clears the failsafe blockers but not arming: the ARM switch is still on, and that
    // itself blocks arming until it is cycled.
    EXPECT_TRUE(readArmingBlockers() & (kArmingBlockerNotDisarmed | kArmingBlockerArmSwitch));

    setArmSwitch(false);
    runFor(50);
    // With the switch off for 50 ms no blocker remains, so arm() can switch it on again and arm.
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "NONE");
    arm();
}

TEST_F(FailsafeTest, AutoLandLandsForTheLandingTimeThenDisarms) {
    failsafeConfig().failsafe_procedure = kFailsafeAutoLand;
    failsafeConfig().failsafe_landing_time = 2;
    bootAndArm();
    setThrottle(1500.0f);
    runFor(200);
    testrx::linkUp = false;
    // Landing starts at the same 1.5 s mark where the drop would disarm; landing time 2 shows
    // below as disarming 2000 to 2030 ms later.
    const int toLanding = runUntilPhase(FailsafeStage::Landing, 3000);
    EXPECT_GE(toLanding, 1500);
    EXPECT_LE(toLanding, 1530);
    EXPECT_TRUE(isArmed());
    const int toDisarm = runUntilDisarmed(5000);
    EXPECT_GE(toDisarm, 2000);
    EXPECT_LE(toDisarm, 2030);
    // After landing the failsafe waits in RecoveryWait with its arming blocker still set.
    EXPECT_EQ(readFailsafePhase(), FailsafeStage::RecoveryWait);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerFailsafe);
}

TEST_F(FailsafeTest, LongLowThrottleDropsEvenWithAutoLand) {
    failsafeConfig().failsafe_procedure = kFailsafeAutoLand;
    bootAndArm();
    setThrottle(1500.0f);
    runFor(100);
    setThrottle(1000.0f);
    // The loss comes after more than 10 s at low throttle; here the craft is expected to drop at
    // 1.5 s rather than enter Landing.
    runFor(10100);
    testrx::linkUp = false;
    const int ms = runUntilDisarmed(3000);
    EXPECT_GE(ms, 1500);
    EXPECT_LE(ms, 1530);
    EXPECT_NE(readFailsafePhase(), FailsafeStage::Landing);
}

TEST_F(FailsafeTest, LinkReturningBeforeTheLossTimeChangesNothing) {
    bootAndArm();
    setThrottle(1500.0f);
    testrx::linkUp = false;
    runFor(1400);
    testrx::linkUp = true;
    runFor(1000);
    EXPECT_TRUE(isArmed());
    EXPECT_EQ(readFailsafePhase(), FailsafeStage::Idle);
    EXPECT_FALSE(isFailsafeEngaged());
}

TEST_F(FailsafeTest, KillSwitchDisarmsAtOnceAndNeedsTheRecoveryPeriod) {
    failsafeConfig().failsafe_switch_mode = kFailsafeSwitchKill;
    addSwitchRule(1, kBoxFailsafe, 2);  // FAILSAFE on AUX3 (channel 7)
    bootAndArm();
    // Index 6 is the seventh channel; 1900 turns the FAILSAFE switch on and 1000 below turns it
    // off.
    testrx::channels[6] = 1900.0f;
    const int ms = runUntilDisarmed(100);
    EXPECT_GT(ms, 0);
    EXPECT_LE(ms, 30);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerFailsafe);
    testrx::channels[6] = 1000.0f;
    runFor(400);
    // Released at 1000, the blocker is still set after 400 ms and clear after 600, so the recovery
    // period ends between the two.
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerFailsafe);
    runFor(200);
    EXPECT_FALSE(readArmingBlockers() & kArmingBlockerFailsafe);
}

TEST_F(FailsafeTest, GpsRescueIsNotLeftByTheLinkReturning) {
    failsafeConfig().failsafe_procedure = kFailsafeGpsRescue;
    // This board has no GPS fix, which a rescue set-up otherwise needs to arm.
    gpsRescueConfig().gps_rescue_allow_arming_without_fix = 1;
    bootAndArm();
    setThrottle(1500.0f);
    runFor(100);
    testrx::linkUp = false;
    ASSERT_GT(runUntilPhase(FailsafeStage::GpsRescue, 3000), 0);
    EXPECT_TRUE(isFlightModeActive(kFlightModeGpsRescue));
    testrx::linkUp = true;
    runFor(2000);
    EXPECT_EQ(readFailsafePhase(), FailsafeStage::GpsRescue);
    EXPECT_TRUE(isArmed());
    // While engaged the auxiliary channels hold, so the ARM switch is not seen.
    setArmSwitch(false);
    runFor(50);
    EXPECT_TRUE(isArmed());
    EXPECT_FLOAT_EQ(rcChannelValue(4), 1900.0f);
}

TEST_F(FailsafeTest, AbortLeavesIdleWithTheLinkUp) {
    bootAndArm();
    testrx::linkUp = false;
    runFor(2000);
    ASSERT_FALSE(isArmed());
    // The drop has already disarmed the craft; abort is called with testrx::linkUp still false,
    // yet the failsafe reports the link up and clears its blockers and mode.
    abortFailsafe();
    EXPECT_EQ(readFailsafePhase(), FailsafeStage::Idle);
    EXPECT_TRUE(isFailsafeRxLinkUp());
    EXPECT_FALSE(readArmingBlockers() & (kArmingBlockerFailsafe | kArmingBlockerRxLoss));
    EXPECT_FALSE(isFlightModeActive(kFlightModeFailsafe));
}

// The millisecond clock is a 32-bit count; a first bad frame at time 0 (or
// any time after the count wraps to 0) must still count as recorded.
TEST_F(FailsafeTest, RecoveryTimingHoldsAcrossTheClockWrap) {
    struct Case {
        uint64_t startMicros;
    };
    // Three starts: microsecond 0; 200 ms before the millisecond count reaches 0xFFFFFFFF, so it
    // wraps to 0 during the first frames; and 2147483648 ms, half the 32-bit range.
    const Case cases[] = {{0}, {uint64_t(0xFFFFFFFFu) * 1000u - 200000u}, {uint64_t(2147483648u) * 1000u}};
    for (const Case& c : cases) {
        // SetUp runs again for each case, so every case starts from the fixture's initial state.
        SetUp();
        setSimMicros(c.startMicros);
        boot();
        // Time 0 of the millisecond clock falls within the first frames here.
        runFor(400);
        EXPECT_TRUE(readArmingBlockers() & kArmingBlockerRxLoss) << c.startMicros;
        runFor(200);
        EXPECT_FALSE(readArmingBlockers() & kArmingBlockerRxLoss) << c.startMicros;
        EXPECT_TRUE(isFailsafeRxLinkUp());
    }
}

TEST_F(FailsafeTest, TimingsFromSettings) {
    failsafeConfig().failsafe_delay = 0;
    // A failsafe_recovery_delay of 20 shows here as the link coming up between 1900 and 2100 ms
    // after boot.
    failsafeConfig().failsafe_recovery_delay = 20;
    boot();
    runFor(1900);
    EXPECT_FALSE(isFailsafeRxLinkUp());
    runFor(200);
    EXPECT_TRUE(isFailsafeRxLinkUp());
    testrx::linkUp = false;
    runFor(90);
    EXPECT_TRUE(isFailsafeRxLinkUp());
    runFor(40);
    // With failsafe_delay 0, the loss is reported 90 to 130 ms after frames stop, not at the 1.5 s
    // seen with the settings left alone.
    EXPECT_FALSE(isFailsafeRxLinkUp());
}

}  // namespace
}  // namespace avq::fw
