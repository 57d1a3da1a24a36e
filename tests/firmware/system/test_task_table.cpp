/*
 * Checks the static task table and how setupTasks and linkTaskRecords shape it. The table is
 * checked row by row, with name, period, priority, check function and the link back from each
 * record. linkTaskRecords restores the rows' periods and clears the run statistics, so tests call
 * it before each new setupTasks to start again from the table. The task set and periods setupTasks
 * derives follow the features, the sensors present, the serial rate and the OSD frame rate. The RX
 * task's check and a run without new data are also checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/param_group.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/serial.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/io_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/task_table.h"

namespace avq::fw {
namespace {

class TaskTableTest : public ::testing::Test {
protected:
    // Each test starts from the power-on state with the configured features active, and TearDown
    // resets again so later tests do not see these changes.
    void SetUp() override {
        resetFirmwareState();
        activateConfiguredFeatures();
    }
    void TearDown() override { resetFirmwareState(); }
    // Task ids that are queued, in ascending order.
    std::vector<int> queued() const {
        std::vector<int> ids;
        for (int id = 0; id < kTaskCount; ++id) {
            if (isTaskQueued(id)) ids.push_back(id);
        }
        return ids;
    }
};

// Rows are indexed by task id, so their order must follow the id constants; only RX and OSD have a
// check function.
TEST_F(TaskTableTest, RowsCarryTheirNamesPeriodsAndPriorities) {
    struct Row {
        const char* name;
        const char* subName;
        int32_t period;
        uint8_t priority;
        bool hasCheck;
    } rows[kTaskCount] = {
        {"SYSTEM", "LOAD", 100000, 4, false},
        {"SYSTEM", "UPDATE", 1000, 4, false},
        {"GYRO", nullptr, 250, 255, false},
        {"FILTER", nullptr, 250, 255, false},
        {"PID", nullptr, 250, 255, false},
        {"ACC", nullptr, 1000, 3, false},
        {"ATTITUDE", nullptr, 10000, 3, false},
        {"RX", nullptr, 8000, 5, true},
        {"SERIAL", nullptr, 10000, 2, false},
        {"DISPATCH", nullptr, 1000, 5, false},
        {"BATTERY_VOLTAGE", nullptr, 20000, 3, false},
        {"BATTERY_CURRENT", nullptr, 20000, 3, false},
        {"BATTERY_ALERTS", nullptr, 200000, 3, false},
        {"BEEPER", nullptr, 10000, 2, false},
        {"GPS", nullptr, 10000, 3, false},
        {"GPS_RESCUE", nullptr, 10000, 3, false},
        {"COMPASS", nullptr, 25000, 2, false},
        {"BARO", nullptr, 25000, 2, false},
        {"ALTITUDE", nullptr, 10000, 2, false},
        {"OSD", nullptr, 83333, 5, true},
        {"ESC_SENSOR", nullptr, 10000, 2, false},
        {"CMS", nullptr, 50000, 2, false},
        {"RCDEVICE", nullptr, 50000, 3, false},
        {"RC_STATS", nullptr, 10000, 2, false},
    };
    for (int id = 0; id < kTaskCount; ++id) {
        const TaskEntry* e = lookupTaskEntry(id);
        EXPECT_STREQ(e->name, rows[id].name) << id;
        if (rows[id].subName) {
            EXPECT_STREQ(e->subName, rows[id].subName) << id;
        } else {
            EXPECT_EQ(e->subName, nullptr) << id;
        }
        EXPECT_EQ(e->desiredPeriod, rows[id].period) << id;
        EXPECT_EQ(e->staticPriority, rows[id].priority) << id;
        EXPECT_EQ(e->check != nullptr, rows[id].hasCheck) << id;
        EXPECT_NE(e->run, nullptr) << id;
        // Each record points back to its own row in the table.
        EXPECT_EQ(lookupTaskRecord(id)->entry, e) << id;
    }
}

TEST_F(TaskTableTest, LinkingRestoresRowsAndClearsRecords) {
    setupTasks();
    changeTaskPeriod(kTaskAttitude, 2000);
    // One run at 5000 us counts once and sets lastRunAt, which linkTaskRecords must then clear.
    runTaskWithStats(lookupTaskRecord(kTaskBeeper), 5000);
    ASSERT_EQ(lookupTaskRecord(kTaskBeeper)->runCount, 1u);
    linkTaskRecords();
    EXPECT_EQ(lookupTaskEntry(kTaskAttitude)->desiredPeriod, 10000);
    // setupTasks had set the serial period from the serial rate, and linking restores the row's
    // 10000.
    EXPECT_EQ(lookupTaskEntry(kTaskSerial)->desiredPeriod, 10000);
    EXPECT_EQ(lookupTaskRecord(kTaskBeeper)->runCount, 0u);
    EXPECT_EQ(lookupTaskRecord(kTaskBeeper)->lastRunAt, 0u);
}

TEST_F(TaskTableTest, SerialPeriodIsAtLeastOneKilohertz) {
    struct Case {
        uint16_t rateHz;
        int32_t period;
    } cases[] = {{100, 1000}, {0, 1000}, {1000, 1000}, {2000, 500}, {4000, 250}};
    for (const Case& c : cases) {
        // Linking first stops the previous case's period from carrying over into this one.
        linkTaskRecords();
        serialEndpointConfig().serial_update_rate_hz = c.rateHz;
        setupTasks();
        EXPECT_EQ(lookupTaskEntry(kTaskSerial)->desiredPeriod, c.period) << c.rateHz;
        EXPECT_TRUE(isTaskQueued(kTaskSerial));
    }
}

TEST_F(TaskTableTest, StartupTaskSetFollowsFeaturesAndSensors) {
    // GPS and the ESC sensor are off for the first setup, so their tasks must be missing.
    dropFeaturesNow(kFeatureGps | kFeatureEscSensor);
    setupTasks();
    // Without a gyro the real-time tasks never become runnable.
    for (int id : {kTaskGyro, kTaskFilter, kTaskPid}) EXPECT_FALSE(isTaskQueued(id)) << id;
    EXPECT_FALSE(isGyroSchedulingEnabled());
    for (int id : {kTaskSystemLoad, kTaskSystemUpdate, kTaskRx, kTaskSerial, kTaskBeeper, kTaskCms, kTaskRcStats}) {
        EXPECT_TRUE(isTaskQueued(id)) << id;
    }
    EXPECT_FALSE(isTaskQueued(kTaskAltitude));
    EXPECT_FALSE(isTaskQueued(kTaskGps));

    // With both features back, GPS brings the GPS, rescue and altitude tasks, and the ESC sensor
    // brings its own task.
    addFeaturesNow(kFeatureGps | kFeatureEscSensor);
    linkTaskRecords();
    setupTasks();
    for (int id : {kTaskGps, kTaskGpsRescue, kTaskAltitude, kTaskEscSensor}) EXPECT_TRUE(isTaskQueued(id)) << id;

    // A barometer alone also brings the altitude task; a gyro the real-time ones.
    dropFeaturesNow(kFeatureGps);
    markSensorPresent(kSensorBarometer | kSensorGyro);
    linkTaskRecords();
    setupTasks();
    EXPECT_TRUE(isTaskQueued(kTaskAltitude));
    EXPECT_TRUE(isTaskQueued(kTaskBaro));
    for (int id : {kTaskGyro, kTaskFilter, kTaskPid}) EXPECT_TRUE(isTaskQueued(id)) << id;
    EXPECT_TRUE(isGyroSchedulingEnabled());
    // The gyro task's period is the gyro sample period, raised to at least 1 us.
    EXPECT_EQ(lookupTaskEntry(kTaskGyro)->desiredPeriod, gyroSamplePeriodUs() > 1 ? gyroSamplePeriodUs() : 1);
    EXPECT_EQ(lookupTaskEntry(kTaskPid)->desiredPeriod, pidLoopPeriodUs() > 1 ? pidLoopPeriodUs() : 1);

    osdConfig().osd_framerate_hz = 25;
    linkTaskRecords();
    setupTasks();
    // 25 Hz gives 1000000 / 25 = 40000 us, replacing the row's 83333.
    EXPECT_EQ(lookupTaskEntry(kTaskOsd)->desiredPeriod, 40000);
}

TEST_F(TaskTableTest, RxTaskStaysInItsFrameStateWithoutNewDataAndPlansItsNextRun) {
    setupTasks();
    TaskRecord* rx = lookupTaskRecord(kTaskRx);
    // With no new RX data the check at time 0 does not make the task runnable.
    EXPECT_FALSE(checkRxTask(0, 0));
    runTaskWithStats(rx, 8000);
    EXPECT_EQ(rxTaskState(), 0);
    // Runs in the frame state leave lastInterval at 0, so they do not count toward the measured
    // rate.
    EXPECT_EQ(rx->lastInterval, 0);  // frame-state runs do not count for the rate
    EXPECT_EQ(rxTaskLearnedTime(0), 64);
    // After one run the learned time for state 0 is 64, and the expected duration is 128.
    EXPECT_EQ(rx->expectedDuration, 128u);
    runTaskWithStats(rx, 16000);
    // A second run at 16000 moves the learned time for state 0 from 64 to 63.
    EXPECT_EQ(rxTaskLearnedTime(0), 63);
}

}  // namespace
}  // namespace avq::fw
