#pragma once
// The firmware's cooperative scheduler: one pass per main-loop iteration runs
// the gyro-locked real-time tasks and then at most one other task, chosen by
// dynamic priority among those that fit before the next gyro slot.
#include <cstdint>

namespace avq::fw {

using TaskCheckFn = bool (*)(uint32_t now, int32_t sinceLastRun);
using TaskFn = void (*)(uint32_t now);

// One static row of the task table.
struct TaskEntry {
    const char* name;
    const char* subName;
    TaskCheckFn check;
    TaskFn run;
    int32_t desiredPeriod;   // us; the scheduler's period change writes it here
    uint8_t staticPriority;  // 255: real-time
};

// The scheduler's runtime record of one task.
struct TaskRecord {
    TaskEntry* entry;
    uint16_t dynamicPriority;
    uint16_t age;
    int32_t lastInterval;
    uint32_t lastRunAt;
    uint32_t lastSignalledAt;
    uint32_t desiredRunAt;
    float filteredPeriod;
    uint32_t expectedDuration;  // 1/128 us
    uint32_t intervalSum;       // moving sum of 10 x interval
    uint32_t durationSum;       // moving sum of 10 x duration
    uint32_t longestRun;
    uint32_t totalRunTime;
    uint32_t lastCountedAt;
    uint32_t runCount;
    uint32_t lateCount;
    uint32_t expectedAtSelection;  // us
    // The row's fields that every pass reads, copied here when the task enters
    // the queue and when its period changes.
    TaskCheckFn check;
    int32_t period;  // the row's desired period, at least 1
    uint8_t staticPriority;
};

enum TaskId : int {
    kTaskSystemLoad = 0,
    kTaskSystemUpdate = 1,
    kTaskGyro = 2,
    kTaskFilter = 3,
    kTaskPid = 4,
    kTaskAcc = 5,
    kTaskAttitude = 6,
    kTaskRx = 7,
    kTaskSerial = 8,
    kTaskDispatch = 9,
    kTaskBatteryVoltage = 10,
    kTaskBatteryCurrent = 11,
    kTaskBatteryAlerts = 12,
    kTaskBeeper = 13,
    kTaskGps = 14,
    kTaskGpsRescue = 15,
    kTaskCompass = 16,
    kTaskBaro = 17,
    kTaskAltitude = 18,
    kTaskOsd = 19,
    kTaskEscSensor = 20,
    kTaskCms = 21,
    kTaskRcDevice = 22,
    kTaskRcStats = 23,
    kTaskCount = 24,
    kTaskSelf = 25,  // the task that is running now
};

constexpr uint8_t kTaskPriorityRealtime = 255;

struct TaskReport {
    const char* name;
    const char* subName;
    bool runnable;
    uint8_t staticPriority;
    int32_t desiredPeriod;
    int32_t lastInterval;
    uint32_t longestRun;
    uint32_t totalRunTime;
    uint32_t averageRunTime;   // tenths of us
    uint32_t averageInterval;  // tenths of us
    float filteredPeriod;
    uint32_t runCount;
    uint32_t lateCount;
    uint32_t expectedAtSelection;
};

struct CheckerTimingInfo {
    uint32_t longest;
    uint32_t total;
    uint32_t averageDuration;
    uint32_t averageInterval;
};

struct GyroDevice;

// What a pass needs of the layers above: the task records (the system
// layer's table) and the flight steps that run in every gyro slot. The
// system layer registers them before start-up.
struct SchedulerHooks {
    TaskRecord* tasks;            // kTaskCount records, in TaskId order
    GyroDevice* (*gyroDevice)();  // whose samples the gyro slots follow
    bool (*isPidCycleDue)();
    bool (*isMidPidCycle)();
    void (*pollReceiver)(uint32_t now, int32_t sinceLastRun);
    void (*checkRxLossTimeout)();
    void (*advanceFailsafe)();
};
void setSchedulerHooks(const SchedulerHooks& hooks);
// Power-on state, before setupScheduler.
void resetScheduler();

void setupScheduler();
void enableGyroScheduling();
bool isGyroSchedulingEnabled();
void insertTaskInQueue(TaskRecord* record);
void setTaskRunnable(int id, bool on);
bool isTaskQueued(int id);
void changeTaskPeriod(int id, int32_t us);
int32_t getTaskLastIntervalUs(int id);

// For the run in progress.
void excludeTaskTimingFromStats();
void excludeTaskRateFromStats();
void excludeTaskDurationFromStats();
bool isTaskDurationExcluded();
void planNextTaskStateUs(int32_t us);
int32_t plannedTaskStateUs();

void clearTaskStats(int id);
void clearTaskPeakTime(int id);
void clearCheckerPeakTime();
void describeTask(int id, TaskReport* report);
void getCheckerTimingInfo(CheckerTimingInfo* info);
uint16_t getLateCyclePercent();
uint16_t getAverageLoadPercent();
float gyroCycleTimeRatio();

void runSystemLoadTask(uint32_t now);
uint32_t runTaskWithStats(TaskRecord* record, uint32_t now);
void runSchedulerPass();

// Hooks of the pass that belong to other modules.
uint32_t schedulerPassCount();
int32_t schedulerTaskGuard();
uint32_t schedulerLastGyroTarget();
int schedulerQueueLength();
TaskRecord* schedulerQueueEntry(int index);

}  // namespace avq::fw
