#include "firmware/sim_board/sim_board.h"
#include "tests/firmware/flight/arming_fixture.h"

namespace avq::fw {
namespace {

TEST(ArmingBlockerNames, NameOfLowestSetBit) {
    struct Case {
        uint32_t mask;
        const char* name;
    };
    const Case cases[] = {
        {0, "NONE"},
        {1u << 0, "NOGYRO"},
        {0x1000, "CALIB"},
        {kArmingBlockerThrottle | kArmingBlockerAngle, "THROTTLE"},
        {kArmingBlockerBootGrace | kArmingBlockerRxLoss, "RXLOSS"},
        {kArmingBlockerArmSwitch, "ARM_SWITCH"},
        {1u << 29, "UNKNOWN"},
        {1u << 31, "UNKNOWN"},
    };
    for (const Case& c : cases) EXPECT_STREQ(armingBlockerName(c.mask), c.name) << std::hex << c.mask;
}

class ArmingTest : public ArmingBoard {};

TEST_F(ArmingTest, BootGraceAndRxLossClearThenArmSwitchArms) {
    addArmRule();
    boot();
    runFor(1000);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerBootGrace);
    // Good frames for less than the recovery time still read as a lost link.
    EXPECT_FALSE(isArmed());

    runFor(3900);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerBootGrace);
    runFor(200);
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "NONE");
    EXPECT_FALSE(isArmed());

    setArmSwitch(true);
    runFor(20);
    EXPECT_TRUE(isArmed());
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "NONE");
}

TEST_F(ArmingTest, RxLossHeldUntilFramesWereGoodForTheRecoveryTime) {
    addArmRule();
    boot();
    testrx::linkUp = false;
    runFor(6000);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerRxLoss);
    EXPECT_FALSE(readArmingBlockers() & kArmingBlockerBootGrace);
    testrx::linkUp = true;
    runFor(400);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerRxLoss);
    runFor(200);
    EXPECT_FALSE(readArmingBlockers() & kArmingBlockerRxLoss);
}

TEST_F(ArmingTest, HighThrottleRefusesWithThrottle) {
    addArmRule();
    boot();
    setThrottle(1500.0f);
    runFor(5500);
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "THROTTLE");
    setArmSwitch(true);
    runFor(50);
    EXPECT_FALSE(isArmed());
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerArmSwitch);
    // Lowering the throttle with the switch still on does not arm.
    setThrottle(1000.0f);
    runFor(50);
    EXPECT_FALSE(isArmed());
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "ARM_SWITCH");
    setArmSwitch(false);
    runFor(50);
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "NONE");
    setArmSwitch(true);
    runFor(50);
    EXPECT_TRUE(isArmed());
}

TEST_F(ArmingTest, TiltedCraftRefusesWithAngle) {
    addArmRule();
    boot();
    setTilt(40.0f);  // small_angle is 25 degrees
    runFor(5500);
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "ANGLE");
    setArmSwitch(true);
    runFor(50);
    EXPECT_FALSE(isArmed());
    setTilt(20.0f);
    setArmSwitch(false);
    runFor(50);
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "NONE");
}

TEST_F(ArmingTest, ArmSwitchOnAtSignalStartRaisesNotDisarmed) {
    addArmRule();
    boot();
    setArmSwitch(true);
    runFor(5500);
    EXPECT_FALSE(isArmed());
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerNotDisarmed);
    setArmSwitch(false);
    runFor(50);
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "NONE");
}

TEST_F(ArmingTest, SwitchOffDisarmsOnFourthModeUpdateWithValidData) {
    addArmRule();
    boot();
    runFor(5500);
    setArmSwitch(true);
    runFor(20);
    ASSERT_TRUE(isArmed());
    setArmSwitch(false);
    // One mode update every 4 ms; the box follows the switch at the end of
    // the first, and the fourth update that sees it off disarms.
    runFor(16);
    EXPECT_TRUE(isArmed());
    runFor(4);
    EXPECT_FALSE(isArmed());
    EXPECT_TRUE(isArmingStateFlagSet(kArmingStateWasEverArmed));
}

// No DShot beacon has been sent (its time reads 0). Past 2^31 microseconds
// a signed "now - 0" turns negative and would hold arming back for good.
TEST_F(ArmingTest, ArmsAfterThirtySixMinutesWithoutABeacon) {
    ASSERT_EQ(readLastBeaconTime(), 0u);
    setSimMicros(uint64_t(1) << 31);
    addArmRule();
    boot();
    runFor(5500);
    setArmSwitch(true);
    runFor(20);
    EXPECT_TRUE(isArmed());
    EXPECT_FALSE(isArmingPostponed());
}

TEST_F(ArmingTest, NoGyroBlocksForGood) {
    gyroConfig().gyroToUse = 0;
    gyroConfig().gyrosDetected = 2;  // the simulated gyro is slot 0
    boot();
    EXPECT_FALSE(hasSensor(kSensorGyro));
    runFor(6000);
    EXPECT_STREQ(armingBlockerName(readArmingBlockers()), "NOGYRO");
}

}  // namespace
}  // namespace avq::fw
