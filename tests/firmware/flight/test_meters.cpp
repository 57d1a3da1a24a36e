/*
 * Exercises the current and voltage meters: the throttle-based virtual current meter, the meter
 * filter gain, the voltage stability tracker and the ESC telemetry path. The virtual meter tests
 * call updateVirtualCurrentMeter directly and read back through readCurrentMeter. The ESC tests
 * build a simulated two-motor board with an ESC-sensor serial port, then drive the sensor task
 * with simulated time, where each request-and-reply poll serves the next motor in turn. Per-motor
 * and combined readings come back through the same readVoltageMeter and readCurrentMeter calls,
 * and resetFirmwareState at setup and teardown keeps one test's configuration out of the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/base/serial.h"
#include "firmware/flight/current_meter.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/voltage_meter.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

TEST(VirtualCurrentMeter, ThrottleCurveAndCharge) {
    resetFirmwareState();
    virtualCurrentSensorConfig().scale = 400;
    virtualCurrentSensorConfig().offset = 0;

    // Current is zero whenever the board is disarmed or motor stop holds the throttle low,
    // whatever the throttle; at full throttle (1000 + 1000 x 1000 / 50) x 400 / 1000 gives 8400.
    const struct {
        bool armed;
        bool motorStopLow;
        int32_t throttle;
        int32_t current;
    } cases[] = {
        {true, false, 500, 2200},  // (500 + 500 x 500 / 50) x 400 / 1000
        {true, false, 0, 0},      {true, false, 1000, 8400}, {true, true, 800, 0}, {false, false, 900, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.throttle);
        // An elapsed time of 0 lets each case set the current without adding any charge.
        updateVirtualCurrentMeter(0, c.armed, c.motorStopLow, c.throttle);
        CurrentMeterReading r{};
        readCurrentMeter(kMeterIdVirtual, &r);
        EXPECT_EQ(r.current, c.current);
        EXPECT_EQ(r.latest, c.current);
    }

    // 22 A for 36 s is 220 mAh; ten such steps draw 2200 mAh.
    resetVirtualCurrentMeter();
    // Each call adds 36 s at throttle 500, where the table gave 2200, read as 22 A: 22 A x 36 s is
    // 792 As, or 220 mAh.
    for (int i = 0; i < 10; ++i) updateVirtualCurrentMeter(36000000, true, false, 500);
    CurrentMeterReading r{};
    readCurrentMeter(kMeterIdVirtual, &r);
    EXPECT_EQ(r.mAhDrawn, 2200);

    // The offset flows even while disarmed.
    virtualCurrentSensorConfig().offset = 50;
    // With offset 50 and scale 400, a disarmed update reads exactly the offset.
    updateVirtualCurrentMeter(0, false, false, 0);
    readCurrentMeter(kMeterIdVirtual, &r);
    EXPECT_EQ(r.current, 50);
}

TEST(MeterFilters, StoredPeriodOfZeroMeansNoSmoothing) {
    // A gain of 1 passes each new sample straight through.
    EXPECT_EQ(meterFilterGain(0, 0.02f), 1.0f);
    const float gain = meterFilterGain(10, 0.02f);  // 1 Hz at 50 Hz
    EXPECT_GT(gain, 0.0f);
    EXPECT_LT(gain, 0.2f);
}

TEST(VoltageStability, StepsClearSteadyPeriods) {
    VoltageStabilityTracker t{};
    int32_t now = 0;
    // A zero-initialised tracker fed nine steady 100 ms periods is not yet stable; the tenth one
    // below makes it stable, so ten steady periods are needed.
    for (int i = 0; i < 9; ++i) trackVoltageStability(&t, 0, now += 100);
    EXPECT_FALSE(isVoltageStable(&t));
    trackVoltageStability(&t, 5, now += 100);  // within 10: still steady
    EXPECT_TRUE(isVoltageStable(&t));
    for (int i = 0; i < 2; ++i) trackVoltageStability(&t, 0, now += 100);
    // Three periods with a step each leave 9 steady ones of 12.
    const uint16_t volts[] = {20, 40, 60};
    // Each value jumps 20 from the last, more than the allowed 10, so three unsteady periods enter
    // the window.
    for (uint16_t v : volts) trackVoltageStability(&t, v, now += 100);
    EXPECT_FALSE(isVoltageStable(&t));
    // Steady again once the first of them has left the twelve-period window.
    for (int i = 0; i < 9; ++i) trackVoltageStability(&t, 60, now += 100);
    EXPECT_FALSE(isVoltageStable(&t));
    // The window now holds the steps to 40 and 60 plus ten steady periods, and ten steady of
    // twelve is enough.
    trackVoltageStability(&t, 60, now += 100);
    EXPECT_TRUE(isVoltageStable(&t));
}

// A quad with ESC telemetry over a serial port, two motors (BI mixer).
class EscSensorTest : public ::testing::Test {
protected:
    // Only the enable and enabled callbacks are given, both reporting success so that
    // enableMotorOutputs passes.
    static bool enable() { return true; }
    static bool enabled(uint8_t) { return true; }

    void SetUp() override {
        // Static, so the table outlives SetUp for as long as the motor layer holds a pointer to
        // it.
        static const MotorDeviceOps ops = {nullptr, nullptr, nullptr, enable,  nullptr, enabled, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        resetFirmwareState();
        setSimMicros(0);
        // The ESC sensor feature and the port's ESC sensor function are both set before the port
        // table is built and startEscSensor opens the port.
        addFeaturesNow(kFeatureEscSensor);
        startMixer(kMixerBi);
        installMotorDevice(&ops, 2);
        ASSERT_TRUE(enableMotorOutputs());
        serialEndpointConfig().ports[1].functionMask = FUNCTION_ESC_SENSOR;
        setupSerialPortTable(false);
        startEscSensor();
        ASSERT_TRUE(isEscSensorPortOpen());
        setSimMicros(5000000);
        step();  // past the start delay
    }

    void TearDown() override {
        serialEndpointConfig().ports[1].functionMask = 0;
        resetFirmwareState();
    }

    // Advances the simulated clock first, so the task always runs at a later time than its
    // previous run; the default is 10 ms.
    void step(uint32_t afterUs = 10000) {
        advanceSimMicros(afterUs);
        runEscSensorTask(getSimMicros());
    }

    // Lays out one reply: a temperature byte, then voltage, current, mAh and eRPM each big-endian
    // in two bytes, and a CRC-8 over the first nine bytes in byte 9. For example, voltage 1600 is
    // 0x0640, giving f[1] = 0x06 and f[2] = 0x40.
    static void frame(uint8_t* f, uint8_t temperature, uint16_t voltage, uint16_t current, uint16_t mAh,
                      uint16_t erpm) {
        f[0] = temperature;
        f[1] = uint8_t(voltage >> 8), f[2] = uint8_t(voltage);
        f[3] = uint8_t(current >> 8), f[4] = uint8_t(current);
        f[5] = uint8_t(mAh >> 8), f[6] = uint8_t(mAh);
        f[7] = uint8_t(erpm >> 8), f[8] = uint8_t(erpm);
        f[9] = escInfoCrc8(f, 9);
    }

    // One poll: request, the reply's bytes arrive, the task reads them.
    void answer(const uint8_t* f, int n = kEscFrameSize) {
        step();  // request
        // Bytes go straight into the receive callback between the request run and the run that
        // parses them.
        for (int i = 0; i < n; ++i) receiveEscSerialByte(f[i], nullptr);
        step();
    }
};

TEST_F(EscSensorTest, FramesCombineAcrossMotors) {
    uint8_t f[kEscFrameSize];
    frame(f, 40, 1600, 1200, 300, 150);
    answer(f);
    frame(f, 55, 1610, 800, 200, 250);
    answer(f);

    const EscTelemetry* m0 = lookupEscTelemetry(0);
    ASSERT_NE(m0, nullptr);
    // An age of 0 marks data taken on the last poll.
    EXPECT_EQ(m0->dataAge, 0);
    EXPECT_EQ(m0->voltage, 1600);
    EXPECT_EQ(m0->current, 1200);
    EXPECT_EQ(m0->consumption, 300);
    EXPECT_EQ(m0->rpm, 150);

    // The combined record averages voltage (1600 and 1610 give 1605) and rpm (150 and 250 give
    // 200), takes the highest temperature and sums current and consumption.
    const EscTelemetry* all = lookupEscTelemetry(kEscCombinedIndex);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->voltage, 1605);
    EXPECT_EQ(all->temperature, 55);
    EXPECT_EQ(all->current, 2000);
    EXPECT_EQ(all->consumption, 500);
    EXPECT_EQ(all->rpm, 200);

    // The per-motor meter for motor n is kMeterIdEscMotorFirst + n, filled only once
    // updateEscVoltageMeter has run.
    updateEscVoltageMeter();
    VoltageMeterReading v{};
    readVoltageMeter(kMeterIdEscMotorFirst + 1, &v);
    EXPECT_EQ(v.filtered, 1610);
    updateEscCurrentMeter(0);
    CurrentMeterReading c{};
    readCurrentMeter(kMeterIdEscCombined, &c);
    EXPECT_EQ(c.current, 2000);
    EXPECT_EQ(c.mAhDrawn, 500);
}

TEST_F(EscSensorTest, CorruptAndMissingFramesAge) {
    uint8_t f[kEscFrameSize];
    frame(f, 40, 1600, 1200, 300, 150);
    answer(f);
    ASSERT_EQ(lookupEscTelemetry(0)->dataAge, 0);

    frame(f, 41, 1500, 0, 0, 0);  // motor 1 never answers well
    // Flipping one bit of the CRC makes every reply from motor 1 fail its check.
    f[9] ^= 0x01;
    answer(f);
    EXPECT_EQ(lookupEscTelemetry(1)->dataAge, 255);  // never received stays at the top

    // Motor 0 goes silent: one more age step per 100 ms timeout.
    for (int poll = 1; poll <= 11; ++poll) {
        // Motor 0's request gets no reply, and the 100 ms step then passes its timeout, so its age
        // rises by one on every pass of the loop.
        step();        // request motor 0
        step(100000);  // its timeout
        answer(f);     // motor 1 (corrupt again)
        EXPECT_EQ(lookupEscTelemetry(0)->dataAge, poll);
    }
    // Beyond 10 missed polls the values no longer count.
    VoltageMeterReading v{};
    // After 11 missed polls the age is past 10, and both per-motor meters read 0.
    readVoltageMeter(kMeterIdEscMotorFirst, &v);
    EXPECT_EQ(v.filtered, 0);
    CurrentMeterReading c{};
    readCurrentMeter(kMeterIdEscMotorFirst, &c);
    EXPECT_EQ(c.current, 0);
}

TEST_F(EscSensorTest, IdentifiersOutsideTheMotorsReadZero) {
    uint8_t f[kEscFrameSize];
    frame(f, 40, 1600, 1200, 300, 150);
    answer(f);
    answer(f);

    // Two motors only have ids kMeterIdEscMotorFirst and kMeterIdEscMotorFirst + 1; every other id
    // here must read as zero.
    const uint8_t silent[] = {kMeterIdEscMotorFirst + 2, kMeterIdEscMotorFirst + 19, 81, 0, 255};
    for (uint8_t id : silent) {
        SCOPED_TRACE(int(id));
        // Readings start at 1 so the test shows that a read of an unknown id overwrites them with
        // zero.
        VoltageMeterReading v{1, 1, 1};
        readVoltageMeter(id, &v);
        EXPECT_EQ(v.filtered, 0);
        EXPECT_EQ(v.unfiltered, 0);
        CurrentMeterReading c{1, 1, 1};
        readCurrentMeter(id, &c);
        EXPECT_EQ(c.current, 0);
        EXPECT_EQ(c.mAhDrawn, 0);
    }
    EXPECT_EQ(lookupEscTelemetry(2), nullptr);
    EXPECT_EQ(lookupEscTelemetry(200), nullptr);

    // With the feature off, even the motor that answered and the combined index give no telemetry.
    dropFeaturesNow(kFeatureEscSensor);
    EXPECT_EQ(lookupEscTelemetry(0), nullptr);
    EXPECT_EQ(lookupEscTelemetry(kEscCombinedIndex), nullptr);
}

TEST_F(EscSensorTest, CaptureStopsWhenTheBufferIsFull) {
    uint8_t buffer[3] = {};
    captureEscSerial(buffer, 3);
    // Five bytes arrive into a three-byte capture buffer; only the first three are kept, so
    // buffer[2] holds byte 3.
    for (uint8_t b = 1; b <= 5; ++b) receiveEscSerialByte(b, nullptr);
    EXPECT_EQ(capturedEscByteCount(), 3);
    EXPECT_EQ(buffer[2], 3);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(escInfoCrc8(check, 9), 0xF4);  // CRC-8 check value
}

}  // namespace
}  // namespace avq::fw
