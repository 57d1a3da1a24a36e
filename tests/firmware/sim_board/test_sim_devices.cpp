/*
 * Starts the simulated board's DShot and PWM motor devices on a four-motor device and drives them
 * through the device's operation table, checking the motor outputs, DShot words and idle flags the
 * simulator records. A third test covers the packing of RPM telemetry into DShot period words and
 * its use through the bidirectional device. Each test starts from a reset firmware state, and log
 * lines are caught in a shared vector so the device's start-up message can be checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/sim_board/sim_devices.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

// Shared by every test, so SetUp clears it before any line is caught.
std::vector<std::string> logLines;
// Keeps only the text and ignores the context pointer and level, so logLines.back() is the most
// recent message.
void captureLog(void*, int, const char* text) { logLines.push_back(text); }

class SimDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        logLines.clear();
        // kLogDetail lets the device's start-up message through to captureLog.
        setLogCallback(captureLog, nullptr, kLogDetail);
        // Four motors: indexes 0 to 3 are valid, and the log line and pin checks below count on
        // this.
        device.count = 4;
    }
    // Detaches captureLog so later tests in the same program do not write into logLines.
    void TearDown() override { setLogCallback(nullptr, nullptr, kLogInfo); }
    MotorDevice device{};
    MotorConfig config{};
};

TEST_F(SimDevicesTest, DshotValuesBecomeMotorOutputs) {
    ASSERT_TRUE(startDshotMotorDevice(&device, &config));
    EXPECT_EQ(logLines.back(), "[skyvane] Initialized DShot motor count 4, bidirectional off");
    EXPECT_TRUE(device.ops->enable());
    struct Case {
        uint16_t value;
        int16_t output;
    } cases[] = {{48, 0}, {555, 254}, {1048, 500}, {2047, 1000}, {47, 0}};
    for (const auto& c : cases) {
        device.ops->writeInt(0, c.value);
        // The added 0.4 must not change the result, so the float path lands on the same output as
        // the integer path.
        device.ops->writeFloat(1, float(c.value) + 0.4f);
        device.ops->commit();
        EXPECT_EQ(simMotorOutput(0), c.output) << c.value;
        EXPECT_EQ(simMotorOutput(1), c.output) << c.value;
        // The word last sent for motor 0 is the raw value, not the scaled output.
        EXPECT_EQ(simDshotSent(0), c.value);
    }
    EXPECT_FALSE(device.ops->isMotorIdle(0));
    device.ops->writeInt(0, 0);
    device.ops->commit();
    EXPECT_TRUE(device.ops->isMotorIdle(0));
    // Index 9 lies past the four motors and still reads as idle.
    EXPECT_TRUE(device.ops->isMotorIdle(9));
}

TEST_F(SimDevicesTest, PwmSubtractsTheIdleOffset) {
    // 1000 is the idle offset taken off every PWM value, so 2000 becomes 1000.
    ASSERT_TRUE(startPwmMotorDevice(&device, &config, 1000));
    EXPECT_EQ(logLines.back(), "[skyvane] Initialized motor count 4");
    EXPECT_FALSE(isSimDshotBidirectional());
    // 1500.7 less 1000 gives 500 because the fraction is dropped; no commit is needed for PWM
    // outputs to show.
    device.ops->writeFloat(2, 1500.7f);
    EXPECT_EQ(simMotorOutput(2), 500);
    device.ops->writeInt(3, 2000);
    EXPECT_EQ(simMotorOutput(3), 1000);
    device.ops->writeInt(8, 2000);  // out of range: ignored
    // The conversion back truncates too: 1234.9 gives 1234.
    EXPECT_EQ(device.ops->deviceToExternal(1234.9f), 1234);
    EXPECT_TRUE(isMotorPinEnabled(3));
    EXPECT_FALSE(isMotorPinEnabled(4));
}

TEST_F(SimDevicesTest, RpmTelemetryWords) {
    EXPECT_EQ(encodeDshotPeriodWord(0), 4095);
    // 70000 eRPM is a period of 60000000 / 70000 = 857 us. One halving gives 428, which fits the
    // nine low bits, and the halving count 1 goes from bit 9 up.
    EXPECT_EQ(encodeDshotPeriodWord(70000), (428 | 1 << 9));
    EXPECT_EQ(encodeDshotPeriodWord(100), 4095);  // 600000 us needs more than seven halvings

    config.dshot_bidir = 1;
    ASSERT_TRUE(startDshotMotorDevice(&device, &config));
    EXPECT_TRUE(isSimDshotBidirectional());
    // Read when telemetry is simulated, not when the device starts: 10000 rpm with 14 poles (7
    // pole pairs) is the 70000 eRPM checked above.
    motorConfig().motor_poles = 14;
    const float rpm[4] = {10000, -10000, 0, 10000};
    simulateDshotRpmTelemetry(rpm, 4);
    EXPECT_EQ(dshotTelemetry(0)->rawWord, (428 | 1 << 9));
    // The sign of the RPM is dropped: -10000 packs to the same word as 10000.
    EXPECT_EQ(dshotTelemetry(1)->rawWord, (428 | 1 << 9));
    // Zero RPM gives 4095, the same word as encodeDshotPeriodWord(0).
    EXPECT_EQ(dshotTelemetry(2)->rawWord, 4095);
}

}  // namespace
}  // namespace avq::fw
