/*
 * Tests for the flight physics. Free-standing tests cover the random generator, the simplex noise,
 * the lane sine and cosine against libm, and the matrix–quaternion round trip. The PhysicsTest
 * fixture covers a simulated craft. SetUp seeds the generator, builds a fresh SimState and a
 * Physics over it, and loads the default preset. Each test then calls start or startDefault, which
 * sets a head and then applies a resting input, before any slice is stepped. runSlices steps each
 * slice as sensorStep, then writes the motor commands, then calls dynamicsStep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "firmware/tethra/phase_sincos.h"
#include "tests/firmware/tethra/test_physics_fixture.h"

namespace avq::fw {
namespace {

// One slice of 1.25e-4 s, an 8 kHz step.
constexpr float kSlice = 1.25e-4f;

class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed seed keeps the noise-dependent results repeatable from run to run.
        seedPhysicsRandom(12345);
        state = std::make_unique<SimState>();
        resetSimState(*state);
        physics = std::make_unique<Physics>(*state);
        preset = builtinDefaultPreset();
    }

    // setState must come before applyInput; the tests step nothing before this is called.
    void start(const SimStateHead& head) {
        physics->setState(head);
        physics->applyInput(restingSimInput(preset));
    }
    void startDefault() { start(simHeadFromPreset(preset)); }

    // Slices with the motor commands set directly, as the firmware step would.
    void runSlices(int count, float command) {
        for (int i = 0; i < count; ++i) {
            physics->sensorStep(kSlice);
            // The commands are written between the two steps of every slice.
            for (SimMotorState& m : state->motors) m.command = command;
            physics->dynamicsStep(kSlice);
        }
    }
    // Slices under motorBypass: the direct commands drive the motors.
    void runBypassSlices(int count, float command) {
        // The flag stays set for all later slices in the test.
        state->input.motorBypass = 1;
        runSlices(count, command);
    }

    std::unique_ptr<SimState> state;
    std::unique_ptr<Physics> physics;
    DronePreset preset;
};

TEST(PhysicsNoise, GeneratorStaysInItsRangeAndCoversIt) {
    seedPhysicsRandom(1);
    // Starting values lie outside the range, so the checks prove that both ends were reached.
    int32_t lo = 1 << 30, hi = -1;
    for (int i = 0; i < 200000; ++i) {
        const int32_t v = physicsRandom();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, kPhysicsRandomMax);
    seedPhysicsRandom(7);
    const int32_t first = physicsRandom();
    seedPhysicsRandom(7);
    EXPECT_EQ(physicsRandom(), first);
}

TEST(PhysicsNoise, SimplexNoiseIsZeroOnTheLatticeAndBounded) {
    // The permutation has 256 distinct entries.
    std::set<int> seen(simplexPermutation(), simplexPermutation() + 256);
    EXPECT_EQ(seen.size(), 256u);
    for (float x : {-3.0f, 0.0f, 1.0f, 17.0f}) EXPECT_EQ(simplexNoise1(x), 0.0f) << x;
    float peak = 0;
    for (int i = 0; i < 20000; ++i) peak = std::max(peak, std::fabs(simplexNoise1(i * 0.0137f - 50.0f)));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 1.0f);
    EXPECT_EQ(simplexNoise1(NAN), 0.0f);
}

// The phases reach the sine and cosine wrapped to within a turn either way.
// Over that range both stay within a float step of the exact values, most
// closely checked where the quadrant changes.
TEST(PhysicsPhase, SineAndCosineStayWithinAFloatStepOfLibm) {
    const float turn = 6.28318548f;  // 2 pi rounded up: the wrap's bound
    std::vector<float> xs;
    // 2^20 + 1 evenly spaced points across [-turn, turn].
    for (int i = 0; i <= 1 << 20; ++i) xs.push_back(-turn + 2.0f * turn * static_cast<float>(i) / (1 << 20));
    // Around each multiple of π/2 from -2π to 2π, 4096 consecutive floats are taken: 2048 below it
    // and 2048 from it upward.
    for (int quadrant = -4; quadrant <= 4; ++quadrant) {
        float x = static_cast<float>(quadrant * M_PI / 2.0);
        for (int i = 0; i < 2048; ++i) x = std::nextafter(x, -10.0f);
        for (int i = 0; i < 4096; ++i, x = std::nextafter(x, 10.0f)) xs.push_back(x);
    }
    for (float x : {0.0f, -0.0f, 1e-30f, -1e-20f, 1e-4f, turn, -turn}) xs.push_back(x);
    while (xs.size() % 4) xs.push_back(0.0f);

    // 2^-23, about 1.19e-7.
    const double bound = std::ldexp(1.0, -23);
    double worstSin = 0, worstCos = 0;
    for (size_t i = 0; i < xs.size(); i += 4) {
        const Lanes x{xs[i], xs[i + 1], xs[i + 2], xs[i + 3]};
        const SinCosLanes got = phaseSinCos(x);
        for (int k = 0; k < 4; ++k) {
            const double sinError = std::fabs(got.sin[k] - std::sin(static_cast<double>(x[k])));
            const double cosError = std::fabs(got.cos[k] - std::cos(static_cast<double>(x[k])));
            worstSin = std::max(worstSin, sinError);
            worstCos = std::max(worstCos, cosError);
            ASSERT_LE(sinError, bound) << "sin " << x[k];
            ASSERT_LE(cosError, bound) << "cos " << x[k];
            // Near zero the sine is the argument itself, not a float step off.
            if (std::fabs(x[k]) < 1e-4f) {
                ASSERT_EQ(got.sin[k], x[k]) << x[k];
            }
        }
    }
    EXPECT_GT(worstSin, 0.0);  // the sweep reached the polynomial's error
    EXPECT_GT(worstCos, 0.0);
}

TEST(PhysicsRotation, MatrixAndQuaternionRoundTrip) {
    const Quat cases[] = {{0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f},  {0, 1, 0, 0}, {0, 0, 1, 0},
                          {1, 0, 0, 0}, {0.1f, -0.7f, 0.3f, 0.64f}};
    for (Quat q : cases) {
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = Quat{q.x / n, q.y / n, q.z / n, q.w / n};
        float m[9];
        matrixFromQuat(q, m);
        const Quat back = quatFromMatrix(m);
        // q and -q are the same rotation, so the result is flipped to the case's sign before
        // comparing.
        const float sign = (back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x * sign, q.x, 1e-5f);
        EXPECT_NEAR(back.y * sign, q.y, 1e-5f);
        EXPECT_NEAR(back.z * sign, q.z, 1e-5f);
        EXPECT_NEAR(back.w * sign, q.w, 1e-5f);
    }
}

TEST_F(PhysicsTest, RestingVoltageFollowsTheCellCurve) {
    startDefault();
    const float cells = static_cast<float>(state->head.batCellCount);
    struct Case {
        double remaining;
        float perCell;
    } cases[] = {{1100.0, 4.2f}, {550.0, 3.85f}, {0.0, 3.49f}, {1100.0 * 1.1, 4.4f}};
    for (const Case& c : cases) {
        state->remainingMah = c.remaining;
        physics->dynamicsStep(kSlice);
        EXPECT_NEAR(state->restingVoltage, cells * c.perCell, 1e-4f) << c.remaining;
        EXPECT_FLOAT_EQ(state->output.batteryVoltage, state->restingVoltage);
    }
    // Beyond the curve's end the pack is flat, never below 0.1 V.
    state->remainingMah = -1100.0;
    physics->dynamicsStep(kSlice);
    EXPECT_FLOAT_EQ(state->restingVoltage, 0.1f);
}

TEST_F(PhysicsTest, MotorFromRestWaitsForSpinUpWhileATurningOneDrivesAtOnce) {
    startDefault();
    // A zero command restarts the spin-up wait, since the rotor is below 300 rpm.
    runSlices(1, 0.0f);
    state->loadedVoltage = 25.0f;
    // 0.11 s of a 0.5 command: no voltage yet.
    runSlices(880, 0.5f);
    for (const SimMotorState& m : state->motors) EXPECT_EQ(m.rpm, 0.0f);
    // By 0.13 s it is running.
    runSlices(160, 0.5f);
    for (const SimMotorState& m : state->motors) EXPECT_GT(m.rpm, 300.0f);

    // A motor already at 300 rpm skips the wait.
    startDefault();
    // 300 rpm meets the threshold, so spinUpTime jumps to 0.12 on the first slice.
    for (SimMotorState& m : state->motors) m.rpm = 300.0f;
    runSlices(4, 0.5f);
    for (const SimMotorState& m : state->motors) {
        EXPECT_FLOAT_EQ(m.spinUpTime, 0.12f);
        EXPECT_GT(m.rpm, 300.0f);
    }
}

TEST_F(PhysicsTest, BypassHoldsTheCraftAndLowPassesTheDirectCommands) {
    startDefault();
    state->input.velocity = Vec3{3, 0, 0};
    state->loadedVoltage = 25.0f;
    runBypassSlices(1, 0.6f);
    const float lp500 = 1.0f - std::exp(-2.0f * 3.14159265f * 500.0f * kSlice);
    for (const SimMotorState& m : state->motors) {
        // After one slice from rest, drive = 0 + lp500·(0.6 - 0).
        EXPECT_NEAR(m.drive, 0.6f * lp500, 1e-6f);
        EXPECT_NEAR(m.driveFactor, lp500, 1e-6f);
    }
    runBypassSlices(800, 0.6f);
    // The bypass holds the craft, so the velocity set before is zeroed.
    EXPECT_EQ(state->input.velocity.x, 0.0f);
    EXPECT_EQ(state->output.velocity.y, 0.0f);
    for (const SimMotorState& m : state->motors) EXPECT_GT(m.rpm, 10000.0f);
}

TEST_F(PhysicsTest, FreeFallAcceleratesWithGravity) {
    startDefault();
    runSlices(8, 0.0f);
    EXPECT_NEAR(state->linearAcceleration.y, -9.81f, 1e-4f);
    // 8 slices: -9.81 × 8 × 1.25e-4 ≈ -9.81e-3 m/s.
    EXPECT_NEAR(state->input.velocity.y, -9.81f * 8 * kSlice, 1e-5f);
}

// The accelerometer reads the body's acceleration less gravity, in the body
// frame: nothing in free fall, 1 g up where the ground's push (handed over by
// the server) holds the craft, and 1 g up for a craft the bypass holds in place.
TEST_F(PhysicsTest, AccelerometerReadsTheBodysAccelerationLessGravity) {
    const Vec3 up{0, 9.81f, 0};
    // Row by row: level, and turned a quarter about z (body x points up).
    const float level[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float onItsSide[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        const float* orientation;
        Vec3 pushed;  // by the world
        bool bypass;
        Vec3 reading;
    };
    const Case cases[] = {
        {"free fall", level, {}, false, {0, 0, 0}},
        {"on the ground", level, up, false, {0, 9.81f, 0}},
        {"on the ground on its side", onItsSide, up, false, {9.81f, 0, 0}},
        {"held by the bypass", level, {}, true, {0, 9.81f, 0}},
    };
    for (const Case& c : cases) {
        // SetUp replaces the state and Physics, so no case inherits another's motion.
        SetUp();  // a fresh state for each case
        startDefault();
        std::copy(c.orientation, c.orientation + 9, state->input.orientation);
        state->input.externalAcceleration = c.pushed;
        state->input.motorBypass = c.bypass ? 1 : 0;
        runSlices(2, 0.0f);
        EXPECT_NEAR(state->accelerometer.x, c.reading.x, 1e-3f) << c.what;
        EXPECT_NEAR(state->accelerometer.y, c.reading.y, 1e-3f) << c.what;
        EXPECT_NEAR(state->accelerometer.z, c.reading.z, 1e-3f) << c.what;
    }
}

TEST_F(PhysicsTest, EasingModesBlendTheServersVelocities) {
    struct Case {
        uint8_t mode;
        float rate, velocity;
    } cases[] = {{2, 1.0f, 1.0f}, {1, 0.5f, 0.75f}, {0, 0.0f, 0.0f}, {7, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        startDefault();
        state->input.angularRate = Vec3{2, 0, 0};
        // The current values are written straight into the state, so applyInput blends from them.
        state->input.velocity = Vec3{0, 4, 0};
        SimInput in = restingSimInput(preset);
        in.easingMode = c.mode;
        in.angularRate = Vec3{4, 0, 0};
        in.velocity = Vec3{0, 8, 0};
        physics->applyInput(in);
        EXPECT_FLOAT_EQ(state->input.angularRate.x, 2 + 2 * c.rate) << int(c.mode);
        EXPECT_FLOAT_EQ(state->input.velocity.y, 4 + 4 * c.velocity) << int(c.mode);
    }
}

TEST_F(PhysicsTest, BurntMotorStaysStoppedUntilReset) {
    startDefault();
    for (SimMotorState& m : state->motors) m.rpm = 20000.0f;
    // 5 degrees past the limit burns the motor on its first step.
    state->motors[2].temperature = state->head.motorMaxT + 5.0f;
    runSlices(40, 0.7f);
    EXPECT_TRUE(state->motors[2].flags & kSimMotorBurnt);
    EXPECT_EQ(state->motors[2].rpm, 0.0f);
    EXPECT_EQ(state->motors[2].current, 0.0f);
    EXPECT_EQ(state->output.motorFlags[2] & kSimMotorBurnt, kSimMotorBurnt);
    EXPECT_GT(state->motors[0].rpm, 1000.0f);

    // The motor-and-battery reset clears the flag, cools the motor to ambient and refills the
    // charge. The motion reset then zeroes the velocity.
    physics->reset(kPhysicsResetMotorsAndBattery);
    EXPECT_EQ(state->motors[2].flags, 0u);
    EXPECT_FLOAT_EQ(state->motors[2].temperature, state->head.ambientTemp);
    EXPECT_DOUBLE_EQ(state->remainingMah, state->head.batCapacityCharged);
    state->input.velocity = Vec3{1, 2, 3};
    physics->reset(kPhysicsResetMotion);
    EXPECT_EQ(state->input.velocity.y, 0.0f);
}

// Sinking into the own wash costs thrust only while the slow wash noise is
// away from its lattice points; without a descent the noise costs nothing.
TEST_F(PhysicsTest, OwnWashCutsThrustOnlyWithWashNoise) {
    // Each call reseeds and restarts, so runs differ only in phase and sink. A phase of 0.6
    // quantizes to 0.5, off the lattice, while a phase of 0 stays on it.
    auto thrustAfter = [this](float slowPhase, float sink) {
        seedPhysicsRandom(5);
        startDefault();
        state->loadedVoltage = 25.0f;
        for (SimMotorState& m : state->motors) {
            m.rpm = 15000.0f;
            m.thrust = 1.0f;
            m.command = 0.4f;
        }
        for (int i = 0; i < 400; ++i) {
            for (SimMotorState& m : state->motors) m.slowPhase = slowPhase;  // held still
            state->input.velocity = Vec3{0.0f, -sink, 0.0f};
            physics->dynamicsStep(kSlice);
        }
        return state->motors[0].thrust;
    };
    const float quietSinking = thrustAfter(0.0f, 10.0f);
    EXPECT_EQ(state->motors[0].washLoss, 0.0f);
    const float noisySinking = thrustAfter(0.6f, 10.0f);
    EXPECT_GT(state->motors[0].washLoss, 0.0f);
    EXPECT_LT(noisySinking, 0.95f * quietSinking);
    // With no sink the descent is zero, so the noise never enters the thrust.
    EXPECT_FLOAT_EQ(thrustAfter(0.6f, 0.0f), thrustAfter(0.0f, 0.0f));
}

TEST_F(PhysicsTest, UpdateIsRefusedUntilAHeadIsSet) {
    std::vector<std::string> lines;
    setLogCallback(
        [](void* user, int, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        &lines, kLogDetail);
    // 2001 refused calls produce exactly two log lines.
    for (int i = 0; i < 2001; ++i) EXPECT_FALSE(physics->update());
    setLogCallback(nullptr, nullptr, kLogInfo);
    const auto count = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Physics::update failed, no SimState set.") != std::string::npos;
    });
    EXPECT_EQ(count, 2);
    startDefault();
    EXPECT_TRUE(physics->update());
}

// A preset with zero inertia, thermal capacity or mass must stay finite and
// fall with gravity; each kind of unusable value is reported once.
TEST_F(PhysicsTest, DegeneratePresetStaysFinite) {
    SimStateHead head = simHeadFromPreset(preset);
    head.mass = 0;
    head.motorCth = 0;
    head.motorRth = 0;
    head.propInertia = 0;
    head.invInertia[0] = head.invInertia[1] = head.invInertia[2] = 0;
    std::vector<std::string> lines;
    setLogCallback(
        [](void* user, int, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        &lines, kLogDetail);
    // Starting twice shows that a repeat does not report the same field again.
    start(head);
    start(head);
    setLogCallback(nullptr, nullptr, kLogInfo);
    for (const char* field : {"mass", "motorCth", "motorRth", "propInertia", "invInertia"}) {
        const auto count = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("preset ") + field + " ") != std::string::npos;
        });
        EXPECT_LE(count, 1) << field;
    }

    runSlices(8, 0.0f);
    EXPECT_NEAR(state->linearAcceleration.y, -9.81f, 1e-3f);

    state->input.angularRate = Vec3{3, -2, 5};
    state->input.wind = Vec3{8, 0, -3};
    state->loadedVoltage = 25.0f;
    for (SimMotorState& m : state->motors) m.rpm = 5000.0f;
    // Two stretches of 0.5 s each: full command, then a low command in a fast descent.
    runSlices(4000, 1.0f);
    state->input.velocity = Vec3{0, -30, 0};  // windmilling descent
    runSlices(4000, 0.05f);
    for (const SimMotorState& m : state->motors) {
        EXPECT_TRUE(std::isfinite(m.rpm));
        EXPECT_TRUE(std::isfinite(m.temperature));
        EXPECT_TRUE(std::isfinite(m.current));
        EXPECT_TRUE(std::isfinite(m.thrust));
    }
    EXPECT_TRUE(test::finite3(state->input.velocity));
    EXPECT_TRUE(test::finite3(state->input.angularRate));
    EXPECT_TRUE(test::finite3(state->linearAcceleration));
    EXPECT_TRUE(test::finite3(state->gyro));
    EXPECT_TRUE(test::finite3(state->accelerometer));
    EXPECT_TRUE(std::isfinite(state->output.attitude.w));
    EXPECT_TRUE(std::isfinite(state->remainingMah));
}

TEST_F(PhysicsTest, GyroSeesBodyRatesThroughTheFilter) {
    startDefault();
    // Noise and motor imbalance are turned off, so only the filtered rate shows.
    state->input.gyroBaseNoiseAmp = 0;
    for (Vec3& imb : state->input.motorImbalance) imb = Vec3{};
    // A quarter turn about y: world x is body z.
    float* m = state->input.orientation;
    const float r[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    std::copy(r, r + 9, m);
    state->input.angularRate = Vec3{1.0f, 0, 0};
    physics->sensorStep(kSlice);
    // The first filtered sample is the 500 Hz coefficient times the step from 0 to 1. 400 more
    // slices, 0.05 s, settle it to 1.
    const float a = 1.0f - std::exp(-2.0f * 3.14159265f * 500.0f * kSlice);
    EXPECT_NEAR(state->gyro.z, a, 1e-6f);
    EXPECT_NEAR(state->gyro.x, 0.0f, 1e-6f);
    for (int i = 0; i < 400; ++i) physics->sensorStep(kSlice);
    EXPECT_NEAR(state->gyro.z, 1.0f, 1e-4f);
}

// The attitude is carried from slice to slice as a quaternion; it must stay
// the orientation's own, with the sign the conversion from a matrix gives,
// through a whole turn (past the half turn the other sign is the kept one).
TEST_F(PhysicsTest, AttitudeStaysTheOrientationsThroughAWholeTurn) {
    startDefault();
    // With gravity off, the craft only turns. 16000 slices at 4 rad/s give 8 rad, more than a full
    // turn.
    state->input.gravity = Vec3{};
    state->input.angularRate = Vec3{4.0f, 0, 0};
    float turned = 0;
    for (int i = 0; i < 16000; ++i) {
        runSlices(1, 0.0f);
        turned += state->input.angularRate.x * kSlice;
        const Quat expected = quatFromMatrix(state->input.orientation);
        const Quat& q = state->output.attitude;
        ASSERT_NEAR(q.x, expected.x, 1e-5f) << i;
        ASSERT_NEAR(q.y, expected.y, 1e-5f) << i;
        ASSERT_NEAR(q.z, expected.z, 1e-5f) << i;
        ASSERT_NEAR(q.w, expected.w, 1e-5f) << i;
        ASSERT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f) << i;
    }
    EXPECT_GT(turned, 6.3f);
}

}  // namespace
}  // namespace avq::fw
