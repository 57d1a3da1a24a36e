/*
 * Runs a cooperative task loop. Each pass first gives the gyro slot its turn, which runs the gyro,
 * filter and PID tasks and keeps the slot target in phase with the gyro device's samples. It then
 * ages every queued non-realtime task and runs the one with the highest dynamic priority that is
 * expected to finish before the next gyro target. All state lives in one SchedulerState plus the
 * hooks table, which supplies the task records, the gyro device and the receiver and failsafe
 * callbacks. The order of calls is setSchedulerHooks, then setupScheduler, then runSchedulerPass.
 * Per-task and per-second timing statistics feed the debug values and the task reports.
 */
#include "firmware/base/scheduler.h"

#include <cmath>
#include <cstring>

#include "core/assert.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/sim_sensors.h"

namespace avq::fw {

namespace {

// The spare slot lets removeFromQueue shift queue[j + 1] down even when the queue is full, and
// keeps a null after the last task.
constexpr int kQueueSlots = kTaskCount + 1;  // the last slot always stays empty
// Bounds for the guard kept before the gyro target; the guard grows by one each time a gyro slot
// starts with less than the minimum left.
constexpr int32_t kGyroGuardMin = 155;
constexpr int32_t kGyroGuardMax = 335;
// Bounds for the margin added to a task's expected duration when deciding whether it fits before
// the gyro target.
constexpr int32_t kTaskGuardMin = 3;
constexpr int32_t kTaskGuardMax = 6;
// The guards shrink by 1/50 cycle per step, which is nothing in whole cycles.
constexpr int32_t kGuardDecrement = 0;
// The gyro period is re-measured from the cycle counter every 25000 device samples; the phase
// correction is averaged over 50 samples.
constexpr uint32_t kGyroLockSamples = 25000;
constexpr uint32_t kGyroPhaseSamples = 50;
constexpr uint32_t kRxLossCheckMs = 10;

struct SchedulerState {
    // Runnable tasks sorted by static priority, highest first, with equal priorities kept in
    // insertion order.
    TaskRecord* queue[kQueueSlots];
    int queueCount;
    int queuePos;

    bool gyroEnabled;
    int32_t gyroPeriod;
    uint32_t lastGyroTarget;
    int32_t gyroGuard;
    int32_t taskGuard;
    // Cycles the last task selection took; it is added to the task guard as slack in the next
    // selection.
    int32_t selectionTime;
    uint32_t passCount;
    TaskRecord* running;

    bool excludeRate;
    bool excludeDuration;
    int32_t plannedDuration;

    // Once-per-second statistics.
    uint32_t gyroCycles;
    // Per-second sums of how late each gyro slot started against its target, and of the squared
    // deviations from the previous second's mean, used for the jitter figure.
    int64_t cycleSum;
    double squaredSum;
    int32_t meanDelta;
    uint32_t taskRuns;
    uint32_t lateRuns;
    uint32_t totalLateness;
    uint32_t nextStatsAt;
    uint16_t latePermille;
    uint16_t averageLoad;

    // Check-function statistics.
    uint32_t checkLongest;
    uint32_t checkTotal;
    uint32_t checkDurationSum;
    uint32_t checkIntervalSum;

    // How many selections the receiver and OSD tasks have been skipped, checked against their
    // relax limits.
    uint32_t rxRelax;
    uint32_t osdRelax;

    uint32_t lastLoadTime;
    uint32_t taskTime;
    uint32_t lastRxLossCheckMs;

    // Gyro lock.
    bool lockStarted;
    uint32_t lastSeenSamples;
    uint32_t lockSampleStart;
    uint32_t lockCycleStart;
    int32_t phaseSum;
    uint32_t phaseCount;
    uint32_t previousSampleTime;
    int32_t minSampleDelta;
    int32_t maxSampleDelta;
};

SchedulerState sched;
SchedulerHooks hooks = {};

TaskRecord* taskRecord(int id) {
    // Every lookup needs the task table from the hooks, so setSchedulerHooks must run before
    // setupScheduler.
    AVQ_ASSERT(hooks.tasks && id >= 0 && id < kTaskCount);
    return &hooks.tasks[id];
}

// The scheduler writes debug values only in its own modes.
bool debugModeIs(uint8_t mode) { return activeDebugMode() == mode; }

uint32_t cycles() { return readCycleCounter(); }

int taskIdOf(const TaskRecord* record) { return static_cast<int>(record - taskRecord(0)); }

TaskRecord* recordForId(int id) {
    // kTaskSelf means the task now running, which is null before any task has run.
    if (id == kTaskSelf) return sched.running;
    if (id < 0 || id >= kTaskCount) return nullptr;
    return taskRecord(id);
}

bool queueContains(const TaskRecord* record) {
    for (int i = 0; i < sched.queueCount; ++i) {
        if (sched.queue[i] == record) return true;
    }
    return false;
}

void removeFromQueue(const TaskRecord* record) {
    for (int i = 0; i < sched.queueCount; ++i) {
        if (sched.queue[i] != record) continue;
        for (int j = i; j < sched.queueCount; ++j) sched.queue[j] = sched.queue[j + 1];
        --sched.queueCount;
        sched.queue[sched.queueCount] = nullptr;
        return;
    }
}

// An eight-sample running sum: with a steady value v it settles at 8v, so dividing by 8 gives the
// average; 8000 with value 1000 stays 8000 - 1000 + 1000.
uint32_t movingSum(uint32_t sum, uint32_t value) { return sum - sum / 8 + value; }

// Counts one more skipped selection of a relaxed task; true once it has been
// skipped more often than its relax limit (0: never relaxed).
bool relaxRunsOut(uint32_t& skipped, uint16_t limit) { return limit != 0 && ++skipped > limit; }

// Whole periods in elapsed, as the division counts them; most tasks are
// not due in a pass, and those need no division.
int32_t periodsSince(int32_t elapsed, int32_t period) {
    // -period < elapsed < period in one unsigned comparison (period >= 1).
    if (static_cast<uint32_t>(elapsed) + static_cast<uint32_t>(period - 1) < 2 * static_cast<uint32_t>(period) - 1) {
        // For period 1000, elapsed 999 gives 999 + 999 = 1998 < 1999 and returns 0; elapsed -999
        // wraps to 0 and also returns 0; elapsed 1000 gives 1999 and is divided, giving 1.
        return 0;
    }
    return elapsed / period;
}

void growTaskGuard() {
    if (sched.taskGuard < kTaskGuardMax) ++sched.taskGuard;
}

// Keeps the gyro slots in phase with the gyro device's own samples.
void runGyroLock(uint32_t nextTarget, uint32_t cycleNow) {
    const GyroDevice* dev = hooks.gyroDevice();
    // With no device, or a device whose sync kind is 3, the lock does nothing.
    if (!dev || dev->syncKind == 3) return;
    const uint32_t samples = dev->sampleCount;
    // The first call only records the starting sample count, cycle count and sample time.
    if (!sched.lockStarted) {
        sched.lockStarted = true;
        sched.lockSampleStart = samples;
        sched.lockCycleStart = cycleNow;
        sched.lastSeenSamples = samples;
        sched.previousSampleTime = dev->lastSampleTime;
        return;
    }
    if (samples == sched.lastSeenSamples) return;  // no new sample since the last slot
    sched.lastSeenSamples = samples;
    if (samples - sched.lockSampleStart >= kGyroLockSamples) {
        const uint32_t elapsed = cycleNow - sched.lockCycleStart;
        // Cycles per sample over the whole window; this replaces the period set by setupScheduler
        // or changeTaskPeriod.
        const int32_t period = static_cast<int32_t>(elapsed / (samples - sched.lockSampleStart));
        if (period > 0) sched.gyroPeriod = period;
        sched.lockSampleStart = samples;
        sched.lockCycleStart = cycleNow;
    }
    const int32_t period = sched.gyroPeriod > 0 ? sched.gyroPeriod : 1;
    const uint32_t sampleTime = dev->lastSampleTime;
    // The distance from the last device sample to the next target, folded into (-period/2,
    // period/2]: with period 100, a distance of 130 gives 30, and 180 gives 80, folded to -20.
    int32_t phase = static_cast<int32_t>((nextTarget - sampleTime) % static_cast<uint32_t>(period));
    if (phase > period / 2) phase -= period;
    sched.phaseSum += phase;
    int32_t delta = static_cast<int32_t>(sampleTime - sched.previousSampleTime);
    // When the device flags its sample times as 8x, the deltas are divided by 8.
    if (dev->sampleTimesAre8x) delta /= 8;
    sched.previousSampleTime = sampleTime;
    if (delta < sched.minSampleDelta) sched.minSampleDelta = delta;
    // The maximum only takes deltas under one and a half times the minimum, so a delta of twice
    // the minimum or more is ignored.
    if (delta > sched.maxSampleDelta && 2 * delta < 3 * sched.minSampleDelta) sched.maxSampleDelta = delta;
    if (++sched.phaseCount >= kGyroPhaseSamples) {
        const int32_t correction = sched.phaseSum / static_cast<int32_t>(kGyroPhaseSamples);
        // Moving the stored target by the mean phase shifts every later slot toward the device's
        // sample timing.
        sched.lastGyroTarget -= static_cast<uint32_t>(correction);
        if (debugModeIs(kDebugSchedulerDeterminism)) {
            setDebugValue(3, correction);
            setDebugValue(4, sched.minSampleDelta);
            setDebugValue(5, sched.maxSampleDelta);
            setDebugValue(6, sched.maxSampleDelta - sched.minSampleDelta);
        }
        sched.phaseSum = 0;
        sched.phaseCount = 0;
        sched.minSampleDelta = INT32_MAX;
        sched.maxSampleDelta = 0;
    }
}

void updateCycleStatistics(uint32_t cycleAtStart) {
    // Positive when the slot started after its target.
    const int32_t delta = static_cast<int32_t>(cycleAtStart - sched.lastGyroTarget);
    ++sched.gyroCycles;
    sched.cycleSum += delta;
    if (debugModeIs(kDebugSchedulerDeterminism)) setDebugValue(0, delta);
    const double deviation = static_cast<double>(delta - sched.meanDelta);
    sched.squaredSum += deviation * deviation;
    if (debugModeIs(kDebugTimingAccuracy)) setDebugValue(0, sched.averageLoad);

    // The rest runs once nextStatsAt is reached, and then moves it on by 1000000 counter units.
    if (static_cast<int32_t>(cycleAtStart - sched.nextStatsAt) < 0) return;
    const uint32_t runs = sched.taskRuns ? sched.taskRuns : 1;
    // Late runs per thousand task runs; 3 late runs out of 1500 give 2.
    sched.latePermille = static_cast<uint16_t>(static_cast<uint64_t>(sched.lateRuns) * 1000 / runs);
    // Root mean square deviation from the previous interval's mean delta; gyroCycles is at least 1
    // here.
    const double jitter = std::sqrt(sched.squaredSum / sched.gyroCycles);
    if (debugModeIs(kDebugTimingAccuracy)) {
        setDebugValue(1, static_cast<int32_t>(sched.lateRuns));
        setDebugValue(2, static_cast<int32_t>(sched.totalLateness));
        setDebugValue(3, static_cast<int32_t>(sched.taskRuns));
        setDebugValue(4, sched.latePermille);
    }
    if (debugModeIs(kDebugTimingAccuracy) || debugModeIs(kDebugSchedulerDeterminism)) {
        setDebugValue(7, static_cast<int32_t>(jitter));
    }
    // The new mean is used for the deviations of the next interval.
    sched.meanDelta = static_cast<int32_t>(sched.cycleSum / (sched.gyroCycles ? sched.gyroCycles : 1));
    sched.gyroCycles = 0;
    sched.cycleSum = 0;
    sched.squaredSum = 0;
    sched.taskRuns = 0;
    sched.lateRuns = 0;
    sched.totalLateness = 0;
    sched.nextStatsAt += 1000000;
}

}  // namespace

void setSchedulerHooks(const SchedulerHooks& registered) { hooks = registered; }

void resetScheduler() { sched = {}; }

void setupScheduler() {
    // Cleared before the non-zero starting values below; without them the guards and
    // minSampleDelta would start at 0.
    std::memset(static_cast<void*>(&sched), 0, sizeof sched);
    sched.gyroGuard = kGyroGuardMin;
    sched.taskGuard = kTaskGuardMin;
    sched.plannedDuration = -1;
    sched.minSampleDelta = INT32_MAX;
    // Until the lock measures it, the gyro period is the gyro task's configured period.
    sched.gyroPeriod = taskRecord(kTaskGyro)->entry->desiredPeriod;
    sched.lastGyroTarget = cycles();
    sched.nextStatsAt = cycles();
    for (int id = 0; id < kTaskCount; ++id) clearTaskStats(id);
    // The system load task is the only one setup queues.
    insertTaskInQueue(taskRecord(kTaskSystemLoad));
}

void enableGyroScheduling() { sched.gyroEnabled = true; }
bool isGyroSchedulingEnabled() { return sched.gyroEnabled; }

int32_t selectionPeriod(int32_t desired) { return desired > 0 ? desired : 1; }

void insertTaskInQueue(TaskRecord* record) {
    // Null, a full queue and a task already queued are ignored, so calling this twice queues a
    // task once.
    if (!record || sched.queueCount >= kTaskCount || queueContains(record)) return;
    // The check, period and priority are copied from the task's entry each time it is queued.
    record->check = record->entry->check;
    record->period = selectionPeriod(record->entry->desiredPeriod);
    record->staticPriority = record->entry->staticPriority;
    const int8_t priority = static_cast<int8_t>(record->staticPriority);
    int at = 0;
    while (at < sched.queueCount && static_cast<int8_t>(sched.queue[at]->staticPriority) >= priority) ++at;
    for (int i = sched.queueCount; i > at; --i) sched.queue[i] = sched.queue[i - 1];
    sched.queue[at] = record;
    ++sched.queueCount;
    sched.queue[sched.queueCount] = nullptr;
}

void setTaskRunnable(int id, bool on) {
    TaskRecord* record = recordForId(id);
    if (!record) return;
    // A task without a run function is never queued; asking to queue it removes it instead.
    if (on && record->entry->run) {
        insertTaskInQueue(record);
    } else {
        removeFromQueue(record);
    }
}

bool isTaskQueued(int id) {
    const TaskRecord* record = recordForId(id);
    return record && queueContains(record);
}

void changeTaskPeriod(int id, int32_t us) {
    TaskRecord* record = recordForId(id);
    if (!record) return;
    // Periods below 1 are stored as 1; for the gyro task the slot period follows, until the lock
    // measures a new one.
    record->entry->desiredPeriod = us > 1 ? us : 1;
    record->period = selectionPeriod(record->entry->desiredPeriod);
    if (taskIdOf(record) == kTaskGyro) sched.gyroPeriod = record->entry->desiredPeriod;
}

int32_t getTaskLastIntervalUs(int id) {
    const TaskRecord* record = recordForId(id);
    return record ? record->lastInterval : 0;
}

void excludeTaskTimingFromStats() {
    sched.excludeRate = true;
    sched.excludeDuration = true;
}
void excludeTaskRateFromStats() { sched.excludeRate = true; }
void excludeTaskDurationFromStats() { sched.excludeDuration = true; }
bool isTaskDurationExcluded() { return sched.excludeDuration; }
void planNextTaskStateUs(int32_t us) { sched.plannedDuration = us; }
// expectedDuration is kept 128 times larger; this returns the running task's expected run time, or
// 0 when no task runs.
int32_t plannedTaskStateUs() { return sched.running ? static_cast<int32_t>(sched.running->expectedDuration / 128) : 0; }

void clearTaskStats(int id) {
    TaskRecord* record = recordForId(id);
    if (!record) return;
    record->expectedDuration = 0;
    record->intervalSum = 0;
    record->longestRun = 0;
    record->totalRunTime = 0;
}

void clearTaskPeakTime(int id) {
    TaskRecord* record = recordForId(id);
    if (!record) return;
    record->longestRun = 0;
    // For kTaskSelf only the peak time is cleared.
    if (id == kTaskSelf) return;
    record->runCount = 0;
    record->lateCount = 0;
}

void clearCheckerPeakTime() { sched.checkLongest = 0; }

void describeTask(int id, TaskReport* report) {
    if (!report) return;
    // Cleared first, so an unknown id leaves an all-zero report.
    std::memset(static_cast<void*>(report), 0, sizeof *report);
    const TaskRecord* record = recordForId(id);
    if (!record) return;
    report->name = record->entry->name;
    report->subName = record->entry->subName;
    report->runnable = queueContains(record);
    report->staticPriority = record->entry->staticPriority;
    report->desiredPeriod = record->entry->desiredPeriod;
    report->lastInterval = record->lastInterval;
    report->longestRun = record->longestRun;
    report->totalRunTime = record->totalRunTime;
    // durationSum and intervalSum hold ten times the values, so these averages are ten times the
    // run time and the interval.
    report->averageRunTime = record->durationSum / 8;
    report->averageInterval = record->intervalSum / 8;
    report->filteredPeriod = record->filteredPeriod;
    report->runCount = record->runCount;
    report->lateCount = record->lateCount;
    report->expectedAtSelection = record->expectedAtSelection;
}

void getCheckerTimingInfo(CheckerTimingInfo* info) {
    if (!info) return;
    info->longest = sched.checkLongest;
    info->total = sched.checkTotal;
    info->averageDuration = sched.checkDurationSum / 8;
    info->averageInterval = sched.checkIntervalSum / 8;
}

uint16_t getLateCyclePercent() { return sched.latePermille; }
uint16_t getAverageLoadPercent() { return sched.averageLoad; }

float gyroCycleTimeRatio() {
    const int32_t period = taskRecord(kTaskGyro)->entry->desiredPeriod;
    // The configured period divided by the measured one; 0 while no gyro period is known.
    return sched.gyroPeriod ? static_cast<float>(period) / static_cast<float>(sched.gyroPeriod) : 0.0f;
}

void runSystemLoadTask(uint32_t now) {
    // A second call with the same time excludes its own duration from the statistics; a new time
    // restarts the task-time sum.
    if (now == sched.lastLoadTime) {
        excludeTaskDurationFromStats();
    } else {
        sched.lastLoadTime = now;
        sched.taskTime = 0;
    }
    sched.averageLoad = 0;
}

uint32_t runTaskWithStats(TaskRecord* record, uint32_t now) {
    if (!record) return 0;
    // The flags and the planned duration are cleared before the run, so the task can set them for
    // this run only.
    sched.excludeRate = false;
    sched.excludeDuration = false;
    sched.plannedDuration = -1;
    const int32_t actualPeriod = static_cast<int32_t>(now - record->lastRunAt);
    record->lastRunAt = now;
    sched.running = record;
    // Moves by one desired period, however late the run was.
    record->desiredRunAt += static_cast<uint32_t>(record->entry->desiredPeriod);
    // Zeroing the dynamic priority makes an event task wait for its check to signal again.
    record->dynamicPriority = 0;

    const uint32_t start = getSimMicros();
    record->entry->run(start);
    const uint32_t duration = getSimMicros() - start;
    sched.taskTime += duration;

    // Stored at ten times the value, so the running sum settles at 80 times the average run time;
    // the debug value below divides by 80.
    record->durationSum = movingSum(record->durationSum, 10 * duration);
    if (!sched.excludeRate) {
        const int32_t interval = static_cast<int32_t>(now - record->lastCountedAt);
        record->lastCountedAt = now;
        record->lastInterval = interval;
        record->intervalSum = movingSum(record->intervalSum, 10 * static_cast<uint32_t>(interval));
    }
    // A duration planned by the task wins; otherwise the estimate jumps up to any longer run and
    // else decays by 1 per run in the 128-times scale, so 6400 (50) becomes 6399 after a run of
    // 40.
    if (sched.plannedDuration >= 0) {
        record->expectedDuration = static_cast<uint32_t>(sched.plannedDuration) * 128;
    } else if (!sched.excludeDuration) {
        if (duration > record->expectedDuration / 128) {
            record->expectedDuration = duration * 128;
        } else if (record->expectedDuration > 1) {
            record->expectedDuration -= 1;
        }
    }
    if (!sched.excludeDuration && duration > record->longestRun) record->longestRun = duration;
    record->totalRunTime += duration;
    ++record->runCount;
    // Exponential filter of the actual interval between runs, with weight 0.05.
    record->filteredPeriod += 0.05f * (static_cast<float>(actualPeriod) - record->filteredPeriod);

    if (debugModeIs(kDebugTask) && taskIdOf(record) == schedulerConfig().scheduler_debug_task) {
        const uint32_t average = record->intervalSum / 8;
        setDebugValue(0, taskIdOf(record));
        // With intervalSum at ten times the average interval, this gives 1000000 divided by that
        // interval; an average of 7 or less shows 0.
        setDebugValue(1, average > 7 ? static_cast<int32_t>(10000000u / average) : 0);
        setDebugValue(2, static_cast<int32_t>(record->longestRun));
        setDebugValue(3, static_cast<int32_t>(record->durationSum / 80));
        setDebugValue(4, static_cast<int32_t>(record->expectedAtSelection));
        setDebugValue(5, static_cast<int32_t>(duration));
        setDebugValue(6, static_cast<int32_t>(duration) - static_cast<int32_t>(record->expectedAtSelection));
        setDebugValue(7, static_cast<int32_t>(record->lateCount));
    }
    return duration;
}

namespace {

// The gyro slot: runs gyro, filter and PID when their cycle is due and keeps the loop locked to the gyro.
// Returns whether it ran; nextTarget is the cycle the next gyro slot is aimed at.
inline bool runGyroSlot(uint32_t& nextTarget, uint32_t& gyroTaskTime) {
    const uint32_t cycleAtStart = cycles();
    const int32_t period = sched.gyroPeriod > 0 ? sched.gyroPeriod : 1;
    nextTarget = sched.lastGyroTarget + static_cast<uint32_t>(period);
    int32_t remaining = static_cast<int32_t>(nextTarget - cycleAtStart);
    if (remaining < -period) {
        // More than one period behind: whole periods are skipped so the target lands ahead; with
        // period 100 and remaining -350, the skip is 400 and remaining becomes 50.
        const int32_t skip = period * (remaining / -period + 1);
        nextTarget += static_cast<uint32_t>(skip);
        remaining += skip;
    }
    if (remaining < kGyroGuardMin && sched.gyroGuard < kGyroGuardMax) ++sched.gyroGuard;
    // The slot waits only when the target is more than one period away and at least the guard
    // away.
    if (remaining > period && remaining >= sched.gyroGuard) return false;

    if (sched.gyroGuard > kGyroGuardMin) sched.gyroGuard -= kGuardDecrement;
    const uint32_t t = getSimMicros();
    gyroTaskTime += runTaskWithStats(taskRecord(kTaskGyro), t);
    // Filter and PID run in the same slot, with the same start time, when the hooks say their
    // cycles are due.
    if (hooks.isPidCycleDue()) gyroTaskTime += runTaskWithStats(taskRecord(kTaskFilter), t);
    if (hooks.isMidPidCycle()) gyroTaskTime += runTaskWithStats(taskRecord(kTaskPid), t);

    // The receiver is polled in every gyro slot with the time since the receiver task last ran;
    // the loss check and the failsafe step run once more than 10 ms have passed.
    hooks.pollReceiver(t, static_cast<int32_t>(t - taskRecord(kTaskRx)->lastRunAt));
    const uint32_t ms = getSimMillis();
    if (ms - sched.lastRxLossCheckMs > kRxLossCheckMs) {
        hooks.checkRxLossTimeout();
        hooks.advanceFailsafe();
        sched.lastRxLossCheckMs = ms;
    }
    updateCycleStatistics(cycleAtStart);
    // The target advances only after a run; runGyroLock may then correct it by the mean phase.
    sched.lastGyroTarget = nextTarget;
    runGyroLock(nextTarget, cycleAtStart);
    return true;
}

// A periodic task ages with the periods it missed; an event task ages from when its check signalled.
inline void ageTask(TaskRecord* record, uint32_t t) {
    const uint8_t staticPriority = record->staticPriority;
    if (!record->check) {
        // Periodic task: age is the number of whole periods since the last run, and the priority
        // becomes 1 + static * age, so static 3 aged 2 gives 7; an age of 0 leaves the priority as
        // it was.
        record->age = static_cast<uint16_t>(periodsSince(static_cast<int32_t>(t - record->lastRunAt), record->period));
        if (record->age > 0) record->dynamicPriority = static_cast<uint16_t>(1 + staticPriority * record->age);
    } else if (record->dynamicPriority > 0) {
        // An event task that has already signalled keeps rising with the periods since its signal
        // until it runs.
        record->age = static_cast<uint16_t>(static_cast<int32_t>(t - record->lastSignalledAt) / record->period + 1);
        record->dynamicPriority = static_cast<uint16_t>(1 + staticPriority * record->age);
    } else {
        const uint32_t checkStart = cycles();
        // The check's time and interval statistics are kept only when it signals.
        if (record->check(t, static_cast<int32_t>(t - record->lastRunAt))) {
            const uint32_t took = cycles() - checkStart;
            record->lastSignalledAt = t;
            record->age = 1;
            record->dynamicPriority = static_cast<uint16_t>(staticPriority + 1);
            if (took > sched.checkLongest) sched.checkLongest = took;
            sched.checkTotal += took;
            sched.checkDurationSum = movingSum(sched.checkDurationSum, took);
            sched.checkIntervalSum = movingSum(sched.checkIntervalSum, static_cast<uint32_t>(record->lastInterval));
        } else {
            record->age = 0;
        }
    }
}

// The task with the highest dynamic priority that fits before the next gyro slot.
inline TaskRecord* selectTask(uint32_t t, int32_t remaining) {
    const uint32_t selectionStart = cycles();
    TaskRecord* best = nullptr;
    uint16_t bestPriority = 0;
    const int32_t slack = sched.selectionTime + sched.taskGuard;
    // On every eighth pass a task is chosen even if it does not fit.
    const bool anyFits = sched.passCount % 8 == 0;
    const TaskRecord* const serial = taskRecord(kTaskSerial);
    int pos = 0;
    for (; pos < sched.queueCount; ++pos) {
        TaskRecord* record = sched.queue[pos];
        // Tasks with realtime static priority are never selected here.
        if (record->staticPriority == kTaskPriorityRealtime) continue;
        ageTask(record, t);
        // The strict comparison keeps the earlier, higher static priority task on a tie.
        if (record->dynamicPriority <= bestPriority) continue;
        const int32_t need = static_cast<int32_t>(record->expectedDuration / 128) + slack;
        // The serial task may be chosen even when it does not fit.
        if (need < remaining || anyFits || record == serial) {
            best = record;
            bestPriority = record->dynamicPriority;
        }
    }
    sched.queuePos = pos;
    sched.selectionTime = static_cast<int32_t>(cycles() - selectionStart);
    return best;
}

// The task guard grows when a task ran late and shrinks while tasks finish well inside it.
inline void adjustTaskGuard(TaskRecord* best, int id, int32_t overrun) {
    // overrun is the finish time minus the allowed end; 0 or less means the task finished in time.
    if (overrun <= 0) {
        if (id == kTaskRx) sched.rxRelax = 0;
        if (id == kTaskOsd) sched.osdRelax = 0;
        // Finishing less than kTaskGuardMin before the limit grows the guard.
        if (-overrun < kTaskGuardMin) {
            growTaskGuard();
        } else if (sched.taskGuard > kTaskGuardMin) {
            sched.taskGuard -= kGuardDecrement;
        }
    } else if (id == kTaskSerial) {
        // A late serial task only grows the guard and is not counted as late.
        growTaskGuard();
    } else {
        ++best->lateCount;
        ++sched.lateRuns;
        sched.totalLateness += static_cast<uint32_t>(overrun);
        if (id == kTaskRx) sched.rxRelax = 0;
        if (id == kTaskOsd) sched.osdRelax = 0;
        growTaskGuard();
        if (debugModeIs(kDebugSchedulerDeterminism)) {
            setDebugValue(1, id);
            setDebugValue(2, overrun);
        }
    }
}

// Runs the selected task if it fits before the next gyro slot; a task that keeps not fitting is
// expected to take less, so it gets its turn.
inline void runSelectedTask(TaskRecord* best, uint32_t t, uint32_t nextTarget, bool gyroRan) {
    const int id = taskIdOf(best);
    best->expectedAtSelection = best->expectedDuration / 128;
    const int32_t expected = static_cast<int32_t>(best->expectedAtSelection);
    // Runs when gyro scheduling is off, when the expected time plus the guard ends before the next
    // target, or when the gyro slot already ran in this pass.
    if (!sched.gyroEnabled || expected + sched.taskGuard < static_cast<int32_t>(nextTarget - cycles()) || gyroRan) {
        const uint32_t before = cycles();
        runTaskWithStats(best, t);
        const int32_t overrun =
            static_cast<int32_t>(cycles() - (before + static_cast<uint32_t>(expected + sched.taskGuard)));
        adjustTaskGuard(best, id, overrun);
        ++sched.taskRuns;
    } else if (best->age > 1 || (id == kTaskRx && relaxRunsOut(sched.rxRelax, schedulerConfig().scheduler_relax_rx)) ||
               (id == kTaskOsd && relaxRunsOut(sched.osdRelax, schedulerConfig().scheduler_relax_osd))) {
        // A skipped task that has aged past one period, or a receiver or OSD task whose relax
        // count ran out, has its estimate cut by 10% so it fits sooner; an estimate of 12800
        // becomes 11520.
        best->expectedDuration = static_cast<uint32_t>(static_cast<float>(best->expectedDuration) * 0.9f);
    }
}

}  // namespace

void runSchedulerPass() {
    const uint32_t now = getSimMicros();
    uint32_t nextTarget = 0;
    uint32_t gyroTaskTime = 0;
    bool gyroRan = false;
    if (sched.gyroEnabled) gyroRan = runGyroSlot(nextTarget, gyroTaskTime);

    const int32_t remaining = static_cast<int32_t>(nextTarget - cycles());
    // With gyro scheduling on, tasks are only considered when more than 2 counter units remain
    // before the gyro target.
    if (!sched.gyroEnabled || remaining > 2) {
        const uint32_t t = getSimMicros();
        TaskRecord* best = selectTask(t, remaining);
        if (best) runSelectedTask(best, t, nextTarget, gyroRan);
    }

    // Debug value 2 is the pass time minus the time spent in gyro-slot tasks.
    if (debugModeIs(kDebugScheduler)) setDebugValue(2, static_cast<int32_t>(getSimMicros() - (now + gyroTaskTime)));
    ++sched.passCount;
}

uint32_t schedulerPassCount() { return sched.passCount; }
int32_t schedulerTaskGuard() { return sched.taskGuard; }
uint32_t schedulerLastGyroTarget() { return sched.lastGyroTarget; }
int schedulerQueueLength() { return sched.queueCount; }
TaskRecord* schedulerQueueEntry(int index) {
    return index >= 0 && index < sched.queueCount ? sched.queue[index] : nullptr;
}

}  // namespace avq::fw
