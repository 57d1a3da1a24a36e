// The DISPATCH queue on the simulated clock, and the lifetime flight
// statistics saved through it once the craft is still after a disarm.
#include <vector>

#include "firmware/flight/dispatch.h"
#include "firmware/flight/flight_statistics.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_driver.h"
#include "tests/firmware/flight/arming_fixture.h"

namespace avq::fw {
namespace {

// Ids in the order the callbacks ran; SetUp clears it for each test.
std::vector<int> calls;

// Each Id instantiates a separate callback, so the order of entries shows in `calls`.
template <int Id>
void note(DispatchEntry*) {
    calls.push_back(Id);
}

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        calls.clear();
    }
    void TearDown() override { resetFirmwareState(); }
};

TEST_F(DispatchTest, EntriesRunInDueOrderNewestFirstOnTies) {
    DispatchEntry a = {note<1>, 0, nullptr, 0}, b = {note<2>, 0, nullptr, 0}, c = {note<3>, 0, nullptr, 0},
                  d = {note<4>, 0, nullptr, 0};
    // The clock starts 4096 µs before it wraps, so every due time lands past zero, and the order
    // must still follow due time.
    setSimMicros(0xFFFFF000u);  // the due times wrap past zero
    scheduleDispatchEntry(&a, 3000);
    scheduleDispatchEntry(&b, 1000);
    scheduleDispatchEntry(&c, 3000);
    scheduleDispatchEntry(&d, 2000);
    // The second request for `b` is ignored; `b` keeps its 1000 µs due time, as the run at +2000
    // shows.
    scheduleDispatchEntry(&b, 5000);  // already queued: keeps its due time
    EXPECT_TRUE(b.queued);

    runDueDispatchEntries(getSimMicros() + 999);
    EXPECT_TRUE(calls.empty());
    // At +2000, `b` (due 1000) and then `d` (due 2000) run. At +3000, `c` runs before `a`: they
    // tie at 3000 and `c` was queued later.
    runDueDispatchEntries(getSimMicros() + 2000);
    EXPECT_EQ(calls, (std::vector<int>{2, 4}));
    EXPECT_FALSE(b.queued);
    runDueDispatchEntries(getSimMicros() + 3000);
    EXPECT_EQ(calls, (std::vector<int>{2, 4, 3, 1}));

    // An entry may queue itself again from its callback.
    static DispatchEntry again = {[](DispatchEntry* self) {
                                      calls.push_back(9);
                                      if (calls.size() < 7) scheduleDispatchEntry(self, 500);
                                  },
                                  0, nullptr, 0};
    scheduleDispatchEntry(&again, 0);
    for (int i = 0; i < 5; ++i) {
        advanceSimMicros(500);
        runDueDispatchEntries(getSimMicros());
    }
    EXPECT_EQ(calls.size(), 7u);
    EXPECT_FALSE(again.queued);
}

// Counts config store actions; SetUp zeroes it after boot so only statistics saves count.
uint32_t saves;

class StatisticsTest : public ArmingBoard {
protected:
    void SetUp() override {
        ArmingBoard::SetUp();
        // All three store actions count one save and report success.
        setConfigStoreActions(
            {[] { return ++saves, true; }, [] { return ++saves, true; }, [] { return ++saves, true; }});
        // Filters off, so a gyro sample is the rate at once.
        gyroConfig().gyro_lpf1_static_hz = 0;
        gyroConfig().gyro_lpf1_dyn_min_hz = 0;
        gyroConfig().gyro_lpf2_static_hz = 0;
        statsConfig().stats_min_armed_time_s = 2;
        addArmRule();
        // The boot's own gyro store and 5.1 s of settling happen before the count is zeroed.
        boot();  // stores the detected gyro once
        runFor(5100);
        saves = 0;
    }

    // Dispatch entries are run after each millisecond step, so queued saves fire on the simulated
    // clock.
    void run(int ms) {
        for (int i = 0; i < ms; ++i) {
            stepMillisecond();
            runDueDispatchEntries(getSimMicros());
        }
    }

    static void spin(int16_t counts) {
        setSimulatedGyroSample(simulatedGyroDevice(), counts, 0, 0);
        updateGyro();
        filterGyro(getSimMicros());
    }

    // The distance is set after arming, so the flight's statistics see `travelledCm`.
    void fly(int ms, uint32_t travelledCm = 0) {
        setArmSwitch(true);
        run(20);
        ASSERT_TRUE(isArmed());
        driverGpsNavigation().travelledDistanceCm = travelledCm;
        run(ms);
        setArmSwitch(false);
        run(20);
        ASSERT_FALSE(isArmed());
    }
};

// A 3 s flight of 25000 cm adds 3 s and 250 m. The save waits until after the disarm, happens once
// within 500 ms, and does not repeat.
TEST_F(StatisticsTest, AFlightIsCountedAndSavedOnceTheCraftIsStill) {
    spin(0);
    fly(3000, 25000);
    const StatsConfig& stats = statsConfig();
    EXPECT_EQ(stats.stats_total_flights, 1u);
    EXPECT_EQ(stats.stats_total_time_s, 3u);
    EXPECT_EQ(stats.stats_total_dist_m, 250u);
    EXPECT_EQ(saves, 0u);
    run(500);
    EXPECT_EQ(saves, 1u);
    run(3000);
    EXPECT_EQ(saves, 1u);
}

TEST_F(StatisticsTest, ADisarmWhileMovingPostponesTheSave) {
    // 1000 counts is 61 deg/s, which holds the save off until the 300-count rate of 18 deg/s is
    // below the limit.
    spin(1000);  // 61 deg/s, above the 20 deg/s limit
    fly(2500);
    EXPECT_EQ(statsConfig().stats_total_flights, 1u);
    run(3000);
    EXPECT_EQ(saves, 0u);
    spin(300);  // 18 deg/s
    run(500);
    EXPECT_EQ(saves, 1u);
}

// 1.5 s is under the 2 s minimum and is not counted. A minimum of -1 turns statistics off. With
// pending pilot changes, a flight still counts but nothing is saved.
TEST_F(StatisticsTest, ShortFlightsOffStatisticsAndUnsavedChangesSaveNothing) {
    spin(0);
    fly(1500);
    EXPECT_EQ(statsConfig().stats_total_flights, 0u);
    run(2000);
    EXPECT_EQ(saves, 0u);

    statsConfig().stats_min_armed_time_s = -1;
    fly(3000);
    EXPECT_EQ(statsConfig().stats_total_flights, 0u);
    run(2000);
    EXPECT_EQ(saves, 0u);

    // The pilot's own unsaved changes are never written by this path.
    statsConfig().stats_min_armed_time_s = 0;
    flagUnsavedConfigChanges();
    fly(1000);
    EXPECT_EQ(statsConfig().stats_total_flights, 1u);
    run(3000);
    EXPECT_EQ(saves, 0u);
}

}  // namespace
}  // namespace avq::fw
