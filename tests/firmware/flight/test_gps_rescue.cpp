// GPS rescue, the altitude estimate and the altitude controller on a board
// whose GPS positions come over MSP from a point craft. The point craft obeys
// the rescue: it turns at the rescue's yaw rate, flies forward in proportion
// to the pitch angle and follows the target altitude at a bounded climb rate,
// unless a test holds it in place, reverses it or keeps its height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/sim_sensors.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/autopilot.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_modes.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_driver.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

constexpr float kCmPerE7Degree = 1.113195f;
constexpr float kDt = 0.01f;

enum class Motion { Obey, Frozen, Away };

class RescueBoard : public ::testing::Test {
protected:
    void SetUp() override {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
        gpsConfig().provider = kGpsMsp;
        gpsRescueConfig().gps_rescue_sanity_checks = kRescueSanityOn;
        startGps();
        startAltitudeEstimate();
        startAutopilot();
        startGpsRescue();
        detectAccelerometer(1000);
        setAcceleration(1.0f);
    }

    void TearDown() override { resetFirmwareState(); }

    // Held long enough for the accelerometer's low-pass to settle.
    static void setAcceleration(float g) {
        for (int i = 0; i < 200; ++i) {
            setSimulatedAccelSample(accDevice(), 0, 0, int16_t(g * accOneG()));
            updateAccelerometer();
        }
    }

    // One position over MSP, every 100 ms.
    void sendPosition() {
        GpsSolution& s = driverGpsSolution();
        s.latitude = int32_t(std::lround(northM * 100.0f / kCmPerE7Degree));
        s.longitude = int32_t(std::lround(eastM * 100.0f / kCmPerE7Degree));
        s.altitude = int32_t(std::lround(altitudeM * 100.0f));
        s.satellites = satellites;
        s.groundSpeed = uint16_t(std::fabs(speed) * 100.0f);
        s.timeOfWeek = getSimMillis();
        setGpsFixFlags(fix);
        noteMspGpsData();
    }

    // Ten milliseconds of the GPS, altitude and rescue tasks and the craft.
    void step() {
        advanceSimMicros(10000);
        const uint32_t now = getSimMicros();
        if (gpsFlowing && getSimMillis() % 100 == 0) sendPosition();
        runGpsTask(now);
        setAttitudeAngles(0.0f, 0.0f, headingDeg);
        runAltitudeEstimate();
        runGpsRescue();
        const RescueStage phase = readRescueStage();
        if (phase != RescueStage::Inactive && (phases.empty() || phases.back() != phase)) phases.push_back(phase);
        if (readRescueFailure() != RescueFailure::None && firstFailure == RescueFailure::None) {
            firstFailure = readRescueFailure();
        }
        moveCraft();
    }

    void moveCraft() {
        if (motion != Motion::Frozen) {
            // A positive yaw rate turns the nose left, as on the firmware's yaw axis.
            headingDeg = std::fmod(headingDeg - readRescueYawRate() * kDt + 360.0f, 360.0f);
            const float pitchDeg = readAutopilotAngle(1) / 100.0f;
            speed = std::clamp(pitchDeg * 0.5f, -10.0f, 10.0f);
            const float heading = headingDeg * 3.14159265f / 180.0f;
            const float sign = motion == Motion::Away ? -1.0f : 1.0f;
            northM += sign * speed * std::cos(heading) * kDt;
            eastM += sign * speed * std::sin(heading) * kDt;
        }
        if (followAltitude) {
            const float wanted = readRescueTargetAltitude() / 100.0f - altitudeM;
            altitudeM = std::max(0.0f, altitudeM + std::clamp(wanted, -5.0f * kDt, 5.0f * kDt));
        }
    }

    void runSeconds(float seconds, bool untilDisarm = false) {
        const int steps = int(seconds / kDt);
        for (int i = 0; i < steps; ++i) {
            step();
            if (untilDisarm && !isArmed()) return;
        }
    }

    // Disarmed on the ground at home for a while, then armed with the home
    // captured, then flown by hand to the start of the test.
    void armAtHomeAndFlyTo(float north, float east, float altitude) {
        runSeconds(1.0f);
        setArmingStateFlag(kArmingStateArmed);
        captureGpsHome();
        ASSERT_TRUE(isStateFlagSet(kStateGpsHomeFixed));
        northM = north;
        eastM = east;
        for (int i = 0; i < 300; ++i) {
            altitudeM = altitude * float(i + 1) / 300.0f;
            step();
        }
        runSeconds(1.0f);
    }

    void startRescue() { enableFlightMode(kFlightModeGpsRescue); }

    bool saw(RescueStage phase) const { return std::find(phases.begin(), phases.end(), phase) != phases.end(); }

    float northM = 0, eastM = 0, altitudeM = 0, headingDeg = 0, speed = 0;
    uint8_t satellites = 12;
    bool fix = true;
    bool gpsFlowing = true;
    bool followAltitude = true;
    Motion motion = Motion::Obey;
    std::vector<RescueStage> phases;
    RescueFailure firstFailure = RescueFailure::None;
};

TEST_F(RescueBoard, FliesHomeThroughEveryPhaseAndDisarmsOnTheLandingImpact) {
    // 150 m north at 50 m, nose pointing away from home.
    armAtHomeAndFlyTo(150.0f, 0.0f, 50.0f);
    EXPECT_NEAR(readAltitudeEstimate(), 5000.0f, 50.0f);
    startRescue();
    step();
    // MAX_ALT: the highest altitude since arming plus the initial climb.
    EXPECT_NEAR(readRescueReturnAltitude(), 6000.0f, 60.0f);

    int landedAt = -1, disarmedAt = -1;
    for (int i = 0; i < 30000 && isArmed(); ++i) {
        step();
        if (landedAt < 0 && altitudeM <= 0.0f && readRescueStage() == RescueStage::Touchdown) {
            landedAt = i;
            setAcceleration(4.0f);
        }
        if (!isArmed()) disarmedAt = i;
    }
    // The impact disarms it, not the stalled-descent check seconds later.
    ASSERT_GE(landedAt, 0);
    EXPECT_LE(disarmedAt - landedAt, 2);
    const std::vector<RescueStage> expected = {RescueStage::Climbing, RescueStage::Turning, RescueStage::Returning,
                                               RescueStage::Descending, RescueStage::Touchdown};
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(firstFailure, RescueFailure::None);
    EXPECT_EQ(readRescueStage(), RescueStage::Inactive);
    EXPECT_LT(std::hypot(northM, eastM), 10.0f);
    EXPECT_TRUE(readArmingBlockers() & kArmingBlockerArmSwitch);
}

TEST_F(RescueBoard, ModeOffEndsTheRescue) {
    armAtHomeAndFlyTo(100.0f, 0.0f, 30.0f);
    startRescue();
    runSeconds(1.0f);
    EXPECT_EQ(readRescueStage(), RescueStage::Climbing);
    disableFlightMode(kFlightModeGpsRescue);
    step();
    EXPECT_EQ(readRescueStage(), RescueStage::Inactive);
    EXPECT_EQ(readAutopilotAngle(0), 0.0f);
    EXPECT_EQ(readAutopilotAngle(1), 0.0f);
    EXPECT_TRUE(isArmed());
}

TEST_F(RescueBoard, StartingCloseAndLowAbortsAtOnce) {
    armAtHomeAndFlyTo(3.0f, 0.0f, 1.0f);
    startRescue();
    step();
    EXPECT_EQ(readRescueStage(), RescueStage::Aborted);
    step();
    EXPECT_FALSE(isArmed());
    EXPECT_EQ(readRescueStage(), RescueStage::Inactive);
}

TEST_F(RescueBoard, StartingWithinTheMinimumDistanceClimbsAndPitchesForward) {
    armAtHomeAndFlyTo(8.0f, 0.0f, 3.0f);
    motion = Motion::Frozen;
    followAltitude = false;
    startRescue();
    runSeconds(1.0f);
    EXPECT_EQ(readRescueStage(), RescueStage::Climbing);
    // At least 10 m, and half the minimum start distance to descend in.
    EXPECT_NEAR(readRescueReturnAltitude(), readAltitudeEstimate() + 1000.0f, 5.0f);
    EXPECT_NEAR(readRescueReturnAltitude(), 1300.0f, 10.0f);
    EXPECT_NEAR(readAutopilotAngle(1), 1500.0f, 50.0f);

    // Past the return altitude while still too close to turn, sinking slowly
    // towards it: a target that no longer moves is no stalled climb.
    followAltitude = true;
    runSeconds(3.0f);
    EXPECT_FLOAT_EQ(readRescueTargetAltitude(), readRescueReturnAltitude());
    followAltitude = false;
    altitudeM = 16.0f;
    for (int i = 0; i < 1500; ++i) {
        altitudeM -= 0.0001f;
        step();
    }
    EXPECT_FLOAT_EQ(readRescueTargetAltitude(), readRescueReturnAltitude());
    EXPECT_EQ(readRescueStage(), RescueStage::Climbing);
    EXPECT_FALSE(saw(RescueStage::Touchdown));
}

// The sanity checks, ON unless a test says otherwise: each failure is named
// and the craft disarms.
// A GPS fault two seconds into the rescue: it holds on for a while, then the
// failure is named and the craft disarms.
struct GpsFault {
    const char* name;
    enum Kind { FewSatellites, NoFix, NoData } kind;
    float holdsFor;    // seconds after the fault, still armed
    float disarmedBy;  // seconds after the fault
    RescueFailure failure;
};

class RescueGpsFault : public RescueBoard, public ::testing::WithParamInterface<GpsFault> {};

TEST_P(RescueGpsFault, FailsAndDisarms) {
    const GpsFault& c = GetParam();
    armAtHomeAndFlyTo(150.0f, 0.0f, 50.0f);
    startRescue();
    runSeconds(2.0f);
    switch (c.kind) {
    case GpsFault::FewSatellites:
        satellites = 3;
        break;
    case GpsFault::NoFix:
        fix = false;
        break;
    case GpsFault::NoData:
        gpsFlowing = false;
        break;
    }
    runSeconds(c.holdsFor);
    EXPECT_TRUE(isArmed());
    runSeconds(c.disarmedBy - c.holdsFor, true);
    EXPECT_FALSE(isArmed());
    EXPECT_EQ(firstFailure, c.failure);
}

// Satellites are judged once a second and fail at the tenth bad second; the
// link is lost after 2.5 s without a solution.
INSTANTIATE_TEST_SUITE_P(
    Faults, RescueGpsFault,
    ::testing::Values(GpsFault{"TooFewSatellites", GpsFault::FewSatellites, 8.5f, 12.0f,
                               RescueFailure::TooFewSatellites},
                      GpsFault{"NoFix", GpsFault::NoFix, 8.5f, 12.0f, RescueFailure::TooFewSatellites},
                      GpsFault{"LinkLost", GpsFault::NoData, 2.0f, 4.0f, RescueFailure::GpsLinkLost}),
    [](const ::testing::TestParamInfo<GpsFault>& info) { return std::string(info.param.name); });

TEST_F(RescueBoard, StalledProgressHomeFails) {
    armAtHomeAndFlyTo(300.0f, 0.0f, 50.0f);
    startRescue();
    for (int i = 0; i < 6000 && readRescueStage() != RescueStage::Returning; ++i) step();
    ASSERT_EQ(readRescueStage(), RescueStage::Returning);
    motion = Motion::Frozen;
    runSeconds(25.0f);
    EXPECT_TRUE(isArmed());
    runSeconds(10.0f, true);
    EXPECT_FALSE(isArmed());
    EXPECT_EQ(firstFailure, RescueFailure::NoProgress);
}

TEST_F(RescueBoard, FlyawayFails) {
    armAtHomeAndFlyTo(300.0f, 0.0f, 50.0f);
    startRescue();
    for (int i = 0; i < 6000 && readRescueStage() != RescueStage::Returning; ++i) step();
    ASSERT_EQ(readRescueStage(), RescueStage::Returning);
    // The craft goes the other way whatever the rescue asks.
    motion = Motion::Away;
    const float before = std::hypot(northM, eastM);
    runSeconds(35.0f, true);
    EXPECT_GT(std::hypot(northM, eastM), before);
    EXPECT_FALSE(isArmed());
    EXPECT_EQ(firstFailure, RescueFailure::NoProgress);
}

TEST_F(RescueBoard, AClimbThatDoesNotFollowGoesToTouchdown) {
    armAtHomeAndFlyTo(150.0f, 0.0f, 20.0f);
    followAltitude = false;
    startRescue();
    runSeconds(9.0f);
    EXPECT_EQ(readRescueStage(), RescueStage::Climbing);
    runSeconds(3.0f);
    EXPECT_TRUE(saw(RescueStage::Touchdown));
}

TEST_F(RescueBoard, WithAWorkingReceiverFsOnlyHoldsAndAbortsAfterTwentySeconds) {
    gpsRescueConfig().gps_rescue_sanity_checks = kRescueSanityFsOnly;
    assumeRxSignal();
    armAtHomeAndFlyTo(150.0f, 0.0f, 50.0f);
    startRescue();
    runSeconds(2.0f);
    gpsFlowing = false;
    runSeconds(5.0f);
    EXPECT_EQ(readRescueStage(), RescueStage::Settling);
    EXPECT_EQ(readAutopilotAngle(1), 0.0f);
    runSeconds(13.0f);
    EXPECT_TRUE(isArmed());
    runSeconds(5.0f, true);
    EXPECT_FALSE(isArmed());
}

TEST_F(RescueBoard, NoHomeFails) {
    runSeconds(1.0f);
    setArmingStateFlag(kArmingStateArmed);
    altitudeM = 30.0f;
    northM = 100.0f;
    runSeconds(3.0f);
    startRescue();
    runSeconds(0.5f, true);
    EXPECT_EQ(firstFailure, RescueFailure::NoHome);
    EXPECT_FALSE(isArmed());
    EXPECT_TRUE(lacksRescueHome());
}

TEST_F(RescueBoard, DescentStepGrowsWithTheTargetAltitude) {
    // Near home at 60 m: the descent starts at once and the target falls by
    // 3.0 x the descend rate per cycle above 50 m and 0.6 x below 10 m.
    armAtHomeAndFlyTo(17.0f, 0.0f, 60.0f);
    gpsRescueConfig().gps_rescue_alt_mode = kRescueCurrentAltitude;
    startRescue();
    for (int i = 0; i < 3000 && readRescueStage() != RescueStage::Descending; ++i) step();
    ASSERT_EQ(readRescueStage(), RescueStage::Descending);
    float before = readRescueTargetAltitude();
    step();
    if (before > 5000.0f) {
        EXPECT_NEAR(before - readRescueTargetAltitude(), 150 * 0.01f * 3.0f, 1e-3f);
    }
    while (readRescueTargetAltitude() > 900.0f && isArmed()) step();
    before = readRescueTargetAltitude();
    step();
    EXPECT_NEAR(before - readRescueTargetAltitude(), 150 * 0.01f * 0.6f, 1e-3f);
}

// ---- the altitude controller ----

TEST(AltitudeController, TiltRaisesTheThrottleAndTheIntegralIsBounded) {
    resetFirmwareState();
    startAutopilot();
    const float hover = autopilotConfig().ap_hover_throttle;
    const float low = std::max<float>(receiverConfig().min_check, 1000.0f);

    // Level, no error: the hover throttle.
    controlAltitude(0.0f, 0.01f, 0.0f);
    EXPECT_NEAR(readAutopilotThrottle(), (hover - low) / (2000.0f - low), 1e-4f);

    // 60 degrees of tilt: the thrust above idle doubles.
    injectAttitudeQuaternion(std::cos(0.5236f), std::sin(0.5236f), 0.0f, 0.0f);
    refreshRotationMatrix();
    clearAltitudeController();
    controlAltitude(0.0f, 0.01f, 0.0f);
    EXPECT_NEAR(readAutopilotThrottle(), (1000.0f + 2.0f * (hover - 1000.0f) - low) / (2000.0f - low), 2e-3f);

    // A large error for a long time: the I term stops at 200 and the
    // throttle at its maximum.
    injectAttitudeQuaternion(1.0f, 0.0f, 0.0f, 0.0f);
    refreshRotationMatrix();
    for (int i = 0; i < 100000; ++i) controlAltitude(100000.0f, 0.01f, 0.0f);
    EXPECT_NEAR(readAutopilotThrottle(), (autopilotConfig().ap_throttle_max - low) / (2000.0f - low), 1e-4f);
    clearAltitudeController();
    for (int i = 0; i < 100000; ++i) controlAltitude(150.0f, 0.01f, 0.0f);
    // 150 cm: P = 22.5, I = 200 at most.
    const float p = autopilotConfig().ap_altitude_p * 0.01f * 150.0f;
    EXPECT_NEAR(readAutopilotThrottle(), (hover + p + 200.0f - low) / (2000.0f - low), 2e-3f);
    resetFirmwareState();
}

TEST(AltitudeEstimate, ClimbRateDeadband) {
    // The estimate's climb rate, driven by a steady GPS climb with no barometer.
    struct Case {
        float climbCmS;
        int expected;
    };
    for (const Case c : {Case{9.0f, 0}, Case{15.0f, 5}, Case{-15.0f, -5}, Case{100.0f, 90}}) {
        resetFirmwareState();
        gpsConfig().provider = kGpsMsp;
        startGps();
        startAltitudeEstimate();
        float altitude = 10000.0f;
        for (int i = 0; i < 2000; ++i) {
            // Disarmed first: the GPS altitude at arming is the zero.
            if (i == 100) setArmingStateFlag(kArmingStateArmed);
            advanceSimMicros(10000);
            altitude += c.climbCmS * 0.01f;
            if (i % 10 == 0) {
                driverGpsSolution().altitude = int32_t(std::lround(altitude));
                driverGpsSolution().satellites = 12;
                driverGpsSolution().timeOfWeek = getSimMillis();
                setGpsFixFlags(true);
                noteMspGpsData();
            }
            runGpsTask(getSimMicros());
            runAltitudeEstimate();
        }
        EXPECT_NEAR(readClimbRateCm(), c.expected, 2) << c.climbCmS;
    }
    resetFirmwareState();
}

}  // namespace
}  // namespace avq::fw
