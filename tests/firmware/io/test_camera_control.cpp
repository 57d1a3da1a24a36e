// The camera control device on an in-memory serial port: what the firmware
// sends for switches and sticks, and how it takes the camera's replies.
#include <string>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/rx_task.h"
#include "firmware/io/camera_control.h"
#include "firmware/io/io_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

using Bytes = std::vector<uint8_t>;

// CRC-8, polynomial 0xD5, bit by bit.
uint8_t referenceCrc(const Bytes& bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0xD5 : crc << 1);
    }
    return crc;
}

Bytes framed(Bytes bytes) {
    bytes.push_back(referenceCrc(bytes));
    return bytes;
}

float channels[16];

float readChannel(const ReceiverRuntime*, uint8_t index) { return index < 16 ? channels[index] : 0.0f; }
uint8_t frameStatus(ReceiverRuntime*) { return kRxFrameComplete; }

// The receiver fed from `channels` each millisecond; boxes set directly.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
        activateConfiguredFeatures();
        for (float& c : channels) c = 1500.0f;
        port.base.ops = &test::kMemoryOps;
        cameraControlConfig().rcdevice_init_dev_attempts = 1;
        cameraControlConfig().rcdevice_init_dev_attempt_interval = 100;
        startReceiver();
        ReceiverRuntime& rx = receiverRuntime();
        rx.kind = kReceiverSim;
        rx.channelCount = 16;
        rx.readChannel = readChannel;
        rx.frameStatus = frameStatus;
        runFor(100);
    }

    void TearDown() override {
        resetFirmwareState();
        setLogCallback(nullptr, nullptr, kLogInfo);
    }

    void runFor(int ms) {
        for (int i = 0; i < ms; ++i) {
            advanceSimMicros(1000);
            pollReceiver(getSimMicros(), 1000, rxTaskState() == 0);
            processReceivedChannels(getSimMicros(), false);
        }
    }

    static void setBox(int32_t box, bool on) {
        const uint64_t bit = uint64_t(1) << box;
        setActiveBoxMask(on ? activeBoxMask() | bit : activeBoxMask() & ~bit);
    }

    Bytes sent() {
        Bytes out(port.out.begin(), port.out.end());
        port.out.clear();
        return out;
    }
    void reply(const Bytes& bytes) { port.in.insert(port.in.end(), bytes.begin(), bytes.end()); }

    // The camera answers the probe with protocol 1 and these features.
    void attachCamera(uint16_t features) {
        attachCameraPort(&port.base);
        EXPECT_EQ(sent(), framed({0xCC, 0x00}));
        reply(framed({0xCC, 0x01, uint8_t(features), uint8_t(features >> 8)}));
        task();
    }

    void task(int ms = 10) {
        runFor(ms);
        runCameraControlTask(getSimMicros());
    }

    void setSticks(float roll, float pitch, float yaw, float throttle) {
        channels[0] = roll;  // "AETR"
        channels[1] = pitch;
        channels[3] = yaw;
        channels[2] = throttle;
    }

    test::MemoryPort port{};
};

TEST_F(CameraTest, ALegacyCameraIsFoundAfterTheProbeGoesUnanswered) {
    attachCameraPort(&port.base);
    EXPECT_EQ(sent(), framed({0xCC, 0x00}));
    task(100);
    EXPECT_EQ(sent(), framed({0xCC, 0x00}));  // the one further attempt
    task(100);
    EXPECT_EQ(sent(), (Bytes{0x55, 0x01, 0xFF, 0xAD, 0xAA}));
    reply({0x55, 0x01, 0xFF, 0xAD, 0xAA});
    task();

    // Legacy buttons are the action plus one.
    setBox(kBoxCamera2, true);  // power
    task(20);
    const Bytes power = sent();
    ASSERT_EQ(power.size(), 5u);
    EXPECT_EQ(power[2], 0x02);
    EXPECT_EQ(power[4], 0xAA);
}

TEST_F(CameraTest, SwitchesPressButtonsOncePowerEvenWhenArmed) {
    attachCamera(0x0003);  // power and WiFi
    setArmingStateFlag(kArmingStateArmed);
    setBox(kBoxCamera1, true);  // WiFi, not while armed
    setBox(kBoxCamera2, true);  // power
    runCameraControlTask(getSimMicros());
    EXPECT_EQ(sent(), framed({0xCC, 0x01, 0x01}));
    runCameraControlTask(getSimMicros());
    EXPECT_EQ(sent(), Bytes{});  // fired once while on

    clearArmingStateFlag(kArmingStateArmed);
    runCameraControlTask(getSimMicros());
    EXPECT_EQ(sent(), framed({0xCC, 0x01, 0x00}));  // WiFi once disarmed, still on
}

TEST_F(CameraTest, SticksDriveTheCameraMenu) {
    attachCamera(0);
    setSticks(1500, 1500, 2000, 1500);  // yaw fully right, the rest centred
    task();
    EXPECT_EQ(sent(), framed({0xCC, 0x04, 0x01}));
    reply(framed({0xCC, 0x01}));
    task();
    EXPECT_TRUE(isCameraMenuOpen());
    EXPECT_EQ(playingBeeperMode(), kBeeperCamConnectionOpen);

    setSticks(1500, 1500, 1500, 1500);
    task();
    EXPECT_EQ(sent(), framed({0xCC, 0x03}));  // the held key is released
    reply(framed({0xCC}));
    task();

    setSticks(1000, 2000, 1500, 1500);  // roll left and pitch up: LEFT wins
    task();
    EXPECT_EQ(sent(), framed({0xCC, 0x02, 0x02}));
    reply(framed({0xCC}));
    task(50);
    EXPECT_EQ(sent(), Bytes{});  // nothing more until the sticks centre
    setSticks(1500, 1500, 1500, 1500);
    task();
    EXPECT_EQ(sent(), framed({0xCC, 0x03}));
}

TEST_F(CameraTest, AttitudeIsAnsweredOnlyWithTheAttitudeFeature) {
    attachCamera(0);
    reply(framed({0xCC, 'P'}));
    task();
    EXPECT_EQ(sent(), Bytes{});
    cameraControlConfig().rcdevice_feature = 1u << 9;
    task();
    const Bytes answer = sent();
    ASSERT_EQ(answer.size(), 9u);
    EXPECT_EQ(answer[0], 0xCC);
    EXPECT_EQ(answer[1], 'P');
    EXPECT_EQ(answer, framed(Bytes(answer.begin(), answer.end() - 1)));
}

}  // namespace
}  // namespace avq::fw
