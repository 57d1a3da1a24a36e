/*
 * Boots the firmware on the simulated board, with each test's EEPROM file in a temporary folder of
 * its own. The tests check which tasks a boot queues, the startup delay that holds the scheduler,
 * and the arming blockers. They also check that a second boot, resetSimulatedSystem or
 * resetFirmwareState reproduce the state and the flight of the first boot. BootSnapshot collects
 * the state that can be observed after a boot so that runs can be compared with ==. The remaining
 * tests cover the board identifier check, which replaces a foreign stored configuration with
 * defaults, the debug mode read back from the stored configuration, and the OSD dropped when it
 * has no display device.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/param_group.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/cli.h"
#include "firmware/io/io_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/startup.h"
#include "firmware/system/task_table.h"
#include "firmware/tethra/sim_bridge.h"

namespace avq::fw {
namespace {

// What a boot leaves behind, compared between boots.
struct BootSnapshot {
    // Queue positions are kept as indexes from the first task record, not as pointers, so
    // snapshots compare the order of the queue.
    std::vector<int> queue;
    std::vector<int32_t> periods;
    std::vector<uint32_t> runCounts;
    int64_t pendingDelay;
    bool beeper;
    uint32_t features;
    bool gyroScheduling;
    uint8_t rxState;
    bool hasOsdDisplay;
    uint32_t blockers;
    uint8_t armingState;
    uint8_t debugMode;
    std::vector<int16_t> debug;
    uint8_t beeperMode;

    // Defaulted (C++20) comparison, member by member, including the vectors element by element.
    bool operator==(const BootSnapshot&) const = default;
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name keep parallel test processes and separate tests from
        // sharing one EEPROM file.
        folder =
            std::filesystem::temp_directory_path() / ("avq_startup_" + std::to_string(getpid()) + "_" + info->name());
        // Clears a folder left by an earlier run with the same pid and name, so a boot never reads
        // a stale EEPROM.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Log lines are dropped; only errors reach the empty callback.
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
        activateConfiguredFeatures();
        // Set before any boot, since the boot reads and writes this file;
        // activateConfiguredFeatures comes first, after the reset.
        setEepromFileName((folder / "board.eeprom").c_str());
        state = std::make_unique<SimState>();
        resetSimState(*state);
    }
    void TearDown() override {
        resetFirmwareState();
        setLogCallback(nullptr, nullptr, kLogInfo);
        std::filesystem::remove_all(folder);
    }

    BootSnapshot snapshot() const {
        BootSnapshot s;
        for (int i = 0; i < schedulerQueueLength(); ++i) {
            // The pointer difference from record 0 gives the task id, which holds as long as all
            // records live in one array.
            s.queue.push_back(static_cast<int>(schedulerQueueEntry(i) - lookupTaskRecord(0)));
        }
        for (int id = 0; id < kTaskCount; ++id) {
            s.periods.push_back(lookupTaskEntry(id)->desiredPeriod);
            s.runCounts.push_back(lookupTaskRecord(id)->runCount);
        }
        s.pendingDelay = pendingSimDelayMicros();
        s.beeper = isBeeperOn();
        s.features = runningFeatures();
        s.gyroScheduling = isGyroSchedulingEnabled();
        s.rxState = rxTaskState();
        s.hasOsdDisplay = bootOsdDisplay() != nullptr;
        s.blockers = readArmingBlockers();
        s.armingState = readArmingState();
        s.debugMode = activeDebugMode();
        // Copies all kDebugValueCount values, so any one changed value makes snapshots differ.
        s.debug.assign(debugValues(), debugValues() + kDebugValueCount);
        s.beeperMode = playingBeeperMode();
        return s;
    }

    void runFirmware(int slices) {
        // Each step advances the simulated clock by kSimSliceMicros and runs whatever the
        // scheduler has due.
        for (int i = 0; i < slices; ++i) stepFirmware(kSimSliceMicros, *state);
    }

    std::filesystem::path folder;
    std::unique_ptr<SimState> state;
};

TEST_F(StartupTest, BootLeavesTheTaskSetAndOneStartupDelay) {
    bootFirmware();
    // 25000 us equals 200 slices, the hold checked below, so one slice is 125 us.
    EXPECT_EQ(pendingSimDelayMicros(), 25000);
    EXPECT_FALSE(isBeeperOn());
    for (int id : {kTaskSystemLoad, kTaskSystemUpdate, kTaskRx, kTaskSerial, kTaskBeeper, kTaskCms, kTaskRcStats}) {
        EXPECT_TRUE(isTaskQueued(id)) << id;
    }
    EXPECT_EQ(lookupTaskEntry(kTaskSerial)->desiredPeriod, 1000);
    EXPECT_TRUE(std::filesystem::exists(folder / "board.eeprom"));
    EXPECT_TRUE(isSimulatorBoardIdentifier(systemConfig().boardIdentifier));
    // The boot grace blocker is raised, but not the no-gyro one, because the simulated gyro is
    // detected.
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerBootGrace);
    EXPECT_FALSE(readArmingBlockers() & kArmingBlockerNoGyro);
    EXPECT_TRUE(isTaskQueued(kTaskOsd));
    // The simulated gyro and accelerometer are found: the loop runs gyro-locked.
    for (int id : {kTaskGyro, kTaskFilter, kTaskPid, kTaskAcc, kTaskAttitude}) EXPECT_TRUE(isTaskQueued(id)) << id;
    EXPECT_TRUE(isGyroSchedulingEnabled());

    // The delay holds the scheduler for 200 slices; then tasks run.
    runFirmware(200);
    EXPECT_EQ(lookupTaskRecord(kTaskSerial)->runCount, 0u);
    runFirmware(800);
    EXPECT_GT(lookupTaskRecord(kTaskSerial)->runCount, 0u);
    EXPECT_GT(lookupTaskRecord(kTaskRcStats)->runCount, 0u);
    // After the delay the gyro task runs once in each of the 800 slices.
    EXPECT_EQ(lookupTaskRecord(kTaskGyro)->runCount, 800u);
}

TEST_F(StartupTest, BootTwiceEqualsBootOnce) {
    bootFirmware();
    const BootSnapshot once = snapshot();
    runFirmware(2000);
    // Each change below touches a different field of BootSnapshot, so the ASSERT_FALSE that
    // follows shows the changes are visible.
    changeTaskPeriod(kTaskAttitude, 2000);
    setBeeperState(true);
    dropFeaturesNow(kFeatureOsd);
    setArmingStateFlag(kArmingStateArmed);
    clearArmingBlocker(kArmingBlockerBootGrace);
    raiseArmingBlocker(kArmingBlockerRebootRequired);
    setActiveDebugMode(kDebugTask);
    setDebugValue(3, 77);
    startBeeper(kBeeperArmed);
    ASSERT_FALSE(snapshot() == once);

    // Expected to bring the state back to what the first boot left, and the boot after it must not
    // change that again.
    resetSimulatedSystem();
    EXPECT_TRUE(snapshot() == once);
    bootFirmware();
    EXPECT_TRUE(snapshot() == once);
}

// The one reset brings every module back: a boot after it runs exactly like
// the first one, down to the task statistics, motor commands and OSD canvas.
TEST_F(StartupTest, ResetFirmwareStateThenBootRunsLikeTheFirstBoot) {
    // After a boot and 3000 slices it records the snapshot, every motor command, the simulated
    // clock, the raw OSD canvas bytes and the arming-disable flags, so a rerun must match the
    // first flight exactly.
    auto flyAndRecord = [&] {
        bootFirmware();
        runFirmware(3000);
        BootSnapshot s = snapshot();
        std::vector<float> outputs;
        for (const SimMotorState& m : state->motors) outputs.push_back(m.command);
        outputs.push_back(float(getSimMicros64()));
        std::string canvas(&state->output.osdCanvas[0][0], sizeof state->output.osdCanvas);
        return std::make_tuple(s, outputs, canvas, state->status.armingDisableFlags);
    };
    // Taken before any boot, so it stands for the state straight after SetUp.
    const BootSnapshot powerOn = snapshot();
    const auto first = flyAndRecord();
    // The CLI session and the beeper are left on so the reset below must clear them too.
    setCliSessionOpen(true);
    startBeeper(kBeeperArmed);

    // Repeats SetUp's order: reset, features, EEPROM path, then a fresh simulation state.
    resetFirmwareState();
    activateConfiguredFeatures();
    setEepromFileName((folder / "board.eeprom").c_str());
    resetSimState(*state);
    EXPECT_TRUE(snapshot() == powerOn);
    EXPECT_EQ(getSimMicros64(), 0u);
    EXPECT_FALSE(isCliSessionOpen());
    EXPECT_EQ(playingBeeperMode(), 0);
    EXPECT_TRUE(first == flyAndRecord());
}

TEST_F(StartupTest, ActiveDebugModeComesFromTheConfiguration) {
    bootFirmware();
    systemConfig().debug_mode = kDebugScheduler;
    ASSERT_TRUE(storeConfiguration());
    // Clears the running value, so the second boot must take kDebugScheduler from the stored
    // configuration.
    setActiveDebugMode(0);
    bootFirmware();
    EXPECT_EQ(activeDebugMode(), kDebugScheduler);
}

TEST(StartupBoardIdentifier, OnlyTheSimulatorBoardIsAccepted) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {{"SITL", true}, {"sitl", true}, {"SiTl", true}, {"SITLX", false},
                 {"SIT", false}, {"", false},    {"STM3", false}};
    // The match ignores case but needs exactly four letters: "SITLX" and "SIT" both fail, and so
    // do the empty string and nullptr.
    for (const Case& c : cases) EXPECT_EQ(isSimulatorBoardIdentifier(c.text), c.accepted) << c.text;
    EXPECT_FALSE(isSimulatorBoardIdentifier(nullptr));
}

TEST_F(StartupTest, ForeignBoardConfigurationIsReplacedByDefaults) {
    struct Case {
        const char identifier[5];
        bool kept;
    } cases[] = {{{'s', 'i', 't', 'l', 0}, true}, {{'S', 'I', 'T', 'L', 'X'}, false}, {{'B', 'E', 'T', 'A', 0}, false}};
    for (const Case& c : cases) {
        bootFirmware();
        // 9 marks the stored configuration: it survives the next boot only if the identifier is
        // accepted.
        systemConfig().pwr_on_arm_grace = 9;
        std::memcpy(systemConfig().boardIdentifier, c.identifier, sizeof c.identifier);
        ASSERT_TRUE(storeConfiguration());
        bootFirmware();
        EXPECT_EQ(systemConfig().pwr_on_arm_grace == 9, c.kept) << std::string(c.identifier, 5);
        // After either outcome the identifier in use is the simulator's own.
        EXPECT_TRUE(isSimulatorBoardIdentifier(systemConfig().boardIdentifier));
    }
}

TEST_F(StartupTest, OsdWithoutADisplayDeviceIsDropped) {
    bootFirmware();
    ASSERT_TRUE(isFeatureActive(kFeatureOsd));
    EXPECT_NE(bootOsdDisplay(), nullptr);
    EXPECT_TRUE(isTaskQueued(kTaskSerial));

    // Device 0 gives the OSD no display, so the next boot turns the feature off and returns no
    // display.
    osdConfig().osd_displayport_device = 0;
    ASSERT_TRUE(storeConfiguration());
    bootFirmware();
    EXPECT_FALSE(isFeatureActive(kFeatureOsd));
    EXPECT_EQ(bootOsdDisplay(), nullptr);
}

}  // namespace
}  // namespace avq::fw
