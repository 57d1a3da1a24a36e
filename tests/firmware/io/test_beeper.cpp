// The beeper's sequences as the BEEPER task plays them: a timeline of the
// output switching per request, priorities, muting and the DShot beacon.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "firmware/flight/arming.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/beeper.h"
#include "firmware/io/io_groups.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "tests/firmware/io/beeper_inputs.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

constexpr uint32_t kTaskPeriodUs = 10000;
constexpr uint32_t kStartUs = 100000;

// (ms after the request, output on) at every switch of the output.
using Timeline = std::vector<std::pair<int, bool>>;

class BeeperTimeline : public ::testing::Test {
protected:
    void SetUp() override { resetFirmwareState(); }

    // Runs the task every 10 ms from the request until the beeper is silent.
    Timeline play(const std::function<void()>& request, int maxMs = 20000) {
        Timeline switches;
        request();
        bool on = isBeeperOn();
        for (uint32_t t = 0; t <= uint32_t(maxMs) * 1000; t += kTaskPeriodUs) {
            runBeeperTask(kStartUs + t, flightNow());
            if (isBeeperOn() != on) {
                on = isBeeperOn();
                switches.emplace_back(int(t / 1000), on);
            }
            if (playingBeeperMode() == 0) break;
        }
        return switches;
    }
};

Timeline pulses(std::initializer_list<std::pair<int, int>> onOff) {
    Timeline t;
    for (const auto& [start, end] : onOff) {
        t.emplace_back(start, true);
        t.emplace_back(end, false);
    }
    return t;
}

TEST_F(BeeperTimeline, SequencesBecomeTheirTimelines) {
    struct Case {
        const char* name;
        std::function<void()> request;
        Timeline expected;
    };
    const Case cases[] = {
        {"DISARM_REPEAT waits a second, then 100 ms", [] { startBeeper(kBeeperDisarmRepeat); }, pulses({{1000, 1100}})},
        {"ARMING", [] { startBeeper(kBeeperArming); }, pulses({{0, 300}, {350, 400}})},
        {"RX_LOST", [] { startBeeper(kBeeperRxLost); }, pulses({{0, 500}})},
        {"three counted beeps", [] { beepTimes(3); }, pulses({{0, 20}, {220, 240}, {440, 460}})},
        {"no beeps", [] { beepTimes(0); }, {}},
        {"number 3: lead-in, three short beeps", [] { beepOutNumber(3); },
         pulses({{0, 50}, {100, 150}, {200, 250}, {300, 350}, {850, 900}, {1150, 1200}, {1450, 1500}})},
        {"number 7: lead-in, a long beep and its pause, two short beeps", [] { beepOutNumber(7); },
         pulses({{0, 50}, {100, 150}, {200, 250}, {300, 350}, {850, 1100}, {1600, 1650}, {1900, 1950}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(play(c.request), c.expected);
    }
}

TEST_F(BeeperTimeline, CountsAreCutAtTheBufferEnd) {
    int tones = 0;
    for (const auto& [ms, on] : play([] { beepTimes(40); })) tones += on;
    EXPECT_EQ(tones, 32);

    // 150 counts 30 fives: 28 fit, the end mark closes the buffer, no units.
    beepOutNumber(150);
    const uint8_t* seq = multiBeepSequence();
    EXPECT_EQ(seq[62], 25);
    EXPECT_EQ(seq[63], 50);
    EXPECT_EQ(seq[64], 255);
    // 139: 27 fives end at 61, one unit tone fits at 62, the end mark follows.
    beepOutNumber(139);
    EXPECT_EQ(seq[61], 50);
    EXPECT_EQ(seq[62], 5);
    EXPECT_EQ(seq[63], 255);
}

TEST_F(BeeperTimeline, ImportantModesInterruptAndMutingSilences) {
    startBeeper(kBeeperRxLost);
    startBeeper(kBeeperArming);  // less important than RX_LOST
    EXPECT_EQ(playingBeeperMode(), kBeeperRxLost);
    hushBeeper();
    startBeeper(kBeeperArming);
    startBeeper(kBeeperRxLost);
    EXPECT_EQ(playingBeeperMode(), kBeeperRxLost);
    startBeeper(kBeeperRxLost);  // the same mode again does not restart it
    EXPECT_EQ(playingBeeperMode(), kBeeperRxLost);

    setActiveBoxMask(uint64_t(1) << kBoxBeeperMute);
    startBeeper(kBeeperGyroCalibrated);
    EXPECT_EQ(playingBeeperMode(), 0);
    EXPECT_FALSE(isBeeperOn());
    setActiveBoxMask(0);

    // A muted mode keeps its timing, without a tone; the arming beep still
    // marks its start.
    beeperConfig().beeperOffFlags = beeperModeBit(kBeeperArming);
    EXPECT_EQ(play([] { startBeeper(kBeeperArming); }), Timeline{});
    EXPECT_EQ(readArmingBeepTime(), kStartUs);

    // The BEEPER box asks for RX_SET while it is on.
    beeperConfig().beeperOffFlags = 0;
    setActiveBoxMask(uint64_t(1) << kBoxBeeper);
    runBeeperTask(kStartUs, flightNow());
    EXPECT_EQ(playingBeeperMode(), kBeeperRxSet);
    EXPECT_TRUE(isBeeperOn());
}

TEST_F(BeeperTimeline, TheGpsCountBoxCountsTheSatellitesOut) {
    featureConfig().enabledFeatures |= kFeatureGps;
    addFeaturesNow(kFeatureGps);
    setActiveBoxMask(uint64_t(1) << kBoxBeepGpsCount);
    setStateFlag(kStateGpsFix);
    // (satellites in use, beeps): none up to four, at most 32.
    const std::pair<uint8_t, int> cases[] = {{4, 0}, {5, 5}, {12, 12}, {40, 32}};
    for (const auto& [satellites, beeps] : cases) {
        hushBeeper();
        runBeeperTask(kStartUs, BeeperInputs{0, false, satellites, false});
        if (beeps == 0) {
            EXPECT_EQ(playingBeeperMode(), 0) << int(satellites);
            continue;
        }
        ASSERT_EQ(playingBeeperMode(), kBeeperMultiBeeps) << int(satellites);
        const uint8_t* seq = multiBeepSequence();
        int count = 0;
        while (seq[2 * count] == 5) ++count;
        EXPECT_EQ(count, beeps) << int(satellites);
        EXPECT_EQ(seq[2 * beeps - 1], 50);
        EXPECT_EQ(seq[2 * beeps], 255);
    }
}

using BeeperBeacon = test::CliFixture;

TEST_F(BeeperBeacon, IdleDshotMotorsBeepWhileTheRadioIsLost) {
    ASSERT_EQ(run("beacon RX_LOST"), "Enabled RX_LOST\r\n");
    const uint32_t now = getSimMicros() + 5000000;  // long after any disarm
    startBeeper(kBeeperRxLost);
    runBeeperTask(now, flightNow());
    EXPECT_EQ(readLastBeaconTime(), now);
    runBeeperTask(now + 500000, flightNow());  // within the interval: no second beacon
    EXPECT_EQ(readLastBeaconTime(), now);

    hushBeeper();
    ASSERT_EQ(run("beacon -RX_LOST"), "Disabled RX_LOST\r\n");
    startBeeper(kBeeperRxLost);
    runBeeperTask(now + 3000000, flightNow());
    EXPECT_EQ(readLastBeaconTime(), now);
}

TEST_F(BeeperBeacon, HoldsOffAfterADisarmAndWhileArmingIsPostponed) {
    ASSERT_EQ(run("beacon RX_LOST"), "Enabled RX_LOST\r\n");
    struct Case {
        const char* what;
        uint32_t sinceDisarmUs;
        bool postponed;
        bool beacon;
    };
    const Case cases[] = {
        {"past the hold-off", 1200001, false, true},
        {"at the end of the hold-off", 1200000, false, false},
        {"arming postponed", 5000000, true, false},
    };
    // Each case 10 s after the last: the interval never holds the beacon.
    uint32_t now = getSimMicros();
    for (const Case& c : cases) {
        now += 10000000;
        hushBeeper();
        startBeeper(kBeeperRxLost);
        runBeeperTask(now, BeeperInputs{now - c.sinceDisarmUs, c.postponed, 0, false});
        EXPECT_EQ(readLastBeaconTime() == now, c.beacon) << c.what;
    }
}

}  // namespace
}  // namespace avq::fw
