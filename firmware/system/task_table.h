#pragma once
// The firmware's task table: which tasks exist, their names, periods and
// priorities, and which routine each runs; plus the start-up decision which
// of them run.
#include <cstdint>

#include "firmware/base/scheduler.h"
#include "firmware/flight/rx_task.h"

namespace avq::fw {

// Points every runtime record at its table row, with the rows' periods and the
// records' statistics back at their power-on values.
void linkTaskRecords();
TaskRecord* lookupTaskRecord(int id);
const TaskEntry* lookupTaskEntry(int id);
void setupTasks();

// Small task bodies.
void runSystemUpdateTask(uint32_t now);
void runSerialTask(uint32_t now);
void runAccTask(uint32_t now);
void runBaroTask(uint32_t now);
void runCompassTask(uint32_t now);
void runBatteryAlertsTask(uint32_t now);
void runGpsRescueTask(uint32_t now);
void runAltitudeTask(uint32_t now);

}  // namespace avq::fw
