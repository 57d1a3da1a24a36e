/*
 * Tests of the attitude estimator. A quaternion is injected directly and read back as Euler angles
 * in tenths of a degree and as the tilt cosine. The tests also cover the tilt check used for
 * arming, capture of the head-free reference, and the throttle angle correction. Each test starts
 * from reset firmware with the accelerometer marked present and the estimator set up from the
 * throttle correction config. Tests that change those values call setupAttitudeEstimator again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "firmware/base/param_group.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_modes.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

// pi / 180.
constexpr float kDegToRad = 0.017453292f;

class AttitudeTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        markSensorPresent(kSensorAccelerometer);
        setupAttitudeEstimator(throttleCorrectionConfig().thr_corr_angle, throttleCorrectionConfig().thr_corr_value);
    }
    void TearDown() override { resetFirmwareState(); }

    static void pushAccSample() {
        // The device is found on first use. The sample is set along z only and then run through
        // updateAccelerometer, so the next attitude task has a new sample to work on.
        if (!accDevice()) detectAccelerometer(1000);
        setSimulatedAccelSample(accDevice(), 0, 0, 256);
        updateAccelerometer();
    }

    // Yaw about z, then pitch about y, then roll about x (degrees).
    static void injectEuler(float rollDeg, float pitchDeg, float yawDeg) {
        // Half-angle terms of the usual yaw-pitch-roll to quaternion formula; for example, roll 90
        // gives w = x = cos 45 = sqrt(0.5), the {h, h, 0, 0} case in the first test.
        const float cr = std::cos(rollDeg * kDegToRad / 2), sr = std::sin(rollDeg * kDegToRad / 2);
        const float cp = std::cos(pitchDeg * kDegToRad / 2), sp = std::sin(pitchDeg * kDegToRad / 2);
        const float cy = std::cos(yawDeg * kDegToRad / 2), sy = std::sin(yawDeg * kDegToRad / 2);
        injectAttitudeQuaternion(cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
                                 cr * cp * sy - sr * sp * cy);
    }
};

TEST_F(AttitudeTest, InjectedQuaternionsGiveTheAnglesInTenthsOfADegree) {
    struct Case {
        float w, x, y, z;
        int roll, pitch, yaw;
    };
    // h = cos 45 = sin 45, so {h, 0, 0, h} is a turn of 90 degrees about z and {0, 0, 0, 1} is a
    // turn of 180 degrees.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {1, 0, 0, 0, 0, 0, 0},   {h, 0, 0, -h, 0, 0, 2700},  // yaw -90 reads 270 degrees
        {h, 0, 0, h, 0, 0, 900}, {h, h, 0, 0, 900, 0, 0},   {0, 0, 0, 1, 0, 0, 1800},
    };
    for (const Case& c : cases) {
        injectAttitudeQuaternion(c.w, c.x, c.y, c.z);
        EXPECT_NEAR(attitudeAngles().roll, c.roll, 1) << c.w << " " << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(attitudeAngles().pitch, c.pitch, 1);
        EXPECT_NEAR(attitudeAngles().yaw, c.yaw, 1);
        // The yaw is always wrapped into 0..3599, which is why -90 reads 2700.
        EXPECT_GE(attitudeAngles().yaw, 0);
        EXPECT_LT(attitudeAngles().yaw, 3600);
    }
    injectAttitudeQuaternion(1, 0, 0, 0);
    EXPECT_FLOAT_EQ(readCosTilt(), 1.0f);
}

TEST_F(AttitudeTest, EulerAnglesRoundTrip) {
    // The firmware's pitch is positive for a rotation about -y.
    injectEuler(20.0f, -10.0f, 45.0f);
    EXPECT_NEAR(attitudeAngles().roll, 200, 2);
    // A pitch of -10 degrees goes in, and +100 comes out.
    EXPECT_NEAR(attitudeAngles().pitch, 100, 2);
    EXPECT_NEAR(attitudeAngles().yaw, 450, 2);
}

// A quaternion a little longer than 1 puts the pitch term past 1; the
// arc-cosine must see a clamped value instead of producing NaN.
TEST_F(AttitudeTest, SlightlyDenormalisedQuaternionStaysFinite) {
    const float s = 0.7072f;  // |q| = 1.00015
    injectAttitudeQuaternion(s, 0.0f, s, 0.0f);
    EXPECT_NEAR(attitudeAngles().pitch, -900, 1);
    injectAttitudeQuaternion(s, 0.0f, -s, 0.0f);
    EXPECT_NEAR(attitudeAngles().pitch, 900, 1);
    EXPECT_FALSE(std::isnan(readCosTilt()));

    imuConfig().small_angle = 180;
    setupAttitudeEstimator(800, 150);
    enableFlightMode(kFlightModeAngle);
    setArmingStateFlag(kArmingStateArmed);
    // Here w^2 is about 1.0004, so the tilt cosine goes just past 1. Armed with angle mode on, the
    // correction path runs and must still give 0.
    injectAttitudeQuaternion(1.0002f, 0.0f, 0.0f, 0.0f);  // cos tilt just above 1
    pushAccSample();
    runAttitudeTask(0);
    EXPECT_EQ(readThrottleAngleCorrection(), 0);
}

TEST_F(AttitudeTest, TiltLimitNeedsAnEstablishedAttitude) {
    // No quaternion has been injected yet, so there is no attitude to check.
    EXPECT_FALSE(isTiltWithinLimit());
    injectEuler(20.0f, 0.0f, 0.0f);
    EXPECT_TRUE(isTiltWithinLimit());
    // 20 degrees is inside the default 25-degree limit and 30 degrees is past it.
    injectEuler(30.0f, 0.0f, 0.0f);
    EXPECT_FALSE(isTiltWithinLimit());
    markSensorAbsent(kSensorAccelerometer);
    // Without an accelerometer the tilt check passes whatever the attitude.
    EXPECT_TRUE(isTiltWithinLimit());
}

TEST_F(AttitudeTest, HeadFreeReferenceOnlyBelowFortyFiveDegrees) {
    injectEuler(44.0f, 0.0f, 90.0f);
    // The reference is taken at heading 90 with a 44-degree roll, just inside the limit.
    EXPECT_TRUE(captureHeadFreeReference());
    // With the reference taken at the current heading, a forward stick stays forward.
    Vec3 v = {0.0f, 1.0f, 0.0f};
    injectEuler(0.0f, 0.0f, 90.0f);
    rotateToHeadFree(&v);
    EXPECT_NEAR(v.x, 0.0f, 1e-3f);
    EXPECT_NEAR(v.y, 1.0f, 1e-3f);
    // Past 45 degrees on either roll or pitch, the capture is refused.
    injectEuler(45.5f, 0.0f, 0.0f);
    EXPECT_FALSE(captureHeadFreeReference());
    injectEuler(0.0f, -46.0f, 0.0f);
    EXPECT_FALSE(captureHeadFreeReference());
}

TEST_F(AttitudeTest, ThrottleCorrectionOnlyWhenArmedInALevelMode) {
    injectEuler(30.0f, 0.0f, 0.0f);
    pushAccSample();
    runAttitudeTask(0);
    // The default correction value is 0, so there is nothing to add.
    EXPECT_EQ(readThrottleAngleCorrection(), 0);  // default value 0

    // An angle of 800 and a value of 100 make the correction nonzero, but it still waits for
    // arming and a level mode.
    setupAttitudeEstimator(800, 100);
    pushAccSample();
    runAttitudeTask(0);
    EXPECT_EQ(readThrottleAngleCorrection(), 0);  // disarmed

    setArmingStateFlag(kArmingStateArmed);
    enableFlightMode(kFlightModeAngle);
    pushAccSample();
    runAttitudeTask(0);
    // 30 degrees scaled so that 80 maps to 90: sin(338 / 1413.7) x 100.
    EXPECT_NEAR(readThrottleAngleCorrection(), 24, 1);
    // Without a new sample the value stays.
    runAttitudeTask(0);
    EXPECT_NEAR(readThrottleAngleCorrection(), 24, 1);
}

}  // namespace
}  // namespace avq::fw
