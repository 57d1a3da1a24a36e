// Adjustment ranges driven by the radio through the RX task's mode step.
#include "firmware/flight/active_profile.h"
#include "firmware/flight/inflight_adjustments.h"
#include "tests/firmware/flight/arming_fixture.h"

namespace avq::fw {
namespace {

// Physical channels of the auxiliaries: AUX n is channels[3 + n].
constexpr int kAux3 = 6, kAux4 = 7, kAux5 = 8, kAux6 = 9;

class AdjustmentTest : public ArmingBoard {
protected:
    // Enabled while AUX3 is at 1700..2100 us; the switch on AUX(switchAux + 1).
    static void addRange(int slot, uint8_t index, uint8_t switchAux, uint16_t centre = 0, uint16_t scale = 0) {
        adjustmentRangeConfig().ranges[slot] = {2, 32, 48, index, switchAux, 0, centre, scale};
        invalidateAdjustmentRanges();
    }

    void start() {
        boot();
        runFor(200);
        ASSERT_TRUE(hasRxSignal());
        clearUnsavedConfigChanges();
    }

    static int rollRate() { return currentRateProfile()->rates[0]; }
};

TEST_F(AdjustmentTest, ASwitchStepsRollRateUpAndDownWhileTheRangeIsOn) {
    addRange(0, 14, 3);  // roll super rate, switch on AUX4
    start();
    const int before = rollRate();

    testrx::channels[kAux4] = 2000.0f;
    runFor(1200);
    EXPECT_EQ(rollRate(), before);  // AUX3 low: the range is off
    EXPECT_FALSE(configHasUnsavedChanges());

    testrx::channels[kAux3] = 2000.0f;
    runFor(1200);  // held high: at 0, 500 and 1000 ms
    EXPECT_EQ(rollRate(), before + 3);
    EXPECT_TRUE(configHasUnsavedChanges());
    EXPECT_EQ(playingBeeperMode(), 14);  // MULTI_BEEPS

    testrx::channels[kAux4] = 1500.0f;
    runFor(100);
    EXPECT_EQ(rollRate(), before + 3);
    testrx::channels[kAux4] = 1000.0f;
    runFor(300);
    EXPECT_EQ(rollRate(), before + 2);

    // Without a receiver signal nothing changes.
    testrx::linkUp = false;
    runFor(1000);
    ASSERT_FALSE(hasRxSignal());
    EXPECT_EQ(rollRate(), before + 2);
    EXPECT_TRUE(configHasUnsavedChanges());  // nothing stored it either
}

TEST_F(AdjustmentTest, StepsStopAtTheFunctionsLimits) {
    addRange(0, 17, 3);  // pitch D
    start();
    currentPidProfile()->pid[kPidPitch].d = 199;
    testrx::channels[kAux3] = 2000.0f;
    testrx::channels[kAux4] = 2000.0f;
    runFor(1600);
    EXPECT_EQ(currentPidProfile()->pid[kPidPitch].d, 200);
}

TEST_F(AdjustmentTest, ACentredRangeFollowsTheChannel) {
    addRange(0, 18, 4, 40, 20);  // roll P around 40, switch on AUX5
    start();
    testrx::channels[kAux3] = 2000.0f;
    struct Case {
        float channel;
        int p;
    };
    for (const Case c : {Case{1500, 40}, Case{2000, 60}, Case{1000, 20}, Case{1750, 50}}) {
        testrx::channels[kAux5] = c.channel;
        runFor(20);
        EXPECT_EQ(currentPidProfile()->pid[kPidRoll].p, c.p) << c.channel;
    }
    EXPECT_TRUE(configHasUnsavedChanges());

    // Over the full range the change is not counted as unsaved.
    adjustmentRangeConfig().ranges[0].startStep = 0;
    testrx::channels[kAux5] = 1500.0f;
    runFor(20);
    clearUnsavedConfigChanges();
    testrx::channels[kAux5] = 2000.0f;
    runFor(20);
    EXPECT_EQ(currentPidProfile()->pid[kPidRoll].p, 60);
    EXPECT_FALSE(configHasUnsavedChanges());
}

TEST_F(AdjustmentTest, APositionSelectsTheRateProfile) {
    addRange(0, 12, 5);  // rate profile, switch on AUX6
    start();
    testrx::channels[kAux3] = 2000.0f;
    struct Case {
        float channel;
        int profile;
    };
    for (const Case c :
         {Case{1000, 0}, Case{1299, 0}, Case{1300, 1}, Case{1699, 1}, Case{1700, 2}, Case{2099, 2}, Case{1100, 0}}) {
        testrx::channels[kAux6] = c.channel;
        runFor(20);
        EXPECT_EQ(getActiveRateProfileIndex(), c.profile) << c.channel;
        EXPECT_EQ(currentRateProfile(), &rateProfileSet().profiles[c.profile]);
    }
    EXPECT_TRUE(configHasUnsavedChanges());
}

}  // namespace
}  // namespace avq::fw
