// Motor device layer: ranges, conversions, DShot frames, telemetry decoding
// and the DShot command queue.
#include <cmath>

#include "firmware/base/config_groups.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/sim_board/sim_devices.h"
#include "tests/firmware/base/test_config_fixture.h"

namespace avq::fw::test {
namespace {

// A device that records writes and reports every motor idle.
struct FakeDevice {
    // Counts commit() calls and is reset to 0 in each SetUp; lastInt keeps the last value written
    // per motor index for up to 8 motors and is not reset between tests.
    static inline int commits = 0;
    static inline uint16_t lastInt[8] = {};
    static bool enable() { return true; }
    static void disable() {}
    static bool enabled(uint8_t) { return true; }
    static bool decode(const float*, uint32_t) { return true; }
    static void writeFloat(uint8_t, float) {}
    static void writeInt(uint8_t i, uint16_t v) { lastInt[i] = v; }
    // The comma operator bumps the counter first and then returns true, so every commit succeeds.
    static bool commit() { return ++commits, true; }
    static void shutdown() {}
    static bool idle(uint8_t) { return true; }
    static float toDevice(uint16_t v) { return float(v); }
    static uint16_t toExternal(float v) { return uint16_t(v); }
    static void postInit() {}
};

// The table is positional: its entries have to follow MotorDeviceOps' field order. The four
// nullptr slots leave those operations unset on the fake device.
const MotorDeviceOps kFakeOps = {
    FakeDevice::postInit,
    FakeDevice::toDevice,
    FakeDevice::toExternal,
    FakeDevice::enable,
    FakeDevice::disable,
    FakeDevice::enabled,
    nullptr,
    FakeDevice::decode,
    nullptr,
    FakeDevice::writeFloat,
    FakeDevice::writeInt,
    FakeDevice::commit,
    FakeDevice::shutdown,
    FakeDevice::idle,
    nullptr,
    nullptr,
};

class MotorTest : public ConfigStoreTest {
protected:
    // Resets the commit counter and runs the range setup once with scale 1, so the default
    // protocol's state is recorded before any test asks motorsUseDshot(); the computed outputs are
    // thrown away.
    void SetUp() override {
        ConfigStoreTest::SetUp();
        FakeDevice::commits = 0;
        float low, high, disarm, upper, lower;
        setupMotorOutputRange(1.0f, &low, &high, &disarm, &upper, &lower);  // records "DShot in use"
    }

    // Outputs enabled and the first-command wait over.
    void readyForCommands() {
        // Installs the fake device with 4 motors and enables outputs before moving the simulated
        // clock, because the 3 s wait before commands are accepted counts from the enable time.
        // 3,002,000 µs clears it with 2 ms to spare. The 125 µs loop time is the tick the command
        // queue counts in.
        installMotorDevice(&kFakeOps, 4);
        ASSERT_TRUE(enableMotorOutputs());
        advanceSimMicros(3002000);
        setDshotCommandLoopTime(125);
    }
};

// Without 3D, 1001..2000 maps onto 48..2047; 1000 and below give 0 and above 2000 clamps to 2047.
// With 3D the range splits at 1500: 1501..2000 maps to 1048..2047, and 1499 down to 1000 maps to
// 48 up to 1047. Back-conversion mirrors this, and 47 reads as 1000.
TEST_F(MotorTest, ExternalToDshotAndBack) {
    struct Case {
        bool use3d;
        uint16_t us;
        uint16_t dshot;
    } toDshot[] = {
        {false, 900, 0}, {false, 1000, 0},   {false, 1001, 48},  {false, 2000, 2047}, {false, 2100, 2047},
        {true, 1500, 0}, {true, 1501, 1048}, {true, 2000, 2047}, {true, 1000, 1047},  {true, 1499, 48},
    };
    for (const Case& c : toDshot) {
        SCOPED_TRACE(testing::Message() << c.use3d << " " << c.us);
        // The feature is set or cleared on every row, so rows with different use3d values can be
        // mixed in any order.
        c.use3d ? addFeaturesNow(kFeature3d) : dropFeaturesNow(kFeature3d);
        EXPECT_EQ(dshotFromExternal(c.us), c.dshot);
    }
    struct Back {
        bool use3d;
        uint16_t dshot;
        uint16_t us;
    } fromDshot[] = {
        {false, 0, 1000}, {false, 47, 1000},  {false, 48, 1001},  {false, 2047, 2000}, {true, 0, 1500},
        {true, 48, 1499}, {true, 1047, 1000}, {true, 1048, 1501}, {true, 2047, 2000},
    };
    for (const Back& c : fromDshot) {
        SCOPED_TRACE(testing::Message() << c.use3d << " " << c.dshot);
        c.use3d ? addFeaturesNow(kFeature3d) : dropFeaturesNow(kFeature3d);
        EXPECT_EQ(externalFromDshot(c.dshot), c.us);
    }
}

TEST_F(MotorTest, DshotPacket) {
    // The 12-bit payload is value*2 plus the telemetry bit: 1046*2+1 = 0x82D. Its nibbles XOR to
    // 8^2^0xD = 7, giving 0x82D7. With the second argument true, the checksum nibble is inverted
    // to 8. The call also clears requestTelemetry in the frame.
    DshotFrame frame = {1046, 1};
    EXPECT_EQ(dshotPacketFromValue(&frame, false), 0x82D7);
    EXPECT_EQ(frame.requestTelemetry, 0);
    frame.requestTelemetry = 1;
    EXPECT_EQ(dshotPacketFromValue(&frame, true), 0x82D8);
    DshotFrame plain = {48, 0};
    // With no telemetry bit, 48 shifts to a payload of 96 above the checksum nibble.
    EXPECT_EQ(dshotPacketFromValue(&plain, false) >> 4, 96);
}

TEST_F(MotorTest, OutputRanges) {
    float low = 0, high = 0, disarm = -1, upper = 0, lower = 0;
    // For DShot with scale 0.8, the top of the range drops by 20% of the 1999-step span. The low
    // end sits 0.055 of the span above 48, which lines up with the default motor_idle of 550.
    setupMotorOutputRange(0.8f, &low, &high, &disarm, &upper, &lower);
    EXPECT_TRUE(motorsUseDshot());
    EXPECT_FLOAT_EQ(disarm, 0.0f);
    EXPECT_FLOAT_EQ(low, 48.0f + 0.055f * 1999.0f);
    EXPECT_FLOAT_EQ(high, 2047.0f - 0.2f * 1999.0f);

    // For PWM at full scale, the same 0.055 fraction of the 1000 µs span gives 1055.
    motorConfig().motor_pwm_protocol = kProtocolPwm;
    setupMotorOutputRange(1.0f, &low, &high, &disarm, &upper, &lower);
    EXPECT_FALSE(motorsUseDshot());
    EXPECT_FLOAT_EQ(disarm, 1000.0f);
    EXPECT_FLOAT_EQ(low, 1055.0f);
    EXPECT_FLOAT_EQ(high, 2000.0f);

    addFeaturesNow(kFeature3d);
    setupMotorOutputRange(0.5f, &low, &high, &disarm, &upper, &lower);
    EXPECT_FLOAT_EQ(disarm, 1460.0f);
    EXPECT_FLOAT_EQ(low, 1250.0f);
    EXPECT_FLOAT_EQ(high, 1750.0f);
    EXPECT_FLOAT_EQ(upper, 1514.0f);
    EXPECT_FLOAT_EQ(lower, 1406.0f);

    // With no usable protocol, the setup returns without writing any output, so the preset 123
    // survives.
    motorConfig().motor_pwm_protocol = kProtocolDisabled;
    low = 123.0f;
    setupMotorOutputRange(1.0f, &low, &high, &disarm, &upper, &lower);
    EXPECT_FALSE(isMotorProtocolUsable());
    EXPECT_FLOAT_EQ(low, 123.0f);  // untouched
}

// With the default protocol the device starts with 4 motors. With the protocol disabled, startup
// fails and leaves 0 motors, enabling fails and output writes do nothing.
TEST_F(MotorTest, StartFallsBackToTheNullDevice) {
    EXPECT_TRUE(startMotorDevice(4));
    EXPECT_EQ(motorDeviceMotorCount(), 4);

    motorConfig().motor_pwm_protocol = kProtocolDisabled;
    EXPECT_FALSE(startMotorDevice(4));
    EXPECT_EQ(motorDeviceMotorCount(), 0);
    EXPECT_FALSE(enableMotorOutputs());
    const float values[4] = {1, 2, 3, 4};
    outputMotorValues(values);  // nothing happens, nothing breaks
}

// The enable time reads back as 1 while the simulated clock is at 0. Shutting down asks for a 1500
// µs delay. Under Oneshot125 the request is 501500 µs; the device is installed again after the
// protocol change.
TEST_F(MotorTest, EnableRecordsTimeAndShutdownRequestsADelay) {
    installMotorDevice(&kFakeOps, 4);
    EXPECT_TRUE(enableMotorOutputs());
    EXPECT_EQ(motorEnableTimeMs(), 1);  // the clock reads 0
    shutDownMotors();
    EXPECT_FALSE(areMotorOutputsEnabled());
    EXPECT_EQ(pendingSimDelayMicros(), 1500);

    motorConfig().motor_pwm_protocol = kProtocolOneshot125;
    installMotorDevice(&kFakeOps, 4);
    shutDownMotors();
    EXPECT_EQ(pendingSimDelayMicros(), 501500);
}

// Word 2 has exponent 1 and mantissa 428, so its period is 856 µs and its eRPM field is 600000/856
// rounded, which is 701. RPM is that value times 100 divided by 7. Word 3 likewise gives 100 µs
// and 6000. Motor 0 reads 0 and motor 1 reads nothing, so the expected average is the sum of
// motors 2 and 3 divided by 2. The debug slots show 0, -1 for no update, and 701.
TEST_F(MotorTest, TelemetryDecoding) {
    setActiveDebugMode(kDebugDshotRpmTelemetry);
    installMotorDevice(&kFakeOps, 4);
    setSimDshotBidirectional(true);
    setupMotorTelemetry(125);
    storeDshotTelemetryWord(0, 0xFFF);           // stopped
    storeDshotTelemetryWord(1, 0x200);           // mantissa 0: no update
    storeDshotTelemetryWord(2, (1 << 9) | 428);  // period 856 us
    storeDshotTelemetryWord(3, (1 << 9) | 50);   // extended shape, not decoded as such
    markDshotTelemetryUpdated();
    processMotorTelemetry();

    EXPECT_TRUE(hasMotorRpmTelemetry(0));
    EXPECT_EQ(readMotorErpmField(0), 0);
    EXPECT_FALSE(hasMotorRpmTelemetry(1));
    EXPECT_EQ(readMotorErpmField(2), 701);
    EXPECT_NEAR(readMotorRpm(2), 701.0f * 100.0f / 7.0f, 0.01f);
    EXPECT_EQ(readMotorErpmField(3), 6000);
    EXPECT_NEAR(readAverageMotorRpm(), (701.0f + 6000.0f) / 2.0f * 100.0f / 7.0f, 0.1f);
    EXPECT_FALSE(allMotorsHaveRpmTelemetry());
    EXPECT_NEAR(rpmFromErpm(70), 1000.0f, 0.01f);
    EXPECT_EQ(readDebugValue(0), 0);
    EXPECT_EQ(readDebugValue(1), -1);
    EXPECT_EQ(readDebugValue(2), 701);
    setActiveDebugMode(kDebugNone);

    // Nothing new: a second pass changes nothing.
    storeDshotTelemetryWord(2, 0xFFF);
    processMotorTelemetry();
    EXPECT_EQ(readMotorErpmField(2), 701);
}

// With extended telemetry forced on one motor, a frame with bit 8 clear is read as a temperature
// and sets no RPM.
TEST_F(MotorTest, ExtendedTelemetryWhenForced) {
    installMotorDevice(&kFakeOps, 1);
    setSimDshotBidirectional(true);
    motorConfig().dshot_edt = 2;  // FORCE
    setupMotorTelemetry(125);
    storeDshotTelemetryWord(0, (1 << 9) | 50);  // temperature 50
    markDshotTelemetryUpdated();
    processMotorTelemetry();
    EXPECT_EQ(dshotTelemetry(0)->maxTemperature, 50);
    EXPECT_FALSE(hasMotorRpmTelemetry(0));

    // Mantissa 0x114 with exponent 2 gives a period of 0x114*4 = 1104 µs, and the expected eRPM is
    // 600000/1104 rounded to nearest. The temperature of 50 from the earlier frame is kept
    // alongside it.
    storeDshotTelemetryWord(0, (2 << 9) | 0x100 | 20);  // bit 8 set: an eRPM frame
    markDshotTelemetryUpdated();
    processMotorTelemetry();
    EscTelemetryRecord esc = {};
    ASSERT_TRUE(readMotorEscTelemetry(&esc, 0));
    EXPECT_EQ(esc.temperature, 50);
    EXPECT_EQ(esc.erpm, (0x114 * 4 / 2 + 600000) / (0x114 * 4));
}

// advanceDshotCommandQueue returns true on the ticks that send a frame. At 125 µs per tick, 80
// silent ticks make 10 ms. Each of the 10 sends is followed by 8 silent ticks (1 ms), and only
// then does the queue empty.
TEST_F(MotorTest, InlineCommandTiming) {
    readyForCommands();
    issueDshotCommand(kDshotAllMotors, 4, 7, kDshotCommandInline);  // 10 repeats
    ASSERT_FALSE(isDshotCommandQueueEmpty());
    EXPECT_TRUE(isDshotCommandActive());
    EXPECT_EQ(dshotCommandForMotor(3), 7);

    int silent = 0;
    while (!advanceDshotCommandQueue()) ++silent;
    EXPECT_EQ(silent, 80);  // 10 ms lead-in at 125 us
    int sends = 1;
    for (int frame = 0; frame < 9; ++frame) {
        int gap = 0;
        while (!advanceDshotCommandQueue()) ++gap;
        EXPECT_EQ(gap, 8);
        ++sends;
    }
    EXPECT_EQ(sends, 10);
    int post = 0;
    while (!advanceDshotCommandQueue()) ++post;
    EXPECT_EQ(post, 8);
    EXPECT_TRUE(isDshotCommandQueueEmpty());
}

// A command is rejected in four cases: within 3 s of enabling, when the value is 48 or above, when
// the kind is not one of the two known kinds, and when the protocol is not DShot.
TEST_F(MotorTest, CommandsAreDroppedWhenNotAllowed) {
    installMotorDevice(&kFakeOps, 4);
    ASSERT_TRUE(enableMotorOutputs());
    issueDshotCommand(0, 4, 1, kDshotCommandInline);  // within 3 s of enabling
    EXPECT_TRUE(isDshotCommandQueueEmpty());
    EXPECT_FALSE(canStreamDshotCommands());

    advanceSimMicros(3002000);
    EXPECT_TRUE(canStreamDshotCommands());
    issueDshotCommand(0, 4, 48, kDshotCommandInline);  // not a command
    EXPECT_TRUE(isDshotCommandQueueEmpty());
    issueDshotCommand(0, 4, 1, 2);  // unknown kind
    EXPECT_TRUE(isDshotCommandQueueEmpty());

    // The ring keeps one slot free: three commands wait, the next is dropped.
    for (uint8_t c = 1; c <= 4; ++c) issueDshotCommand(0, 4, c, kDshotCommandInline);
    std::vector<int> played;
    // Records each distinct head command as the queue drains. The cap of 100000 updates only
    // bounds the loop if the queue never empties.
    for (int update = 0; update < 100000 && !isDshotCommandQueueEmpty(); ++update) {
        const int head = dshotCommandForMotor(0);
        if (played.empty() || played.back() != head) played.push_back(head);
        advanceDshotCommandQueue();
    }
    EXPECT_EQ(played, (std::vector<int>{1, 2, 3}));

    // After switching to PWM, the range setup must run again so that the protocol change is
    // noticed before the next command.
    motorConfig().motor_pwm_protocol = kProtocolPwm;
    float low, high, disarm, upper, lower;
    setupMotorOutputRange(1.0f, &low, &high, &disarm, &upper, &lower);
    issueDshotCommand(0, 4, 1, kDshotCommandInline);
    EXPECT_TRUE(isDshotCommandQueueEmpty());
}

// A blocking command writes and commits 10 frames right away, only to motor 2, and never enters
// the queue. Each frame asks for a delay, and only the last request remains. Once outputs are
// enabled, the blocking path does nothing, so the commit count stays at 10.
TEST_F(MotorTest, BlockingCommandOnlyWhileDisabled) {
    installMotorDevice(&kFakeOps, 4);
    issueDshotCommand(2, 4, 9, kDshotCommandBlocking);  // 10 repeats
    EXPECT_EQ(FakeDevice::commits, 10);
    EXPECT_EQ(FakeDevice::lastInt[2], 9);
    EXPECT_EQ(FakeDevice::lastInt[1], 0);
    EXPECT_EQ(pendingSimDelayMicros(), 1000);  // the last delay request wins
    EXPECT_EQ(dshotCommandForMotor(2), 0);

    ASSERT_TRUE(enableMotorOutputs());
    issueDshotCommand(2, 4, 9, kDshotCommandBlocking);
    EXPECT_EQ(FakeDevice::commits, 10);
}

}  // namespace
}  // namespace avq::fw::test
