#include <gtest/gtest.h>

#include <cmath>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/dshot.h"
#include "firmware/base/filters.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/rpm_filter.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/sim_board/sim_devices.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/task_table.h"

namespace avq::fw {
namespace {

constexpr uint32_t kLoopUs = 125;

// A QUADX on DShot with bidirectional telemetry at an 8 kHz loop.
class RpmFilterTest : public ::testing::Test {
protected:
    static bool enabled(uint8_t) { return true; }

    void SetUp() override {
        static const MotorDeviceOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr, enabled, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        resetFirmwareState();
        setupScheduler();         // gyro cycle at its nominal period
        startMixer(kMixerQuadX);  // DShot in use, 4 motors
        installMotorDevice(&ops, 4);
        setSimDshotBidirectional(true);
        setupMotorTelemetry(kLoopUs);
    }

    // The next test finds the power-on motor layer, not this fake device.
    void TearDown() override {
        setSimDshotBidirectional(false);
        resetFirmwareState();
    }

    // Telemetry until the motors' filtered frequencies have settled near hz.
    static void spin(const float* hz) {
        const float hzPerErpm = (100.0f / 60.0f) / 7.0f;  // 14 poles
        uint16_t words[4];
        for (int m = 0; m < 4; ++m) {
            uint32_t period = uint32_t(std::lround(600000.0 / (hz[m] / hzPerErpm)));
            uint16_t shift = 0;
            while (period > 511) period >>= 1, ++shift;
            words[m] = uint16_t((shift << 9) | period);
        }
        for (int i = 0; i < 600; ++i) {
            for (int m = 0; m < 4; ++m) storeDshotTelemetryWord(uint8_t(m), words[m]);
            markDshotTelemetryUpdated();
            processMotorTelemetry();
        }
    }

    // Enough cycles for every notch to be retuned once.
    static void retuneAll() {
        for (int i = 0; i < 12; ++i) updateRpmFilter();
    }

    // Expected coefficients of a notch at f.
    static BiquadStage notchAt(float f, float weight) {
        BiquadStage b{};
        initBiquad(&b, f, kLoopUs, 5.0f, BIQUAD_NOTCH, weight);
        return b;
    }

    static void expectNotch(int axis, int motor, int harmonic, float f, float weight) {
        SCOPED_TRACE(testing::Message() << "axis " << axis << " motor " << motor << " harmonic " << harmonic);
        const BiquadStage* n = rpmNotch(axis, motor, harmonic);
        ASSERT_NE(n, nullptr);
        const BiquadStage e = notchAt(f, weight);
        EXPECT_FLOAT_EQ(n->b1, e.b1);
        EXPECT_FLOAT_EQ(n->a2, e.a2);
        EXPECT_FLOAT_EQ(n->weight, e.weight);
    }

    // Peak output of a sine through the roll notches after settling.
    static float sinePeak(float hz) {
        float peak = 0.0f;
        for (int i = 0; i < 16000; ++i) {
            const float x = std::sin(6.2831853f * hz * float(i) * kLoopUs * 1e-6f);
            const float y = applyRpmFilter(0, x);
            if (i > 8000) peak = std::max(peak, std::fabs(y));
        }
        return peak;
    }
};

TEST_F(RpmFilterTest, SetUpForAnEightKilohertzQuad) {
    startRpmFilter(kLoopUs);
    EXPECT_TRUE(isRpmNotchActive());
    EXPECT_EQ(rpmNotchesPerUpdate(), 2);
    EXPECT_FLOAT_EQ(rpmFilterMaxHz(), 3840.0f);
    // Inactive until the first retune.
    EXPECT_EQ(rpmNotch(0, 3, 2)->weight, 0.0f);
    EXPECT_EQ(rpmNotch(0, 4, 0), nullptr);
}

TEST_F(RpmFilterTest, NotchesFollowMotorSpeed) {
    startRpmFilter(kLoopUs);
    const float slow[4] = {200.0f, 250.0f, 300.0f, 350.0f};
    spin(slow);
    retuneAll();
    for (int m = 0; m < 4; ++m) {
        const float f = readMotorFrequencyHz(uint8_t(m));
        ASSERT_NEAR(f, slow[m], 2.0f);
        for (int h = 0; h < 3; ++h) {
            for (int axis = 0; axis < 3; ++axis) expectNotch(axis, m, h, f * float(h + 1), 1.0f);
        }
    }

    const float fast[4] = {600.0f, 650.0f, 700.0f, 750.0f};
    spin(fast);
    retuneAll();
    for (int m = 0; m < 4; ++m) expectNotch(2, m, 0, readMotorFrequencyHz(uint8_t(m)), 1.0f);

    // A gyro tone at motor 2's second harmonic is taken out; one between
    // the notches passes.
    resetRpmFilter();
    startRpmFilter(kLoopUs);
    spin(fast);
    retuneAll();
    EXPECT_LT(sinePeak(2.0f * readMotorFrequencyHz(2)), 0.05f);
    EXPECT_GT(sinePeak(100.0f), 0.8f);
}

TEST_F(RpmFilterTest, SlowMotorsFadeOutAtTheMinimum) {
    startRpmFilter(kLoopUs);
    const float hz[4] = {60.0f, 125.0f, 200.0f, 4000.0f};
    spin(hz);
    retuneAll();
    // Below the 100 Hz minimum: parked at the minimum, fully faded.
    expectNotch(0, 0, 0, 100.0f, 0.0f);
    // Inside the 50 Hz fade range above the minimum: partly weighted.
    const float f1 = readMotorFrequencyHz(1);
    expectNotch(1, 1, 0, f1, (f1 - 100.0f) / 50.0f);
    expectNotch(1, 1, 1, 2.0f * f1, 1.0f);
    // Above the maximum: held at 480000 / 125 Hz.
    expectNotch(0, 3, 0, 3840.0f, 1.0f);
}

TEST_F(RpmFilterTest, OffWithoutHarmonicsOrBidirectionalTelemetry) {
    rpmFilterConfig().rpm_filter_harmonics = 0;
    startRpmFilter(kLoopUs);
    EXPECT_FALSE(isRpmNotchActive());
    EXPECT_EQ(applyRpmFilter(0, 12.5f), 12.5f);

    rpmFilterConfig().rpm_filter_harmonics = 3;
    setSimDshotBidirectional(false);
    startRpmFilter(kLoopUs);
    EXPECT_FALSE(isRpmNotchActive());
    updateRpmFilter();
    EXPECT_EQ(applyRpmFilter(1, -3.0f), -3.0f);
}

TEST_F(RpmFilterTest, WeightsSelectHarmonics) {
    rpmFilterConfig().rpm_filter_weights[1] = 0;
    rpmFilterConfig().rpm_filter_weights[2] = 250;  // counts as 100 %
    startRpmFilter(kLoopUs);
    const float hz[4] = {300.0f, 300.0f, 300.0f, 300.0f};
    spin(hz);
    retuneAll();
    EXPECT_EQ(rpmNotch(0, 0, 1)->weight, 0.0f);
    EXPECT_EQ(rpmNotch(0, 0, 2)->weight, 1.0f);
    // No notch sits on the second harmonic: only the skirts of its
    // neighbours touch the tone.
    EXPECT_GT(sinePeak(2.0f * readMotorFrequencyHz(0)), 0.5f);
}

// Settings stored by the configurator or the command line reach the filter
// unchecked: a harmonic count beyond the table and a Q of 0.
TEST_F(RpmFilterTest, StoredOutOfRangeSettingsAreBounded) {
    rpmFilterConfig().rpm_filter_harmonics = 200;
    rpmFilterConfig().rpm_filter_q = 0;
    startRpmFilter(kLoopUs);
    EXPECT_EQ(rpmNotch(0, 0, 3), nullptr);
    EXPECT_EQ(rpmNotchesPerUpdate(), 2);
    const float hz[4] = {300.0f, 300.0f, 300.0f, 300.0f};
    spin(hz);
    retuneAll();
    for (int i = 0; i < 1000; ++i) {
        const float y = applyRpmFilter(0, std::sin(float(i)));
        ASSERT_TRUE(std::isfinite(y));
    }
    const BiquadStage* n = rpmNotch(0, 0, 0);
    BiquadStage e{};
    initBiquad(&e, readMotorFrequencyHz(0), kLoopUs, 2.5f, BIQUAD_NOTCH, 1.0f);
    EXPECT_FLOAT_EQ(n->a2, e.a2);
}

TEST_F(RpmFilterTest, DebugShowsMotorFrequencies) {
    setActiveDebugMode(kDebugRpmFilter);
    startRpmFilter(kLoopUs);
    const float hz[4] = {200.0f, 250.0f, 300.0f, 350.0f};
    spin(hz);
    updateRpmFilter();
    for (int m = 0; m < 4; ++m) EXPECT_EQ(readDebugValue(m), int16_t(std::lrintf(readMotorFrequencyHz(uint8_t(m)))));
    setActiveDebugMode(kDebugNone);
}

}  // namespace
}  // namespace avq::fw
