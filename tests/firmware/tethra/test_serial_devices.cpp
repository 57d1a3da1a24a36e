// Devices on the firmware's WebSocket UARTs, set up through the command line
// as a pilot would and seen by a WebSocket client we did not write: a display
// that speaks MSP on UART1 and a camera on UART2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/base/board_calls.h"
#include "firmware/base/display_port.h"
#include "firmware/base/serial.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/camera_control.h"
#include "firmware/io/msp.h"
#include "firmware/system/startup.h"
#include "firmware/tethra/ws_serial_ports.h"
#include "tests/firmware/tethra/ws_firmware_fixture.h"

namespace avq::fw {
namespace {

using namespace wstest;
using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class SerialDevicesTest : public WsFirmwareTest {
protected:
    // Command-line lines, saved without a reboot.
    void configure(const std::string& lines) {
        char* out = nullptr;
        ASSERT_EQ(runFirmwareCli((lines + "\nsave noreboot").c_str(), &out), kFirmwareCliDone);
        const std::string answer = out ? out : "";
        freeFirmwareCliOutput(out);
        EXPECT_EQ(answer.find("###ERROR"), std::string::npos) << answer;
    }

    // The next `count` bytes the client got on that connection.
    Bytes receive(int id, size_t count) {
        const std::string answer = client_.recv(id, count);
        const std::string head = "DATA " + std::to_string(id) + " ";
        EXPECT_EQ(answer.rfind(head, 0), 0u) << answer;
        return answer.rfind(head, 0) == 0 ? fromHex(answer.substr(head.size())) : Bytes{};
    }

    // The payload of the next MSP v1 frame, which must be a sound
    // command-182 frame; empty when none came.
    Bytes displayFrame(int id) {
        const Bytes head = receive(id, 5);
        if (head.size() != 5) return {};
        EXPECT_EQ(std::string(head.begin(), head.begin() + 3), "$M>");
        EXPECT_EQ(head[4], 182);
        const Bytes rest = receive(id, head[3] + 1u);
        if (rest.size() != head[3] + 1u) return {};
        uint8_t check = head[3] ^ head[4];
        for (size_t i = 0; i < head[3]; ++i) check ^= rest[i];
        EXPECT_EQ(rest.back(), check);
        return Bytes(rest.begin(), rest.end() - 1);
    }

    // Nothing more is on its way to the client: the next byte it gets is a
    // marker put on the port now.
    void expectNothingMore(int id, SerialEndpoint* port) {
        ASSERT_TRUE(eventually([&] { return serialIsTxDrained(port); }));
        serialPutByte(port, '~');
        EXPECT_EQ(receive(id, 1), Bytes{'~'});
    }

    // The firmware through its scheduler, 0.1 s of its time a call.
    void fly(int tenths) {
        SimInput input = input_;
        input.dt = 0.1f;
        for (int i = 0; i < tenths; ++i) stepSimTarget(input);
    }

    int connect(int n) {
        const int before = countFirmwareWebSocketClients();
        const int id = client_.open(port_ + n - 1);
        EXPECT_GE(id, 0) << "UART" << n;
        EXPECT_TRUE(eventually([&] { return countFirmwareWebSocketClients() == before + 1; }));
        return id;
    }

    static SerialEndpoint* uart(int n) { return &webSocketSerialPort(n - 1)->endpoint; }

    WsClient client_;
};

// The OSD on a display that speaks MSP: from the boot on, every drawing step
// reaches the client as one command-182 frame, sized by the video system.
TEST_F(SerialDevicesTest, TheOsdReachesAnMspDisplayOnUart1) {
    struct Case {
        const char* videoSystem;
        uint8_t rows;
        uint8_t menuHintRow;  // the boot screen's "MENU:THR MID", under the middle row
    };
    const Case cases[] = {{"PAL", 16, 10}, {"NTSC", 13, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoSystem);
        // A client of its own: what the OSD drew for the last case is gone.
        const int id = connect(1);
        // UART1: MSP (bit 0) and the MSP display port (bit 17).
        configure(
            "feature OSD\nserial 0 131073 115200 57600 0 115200\nset osd_displayport_device = MSP\n"
            "set vcd_video_system = " +
            std::string(c.videoSystem));
        rebootFirmware();
        ASSERT_EQ(readMspDisplaySerial(), SERIAL_PORT_UART1);
        DisplaySurface* display = bootOsdDisplay();
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->rows, c.rows);
        EXPECT_EQ(display->columns, 30);
        EXPECT_EQ(queryDisplaySize(display), c.rows * 30);
        // Opening the port clears the screen and draws it.
        EXPECT_EQ(displayFrame(id), Bytes{2});
        EXPECT_EQ(displayFrame(id), Bytes{4});

        // A blinking warning's text, longer than a row.
        writeDisplayText(display, 1, 2, 0x82, std::string(40, 'W').c_str());
        Bytes text = {3, 2, 1, 0x42};
        text.insert(text.end(), 30, 'W');
        EXPECT_EQ(displayFrame(id), text);
        EXPECT_EQ(text.size(), 34u);

        // The OSD task draws its boot screen: a clear, the writes, a draw.
        fly(3);
        Bytes frame;
        for (int n = 0; n < 20 && frame != Bytes{2}; ++n) {
            frame = displayFrame(id);
            if (frame.empty()) break;
        }
        ASSERT_EQ(frame, Bytes{2});
        Bytes hint = {3, c.menuHintRow, 7, 0};
        for (char ch : std::string("MENU:THR MID")) hint.push_back(uint8_t(ch));
        bool hintSeen = false;
        for (int n = 0; n < 200; ++n) {
            frame = displayFrame(id);
            if (frame.empty() || frame[0] != 3) break;
            EXPECT_LT(frame[1], c.rows);
            hintSeen |= frame == hint;
        }
        EXPECT_TRUE(hintSeen);
        EXPECT_EQ(frame, Bytes{4});
        client_.close(id);
        ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 0; }));
    }
}

// MSP alone on UART1: the OSD draws on the display port all the same, and
// its frames reach no port.
TEST_F(SerialDevicesTest, AnUnboundMspDisplaySendsNothing) {
    const int id = connect(1);
    configure("feature OSD\nserial 0 1 115200 57600 0 115200\nset osd_displayport_device = MSP");
    rebootFirmware();
    EXPECT_EQ(readMspDisplaySerial(), -1);
    DisplaySurface* display = bootOsdDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->deviceKind, 2);
    fly(5);
    writeDisplayText(display, 0, 0, 0, "HELLO");
    expectNothingMore(id, uart(1));
}

// The camera's probe on UART2 through the scheduler: the device-information
// request as often as the settings say, then the legacy one.
TEST_F(SerialDevicesTest, AnUnansweredCameraProbeFallsBackToTheLegacyProbe) {
    // UART2: the camera function 0x4000.
    configure(
        "serial 1 16384 115200 57600 0 115200\nset rcdevice_init_dev_attempts = 2\n"
        "set rcdevice_init_dev_attempt_interval = 100");
    rebootFirmware();  // opens UART2 for the camera
    ASSERT_TRUE(hasCameraDevice());
    const int id = connect(2);
    rebootFirmware();  // probes with the client listening
    const Bytes probe = {0xCC, 0x00, 0x60};
    const Bytes legacy = {0x55, 0x01, 0xFF, 0xAD, 0xAA};
    fly(15);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(receive(id, 3), probe) << n;
    for (int n = 0; n < 3; ++n) EXPECT_EQ(receive(id, 5), legacy) << n;
    expectNothingMore(id, uart(2));
}

// A protocol-1 camera that answers the probe: the CAMERA CONTROL switches
// press its buttons and its attitude requests are answered, pass by pass of
// the camera task with the boxes, arming and attitude set by hand.
TEST_F(SerialDevicesTest, AProtocolOneCameraIsDrivenAndAnswered) {
    configure("serial 1 16384 115200 57600 0 115200\nset rcdevice_feature = 2");
    rebootFirmware();
    const int id = connect(2);
    rebootFirmware();
    ASSERT_EQ(receive(id, 3), (Bytes{0xCC, 0x00, 0x60}));
    client_.send(id, Bytes{0xCC, 0x01, 0x01, 0x00, 0x82});  // protocol 1, features 0x0001: power
    ASSERT_TRUE(eventually([] { return serialBytesAvailable(uart(2)) == 5; }));
    runCameraControlTask(getSimMicros());
    EXPECT_EQ(serialBytesAvailable(uart(2)), 0u);

    const auto box = [](int32_t b) { return uint64_t(1) << b; };
    setArmingStateFlag(kArmingStateArmed);
    setActiveBoxMask(box(kBoxCamera2));
    runCameraControlTask(getSimMicros());
    EXPECT_EQ(receive(id, 4), (Bytes{0xCC, 0x01, 0x01, 0xE7}));  // power, armed or not
    // WiFi, a feature the settings add, waits for the ground.
    setActiveBoxMask(box(kBoxCamera1) | box(kBoxCamera2));
    runCameraControlTask(getSimMicros());
    expectNothingMore(id, uart(2));
    clearArmingStateFlag(kArmingStateArmed);
    runCameraControlTask(getSimMicros());
    EXPECT_EQ(receive(id, 4), (Bytes{0xCC, 0x01, 0x00, 0x32}));
    runCameraControlTask(getSimMicros());
    expectNothingMore(id, uart(2));

    // The attitude only with feature bit 9, from the device or the settings.
    setAttitudeAngles(12.5f, -4.5f, 271.0f);
    const AttitudeAngles& a = attitudeAngles();
    ASSERT_EQ(a.roll, 125);
    ASSERT_EQ(a.pitch, -45);
    ASSERT_EQ(a.yaw, 2710);
    client_.send(id, Bytes{0xCC, 0x50, 0xAF});
    ASSERT_TRUE(eventually([] { return serialBytesAvailable(uart(2)) == 3; }));
    runCameraControlTask(getSimMicros());
    expectNothingMore(id, uart(2));
    configure("set rcdevice_feature = 514");
    runCameraControlTask(getSimMicros());
    EXPECT_EQ(receive(id, 9), (Bytes{0xCC, 0x50, 125, 0, 0xD3, 0xFF, 0x0F, 0x01, 0xF5}));
}

}  // namespace
}  // namespace avq::fw
