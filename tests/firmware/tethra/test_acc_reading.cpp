// The accelerometer as a configurator reads it over MSP, on the default drone
// booted through the facade and stepped with its physics: held as the
// server's ground holds it, or falling freely. A real board measures the
// specific force, so level at rest it reads +1 g on z, and the firmware's own
// calibration, which takes that for granted, leaves 1 g at rest and nothing
// in free fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "firmware/flight/sensor_groups.h"
#include "firmware/io/msp.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_bridge.h"
#include "tests/firmware/io/msp_request.h"
#include "tests/firmware/tethra/booted_drone_fixture.h"

namespace avq::fw {
namespace {

constexpr float kOneG = 256.0f;  // counts

struct Reading {
    int16_t x, y, z;
    float g() const { return std::sqrt(float(x) * x + float(y) * y + float(z) * z) / kOneG; }
};

// Row by row, body to world: level, and rolled half a turn about the
// firmware's roll axis (the body's z).
constexpr float kLevel[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr float kUpsideDown[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};

class AccReading : public test::BootedDroneTest {
protected:
    // How the world moves the craft while it steps.
    struct Hold {
        bool held;    // else it falls freely from rest
        float climb;  // m/s^2 upward that the world gives a held craft
    };
    static constexpr Hold kAtRest{true, 0.0f};
    static constexpr Hold kFalling{false, 0.0f};

    // Steps for `seconds` in the given orientation, disarmed. A held craft's
    // velocity is the world's, and the difference to what the target
    // integrated is handed on as the world's push, as the server's contacts do.
    void fly(const float* orientation, Hold hold, double seconds) {
        std::copy(orientation, orientation + 9, input.orientation);
        input.velocity = input.angularRate = Vec3{};
        // The idle craft's weight is taken up from the first step on.
        const Vec3 g = input.gravity;
        input.externalAcceleration = hold.held ? Vec3{-g.x, hold.climb - g.y, -g.z} : Vec3{};
        const float dt = input.dt;
        const int steps = int(std::lround(seconds / dt));
        for (int i = 0; i < steps; ++i) {
            stepSimTarget(input);
            SimOutput out;
            copySimTargetOutputs(&out);
            if (hold.held) {
                const Vec3 world{0.0f, input.velocity.y + hold.climb * dt, 0.0f};
                input.externalAcceleration = Vec3{(world.x - out.velocity.x) / dt, (world.y - out.velocity.y) / dt,
                                                  (world.z - out.velocity.z) / dt};
                input.velocity = world;
            } else {
                input.velocity = out.velocity;
            }
        }
    }

    static Reading rawImu() {
        const std::vector<uint8_t> imu = test::askMsp(kMspRawImu);
        EXPECT_EQ(imu.size(), 18u);
        if (imu.size() < 6) return Reading{};
        const auto i16 = [&](int at) { return int16_t(imu[at] | imu[at + 1] << 8); };
        return Reading{i16(0), i16(2), i16(4)};
    }
    static void calibrate() { test::askMsp(kMspAccCalibration); }
};

TEST_F(AccReading, ABoardReadsTheSpecificForceUpOnZ) {
    constexpr float kG = 9.81f;
    struct Case {
        const char* what;
        const float* orientation;
        Hold hold;
        int16_t z;
    };
    const Case cases[] = {
        {"level at rest", kLevel, kAtRest, 256},
        {"upside down at rest", kUpsideDown, kAtRest, -256},
        {"level, lifted at half a g", kLevel, {true, 0.5f * kG}, 384},
        {"level in free fall", kLevel, kFalling, 0},
        {"upside down in free fall", kUpsideDown, kFalling, 0},
    };
    for (const Case& c : cases) {
        fly(c.orientation, c.hold, 0.3);
        const Reading r = rawImu();
        // A few counts of air drag after 0.3 s of falling.
        EXPECT_NEAR(r.z, c.z, 8) << c.what;
        EXPECT_NEAR(r.x, 0, 8) << c.what;
        EXPECT_NEAR(r.y, 0, 8) << c.what;
    }
}

// The calibration stores z's offset as the mean at rest less 1 g: on a board
// that reads +1 g at rest that is nothing, and free fall then reads nothing.
TEST_F(AccReading, CalibrationAtRestLeavesOneGAtRestAndNothingInFreeFall) {
    fly(kLevel, kAtRest, 0.2);
    const uint32_t saves = countFirmwareConfigSaves();
    calibrate();
    fly(kLevel, kAtRest, 0.6);  // 400 samples at 1 kHz, then the filter settles
    ASSERT_EQ(countFirmwareConfigSaves(), saves + 1) << "the calibration stores its result";
    const AccConfig& stored = accConfig();
    EXPECT_EQ(stored.accCalibrationDone, 1);
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(stored.acc_calibration[axis], 0) << "a perfect board, axis " << axis;
    const Reading resting = rawImu();
    EXPECT_NEAR(resting.g(), 1.0f, 0.02f) << resting.x << " " << resting.y << " " << resting.z;
    EXPECT_GT(resting.z, 0);

    fly(kLevel, kFalling, 0.3);
    const Reading falling = rawImu();
    EXPECT_LT(falling.g(), 0.05f) << falling.x << " " << falling.y << " " << falling.z;
}

}  // namespace
}  // namespace avq::fw
