// Arming and failsafe of the booted firmware driven through the lock-step
// bridge, as the server drives it: the default drone, an ARM rule on AUX1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/flight_inputs.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/task_table.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/sim_state.h"

namespace avq::fw {
namespace {

// Index into SimInput::rcChannels that setArmSwitch writes; the ARM rule below uses aux index 0,
// and these tests arm through this channel.
constexpr int kAux1 = 4;
constexpr int kThrottle = 2;  // physical channel of the default "AETR" map

class ArmingThroughBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the process id and the test name, so parallel runs and separate
        // tests never share an EEPROM file. It is removed first so that a file left behind by an
        // earlier run cannot load old settings.
        folder =
            std::filesystem::temp_directory_path() / ("avq_arming_bridge_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Log messages go to a callback that drops them; TearDown puts the default back.
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
        resetSimRcInjection();
        sim = std::make_unique<Tethra::Sim>();
        preset = builtinDefaultPreset();
        SimStateHead head = simHeadFromPreset(preset);
        // The EEPROM path goes into the head before init, so the boot reads and writes settings
        // only inside the temporary folder.
        setSimEepromPath(head, (folder / "drone.eeprom").c_str());
        sim->init(head);
        sim->stop();

        // The rule is written after the boot, replacing whatever the boot loaded into slot 0.
        ModeSwitchRule& arm = modeSwitchConfig().rules[0];
        arm = {};
        arm.boxId = kBoxArm;
        arm.auxChannelIndex = 0;
        // From 32 to 1700 and 48 to 2100, each step is 25 us above a 900 us base.
        arm.startStep = 32;  // 1700..2100 us
        arm.endStep = 48;
        // Run again after any change to the rules so the stick commands see the new ARM setup, as
        // the stick-arming test does.
        setupStickCommands();

        input = restingSimInput(preset);
        // With a 1 ms step, runMs(n) advances the firmware by n milliseconds.
        input.dt = 0.001f;
    }

    void TearDown() override {
        setSimRcSignalLost(false);
        resetSimRcInjection();
        setLogCallback(nullptr, nullptr, kLogInfo);
        sim.reset();
        // Leave no booted firmware behind for the tests that follow.
        resetFirmwareState();
        std::filesystem::remove_all(folder);
    }

    void runMs(int ms) {
        for (int i = 0; i < ms; ++i) sim->update(input);
    }

    uint32_t blockers() const { return sim->state.status.armingDisableFlags; }
    bool armed() const { return sim->state.status.armed != 0; }
    // The switch is full deflection either way, and +1 has to fall inside the rule's 1700..2100 us
    // range for the craft to arm.
    void setArmSwitch(bool on) { input.rcChannels[kAux1] = on ? 1.0f : -1.0f; }

    // Roll of the craft about the simulator's forward axis.
    void tilt(float degrees) {
        // Converts degrees to radians; the matrix turns by r about its third axis and is copied in
        // the order written.
        const float r = degrees * 0.017453292f;
        const float m[9] = {std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1};
        std::copy(m, m + 9, input.orientation);
    }

    std::filesystem::path folder;
    std::unique_ptr<Tethra::Sim> sim;
    DronePreset preset;
    SimInput input;
};

// The boot grace ends between 4.8 s and 5.2 s, and the lost-link blocker clears once frames have
// been good for the recovery time.
TEST_F(ArmingThroughBridge, GraceAndLinkThenTheArmSwitchArms) {
    runMs(300);
    EXPECT_TRUE(blockers() & kArmingBlockerBootGrace);
    EXPECT_TRUE(blockers() & kArmingBlockerRxLoss);  // frames good for less than 0.5 s
    runMs(4500);
    EXPECT_TRUE(blockers() & kArmingBlockerBootGrace);
    EXPECT_FALSE(blockers() & kArmingBlockerRxLoss);
    runMs(400);
    EXPECT_STREQ(armingBlockerName(blockers()), "NONE");
    EXPECT_FALSE(armed());

    setArmSwitch(true);
    runMs(100);
    EXPECT_TRUE(armed());
}

TEST_F(ArmingThroughBridge, HighThrottleRefusesWithThrottle) {
    // A throttle channel at 0 is mid stick rather than low, so the THROTTLE blocker stays up.
    input.rcChannels[kThrottle] = 0.0f;
    runMs(5300);
    EXPECT_STREQ(armingBlockerName(blockers()), "THROTTLE");
    setArmSwitch(true);
    runMs(100);
    EXPECT_FALSE(armed());
}

TEST_F(ArmingThroughBridge, TiltedCraftRefusesWithAngle) {
    // 40 degrees is past the small-angle limit, so the ANGLE blocker stays up.
    tilt(40.0f);
    runMs(5300);
    EXPECT_STREQ(armingBlockerName(blockers()), "ANGLE");
    setArmSwitch(true);
    runMs(100);
    EXPECT_FALSE(armed());
}

TEST_F(ArmingThroughBridge, LostLinkWhileArmedEndsDisarmedAndNeedsTheSwitchCycled) {
    runMs(5300);
    setArmSwitch(true);
    runMs(100);
    ASSERT_TRUE(armed());
    input.rcChannels[kThrottle] = -0.5f;  // a little throttle in flight
    runMs(200);

    setSimRcSignalLost(true);
    // The craft is still armed 1.4 s after the signal is lost and disarmed by 1.6 s, with both the
    // failsafe and the lost-link blockers set.
    runMs(1400);
    EXPECT_TRUE(armed());
    runMs(200);
    EXPECT_FALSE(armed());
    EXPECT_TRUE(blockers() & kArmingBlockerFailsafe);
    EXPECT_TRUE(blockers() & kArmingBlockerRxLoss);

    // The throttle goes back to low before the link returns, so the switch is the only blocker
    // left once the link recovers.
    input.rcChannels[kThrottle] = -1.0f;
    setSimRcSignalLost(false);
    runMs(1500);
    EXPECT_FALSE(blockers() & (kArmingBlockerFailsafe | kArmingBlockerRxLoss));
    EXPECT_FALSE(armed());
    EXPECT_NE(blockers(), 0u);  // the switch is still on
    setArmSwitch(false);
    runMs(100);
    EXPECT_STREQ(armingBlockerName(blockers()), "NONE");
    setArmSwitch(true);
    runMs(100);
    EXPECT_TRUE(armed());
}

TEST_F(ArmingThroughBridge, StickArmingAfterHalfASecondOfHold) {
    // With the ARM rule cleared and stick arming turned on, the stick commands are set up again
    // before the check.
    modeSwitchConfig().rules[0] = {};
    systemConfig().enable_stick_arming = 1;
    setupStickCommands();
    ASSERT_TRUE(isStickArmingInUse());
    runMs(5300);
    ASSERT_STREQ(armingBlockerName(blockers()), "NONE");
    // In the AETR map, channel 3 is yaw and channel 2 is throttle. The hold has to pass 400 ms and
    // arms by 600 ms.
    input.rcChannels[3] = 1.0f;  // yaw right, throttle low
    runMs(400);
    EXPECT_FALSE(armed());
    runMs(200);
    EXPECT_TRUE(armed());
    // The sticks are centred for 100 ms so that yaw left starts a new hold and is not read as part
    // of the arming pattern.
    input.rcChannels[3] = 0.0f;
    runMs(100);
    input.rcChannels[3] = -1.0f;  // yaw left: disarm
    runMs(600);
    EXPECT_FALSE(armed());
}

// The stick patterns for the PID profiles reach the real-time chain's
// profile switch, which the firmware's wiring hands to the stick commands.
TEST_F(ArmingThroughBridge, DisarmedStickPatternsSwitchThePidProfile) {
    struct Case {
        float roll, pitch;
        uint8_t profile;
    } cases[] = {{1.0f, 0.0f, 2}, {0.0f, 1.0f, 1}, {-1.0f, 0.0f, 0}};
    // One second is still inside the boot grace, so the craft is disarmed while the patterns are
    // tried.
    runMs(1000);
    ASSERT_EQ(getActivePidProfileIndex(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.profile));
        input.rcChannels[0] = c.roll;
        input.rcChannels[1] = c.pitch;
        input.rcChannels[3] = -1.0f;  // yaw left, throttle low
        runMs(300);
        EXPECT_EQ(getActivePidProfileIndex(), c.profile);
        // The sticks are centred between cases so that each pattern starts a new hold.
        input.rcChannels[0] = input.rcChannels[1] = input.rcChannels[3] = 0.0f;
        runMs(100);
    }
    // None of the profile patterns may arm the craft.
    EXPECT_FALSE(armed());
}

}  // namespace
}  // namespace avq::fw
