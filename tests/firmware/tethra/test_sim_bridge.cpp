#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/sim_board/sim_devices.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/task_table.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_bridge.h"
#include "tests/firmware/tethra/test_physics_fixture.h"

namespace avq::fw {
namespace {

// A bridge with the default drone's head and an idle firmware (task records
// linked, scheduler set up), without booting or serving ports.
class SimBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        resetSimRcInjection();
        setupScheduler();
        seedPhysicsRandom(99);
        sim = std::make_unique<Tethra::Sim>();
        preset = builtinDefaultPreset();
        sim->setState(simHeadFromPreset(preset));
        input = restingSimInput(preset);
    }

    void update(float dt) {
        input.dt = dt;
        sim->update(input);
    }

    std::unique_ptr<Tethra::Sim> sim;
    DronePreset preset;
    SimInput input;
};

TEST_F(SimBridgeTest, SlicesCarryTheRemainderBetweenUpdates) {
    update(0.0003f);
    EXPECT_EQ(getSimMicros64(), 250u);
    EXPECT_EQ(sim->accumulatedMicros, 50);
    update(0.0001f);  // 99.99999747 us in single precision: 99 are added
    EXPECT_EQ(getSimMicros64(), 375u);
    EXPECT_EQ(sim->accumulatedMicros, 24);
    EXPECT_EQ(sim->state.firmwareMicros, 375u);
}

TEST_F(SimBridgeTest, StepTimeIsCutAndNegativeStepsCountOneMicrosecond) {
    update(0.5f);
    EXPECT_EQ(getSimMicros64(), 100000u);
    EXPECT_EQ(sim->accumulatedMicros, 0);
    update(-1.0f);
    EXPECT_EQ(sim->accumulatedMicros, 1);
    update(0.0f);
    EXPECT_EQ(sim->accumulatedMicros, 1);
    sim->accumulatedMicros += 250;
    sim->runPendingSteps();
    EXPECT_EQ(getSimMicros64(), 100250u);
    EXPECT_EQ(sim->accumulatedMicros, 1);
}

TEST_F(SimBridgeTest, UpdateBeforeAnyHeadDoesNothing) {
    Tethra::Sim fresh;
    input.dt = 0.001f;
    fresh.update(input);
    EXPECT_EQ(fresh.accumulatedMicros, 0);
    EXPECT_EQ(getSimMicros64(), 0u);
}

TEST_F(SimBridgeTest, ChannelsBecomeMicrosecondsOncePerInterval) {
    // Values from a broken device or game saturate (NaN reads as no pulse).
    struct Case {
        float value;
        uint16_t micros;
    } cases[] = {{1.0f, 2000},    {-1.0f, 1000}, {0.25f, 1625}, {0.0f, 1500},     {-0.5f, 1250},
                 {200.0f, 65535}, {-5.0f, 0},    {NAN, 0},      {INFINITY, 65535}};
    const int count = int(std::size(cases));
    for (int i = 0; i < count; ++i) input.rcChannels[i] = cases[i].value;
    update(0.001f);
    for (int i = 0; i < count; ++i) EXPECT_EQ(simRcChannel(i), cases[i].micros) << cases[i].value;
    EXPECT_EQ(readSimRcFrameStatus(nullptr), kSimRcFrameComplete);
    EXPECT_EQ(readSimRcFrameStatus(nullptr), 0);
    EXPECT_FLOAT_EQ(readSimRcChannel(nullptr, 2), 1625.0f);

    // With 1 ms updates and the 2 ms default interval every second update injects.
    int injected = 0;
    for (int step = 0; step < 10; ++step) {
        input.rcChannels[0] = static_cast<float>(step % 2) * 0.5f;
        const uint64_t before = lastSimRcInjectionMicros();
        update(0.001f);
        injected += lastSimRcInjectionMicros() != before;
        (void)readSimRcFrameStatus(nullptr);
    }
    EXPECT_EQ(injected, 5);

    setSimRcRate(0.5f);
    EXPECT_EQ(simRcIntervalMicros(), 1000000u);
    setSimRcRate(250.0f);
    EXPECT_EQ(simRcIntervalMicros(), 4000u);
}

TEST_F(SimBridgeTest, LostSignalReportsDroppedFramesWithoutNewValues) {
    input.rcChannels[0] = 0.5f;
    update(0.001f);
    ASSERT_EQ(readSimRcFrameStatus(nullptr), kSimRcFrameComplete);
    setSimRcSignalLost(true);
    input.rcChannels[0] = -0.5f;
    int dropped = 0;
    for (int step = 0; step < 8; ++step) {
        update(0.001f);
        dropped += readSimRcFrameStatus(nullptr) == kSimRcFrameDropped;
    }
    EXPECT_EQ(dropped, 4);  // once per 2 ms interval
    EXPECT_EQ(simRcChannel(0), 1750);

    setSimRcSignalLost(false);
    setSimRcHook([] { return true; });
    update(0.002f);
    EXPECT_EQ(readSimRcFrameStatus(nullptr), kSimRcFrameDropped);
}

TEST_F(SimBridgeTest, PendingFirmwareDelayHoldsTheSchedulerForItsSlices) {
    setPendingSimDelayMicros(1000);
    const uint32_t passes = schedulerPassCount();
    for (int slice = 0; slice < 8; ++slice) {
        EXPECT_FALSE(stepFirmware(kSimSliceMicros, sim->state)) << slice;
    }
    EXPECT_EQ(schedulerPassCount(), passes);
    EXPECT_TRUE(stepFirmware(kSimSliceMicros, sim->state));
    EXPECT_EQ(schedulerPassCount(), passes + 1);
}

TEST_F(SimBridgeTest, MotorBypassSkipsTheFirmwareAndHoldsTheCraft) {
    input.motorBypass = 1;
    for (float& c : input.directMotorCommands) c = 0.4f;
    input.velocity = Vec3{2, 0, 0};
    input.rcChannels[0] = 1.0f;
    const uint32_t passes = schedulerPassCount();
    for (int step = 0; step < 100; ++step) update(0.001f);
    EXPECT_EQ(getSimMicros64(), 0u);
    EXPECT_EQ(schedulerPassCount(), passes);
    EXPECT_EQ(lastSimRcInjectionMicros(), 0u);
    EXPECT_EQ(simRcChannel(0), 1000);  // nothing injected
    for (int i = 0; i < kSimMotorCount; ++i) {
        EXPECT_FLOAT_EQ(sim->state.motors[i].command, 0.4f);
        EXPECT_GT(sim->state.output.motorRpm[i], 1000.0f);
    }
    EXPECT_EQ(sim->outputs()->velocity.x, 0.0f);
}

// Under bypass the craft is held but its acceleration is still computed: a
// sweep of the direct commands finds where thrust carries the weight.
TEST_F(SimBridgeTest, DirectCommandSweepFindsAPlausibleHoverCommand) {
    input.motorBypass = 1;
    std::vector<std::pair<float, float>> sweep;
    for (int step = 0; step <= 20; ++step) {
        const float command = step * 0.05f;
        for (float& c : input.directMotorCommands) c = command;
        for (int i = 0; i < 300; ++i) update(0.001f);  // the motors settle
        sweep.emplace_back(command, sim->state.linearAcceleration.y);
    }
    EXPECT_NEAR(sweep.front().second, -9.81f, 0.05f);
    EXPECT_GT(sweep.back().second, 20.0f);
    float hover = -1;
    for (size_t i = 1; i < sweep.size(); ++i) {
        EXPECT_GT(sweep[i].second, sweep[i - 1].second) << sweep[i].first;
        if (hover < 0 && sweep[i - 1].second < 0 && sweep[i].second >= 0) hover = sweep[i].first;
    }
    // A 0.55 kg 6S five-inch quad hovers at roughly a fifth of full command.
    EXPECT_GT(hover, 0.1f);
    EXPECT_LT(hover, 0.45f);
}

// A flight model run to infinity or NaN (an impossible preset that got past
// the reader) reaches the firmware's meters saturated, never as an undefined
// conversion; current and charge stop at what a pack can give, far inside
// the 32 bits the firmware computes with. The same holds for a step time
// that is not a number.
TEST_F(SimBridgeTest, DivergedPhysicsReachesTheMetersSaturated) {
    sim->state.loadedVoltage = NAN;
    sim->state.restingVoltage = 1e9f;
    sim->state.currentA = -INFINITY;
    sim->state.consumedMah = 1e12;
    stepFirmware(kSimSliceMicros, sim->state);
    EXPECT_EQ(voltageMeterState().filtered, 0);
    EXPECT_EQ(voltageMeterState().unfiltered, 0);
    EXPECT_EQ(voltageMeterState().sagFiltered, 65535);
    EXPECT_EQ(currentMeterState().filtered, -1000000);
    EXPECT_EQ(currentMeterState().latest, -1000000);
    EXPECT_EQ(currentMeterState().mAhDrawn, 10000000);

    struct Case {
        double amps, mAh;
        int32_t centiamps, drawn;
    };
    const Case cases[] = {
        {12.345, 1500.9, 1234, 1500},   {-2e7, -1e30, -1000000, -10000000},     {INFINITY, NAN, 1000000, 0},
        {NAN, -INFINITY, 0, -10000000}, {9999.999, 9999999.5, 999999, 9999999},
    };
    for (const Case& c : cases) {
        sim->state.currentA = c.amps;
        sim->state.consumedMah = c.mAh;
        stepFirmware(kSimSliceMicros, sim->state);
        EXPECT_EQ(currentMeterState().filtered, c.centiamps) << c.amps;
        EXPECT_EQ(currentMeterState().mAhDrawn, c.drawn) << c.mAh;
    }

    const int64_t before = sim->accumulatedMicros;
    update(NAN);
    EXPECT_EQ(sim->accumulatedMicros, before);
}

TEST_F(SimBridgeTest, FirmwareStepCopiesMotorOutputsAndBeeper) {
    setSimMotorOutput(0, 1000);
    setSimMotorOutput(1, 250);
    setSimMotorOutput(3, -100);
    setBeeperState(true);
    stepFirmware(kSimSliceMicros, sim->state);
    EXPECT_FLOAT_EQ(sim->state.motors[0].command, 1.0f);
    EXPECT_FLOAT_EQ(sim->state.motors[1].command, 0.25f);
    EXPECT_FLOAT_EQ(sim->state.motors[2].command, 0.0f);
    EXPECT_FLOAT_EQ(sim->state.motors[3].command, -0.1f);
    EXPECT_EQ(sim->state.output.beeper, 1);
    EXPECT_EQ(sim->state.status.beeperOn, 1);
    EXPECT_EQ(sim->state.firmwareMicros, 125u);
    setBeeperState(false);
}

// A bridge that boots the firmware on the default drone, its EEPROM file in
// a folder of its own.
class SimBridgeLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("avq_bridge_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void boot() {
        resetFirmwareState();
        resetSimRcInjection();
        sim = std::make_unique<Tethra::Sim>();
        head = simHeadFromPreset(preset);
        setSimEepromPath(head, (folder / "drone.eeprom").c_str());
        sim->init(head);
    }

    std::filesystem::path folder;
    const DronePreset preset = builtinDefaultPreset();
    SimStateHead head;
    std::unique_ptr<Tethra::Sim> sim;
};

TEST_F(SimBridgeLifecycle, InitBootsTheFirmwareAndStopJoinsTheServiceThread) {
    std::vector<std::string> lines;
    setLogCallback(
        [](void* user, int, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        &lines, kLogDetail);
    boot();
    setLogCallback(nullptr, nullptr, kLogInfo);

    EXPECT_EQ(sim->running.load(), 1);
    EXPECT_TRUE(sim->wsThread.joinable());
    EXPECT_TRUE(std::filesystem::exists(folder / "drone.eeprom"));
    EXPECT_EQ(pendingSimDelayMicros(), 25000);  // the start-up's last beep delay
    EXPECT_DOUBLE_EQ(sim->state.remainingMah, head.batCapacityCharged);
    for (int i = 0; i < kSimRcChannelCount; ++i) EXPECT_EQ(simRcChannel(i), 1000);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Initializing skyvane"), lines.end());

    sim->stop();
    EXPECT_EQ(sim->running.load(), 0);
    EXPECT_FALSE(sim->wsThread.joinable());
    EXPECT_EQ(sim->wsThreadActive.load(), 0);
    sim->ensureWsThread();
    EXPECT_EQ(sim->running.load(), 1);
    EXPECT_TRUE(sim->wsThread.joinable());
    sim->stop();
    EXPECT_FALSE(sim->wsThread.joinable());

    // The booted firmware runs once the start-up delay has passed.
    SimInput input = restingSimInput(builtinDefaultPreset());
    input.dt = 0.03f;
    const uint32_t passes = schedulerPassCount();
    const uint64_t start = getSimMicros64();
    sim->update(input);
    const uint64_t slices = (getSimMicros64() - start) / kSimSliceMicros;
    EXPECT_EQ(slices, 239u);  // 0.03 in single precision is a hair short of 30 ms
    EXPECT_EQ(schedulerPassCount(), passes + slices - 200);
}

// The booted firmware in the loop: channels reach its receiver, the attitude
// reaches its estimator, the gyro tasks run and its blockers come back.
TEST_F(SimBridgeLifecycle, BootedFirmwareSeesChannelsAndAttitude) {
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    boot();
    sim->stop();

    SimInput input = restingSimInput(preset);
    input.dt = 0.001f;
    for (int i = 0; i < 4; ++i) input.rcChannels[i] = 0.5f;
    const float h = std::sqrt(0.5f);
    // A quarter turn about the simulator's up axis.
    const float yawed[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    std::copy(yawed, yawed + 9, input.orientation);
    for (int step = 0; step < 100; ++step) sim->update(input);
    setLogCallback(nullptr, nullptr, kLogInfo);

    EXPECT_EQ(receiverRuntime().kind, kReceiverSim);
    for (int ch = 0; ch < 4; ++ch) EXPECT_FLOAT_EQ(rcChannelValue(ch), 1750.0f) << ch;
    AttitudeQuaternion q;
    copyAttitudeQuaternion(&q);
    EXPECT_NEAR(std::fabs(q.w), h, 1e-5f);
    EXPECT_NEAR(std::fabs(q.z), h, 1e-5f);
    EXPECT_GT(lookupTaskRecord(kTaskGyro)->runCount, 500u);
    EXPECT_GT(lookupTaskRecord(kTaskRx)->runCount, 0u);
    EXPECT_TRUE(sim->state.status.armingDisableFlags & kArmingBlockerBootGrace);
    EXPECT_EQ(sim->state.status.armingDisableFlags, readArmingBlockers());
    EXPECT_EQ(sim->state.status.armed, 0);
    EXPECT_NEAR(sim->state.loadedVoltage, 25.2f, 0.2f);
}

// Closed loop: with an ARM switch on AUX1 the firmware arms after its boot
// grace, its mixer drives the physics, thrust follows the throttle stick and
// the rate controller keeps the craft from turning.
TEST_F(SimBridgeLifecycle, ArmedFirmwareFliesThePhysics) {
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    boot();
    sim->stop();
    ModeSwitchRule& arm = modeSwitchConfig().rules[0];
    arm.boxId = kBoxArm;
    arm.auxChannelIndex = 0;
    arm.startStep = 32;  // 1700 us
    arm.endStep = 48;    // 2100 us
    ASSERT_TRUE(storeConfiguration());
    resetSimulatedSystem();

    SimInput input = restingSimInput(preset);
    input.dt = 0.001f;
    input.rcChannels[4] = -1.0f;
    for (int step = 0; step < 8000; ++step) sim->update(input);
    EXPECT_EQ(sim->state.status.armed, 0);
    input.rcChannels[4] = 1.0f;
    for (int step = 0; step < 200; ++step) sim->update(input);
    ASSERT_EQ(sim->state.status.armed, 1) << std::hex << sim->state.status.armingDisableFlags;

    float previousLift = -100.0f;
    for (float throttle : {-0.8f, -0.4f, 0.0f}) {
        input.rcChannels[2] = throttle;
        for (int step = 0; step < 300; ++step) {
            input.velocity = Vec3{};  // the server would hold the craft on its stand
            sim->update(input);
        }
        const float lift = sim->state.linearAcceleration.y;
        EXPECT_GT(lift, previousLift) << throttle;
        previousLift = lift;
        for (int m = 0; m < kSimMotorCount; ++m) EXPECT_GT(sim->state.motors[m].command, 0.0f);
        EXPECT_LT(std::fabs(sim->state.output.angularRate.x), 0.1f);
        EXPECT_LT(std::fabs(sim->state.output.angularRate.y), 0.1f);
        EXPECT_LT(std::fabs(sim->state.output.angularRate.z), 0.1f);
    }
    EXPECT_GT(previousLift, 0.0f);  // mid stick out-lifts the weight
    setLogCallback(nullptr, nullptr, kLogInfo);
}

TEST(SimBridgeSensors, SamplesFollowTheFirmwaresAxesAndSaturate) {
    const SimRawSample level = accelSampleFrom(Vec3{0.0f, 9.81f, 0.0f});
    EXPECT_EQ(level.x, 0);
    EXPECT_EQ(level.y, 0);
    EXPECT_EQ(level.z, 256);
    const SimRawSample tilted = accelSampleFrom(Vec3{1.0f, 0.0f, 2.0f});
    EXPECT_EQ(tilted.x, -52);
    EXPECT_EQ(tilted.y, 26);

    const SimRawSample spin = gyroSampleFrom(Vec3{40.0f, 0.0f, 0.0f});
    EXPECT_EQ(spin.y, 32767);
    const SimRawSample yaw = gyroSampleFrom(Vec3{0.0f, 1.0f, -0.5f});
    EXPECT_EQ(yaw.x, static_cast<int16_t>(0.5f * 16.4f * 57.295776f));
    EXPECT_EQ(yaw.z, static_cast<int16_t>(-1.0f * 16.4f * 57.295776f));
    EXPECT_EQ(gyroSampleFrom(Vec3{-100.0f, 0, 0}).y, -32767);
}

TEST(SimBridgeSensors, AttitudeIsTurnedToTheGravityDirection) {
    const Quat level{0, 0, 0, 1};
    SimFirmwareAttitude a = firmwareAttitudeFrom(level, Vec3{0, -9.81f, 0});
    EXPECT_FLOAT_EQ(a.w, 1.0f);
    EXPECT_FLOAT_EQ(a.x, 0.0f);
    // A quarter turn about the simulator's y (yaw) shows on the firmware's z.
    const float h = std::sqrt(0.5f);
    a = firmwareAttitudeFrom(Quat{0, h, 0, h}, Vec3{0, -9.81f, 0});
    EXPECT_NEAR(a.w, h, 1e-6f);
    EXPECT_NEAR(a.z, h, 1e-6f);
    // No gravity: taken as it is.
    a = firmwareAttitudeFrom(Quat{h, 0, 0, h}, Vec3{0, 0, 0});
    EXPECT_NEAR(a.y, -h, 1e-6f);
    // Gravity straight up: half a turn about x.
    a = firmwareAttitudeFrom(level, Vec3{0, 9.81f, 0});
    EXPECT_NEAR(a.w, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(a.y), 1.0f, 1e-6f);
    // Gravity along -x: the level craft is seen rolled a quarter turn.
    a = firmwareAttitudeFrom(level, Vec3{-9.81f, 0, 0});
    EXPECT_NEAR(a.w, h, 1e-6f);
    EXPECT_NEAR(std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z), h, 1e-6f);
}

}  // namespace
}  // namespace avq::fw
