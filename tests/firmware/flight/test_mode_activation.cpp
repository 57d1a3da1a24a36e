/*
 * Checks how mode switch rules engage boxes on the simulated board. Each rule ties a box to an aux
 * channel and a step range; setAux writes the channel and runs 10 ms so the receiver delivers it,
 * and evaluate re-indexes the rules and then updates the active modes, so it must follow any rule
 * change. The tests cover range bounds, AND and OR logic, linked rules, the latching paralyze box,
 * out-of-range channel indices, rule removal, rate profile switching and copying, and air mode.
 */
#include "tests/firmware/flight/arming_fixture.h"

namespace avq::fw {
namespace {

class ModeActivationTest : public ArmingBoard {
protected:
    void SetUp() override {
        ArmingBoard::SetUp();
        boot();
    }

    static ModeSwitchRule& rule(int i) { return modeSwitchConfig().rules[i]; }

    static void setRule(int i, int32_t box, uint8_t aux, uint8_t start, uint8_t end, int32_t logic = 0,
                        int32_t linked = 0) {
        // Zeroing the slot first leaves no field from an earlier rule behind.
        rule(i) = {};
        rule(i).boxId = box;
        rule(i).auxChannelIndex = aux;
        rule(i).startStep = start;
        rule(i).endStep = end;
        rule(i).logic = logic;
        rule(i).linkedTo = linked;
    }

    // Puts the values straight into the receiver's channels through frames.
    void setAux(int aux, float us) {
        // Aux n is channel 4 + n.
        testrx::channels[4 + aux] = us;
        runFor(10);
    }

    void evaluate() {
        indexModeSwitches();
        updateActiveModes();
    }
};

TEST_F(ModeActivationTest, RangeBoundsTable) {
    struct Case {
        uint8_t start, end;
        float us;
        bool on;
    };
    // Steps are 25 us from 900: step 20 is 1400, 28 is 1600 and 48 is 2100. The end is exclusive,
    // so 1599 is in 20..28 and 1600 is out.
    const Case cases[] = {
        {0, 48, 900.0f, true},    {0, 48, 2099.0f, true},   {0, 48, 885.0f, true},  // clamped up to 900
        {20, 28, 1399.0f, false}, {20, 28, 1400.0f, true},  {20, 28, 1599.0f, true},
        {20, 28, 1600.0f, false}, {28, 20, 1500.0f, false},  // start above end never holds
    };
    for (const Case& c : cases) {
        setRule(0, kBoxAngle, 0, c.start, c.end);
        setAux(0, c.us);
        evaluate();
        EXPECT_EQ(isBoxEngaged(kBoxAngle), c.on) << int(c.start) << ".." << int(c.end) << " at " << c.us;
    }
}

TEST_F(ModeActivationTest, AndRulesNeedAllRangesAndAnOrRuleOverrides) {
    // Logic 1 makes both rules for the box required, so horizon stays off while aux 1 is low.
    setRule(0, kBoxHorizon, 0, 32, 48, 1);
    setRule(1, kBoxHorizon, 1, 32, 48, 1);
    setAux(0, 1900.0f);
    setAux(1, 1000.0f);
    evaluate();
    EXPECT_FALSE(isBoxEngaged(kBoxHorizon));
    setAux(1, 1900.0f);
    evaluate();
    EXPECT_TRUE(isBoxEngaged(kBoxHorizon));
    setAux(1, 1000.0f);
    // A logic-0 rule on 0..20 (900..1400) holds with aux 2 at 1000 and engages the box even though
    // the AND pair fails.
    setRule(2, kBoxHorizon, 2, 0, 20);
    setAux(2, 1000.0f);
    evaluate();
    EXPECT_TRUE(isBoxEngaged(kBoxHorizon));
}

TEST_F(ModeActivationTest, LinkedRuleFollowsItsBox) {
    setRule(0, kBoxAngle, 0, 32, 48);
    // A rule linked to angle ignores its own range and copies angle's state.
    setRule(1, kBoxBeeper, 0, 0, 0, 0, kBoxAngle);
    setAux(0, 1900.0f);
    evaluate();
    EXPECT_TRUE(isBoxEngaged(kBoxBeeper));
    setAux(0, 1000.0f);
    evaluate();
    EXPECT_FALSE(isBoxEngaged(kBoxBeeper));
}

TEST_F(ModeActivationTest, ParalyzeNeedsOffAfterFiveSecondsAndSticks) {
    setRule(0, kBoxParalyze, 0, 32, 48);
    // Held on from power-up past five seconds, the switch does not engage paralyze; it has to go
    // off and then on again.
    setAux(0, 1900.0f);  // on at power-up
    evaluate();
    runFor(6000);
    evaluate();
    EXPECT_FALSE(isBoxEngaged(kBoxParalyze));
    setAux(0, 1000.0f);
    evaluate();
    setAux(0, 1900.0f);
    evaluate();
    EXPECT_TRUE(isBoxEngaged(kBoxParalyze));
    setAux(0, 1000.0f);
    evaluate();
    // Once engaged, paralyze stays on after the switch goes off.
    EXPECT_TRUE(isBoxEngaged(kBoxParalyze));
}

// Rules come from the configurator and the command line; a channel index
// past the channel table must not be read.
TEST_F(ModeActivationTest, OutOfRangeAuxChannelNeverEngages) {
    setRule(0, kBoxAngle, 14, 0, 48);  // channel 19 of 18
    setRule(1, kBoxHorizon, 255, 0, 48);
    evaluate();
    EXPECT_FALSE(isBoxEngaged(kBoxAngle));
    EXPECT_FALSE(isBoxEngaged(kBoxHorizon));
    // The index check also covers isSwitchInRange on its own.
    EXPECT_FALSE(isSwitchInRange(200, 0, 48));
    setRule(2, kBoxArm, 250, 32, 48);
    startReceiver();  // parks the arm channel; must skip the bad index
    EXPECT_FALSE(isBoxEngaged(kBoxArm));
}

TEST_F(ModeActivationTest, DropRulesKeepsOrderAndZeroesTheTail) {
    setRule(0, kBoxAngle, 0, 1, 2);
    setRule(1, kBoxHorizon, 1, 3, 4);
    setRule(2, kBoxAngle, 2, 5, 6);
    setRule(3, kBoxBeeper, 3, 7, 8);
    // Both angle rules go; horizon and beeper move up in their order and the two freed slots
    // become empty rules.
    dropModeRulesFor(kBoxAngle);
    EXPECT_EQ(rule(0).boxId, kBoxHorizon);
    EXPECT_EQ(rule(1).boxId, kBoxBeeper);
    const ModeSwitchRule empty = {};
    EXPECT_FALSE(modeRulesDiffer(&rule(2), &empty));
    EXPECT_FALSE(modeRulesDiffer(&rule(3), &empty));
    EXPECT_TRUE(modeRulesDiffer(&rule(0), &rule(1)));
}

TEST_F(ModeActivationTest, RateProfileSwitchAndCopy) {
    switchRateProfile(2);
    EXPECT_EQ(systemConfig().rateProfileIndex, 2);
    EXPECT_EQ(currentRateProfile(), &rateProfileSet().profiles[2]);
    // Profile 7 is refused, so the index stays at 2.
    switchRateProfile(7);
    EXPECT_EQ(systemConfig().rateProfileIndex, 2);
    rateProfileSet().profiles[1].thr_mid = 77;
    // The first argument is the destination: profile 1's value is copied into profile 3.
    copyRateProfile(3, 1);
    EXPECT_EQ(rateProfileSet().profiles[3].thr_mid, 77);
    copyRateProfile(4, 1);
    // Source 9 is refused, so profile 1 keeps its value.
    copyRateProfile(1, 9);
    EXPECT_EQ(rateProfileSet().profiles[1].thr_mid, 77);
}

TEST_F(ModeActivationTest, AirModeFromFeatureOrBox) {
    evaluate();
    EXPECT_TRUE(isAirModeOn());  // AIRMODE is a default feature
    dropFeaturesNow(kFeatureAirmode);
    evaluate();
    EXPECT_FALSE(isAirModeOn());
    // The box turns air mode on with the feature off.
    setRule(0, kBoxAirMode, 0, 32, 48);
    setAux(0, 1900.0f);
    evaluate();
    EXPECT_TRUE(isAirModeOn());
}

}  // namespace
}  // namespace avq::fw
