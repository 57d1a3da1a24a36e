/*
 * Exercises the task scheduler on the simulated clock: its priority queue, period changes, passes
 * with and without gyro-paced scheduling, the shrinking of run-time estimates, and the per-task
 * run statistics. The fixture swaps every task's run function for recordingBody, which logs the
 * task id into ranIds. When the globals below ask for it, that body also spends simulated time,
 * announces a planned duration or excludes the run from rate statistics. Tests that change the
 * gyro period call setupScheduler again and then take the system-load task off the queue, so
 * ranIds holds only the tasks they enable.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/base/board_calls.h"
#include "firmware/base/scheduler.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/task_table.h"

namespace avq::fw {
namespace {

// Runs of each task id, recorded by the bodies installed below.
std::vector<int> ranIds;
// Simulated microseconds each body outside the gyro, filter and PID chain spends; zero spends
// none.
uint32_t bodyDuration = 0;
// A value of 0 or more is passed to planNextTaskStateUs by every body; -1 turns this off.
int32_t plannedByBody = -1;
bool excludeRateInBody = false;

template <int Id>
void recordingBody(uint32_t) {
    ranIds.push_back(Id);
    // The gyro, filter and PID bodies never advance the clock, so only other tasks can use up a
    // gyro slot.
    if (bodyDuration && Id != kTaskGyro && Id != kTaskFilter && Id != kTaskPid) advanceSimMicros(bodyDuration);
    if (plannedByBody >= 0) planNextTaskStateUs(plannedByBody);
    if (excludeRateInBody) excludeTaskRateFromStats();
}

// Assigns recordingBody<Id> to each listed task's run pointer through a fold over the comma
// operator, so every task gets a body that records its own id.
template <int... Ids>
void installRecorders(std::integer_sequence<int, Ids...>) {
    ((lookupTaskRecord(Ids)->entry->run = recordingBody<Ids>), ...);
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        installRecorders(std::make_integer_sequence<int, kTaskCount>{});
        for (int id = 0; id < kTaskCount; ++id) lookupTaskRecord(id)->entry->check = nullptr;
        ranIds.clear();
        bodyDuration = 0;
        plannedByBody = -1;
        excludeRateInBody = false;
        // The globals are reset before setupScheduler, and the system-load task is then removed so
        // it never shows up in ranIds.
        setupScheduler();
        setTaskRunnable(kTaskSystemLoad, false);
    }
    void TearDown() override { linkTaskRecords(); }

    void step(uint32_t us = 125) {
        advanceSimMicros(us);
        runSchedulerPass();
    }
    int runsOf(int id) const {
        int n = 0;
        for (int ran : ranIds) n += ran == id;
        return n;
    }
    std::vector<int> queueIds() const {
        std::vector<int> ids;
        for (int i = 0; i < schedulerQueueLength(); ++i) {
            // Subtracting record 0 turns a queued record pointer into its task id; this assumes
            // the records form one array indexed by id.
            ids.push_back(static_cast<int>(schedulerQueueEntry(i) - lookupTaskRecord(0)));
        }
        return ids;
    }
};

TEST_F(SchedulerTest, QueueKeepsPriorityOrderAndRefusesDuplicatesAndOverflow) {
    lookupTaskRecord(10)->entry->staticPriority = 3;
    lookupTaskRecord(11)->entry->staticPriority = 5;
    lookupTaskRecord(12)->entry->staticPriority = 3;
    lookupTaskRecord(2)->entry->staticPriority = kTaskPriorityRealtime;
    for (int id : {10, 2, 11, 12, 11}) setTaskRunnable(id, true);
    // Priority 5 comes first and the two priority-3 tasks keep their insertion order, 10 before
    // 12. The realtime-priority task ends up last, and the second request for 11 adds nothing.
    EXPECT_EQ(queueIds(), (std::vector<int>{11, 10, 12, 2}));

    setTaskRunnable(10, false);
    EXPECT_EQ(queueIds(), (std::vector<int>{11, 12, 2}));
    // After a removal the tail closes up, so index 3 is now past the end and reads as null.
    EXPECT_EQ(schedulerQueueEntry(3), nullptr);

    for (int id = 0; id < kTaskCount; ++id) setTaskRunnable(id, true);
    EXPECT_EQ(schedulerQueueLength(), kTaskCount);
    TaskEntry extraEntry{"EXTRA", nullptr, nullptr, recordingBody<0>, 1000, 9};
    TaskRecord extra{};
    extra.entry = &extraEntry;
    // With all kTaskCount tasks queued, the queue is full: this record from outside the table is
    // refused and the length stays the same.
    insertTaskInQueue(&extra);
    EXPECT_EQ(schedulerQueueLength(), kTaskCount);
    EXPECT_EQ(schedulerQueueEntry(kTaskCount), nullptr);
}

TEST_F(SchedulerTest, RunnableNeedsATaskFunctionAndAValidId) {
    lookupTaskRecord(13)->entry->run = nullptr;
    setTaskRunnable(13, true);
    // Ids 24 and -1 are expected to be ignored, and task 13 is refused because its run function
    // was cleared, so nothing is queued.
    setTaskRunnable(24, true);
    setTaskRunnable(-1, true);
    EXPECT_EQ(schedulerQueueLength(), 0);
    EXPECT_FALSE(isTaskQueued(13));
}

TEST_F(SchedulerTest, PeriodChangesClampAndFollowTheGyro) {
    // A period of 0 is clamped up to 1.
    changeTaskPeriod(kTaskBeeper, 0);
    EXPECT_EQ(lookupTaskEntry(kTaskBeeper)->desiredPeriod, 1);
    changeTaskPeriod(kTaskGyro, 500);
    EXPECT_EQ(lookupTaskEntry(kTaskGyro)->desiredPeriod, 500);
    EXPECT_FLOAT_EQ(gyroCycleTimeRatio(), 1.0f);
    // An unknown id changes nothing, and its last interval reads as 0.
    changeTaskPeriod(99, 5);
    EXPECT_EQ(getTaskLastIntervalUs(99), 0);
}

TEST_F(SchedulerTest, WithoutGyroTasksRunOnEveryEighthPassAndSerialAlways) {
    changeTaskPeriod(kTaskBeeper, 125);
    changeTaskPeriod(kTaskSerial, 125);
    setTaskRunnable(kTaskBeeper, true);
    // Without gyro scheduling, a 125 us beeper gets only 4 of 32 passes of 125 us, one run in
    // eight passes, while serial runs on all 32.
    for (int pass = 0; pass < 32; ++pass) step();
    EXPECT_EQ(runsOf(kTaskBeeper), 4);

    setupScheduler();
    setTaskRunnable(kTaskSystemLoad, false);
    setTaskRunnable(kTaskSerial, true);
    ranIds.clear();
    for (int pass = 0; pass < 32; ++pass) step();
    EXPECT_EQ(runsOf(kTaskSerial), 32);
}

TEST_F(SchedulerTest, HigherAgedPriorityWinsAndRealTimeTasksFollowTheGyro) {
    changeTaskPeriod(kTaskGyro, 125);
    setupScheduler();
    setTaskRunnable(kTaskSystemLoad, false);
    for (int id : {kTaskGyro, kTaskFilter, kTaskPid, kTaskRcStats, kTaskRx}) setTaskRunnable(id, true);
    enableGyroScheduling();
    // 10 ms in, RcStats and RX are both due, but after the gyro, filter and PID chain only one of
    // them runs in this pass.
    step(10000);
    // Both are due; RX has the higher static priority.
    EXPECT_EQ(ranIds, (std::vector<int>{kTaskGyro, kTaskFilter, kTaskPid, kTaskRx}));
    ranIds.clear();
    step();
    EXPECT_EQ(ranIds, (std::vector<int>{kTaskGyro, kTaskFilter, kTaskPid, kTaskRcStats}));
    // 158 more passes make 159 passes of 125 us since the clear, about 20 ms, which gives RcStats
    // its two 10 ms runs.
    for (int pass = 0; pass < 158; ++pass) step();
    EXPECT_EQ(runsOf(kTaskGyro), 159);   // counted since the clear
    EXPECT_EQ(runsOf(kTaskRcStats), 2);  // every 10 ms
}

// The pass reads a queued task's period from its record: a change while the
// task is queued must reach it.
TEST_F(SchedulerTest, PeriodChangeReachesAQueuedTask) {
    changeTaskPeriod(kTaskGyro, 125);
    setupScheduler();
    setTaskRunnable(kTaskSystemLoad, false);
    setTaskRunnable(kTaskGyro, true);
    changeTaskPeriod(kTaskBeeper, 125);
    setTaskRunnable(kTaskBeeper, true);
    enableGyroScheduling();
    // With a 125 us period the beeper runs on each of these 16 passes; after the change to 1000 us
    // it runs 4 times in 32 passes, that is in 4 ms.
    step(1000);
    for (int pass = 0; pass < 15; ++pass) step();
    EXPECT_EQ(runsOf(kTaskBeeper), 16);
    changeTaskPeriod(kTaskBeeper, 1000);
    ranIds.clear();
    for (int pass = 0; pass < 32; ++pass) step();
    EXPECT_EQ(runsOf(kTaskBeeper), 4);
}

TEST_F(SchedulerTest, OversizedTaskStillRunsOnEveryEighthPass) {
    changeTaskPeriod(kTaskGyro, 125);
    setupScheduler();
    setTaskRunnable(kTaskSystemLoad, false);
    setTaskRunnable(kTaskGyro, true);
    setTaskRunnable(kTaskBeeper, true);
    changeTaskPeriod(kTaskBeeper, 125);
    enableGyroScheduling();
    plannedByBody = 5000;  // keeps announcing a run far longer than a gyro slot
    // Estimates are stored scaled by 128, as the statistics test shows, so this stands for 5000
    // us.
    lookupTaskRecord(kTaskBeeper)->expectedDuration = 5000 * 128;
    step(1000);  // as after the boot delay: the gyro target runs one slot ahead
    // Although the planned 5000 us never fits a 125 us slot, the beeper still gets 8 runs in 64
    // passes, one in eight.
    for (int pass = 1; pass < 64; ++pass) step();
    EXPECT_EQ(runsOf(kTaskBeeper), 8);
}

TEST_F(SchedulerTest, TaskThatMissesItsSlotShrinksItsEstimateUntilItFits) {
    changeTaskPeriod(kTaskGyro, 1000);
    setupScheduler();
    setTaskRunnable(kTaskSystemLoad, false);
    setTaskRunnable(kTaskGyro, true);
    changeTaskPeriod(kTaskBeeper, 125);
    enableGyroScheduling();
    advanceSimMicros(500);
    for (int i = 0; i < 3; ++i) step();
    setTaskRunnable(kTaskBeeper, true);
    TaskRecord* beeper = lookupTaskRecord(kTaskBeeper);
    beeper->expectedDuration = 3000 * 128;
    std::vector<uint32_t> estimates{beeper->expectedDuration};
    int pass = 0;
    // On each pass where the 3000 us estimate does not fit, the estimate should drop to 90%
    // (within 2) until it fits and the beeper runs; the cap of 2000 passes keeps the loop bounded.
    while (runsOf(kTaskBeeper) == 0 && pass++ < 2000) {
        step();
        if (beeper->expectedDuration != estimates.back()) estimates.push_back(beeper->expectedDuration);
    }
    ASSERT_EQ(runsOf(kTaskBeeper), 1);
    ASSERT_GE(estimates.size(), 3u);
    // The last recorded value is read after the run itself, so only the changes before it are
    // checked against the 0.9 factor.
    for (size_t i = 1; i + 1 < estimates.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(estimates[i]), estimates[i - 1] * 0.9, 2.0) << i;
    }
}

TEST_F(SchedulerTest, FallingBehindSkipsTheMissedGyroSlots) {
    changeTaskPeriod(kTaskGyro, 100);
    setupScheduler();
    setTaskRunnable(kTaskGyro, true);
    enableGyroScheduling();
    const uint32_t start = schedulerLastGyroTarget();
    // Instead of one gyro run per missed slot, the gyro runs once and the target jumps five
    // periods past start, to start + 500.
    step(450);  // 3.5 periods behind the next target
    EXPECT_EQ(schedulerLastGyroTarget(), start + 5 * 100);
    EXPECT_EQ(runsOf(kTaskGyro), 1);
}

TEST_F(SchedulerTest, RunStatisticsFollowDurationsPlansAndExclusions) {
    TaskRecord* rec = lookupTaskRecord(kTaskBeeper);
    bodyDuration = 30;
    // A first 30 us run at time 1000 gives estimate 30*128 = 3840, durationSum 30*10 = 300 and
    // interval 1000.
    runTaskWithStats(rec, 1000);
    EXPECT_EQ(rec->expectedDuration, 30u * 128);
    EXPECT_EQ(rec->longestRun, 30u);
    EXPECT_EQ(rec->durationSum, 300u);
    EXPECT_EQ(rec->lastInterval, 1000);
    EXPECT_EQ(rec->runCount, 1u);

    bodyDuration = 10;
    // A 10 us run 2000 us later lowers the estimate by just 1, to 3839. durationSum sheds an
    // eighth (300/8 = 37) and adds 10*10. intervalSum sheds 10000/8 and adds 2000*10.
    runTaskWithStats(rec, 3000);
    EXPECT_EQ(rec->expectedDuration, 30u * 128 - 1);
    EXPECT_EQ(rec->durationSum, 300u - 37 + 100);
    EXPECT_EQ(rec->lastInterval, 2000);
    EXPECT_EQ(rec->intervalSum, 10000u - 1250 + 20000);

    excludeRateInBody = true;
    plannedByBody = 7;
    // With the rate excluded the interval stays at 2000, and the planned 7 us replaces the
    // measured estimate as 7*128.
    runTaskWithStats(rec, 9000);
    EXPECT_EQ(rec->lastInterval, 2000);
    EXPECT_EQ(rec->expectedDuration, 7u * 128);
    // A null record runs nothing and returns 0.
    EXPECT_EQ(runTaskWithStats(nullptr, 9000), 0u);

    TaskReport report;
    describeTask(kTaskBeeper, &report);
    EXPECT_STREQ(report.name, "BEEPER");
    EXPECT_EQ(report.runCount, 3u);
    EXPECT_EQ(report.longestRun, 30u);
    // Runs made through runTaskWithStats do not make the beeper runnable in the queue.
    EXPECT_FALSE(report.runnable);
}

TEST_F(SchedulerTest, PeakClearingKeepsTheRunningTasksCounts) {
    TaskRecord* rec = lookupTaskRecord(kTaskBeeper);
    bodyDuration = 20;
    runTaskWithStats(rec, 100);
    rec->lateCount = 4;
    // kTaskSelf, used after the beeper's run, clears only that task's peak and keeps runCount and
    // lateCount; naming the beeper's id clears all three.
    clearTaskPeakTime(kTaskSelf);
    EXPECT_EQ(rec->longestRun, 0u);
    EXPECT_EQ(rec->runCount, 1u);
    EXPECT_EQ(rec->lateCount, 4u);
    rec->longestRun = 9;
    clearTaskPeakTime(kTaskBeeper);
    EXPECT_EQ(rec->longestRun, 0u);
    EXPECT_EQ(rec->runCount, 0u);
    EXPECT_EQ(rec->lateCount, 0u);
}

TEST_F(SchedulerTest, OverrunningTasksCountAsLateAndWidenTheGuard) {
    changeTaskPeriod(kTaskGyro, 125);
    setupScheduler();
    setTaskRunnable(kTaskSystemLoad, false);
    setTaskRunnable(kTaskGyro, true);
    setTaskRunnable(kTaskBeeper, true);
    changeTaskPeriod(kTaskBeeper, 125);
    enableGyroScheduling();
    bodyDuration = 0;
    step(1000);
    ASSERT_EQ(runsOf(kTaskBeeper), 1);
    // The estimate says 0 us; the next run takes 50.
    const int32_t guardBefore = schedulerTaskGuard();
    bodyDuration = 50;
    // After a first run measured at 0 us, a 50 us run overruns the estimate. Within eight passes
    // it must be counted late and the guard must grow, to no more than 6.
    for (int pass = 0; pass < 8 && lookupTaskRecord(kTaskBeeper)->lateCount == 0; ++pass) step();
    EXPECT_GE(lookupTaskRecord(kTaskBeeper)->lateCount, 1u);
    EXPECT_GT(schedulerTaskGuard(), guardBefore);
    EXPECT_LE(schedulerTaskGuard(), 6);
    // A second later the late share is published.
    bodyDuration = 0;
    changeTaskPeriod(kTaskBeeper, 10000);
    // 8100 passes of 125 us is just over a second, long enough for the late share to be published
    // as a nonzero percentage.
    for (int pass = 0; pass < 8100; ++pass) step();
    EXPECT_GT(getLateCyclePercent(), 0);
}

}  // namespace
}  // namespace avq::fw
