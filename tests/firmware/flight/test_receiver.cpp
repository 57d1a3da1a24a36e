/*
 * Checks the receiver stage on a booted test board. Values written to testrx::channels pass
 * through the channel map and range scaling into rcChannelValue. Link loss, out-of-range indices
 * or the failsafe box switch channels to hold or failsafe values. runFor advances the board, and
 * per the link quality case two units carry one frame. Per-channel failsafe rules pick hold or set
 * in their first field and a step of 25 above 750 in their second.
 */
#include "firmware/flight/link_stats.h"
#include "tests/firmware/flight/arming_fixture.h"

namespace avq::fw {
namespace {

class ReceiverTest : public ArmingBoard {
protected:
    void SetUp() override {
        ArmingBoard::SetUp();
        addArmRule();
    }

    void armAndFly() {
        // The board runs 5500 before the switch is flipped, then 100 at mid throttle, so it is
        // armed and flying before any case cuts the link.
        runFor(5500);
        setArmSwitch(true);
        runFor(20);
        ASSERT_TRUE(isArmed());
        setThrottle(1500.0f);
        runFor(100);
    }
};

TEST_F(ReceiverTest, ChannelMapFeedsLogicalChannels) {
    boot();
    testrx::channels[0] = 1100.0f;
    testrx::channels[1] = 1200.0f;
    testrx::channels[2] = 1300.0f;
    testrx::channels[3] = 1400.0f;
    runFor(10);
    EXPECT_FLOAT_EQ(rcChannelValue(0), 1100.0f);
    EXPECT_FLOAT_EQ(rcChannelValue(1), 1200.0f);
    EXPECT_FLOAT_EQ(rcChannelValue(3), 1300.0f);  // "AETR": physical 2 is throttle
    EXPECT_FLOAT_EQ(rcChannelValue(2), 1400.0f);
    EXPECT_TRUE(haveValidFlightChannels());
}

TEST_F(ReceiverTest, ChannelRangesMapOntoOneToTwoThousand) {
    rxChannelRangeConfig().ranges[0] = {1100, 1900};
    boot();
    testrx::channels[0] = 1900.0f;
    runFor(10);
    // The 1100 to 1900 range is stretched onto 1000 to 2000, so 1900 reads 2000.
    EXPECT_FLOAT_EQ(rcChannelValue(0), 2000.0f);
    testrx::channels[0] = 0.0f;  // no pulse stays 0 and is held
    runFor(10);
    EXPECT_FLOAT_EQ(rcChannelValue(0), 2000.0f);
}

// A range stored without width maps a pulse to infinity (or 0/0 at its edge):
// no valid pulse, so the channel holds its value.
TEST_F(ReceiverTest, RangeWithoutWidthGivesNoValidPulse) {
    rxChannelRangeConfig().ranges[0] = {1500, 1500};
    boot();
    for (float pulse : {1900.0f, 1500.0f}) {
        SCOPED_TRACE(pulse);
        testrx::channels[0] = pulse;
        runFor(10);
        EXPECT_FLOAT_EQ(rcChannelValue(0), 1500.0f);
    }
}

TEST_F(ReceiverTest, BootParksTheArmChannelOutsideItsRange) {
    boot();
    // 32 × 25 + 875 = 1675, while throttle starts at rx_min_usec.
    EXPECT_FLOAT_EQ(rcChannelValue(4), 32 * 25 + 875.0f);
    EXPECT_FLOAT_EQ(rcChannelValue(3), float(receiverConfig().rx_min_usec));
}

TEST_F(ReceiverTest, ChannelsHoldThreeHundredMillisecondsThenFailsafeValues) {
    boot();
    testrx::channels[0] = 1600.0f;
    testrx::channels[2] = 1400.0f;
    testrx::channels[5] = 1700.0f;  // AUX2, hold by default
    runFor(100);
    testrx::linkUp = false;
    // After 280 of link loss the signal is already reported lost, but roll and throttle still hold
    // their last values.
    runFor(280);
    EXPECT_FALSE(hasRxSignal());
    EXPECT_FLOAT_EQ(rcChannelValue(0), 1600.0f);
    EXPECT_FLOAT_EQ(rcChannelValue(3), 1400.0f);
    runFor(100);
    // By 380 the hold period has passed: flight channels take mid_rc or rx_min_usec, while AUX2
    // keeps 1700 under its default hold rule.
    EXPECT_FLOAT_EQ(rcChannelValue(0), float(receiverConfig().mid_rc));
    EXPECT_FLOAT_EQ(rcChannelValue(3), float(receiverConfig().rx_min_usec));
    EXPECT_FLOAT_EQ(rcChannelValue(5), 1700.0f);
    EXPECT_FALSE(haveValidFlightChannels());
}

TEST_F(ReceiverTest, FailsafeChannelValuesByMode) {
    rxFailsafeConfig().rules[6] = {2, 40};
    rxFailsafeConfig().rules[1] = {2, 10};
    rxFailsafeConfig().rules[0] = {1, 30};
    boot();
    testrx::channels[0] = 1234.0f;
    runFor(10);
    struct Case {
        int channel;
        float value;
    };
    const Case cases[] = {
        {0, 1234.0f},  // hold: the current value
        {1, 1000.0f},  // set: 10 x 25 + 750
        {2, 1500.0f},  // auto yaw: mid_rc
        {3, 885.0f},   // auto throttle: rx_min_usec
        {6, 1750.0f},  // set: 40 x 25 + 750
        {7, 1000.0f},  // auxiliary auto: hold
        {-1, 0.0f},   {18, 0.0f},
    };
    // Indices -1 and 18 lie outside the channel table and read 0.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(failsafeChannelValue(c.channel), c.value) << c.channel;
}

TEST_F(ReceiverTest, EngagedFailsafeUsesFailsafeThrottleAndSetAuxValues) {
    rxFailsafeConfig().rules[6] = {2, 40};
    failsafeConfig().failsafe_procedure = kFailsafeAutoLand;
    boot();
    armAndFly();
    testrx::linkUp = false;
    // After 1700 of link loss with the auto-land procedure, failsafe is engaged and in its landing
    // stage.
    runFor(1700);
    ASSERT_TRUE(isFailsafeEngaged());
    EXPECT_EQ(readFailsafePhase(), FailsafeStage::Landing);
    EXPECT_FLOAT_EQ(rcChannelValue(0), 1500.0f);
    // Throttle follows failsafe_throttle rather than rx_min_usec, and channel 6 takes its set
    // value, 40 × 25 + 750 = 1750.
    EXPECT_FLOAT_EQ(rcChannelValue(3), float(failsafeConfig().failsafe_throttle));
    EXPECT_FLOAT_EQ(rcChannelValue(6), 1750.0f);
}

TEST_F(ReceiverTest, FailsafeBoxInvalidatesFlightChannelsWhileFramesArrive) {
    addSwitchRule(1, kBoxFailsafe, 2);  // FAILSAFE on AUX3 (channel 7)
    boot();
    testrx::channels[2] = 1300.0f;
    runFor(50);
    testrx::channels[6] = 1900.0f;
    runFor(50);
    // The box engages from a switch while frames keep arriving, so the signal stays present.
    // Flight channels are still invalid, throttle drops to rx_min_usec and arming is blocked.
    EXPECT_TRUE(isBoxEngaged(kBoxFailsafe));
    EXPECT_TRUE(hasRxSignal());
    EXPECT_FALSE(haveValidFlightChannels());
    EXPECT_FLOAT_EQ(rcChannelValue(3), float(receiverConfig().rx_min_usec));
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerBoxFailsafe);
}

TEST_F(ReceiverTest, LinkQualityReachesFullAfterSixteenGoodFrames) {
    boot();
    runFor(30);  // 15 frames
    EXPECT_LT(readRawLinkQuality(), 1023);
    runFor(2);
    // The sixteenth good frame fills the 16-frame window to 1023, reported as 100 %.
    EXPECT_EQ(readRawLinkQuality(), 1023);
    EXPECT_EQ(readLinkQuality(), 100);
    testrx::linkUp = false;
    runFor(2);
    // One lost frame removes a sixteenth: 1023 × 15 / 16 = 959 in integer arithmetic.
    EXPECT_EQ(readRawLinkQuality(), 1023 * 15 / 16);
}

// The channel map and the RSSI channel are written from outside; indices
// past the channel table read as no pulse instead of reading memory.
TEST_F(ReceiverTest, OutOfRangeChannelIndicesAreIgnored) {
    receiverConfig().channelMap[0] = 200;
    receiverConfig().rssi_channel = 200;
    boot();
    runFor(400);
    // With channel 0 mapped to 200 no pulse arrives, so after the hold period roll falls to mid_rc
    // and the RSSI from channel 200 reads 0.
    EXPECT_FLOAT_EQ(rcChannelValue(0), float(receiverConfig().mid_rc));
    EXPECT_FALSE(haveValidFlightChannels());
    EXPECT_EQ(readRssi(), 0);

    receiverConfig().channelMap[0] = 0;
    receiverConfig().rssi_channel = 6;  // AUX2
    testrx::channels[5] = 1500.0f;
    runFor(20);
    EXPECT_TRUE(haveValidFlightChannels());
    // Restoring the map and reading RSSI from AUX2 makes the channels valid again and gives a
    // nonzero RSSI.
    EXPECT_EQ(readRssi(), 511);
}

TEST_F(ReceiverTest, RssiAdjustedAndPercent) {
    boot();
    receiverConfig().rssi_channel = 6;
    startReceiver();
    receiverConfig().rssi_invert = 1;
    receiverConfig().rssi_offset = 5;
    // Inverted, a full raw 1023 contributes nothing, leaving 5 × 10.24 = 51.2, read as 51.
    storeRssiRaw(1023, kRssiSourceChannel);
    EXPECT_EQ(readRssiAdjusted(), 51);  // offset x 10.24
    receiverConfig().rssi_invert = 0;
    receiverConfig().rssi_offset = 0;
    // With inversion and offset cleared, the same raw 1023 reads 100 %.
    EXPECT_EQ(readRssiPercent(), 100);
}

TEST(ChannelMap, LettersGivePositions) {
    uint8_t map[8] = {};
    parseChannelMap("AETR1234", map);
    const uint8_t expected[8] = {0, 1, 3, 2, 4, 5, 6, 7};
    // Each letter's position in the string gives the physical channel for its logical channel: A,
    // E, R and T are logical 0 to 3, and the digits fill the auxiliaries in order.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(map[i], expected[i]) << i;
    parseChannelMap("TAER", map);
    EXPECT_EQ(map[3], 0);  // throttle first
    // Roll, A, is second in "TAER", so logical 0 reads physical 1.
    EXPECT_EQ(map[0], 1);
}

}  // namespace
}  // namespace avq::fw
