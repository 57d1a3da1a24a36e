/*
 * Checks the sensor layer on the simulated board: what detection finds, how raw gyro counts become
 * rates and how board alignment rotates them, the automatic yaw-spin threshold, the accelerometer
 * offsets that calibration stores, and barometer altitude measured from a calibrated ground
 * reference. Each test starts from a fresh firmware state with the configured features active. The
 * gyro and calibration checks call `detectSensors` first, since they read the devices it selects.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/param_group.h"
#include "firmware/base/sim_sensors.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/flight_inputs.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/rpm_filter.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

class SensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops every log message so test output stays quiet; it is installed before the reset so
        // messages from the reset are dropped too.
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
        // This follows the reset, so features are turned on from the fresh configuration and not
        // from the previous test's.
        activateConfiguredFeatures();
    }
    void TearDown() override { resetFirmwareState(); }
};

TEST_F(SensorTest, DetectionGivesTheSimulatedSensorsAndLoopTiming) {
    ASSERT_TRUE(detectSensors());
    EXPECT_TRUE(hasSensor(kSensorGyro));
    EXPECT_TRUE(hasSensor(kSensorAccelerometer));
    EXPECT_TRUE(hasSensor(kSensorBarometer));
    EXPECT_FALSE(hasSensor(kSensorCompass));
    EXPECT_EQ(gyroHardwareReport(), kGyroHardwareVirtual);
    EXPECT_EQ(accHardwareReport(), kAccHardwareVirtual);
    EXPECT_EQ(gyroSampleRateHz(), 8000);
    EXPECT_EQ(accSampleRateHz(), 1000);
    EXPECT_EQ(simulatedGyroDevice(), activeGyroDevice());
    // With an 8000 Hz gyro the sample period is 125 µs; a denominator of 2 runs the PID loop every
    // second sample, so 125 × 2 = 250 µs.
    setPidProcessDenom(2);
    EXPECT_EQ(gyroSamplePeriodUs(), 125);
    EXPECT_EQ(pidLoopPeriodUs(), 250);
    // The test expects the simulated gyro to report calibration as done straight after it begins,
    // with no samples fed.
    beginGyroCalibration(false);
    EXPECT_TRUE(isGyroCalibrationDone());
}

TEST_F(SensorTest, GyroRatesAreScaledAndAligned) {
    ASSERT_TRUE(detectSensors());
    setPidProcessDenom(1);
    // Both first-stage filters are switched off and the second stage sits above Nyquist, so a
    // single update gives the scaled raw count with no settling.
    gyroConfig().gyro_lpf1_static_hz = 0;
    gyroConfig().gyro_lpf1_dyn_min_hz = 0;
    gyroConfig().gyro_lpf2_type = kFilterBiquad;
    gyroConfig().gyro_lpf2_static_hz = 5000;  // above the 4000 Hz Nyquist: pass-through
    setupGyroFilters();
    setSimulatedGyroSample(simulatedGyroDevice(), 1000, -2000, 164);
    updateGyro();
    filterGyro(0);
    EXPECT_FLOAT_EQ(readGyroRate(0), 1000 * kSimGyroScale);
    EXPECT_FLOAT_EQ(readGyroRate(1), -2000 * kSimGyroScale);
    EXPECT_FLOAT_EQ(readGyroRate(2), 164 * kSimGyroScale);

    struct Case {
        uint8_t alignment;
        float x, y, z;
    };
    // Each row rotates the input (1, 2, 3). For example, CW90 gives (2, -1, 3): x takes y and y
    // takes -x. Every flip variant also negates z.
    const Case cases[] = {
        {kAlignCw0, 1, 2, 3},         {kAlignCw90, 2, -1, 3},        {kAlignCw180, -1, -2, 3},
        {kAlignCw270, -2, 1, 3},      {kAlignCw0Flip, -1, 2, -3},    {kAlignCw90Flip, 2, 1, -3},
        {kAlignCw180Flip, 1, -2, -3}, {kAlignCw270Flip, -2, -1, -3},
    };
    for (const Case& c : cases) {
        Vec3 v = {1, 2, 3};
        rotateByAlignment(&v, c.alignment, nullptr);
        EXPECT_FLOAT_EQ(v.x, c.x) << int(c.alignment);
        EXPECT_FLOAT_EQ(v.y, c.y) << int(c.alignment);
        EXPECT_FLOAT_EQ(v.z, c.z) << int(c.alignment);
    }
}

TEST_F(SensorTest, YawSpinThresholdAuto) {
    // The expected thresholds fit the rate plus 200, held between 500 and 1950. For example, 1998
    // + 200 is capped at 1950, 400 + 200 gives 600, and 100 + 200 is raised to 500.
    EXPECT_TRUE(setupYawSpinRecovery(1998));
    EXPECT_EQ(yawSpinThreshold(), 1950);
    EXPECT_TRUE(setupYawSpinRecovery(400));
    EXPECT_EQ(yawSpinThreshold(), 600);
    EXPECT_TRUE(setupYawSpinRecovery(100));
    EXPECT_EQ(yawSpinThreshold(), 500);
}

TEST_F(SensorTest, AccelerometerCalibrationStoresRoundedOffsets) {
    // The stored calibration is written to this file.
    setEepromFileName("/tmp/avq_arming_acc_calibration.eeprom");
    ASSERT_TRUE(detectSensors());
    struct Case {
        int16_t x, y, z;
        int16_t ox, oy, oz;
    };
    // The z offset is the sample minus 256 counts: 266 gives 10 and 236 gives -20. The negative x
    // and y samples of -20 come out as -19, and this rounding is what the test pins down.
    const Case cases[] = {{10, 20, 266, 10, 20, 10}, {-20, -20, 236, -19, -19, -20}};
    for (const Case& c : cases) {
        beginAccCalibration();
        for (int i = 0; i < 400; ++i) {
            setSimulatedAccelSample(accDevice(), c.x, c.y, c.z);
            updateAccelerometer();
            // Calibration consumes the first 399 samples, and acceleration reads zero until the
            // 400th completes it.
            if (i < 399) {
                EXPECT_FLOAT_EQ(readAcceleration(2), 0.0f);
            }
        }
        EXPECT_TRUE(isAccCalibrationDone());
        EXPECT_EQ(accConfig().acc_calibration[0], c.ox);
        EXPECT_EQ(accConfig().acc_calibration[1], c.oy);
        EXPECT_EQ(accConfig().acc_calibration[2], c.oz);
    }
}

TEST_F(SensorTest, BarometerAltitudeFromTheGroundReference) {
    ASSERT_TRUE(detectSensors());
    beginBaroCalibration();
    // A zero pressure does not finish calibration within 30 updates.
    setSimulatedBaroSample(0, 2500);
    for (int i = 0; i < 30; ++i) updateBarometer(0);
    EXPECT_FALSE(isBaroCalibrationDone());
    EXPECT_EQ(readBaroAltitude(), 0);

    // At 101325 Pa the ground reference is taken within 300 updates, so altitude reads 0 and the
    // update returns a positive delay.
    setSimulatedBaroSample(101325, 2500);
    uint32_t delay = 0;
    for (int i = 0; i < 300; ++i) delay = updateBarometer(0);
    EXPECT_TRUE(isBaroCalibrationDone());
    EXPECT_EQ(readBaroAltitude(), 0);
    EXPECT_GT(delay, 0u);

    // Altitude is in centimetres: about 100 m is 10000, within 1 m.
    setSimulatedBaroSample(100129, 2500);  // about 100 m up
    for (int i = 0; i < 3; ++i) updateBarometer(0);
    EXPECT_NEAR(readBaroAltitude(), 10000, 100);
}

}  // namespace
}  // namespace avq::fw
