/*
 * Holds the scheduler's task rows: a constant template, a live copy whose periods the running
 * firmware rewrites, and one record per task that points at its live row. linkTaskRecords restores
 * the live rows and zeroes the records on every boot; setupTasks then sets the periods and
 * runnable flags from the configuration and the detected sensors. The small body functions adapt
 * module calls to the body signature, which takes the current time. Periods are in microseconds,
 * matching the 1000000 / rate-in-Hz conversions below.
 */
#include "firmware/system/task_table.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/serial.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/dispatch.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/rc_stats.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/rx_update.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/setpoints.h"
#include "firmware/flight/voltage_meter.h"
#include "firmware/io/camera_control.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/menus.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"
#include "firmware/io/osd.h"

namespace avq::fw {

namespace {

void systemLoadBody(uint32_t now) { runSystemLoadTask(now); }
void batteryVoltageBody(uint32_t) { runBatteryVoltageTask(); }
void batteryCurrentBody(uint32_t now) { runBatteryCurrentTask(now, readMixedThrottle()); }
// The beeper's inputs are gathered afresh on every run: last disarm time, arming postponement, GPS
// satellite count and whether any motor is commanded.
void beeperBody(uint32_t now) {
    runBeeperTask(
        now, BeeperInputs{readLastDisarmTime(), isArmingPostponed(), gpsSolution().satellites, anyMotorCommanded()});
}

// The rows as they stand before start-up; the live rows are reset from them
// at every boot because the running firmware writes periods into its rows.
const TaskEntry kTaskTable[kTaskCount] = {
    {"SYSTEM", "LOAD", nullptr, systemLoadBody, 100000, 4},
    {"SYSTEM", "UPDATE", nullptr, runSystemUpdateTask, 1000, 4},
    {"GYRO", nullptr, nullptr, runGyroTask, 250, kTaskPriorityRealtime},
    {"FILTER", nullptr, nullptr, runFilterTask, 250, kTaskPriorityRealtime},
    {"PID", nullptr, nullptr, runPidTask, 250, kTaskPriorityRealtime},
    {"ACC", nullptr, nullptr, runAccTask, 1000, 3},
    {"ATTITUDE", nullptr, nullptr, runAttitudeTask, 10000, 3},
    {"RX", nullptr, checkRxTask, runRxTask, 8000, 5},
    {"SERIAL", nullptr, nullptr, runSerialTask, 10000, 2},
    {"DISPATCH", nullptr, nullptr, runDueDispatchEntries, 1000, 5},
    {"BATTERY_VOLTAGE", nullptr, nullptr, batteryVoltageBody, 20000, 3},
    {"BATTERY_CURRENT", nullptr, nullptr, batteryCurrentBody, 20000, 3},
    {"BATTERY_ALERTS", nullptr, nullptr, runBatteryAlertsTask, 200000, 3},
    {"BEEPER", nullptr, nullptr, beeperBody, 10000, 2},
    {"GPS", nullptr, nullptr, runGpsTask, 10000, 3},
    {"GPS_RESCUE", nullptr, nullptr, runGpsRescueTask, 10000, 3},
    {"COMPASS", nullptr, nullptr, runCompassTask, 25000, 2},
    {"BARO", nullptr, nullptr, runBaroTask, 25000, 2},
    {"ALTITUDE", nullptr, nullptr, runAltitudeTask, 10000, 2},
    {"OSD", nullptr, [](uint32_t now, int32_t) { return isOsdFrameDue(now); }, runOsdTask, 83333, 5},
    {"ESC_SENSOR", nullptr, nullptr, runEscSensorTask, 10000, 2},
    {"CMS", nullptr, nullptr, runMenuTask, 50000, 2},
    {"RCDEVICE", nullptr, nullptr, runCameraControlTask, 50000, 3},
    {"RC_STATS", nullptr, nullptr, runRcStatsTask, 10000, 2},
};

// The live rows that the scheduler reads and changeTaskPeriod rewrites, copied from kTaskTable at
// each boot.
TaskEntry taskTable[kTaskCount];
// One record per task; each one points at the live row with the same index.
TaskRecord taskRecords[kTaskCount];

// Sensors found at start-up.
bool gyroPresent() { return hasSensor(kSensorGyro); }
bool accelerometerPresent() { return hasSensor(kSensorAccelerometer); }
bool compassPresent() { return hasSensor(kSensorCompass); }
bool barometerPresent() { return hasSensor(kSensorBarometer); }

}  // namespace

void linkTaskRecords() {
    // Copies the rows byte for byte, which brings back the template periods that the last run may
    // have changed.
    std::memcpy(static_cast<void*>(taskTable), kTaskTable, sizeof taskTable);
    std::memset(static_cast<void*>(taskRecords), 0, sizeof taskRecords);
    for (int i = 0; i < kTaskCount; ++i) taskRecords[i].entry = &taskTable[i];
    resetRxTask();
}

// The id indexes the arrays directly, so it must be below kTaskCount.
TaskRecord* lookupTaskRecord(int id) { return &taskRecords[id]; }
const TaskEntry* lookupTaskEntry(int id) { return &taskTable[id]; }

void setupTasks() {
    setupScheduler();

    setTaskRunnable(kTaskSystemUpdate, true);
    const uint16_t serialRate = serialEndpointConfig().serial_update_rate_hz;
    // The rate is raised to at least 1000 Hz, which also covers zero. For example, 100 Hz becomes
    // 1000 µs, while 2000 Hz gives 500 µs.
    changeTaskPeriod(kTaskSerial, 1000000 / (serialRate > 1000 ? serialRate : 1000));
    setTaskRunnable(kTaskSerial, true);

    const BatteryConfig& battery = batteryConfig();
    const bool voltageMeter = battery.battery_meter != 0;
    const bool currentMeter = battery.current_meter != 0;
    setTaskRunnable(kTaskBatteryVoltage, voltageMeter);
    // With sag compensation, voltage is sampled every 5000 µs instead of the template's 20000.
    if (isSagCompensationConfigured()) changeTaskPeriod(kTaskBatteryVoltage, 5000);
    setTaskRunnable(kTaskBatteryCurrent, currentMeter);
    const bool alerts = battery.use_vbat_alerts || battery.use_cbat_alerts || isFeatureActive(kFeatureOsd);
    // Alerts also need a meter. For example, with the OSD on but both meters off, the task stays
    // off.
    setTaskRunnable(kTaskBatteryAlerts, alerts && (voltageMeter || currentMeter));

    // The gyro sample period drives the gyro task, and the PID loop period drives both the filter
    // and PID tasks.
    if (gyroPresent()) {
        changeTaskPeriod(kTaskGyro, gyroSamplePeriodUs());
        changeTaskPeriod(kTaskFilter, pidLoopPeriodUs());
        changeTaskPeriod(kTaskPid, pidLoopPeriodUs());
        setTaskRunnable(kTaskGyro, true);
        setTaskRunnable(kTaskFilter, true);
        setTaskRunnable(kTaskPid, true);
        enableGyroScheduling();
    }
    const uint16_t accRate = accSampleRateHz();
    // A zero rate skips the task, which also avoids dividing by zero.
    if (accelerometerPresent() && accRate != 0) {
        changeTaskPeriod(kTaskAcc, 1000000 / accRate);
        setTaskRunnable(kTaskAcc, true);
        setTaskRunnable(kTaskAttitude, true);
    }

    setTaskRunnable(kTaskRx, true);
    setTaskRunnable(kTaskDispatch, isDispatchEnabled());
    setTaskRunnable(kTaskBeeper, true);
    const bool gps = isFeatureActive(kFeatureGps);
    setTaskRunnable(kTaskGps, gps);
    setTaskRunnable(kTaskGpsRescue, gps);
    setTaskRunnable(kTaskCompass, compassPresent());
    setTaskRunnable(kTaskBaro, barometerPresent());
    // Altitude estimation runs with either a barometer or GPS.
    setTaskRunnable(kTaskAltitude, barometerPresent() || gps);

    const uint16_t osdRate = osdConfig().osd_framerate_hz;
    // A zero rate is treated as 1 Hz; 12 Hz gives 83333 µs, the template's period.
    changeTaskPeriod(kTaskOsd, 1000000 / (osdRate ? osdRate : 1));
    // The OSD task needs both the feature and a display port.
    setTaskRunnable(kTaskOsd, isFeatureActive(kFeatureOsd) && readOsdDisplayPort(nullptr) != nullptr);

    setTaskRunnable(kTaskEscSensor, isFeatureActive(kFeatureEscSensor));
    setTaskRunnable(kTaskCms, true);
    setTaskRunnable(kTaskRcDevice, hasCameraDevice());
    setTaskRunnable(kTaskRcStats, true);
}

// An empty body, but the task is still made runnable in setupTasks.
void runSystemUpdateTask(uint32_t) {}

void runSerialTask(uint32_t) { serviceMspPorts(isArmed(), processMspCommand, processMspReply); }
void runAccTask(uint32_t) { updateAccelerometer(); }

// A sensor update that names the delay until its next step sets the period.
void runBaroTask(uint32_t now) {
    // The presence check comes first; a zero delay from updateBarometer keeps the current period.
    // kTaskSelf names the task that is running.
    if (!barometerPresent()) return;
    const uint32_t next = updateBarometer(now);
    if (next) changeTaskPeriod(kTaskSelf, static_cast<int32_t>(next));
}

void runCompassTask(uint32_t now) {
    if (!compassPresent()) return;
    const uint32_t next = updateCompass(now);
    if (next) changeTaskPeriod(kTaskSelf, static_cast<int32_t>(next));
}

void runBatteryAlertsTask(uint32_t now) {
    // Battery presence is checked only while disarmed; alerts are evaluated and beeped on every
    // run.
    if (!isArmed()) checkBatteryPresence();
    evaluateBatteryAlerts(now);
    beepBatteryAlerts();
}
void runGpsRescueTask(uint32_t) {
    if (hasGpsRescueSetup()) runGpsRescue();
}

void runAltitudeTask(uint32_t) { runAltitudeEstimate(); }

}  // namespace avq::fw
