#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/drone_preset.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/param_group.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/task_table.h"
#include "firmware/tethra/physics_noise.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/sim_state.h"

namespace avq::fw {
namespace {

// Default settings, a monitor just started, the simulator target feeding a
// pack the way the bridge does every step.
class BatteryTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        setSimMicros(1000000);
        startBatteryMonitor();
    }

    static void feed(uint16_t centivolts, int32_t mAh = 0, uint8_t cells = 4) {
        feedSimulatedMeters(centivolts, centivolts, readBatteryCurrentRaw(), mAh);
        applyCellCount(cells);
    }

    static void evaluate(uint32_t afterUs = 200000) {
        advanceSimMicros(afterUs);
        evaluateBatteryAlerts(getSimMicros());
    }
};

TEST_F(BatteryTest, FourCellThresholdsWithHysteresis) {
    EXPECT_EQ(readVoltageState(), kBatteryInit);
    feed(1680);
    EXPECT_EQ(readVoltageState(), kBatteryOk);
    EXPECT_EQ(readCellCount(), 4);
    EXPECT_EQ(readAverageCellVoltage(), 420);

    // Warning at 14.00 V and critical at 13.20 V, each left one step below.
    struct Step {
        uint16_t volts;
        int32_t state;
    };
    const Step steps[] = {
        {1400, kBatteryOk},      {1399, kBatteryWarning}, {1400, kBatteryWarning},  {1401, kBatteryOk},
        {1399, kBatteryWarning}, {1320, kBatteryWarning}, {1319, kBatteryCritical}, {1320, kBatteryCritical},
        {1321, kBatteryWarning}, {1401, kBatteryOk},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.volts);
        feed(s.volts);
        evaluate();
        EXPECT_EQ(readVoltageState(), s.state);
        EXPECT_EQ(readBatteryStatus(), s.state);
    }
}

TEST_F(BatteryTest, WarningWaitsForItsDuration) {
    batteryConfig().vbat_duration_for_warning = 5;  // 0.5 s
    feed(1680);
    evaluate();
    feed(1390);
    evaluate(200000);
    evaluate(200000);
    EXPECT_EQ(readVoltageState(), kBatteryOk);
    evaluate(100000);
    EXPECT_EQ(readVoltageState(), kBatteryWarning);
}

TEST_F(BatteryTest, LowVoltageCutoffRampsDownOverTenSeconds) {
    batteryConfig().vbat_cutoff_percent = 80;
    feed(1680);
    evaluate();
    uint8_t percent = 0;
    EXPECT_FALSE(isBatteryThrottleLimited(&percent));

    feed(1300);
    evaluate();  // WARNING
    evaluate();  // CRITICAL: the cutoff starts now
    EXPECT_EQ(readVoltageState(), kBatteryCritical);
    ASSERT_TRUE(isBatteryThrottleLimited(&percent));
    EXPECT_EQ(percent, 100);

    const struct {
        uint32_t afterUs;
        uint8_t percent;
    } ramp[] = {{2500000, 95}, {2500000, 90}, {4999999, 81}, {1, 80}, {10000000, 80}};
    for (const auto& r : ramp) {
        evaluate(r.afterUs);
        ASSERT_TRUE(isBatteryThrottleLimited(&percent));
        EXPECT_EQ(percent, r.percent);
    }
    // A recovered pack keeps the limit for the flight.
    feed(1500);
    evaluate();
    EXPECT_TRUE(isBatteryThrottleLimited(&percent));
}

TEST_F(BatteryTest, NoCutoffAtOneHundredPercent) {
    feed(1300);
    for (int i = 0; i < 5; ++i) evaluate();
    EXPECT_EQ(readVoltageState(), kBatteryCritical);
    EXPECT_FALSE(readLowVoltageCutoff().enabled);
}

TEST_F(BatteryTest, ConsumedChargeAndEnergy) {
    feed(1600, 0);
    evaluate();
    feed(1600, 100);
    evaluate();
    EXPECT_EQ(readConsumedMah(), 100);
    EXPECT_FLOAT_EQ(readConsumedWh(), 1.6f);  // 16 V x 0.1 Ah
    feed(1500, 300);
    evaluate();
    EXPECT_FLOAT_EQ(readConsumedWh(), 1.6f + 3.0f);
}

// The monitor restarts (facade re-initialisation) while the charge count
// starts again from 0 or carries on from the target: energy never drops.
TEST_F(BatteryTest, RestartNeverMakesEnergyNegative) {
    feed(1600, 0);
    evaluate();
    feed(1600, 500);
    evaluate();
    ASSERT_FLOAT_EQ(readConsumedWh(), 8.0f);

    startBatteryMonitor();  // clears the records: charge reads 0
    evaluate();
    EXPECT_EQ(readConsumedWh(), 0.0f);
    feed(1600, 50);
    evaluate();
    EXPECT_FLOAT_EQ(readConsumedWh(), 0.8f);

    // The target carries its count across a restart: counting resumes there.
    startBatteryMonitor();
    feed(1600, 600);
    evaluate();
    EXPECT_EQ(readConsumedWh(), 0.0f);
    feed(1600, 700);
    evaluate();
    EXPECT_FLOAT_EQ(readConsumedWh(), 1.6f);

    // A meter that starts over (new pack) does not subtract.
    feed(1600, 10);
    evaluate();
    EXPECT_FLOAT_EQ(readConsumedWh(), 1.6f);
}

// The target writes the records every step; the meter tasks still run but
// leave the records alone.
TEST_F(BatteryTest, InjectedValuesWinOverTheMeterTasks) {
    batteryConfig().battery_meter = kVoltageMeterAdc;
    batteryConfig().current_meter = kCurrentMeterVirtual;
    virtualCurrentSensorConfig().offset = 150;
    startBatteryMonitor();
    setArmingStateFlag(kArmingStateArmed);

    feed(1612, 42);
    feedSimulatedMeters(readBatteryVoltage(), voltageMeterState().sagFiltered, 1234, readConsumedMah());
    for (int i = 0; i < 10; ++i) {
        advanceSimMicros(20000);
        runBatteryVoltageTask();
        runBatteryCurrentTask(getSimMicros(), readMixedThrottle());
    }
    EXPECT_EQ(readBatteryVoltage(), 1612);
    EXPECT_EQ(readBatteryVoltageRaw(), 1612);
    EXPECT_EQ(readBatteryCurrent(), 1234);
    EXPECT_EQ(readConsumedMah(), 42);

    CurrentMeterReading virt{};
    readCurrentMeter(kMeterIdVirtual, &virt);
    EXPECT_EQ(virt.current, 150);  // the virtual meter kept running
}

TEST_F(BatteryTest, WithoutCellsTheCurrentRecordStaysClearedAndPercentIsZero) {
    feedSimulatedMeters(readBatteryVoltage(), voltageMeterState().sagFiltered, 500, 20);
    runBatteryCurrentTask(getSimMicros(), readMixedThrottle());
    EXPECT_EQ(readBatteryCurrent(), 0);
    EXPECT_EQ(readConsumedMah(), 0);
    EXPECT_EQ(readBatteryPercent(), 0);
    EXPECT_EQ(readAverageCellVoltage(), 0);
    EXPECT_EQ(readSagCellVoltage(), 0.0f);
}

TEST_F(BatteryTest, PackRemovedWhileDisarmedAndBack) {
    feed(1680, 100);
    evaluate();
    feed(1680, 200);
    evaluate();
    ASSERT_GT(readConsumedWh(), 0.0f);

    feed(1100);  // below 4 x 3.00 V
    checkBatteryPresence();
    EXPECT_EQ(readVoltageState(), kBatteryNotPresent);
    EXPECT_EQ(readConsumptionState(), kBatteryNotPresent);
    EXPECT_EQ(readConsumedWh(), 0.0f);

    feed(1680);
    EXPECT_EQ(readVoltageState(), kBatteryOk);
    checkBatteryPresence();
    EXPECT_EQ(readVoltageState(), kBatteryOk);
}

TEST_F(BatteryTest, ConsumptionAlerts) {
    BatteryConfig& b = batteryConfig();
    b.use_cbat_alerts = 1;
    b.bat_capacity = 1000;
    const struct {
        int32_t mAh;
        int32_t consumption;
        int32_t battery;
    } cases[] = {
        {850, kBatteryOk, kBatteryOk},
        {900, kBatteryWarning, kBatteryWarning},
        {1000, kBatteryCritical, kBatteryCritical},
        {1200, kBatteryCritical, kBatteryCritical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mAh);
        feed(1680, c.mAh);
        evaluate();
        EXPECT_EQ(readConsumptionState(), c.consumption);
        EXPECT_EQ(readBatteryStatus(), c.battery);
    }
    EXPECT_EQ(readBatteryPercent(), 0);
}

TEST_F(BatteryTest, AlertBeeps) {
    feed(1390);
    evaluate();
    ASSERT_EQ(readBatteryStatus(), kBatteryWarning);
    beepBatteryAlerts();
    EXPECT_EQ(playingBeeperMode(), kBeeperBatteryLow);

    resetBeeper();
    feed(1300);
    evaluate();
    ASSERT_EQ(readBatteryStatus(), kBatteryCritical);
    beepBatteryAlerts();
    EXPECT_EQ(playingBeeperMode(), kBeeperBatteryCritical);

    resetBeeper();
    batteryConfig().use_vbat_alerts = 0;
    beepBatteryAlerts();
    EXPECT_EQ(playingBeeperMode(), 0);
}

TEST_F(BatteryTest, PercentFromVoltageOrCapacity) {
    feed(1520);  // halfway between 4 x 3.30 and 4 x 4.30 V
    EXPECT_EQ(readBatteryPercent(), 50);
    feed(1200);
    EXPECT_EQ(readBatteryPercent(), 0);
    feed(1800);
    EXPECT_EQ(readBatteryPercent(), 100);

    // A stored maximum at or below the minimum is no scale to divide by.
    batteryConfig().vbat_max_cell_voltage = 330;
    feed(1520);
    EXPECT_EQ(readBatteryPercent(), 0);

    batteryConfig().bat_capacity = 1000;
    feed(1520, 250);
    EXPECT_EQ(readBatteryPercent(), 75);
}

TEST_F(BatteryTest, ReadersAndNames) {
    EXPECT_STREQ(batteryStatusName(kBatteryNotPresent), "NOT PRESENT");
    EXPECT_STREQ(batteryStatusName(kBatteryInit), "INIT");
    EXPECT_STREQ(batteryStatusName(kBatteryOk), "OK");
    EXPECT_STREQ(batteryStatusName(5), "UNKNOWN");
    EXPECT_STREQ(batteryStatusName(-1), "UNKNOWN");

    feed(1685);
    feedSimulatedMeters(readBatteryVoltage(), 1610, readBatteryCurrent(), readConsumedMah());
    EXPECT_EQ(readBatteryVoltageTenths(), 169);
    EXPECT_EQ(readSagCellVoltage(), 402.0f);
    EXPECT_FALSE(isBatteryMeterConfigured());
    EXPECT_TRUE(isCurrentMeterConfigured());
}

// The same through the lock-step bridge: the meter tasks run from the
// scheduler between the bridge's writes, and the pack's values stay.
TEST(BatteryInTheLoop, BridgeValuesSurviveTheMeterTasks) {
    resetFirmwareState();
    resetSimRcInjection();
    setupScheduler();
    seedPhysicsRandom(7);
    virtualCurrentSensorConfig().offset = 777;  // a current the pack never draws at rest
    startBatteryMonitor();
    setTaskRunnable(kTaskBatteryVoltage, true);
    setTaskRunnable(kTaskBatteryCurrent, true);

    auto sim = std::make_unique<Tethra::Sim>();
    const DronePreset preset = builtinDefaultPreset();
    sim->setState(simHeadFromPreset(preset));
    SimInput input = restingSimInput(preset);
    // Slice by slice, so that the record is also seen right after a pass in
    // which the current task ran.
    input.dt = 0.000125f;
    int overwritten = 0;
    for (int i = 0; i < 1000; ++i) {
        sim->update(input);
        if (readBatteryCurrent() == 777) ++overwritten;
    }
    EXPECT_EQ(overwritten, 0);

    EXPECT_EQ(readCellCount(), sim->state.head.batCellCount);
    EXPECT_EQ(readBatteryVoltage(), uint16_t(int32_t(sim->state.loadedVoltage * 100.0f)));
    CurrentMeterReading virt{};
    readCurrentMeter(kMeterIdVirtual, &virt);
    EXPECT_EQ(virt.current, 777);  // the task did run
    resetFirmwareState();
}

}  // namespace
}  // namespace avq::fw
