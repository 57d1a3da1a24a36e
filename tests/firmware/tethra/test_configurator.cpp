// The firmware's UARTs served to a configurator program while the firmware
// flies through the facade: a WebSocket client we did not write
// (python3-websockets, driven through ws_client.py) reaches the command line
// on UART1, every UART takes a client while the firmware steps, and stopping
// the target frees the ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/serial.h"
#include "firmware/io/cli.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/ws_serial_ports.h"
#include "tests/firmware/tethra/test_physics_fixture.h"
#include "tests/firmware/tethra/ws_firmware_fixture.h"
#include "tests/firmware/tethra/ws_test_client.h"

namespace avq::fw {
namespace {

using namespace wstest;
const std::string kCliBanner = "\r\nEntering CLI Mode, type 'exit' to reboot, or 'help'\r\n\r\n# ";

// The test plays the configurator.
class ConfiguratorTest : public WsFirmwareTest {
protected:
    void TearDown() override {
        stopStepping();
        WsFirmwareTest::TearDown();
    }

    // The firmware flies on a thread of its own, at about wall-clock speed,
    // while this one plays the configurator. Nothing else touches the
    // firmware until stopStepping.
    void startStepping() {
        stepping_.store(true);
        stepper_ = std::thread([this] {
            while (stepping_.load()) {
                stepSimTarget(input_);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stopStepping() {
        stepping_.store(false);
        if (stepper_.joinable()) stepper_.join();
    }
    // The firmware runs on the stepping thread: its state is read between
    // steps, with the thread stopped.
    bool cliFreedWhileStepping() {
        return eventually([this] {
            stopStepping();
            const bool active = isFirmwareCliActive();
            startStepping();
            return !active;
        });
    }

    std::atomic<bool> stepping_{false};
    std::thread stepper_;
};

TEST_F(ConfiguratorTest, HashOnUart1OpensTheCommandLineWhileTheFirmwareFlies) {
    // The firmware opened UART1 for MSP at boot; it listens on the
    // configurator port itself.
    EXPECT_EQ(getFirmwareWebSocketBasePort(), port_ - 1);
    EXPECT_TRUE(logged("[skyvane] init port " + std::to_string(port_) + " for UART1"));
    EXPECT_FALSE(isFirmwareCliActive());

    startStepping();
    WsClient client;
    // A page of some web site is refused; a native program sends no Origin.
    EXPECT_LT(client.open(port_, "http://example.com"), 0);
    const int id = client.open(port_);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));

    EXPECT_EQ(client.send(id, "#"), "SENT " + std::to_string(id));
    EXPECT_EQ(client.recv(id, kCliBanner.size()), "DATA " + std::to_string(id) + " " + toHex(kCliBanner));
    stopStepping();

    // The configurator holds the command line: the server's text is refused.
    EXPECT_TRUE(isFirmwareCliActive());
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(runFirmwareCli("status", &out), kFirmwareCliBusy);
    EXPECT_EQ(out, nullptr);
}

// A configurator that goes away mid-session (closing, or replaced by a new
// client) gives the command line back: the server's text runs again and the
// next client's "#" opens a session of its own.
TEST_F(ConfiguratorTest, ADroppedConfiguratorFreesTheCommandLine) {
    startStepping();
    WsClient client;
    const int first = client.open(port_);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    client.send(first, "#");
    ASSERT_EQ(client.recv(first, kCliBanner.size()), "DATA " + std::to_string(first) + " " + toHex(kCliBanner));
    client.send(first, "set small_angle = 77\r");
    const std::string answer = "set small_angle = 77\r\nsmall_angle set to 77\r\n# ";
    ASSERT_EQ(client.recv(first, answer.size()), "DATA " + std::to_string(first) + " " + toHex(answer));

    client.close(first);
    EXPECT_TRUE(cliFreedWhileStepping());
    stopStepping();
    char* out = nullptr;
    ASSERT_EQ(runFirmwareCli("get small_angle", &out), kFirmwareCliDone);
    // Left without a reboot: the typed change is still in the running set.
    EXPECT_NE(std::string(out).find("small_angle = 77\r\n"), std::string::npos);
    freeFirmwareCliOutput(out);

    // A second client takes the port over from a first one mid-session.
    startStepping();
    const int second = client.open(port_);
    ASSERT_GE(second, 0);
    client.send(second, "#");
    ASSERT_EQ(client.recv(second, kCliBanner.size()), "DATA " + std::to_string(second) + " " + toHex(kCliBanner));
    const int third = client.open(port_);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(cliFreedWhileStepping());
    client.send(third, "#");
    EXPECT_EQ(client.recv(third, kCliBanner.size()), "DATA " + std::to_string(third) + " " + toHex(kCliBanner));
    stopStepping();
}

// "save" typed into the configurator runs inside the SERIAL task; the
// firmware restarts once that step is over and keeps what was saved.
TEST_F(ConfiguratorTest, SaveFromTheConfiguratorRestartsAfterTheStep) {
    startStepping();
    WsClient client;
    const int id = client.open(port_);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    client.send(id, "#");
    ASSERT_EQ(client.recv(id, kCliBanner.size()), "DATA " + std::to_string(id) + " " + toHex(kCliBanner));
    client.send(id, "set small_angle = 44\rsave\r");
    const std::string answer =
        "set small_angle = 44\r\nsmall_angle set to 44\r\n# save\r\n\r\n# saving\r\n\r\nRebooting";
    EXPECT_EQ(client.recv(id, answer.size()), "DATA " + std::to_string(id) + " " + toHex(answer));
    EXPECT_TRUE(eventually([this] { return logged("[skyvane] [system] Reset!"); }));
    stopStepping();
    EXPECT_FALSE(isFirmwareCliActive());
    char* out = nullptr;
    ASSERT_EQ(runFirmwareCli("get small_angle", &out), kFirmwareCliDone);
    EXPECT_NE(std::string(out).find("small_angle = 44\r\n"), std::string::npos);
    freeFirmwareCliOutput(out);
}

TEST_F(ConfiguratorTest, EveryUartTakesAClientWhileTheFirmwareStepsAndStoppingFreesThem) {
    // The other UARTs as the firmware's services open them (UART1 carries MSP).
    for (int32_t id = SERIAL_PORT_UART1 + 1; id < SERIAL_PORT_UART1 + kWsPortCount; ++id)
        ASSERT_NE(openSerialEndpoint(id, FUNCTION_GPS, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0), nullptr);
    EXPECT_EQ(countStartedWebSocketPorts(), kWsPortCount);

    startStepping();
    {
        WsClient client;
        for (int n = 0; n < kWsPortCount; ++n) EXPECT_GE(client.open(port_ + n), 0) << "UART" << n + 1;
        EXPECT_TRUE(eventually([] { return countFirmwareWebSocketClients() == kWsPortCount; }));
        stopStepping();

        // Stopping wakes the service thread out of its wait: the listeners are
        // gone well within the wait of one service pass per port.
        const auto start = Clock::now();
        stopSimTarget();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_LT(seconds, kWsPortCount * 0.05);
        EXPECT_EQ(countStartedWebSocketPorts(), 0);
        EXPECT_EQ(countFirmwareWebSocketClients(), 0);
        for (int n = 0; n < kWsPortCount; ++n) EXPECT_TRUE(canListen(port_ + n)) << "port " << port_ + n;
    }
}

// The idle MSP port's hand-over to the command line, driven pass by pass on
// this thread with the firmware's clock moved by hand.
TEST_F(ConfiguratorTest, IdleMspPortHandsOverToTheCommandLine) {
    struct Case {
        const char* name;
        std::string bytes;
        bool armed;
        uint32_t quietMs;  // firmware time after the bytes
        bool cliOpen;
        std::string answer;  // what the client receives
    };
    const Case cases[] = {
        {"hash then quiet", "#", false, 100, true, kCliBanner},
        {"hash, not yet quiet", "#", false, 99, false, ""},
        {"hash followed by a frame start", "#$", false, 100, false, ""},
        {"hash while armed", "#", true, 100, false, ""},
        {"other bytes", "abc\r\n", false, 100, false, ""},
        {"scripted session opens at once", "\x02", false, 0, true, "\x02"},
        {"scripted session times out", "\x02", false, 2001, false, "\x02\x03"},
    };
    WsClient client;
    const int id = client.open(port_);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebootFirmware();  // idle port, no session; the client stays
        SerialEndpoint* uart1 = mspPort(0);
        ASSERT_NE(uart1, nullptr);
        ASSERT_EQ(uart1->identifier, SERIAL_PORT_UART1);
        ASSERT_FALSE(isFirmwareCliActive());
        EXPECT_EQ(client.send(id, c.bytes), "SENT " + std::to_string(id));
        ASSERT_TRUE(eventually([&] { return serialBytesAvailable(uart1) == c.bytes.size(); }));
        serviceMspPorts(c.armed, nullptr, nullptr);
        advanceSimMicros(c.quietMs * 1000);
        serviceMspPorts(c.armed, nullptr, nullptr);
        EXPECT_EQ(isFirmwareCliActive(), c.cliOpen);
        EXPECT_EQ(serialBytesAvailable(uart1), 0u);
        if (!c.answer.empty()) {
            EXPECT_EQ(client.recv(id, c.answer.size()), "DATA " + std::to_string(id) + " " + toHex(c.answer));
        }
        // Nothing more was sent: the next byte out is this marker.
        ASSERT_TRUE(eventually([&] { return serialIsTxDrained(uart1); }));
        serialPutByte(uart1, '~');
        EXPECT_EQ(client.recv(id, 1), "DATA " + std::to_string(id) + " 7e");
    }

    // In the session every byte belongs to the command line; once it has
    // ended, the port is idle again and a quiet "#" opens a new one.
    rebootFirmware();
    SerialEndpoint* uart1 = mspPort(0);
    client.send(id, "\x02#");
    ASSERT_TRUE(eventually([&] { return serialBytesAvailable(uart1) == 2; }));
    serviceMspPorts(false, nullptr, nullptr);
    advanceSimMicros(2001 * 1000);
    serviceMspPorts(false, nullptr, nullptr);
    EXPECT_FALSE(isFirmwareCliActive());
    EXPECT_EQ(client.recv(id, 2), "DATA " + std::to_string(id) + " 0203");
    client.send(id, "#");
    ASSERT_TRUE(eventually([&] { return serialBytesAvailable(uart1) == 1; }));
    serviceMspPorts(false, nullptr, nullptr);
    advanceSimMicros(100 * 1000);
    serviceMspPorts(false, nullptr, nullptr);
    EXPECT_TRUE(isFirmwareCliActive());
    EXPECT_EQ(client.recv(id, kCliBanner.size()), "DATA " + std::to_string(id) + " " + toHex(kCliBanner));
}

// Frames on UART1 from the WebSocket client: one frame a pass, so two frames
// in one message are answered in two passes; a quiet reboot character asks
// for the bootloader; the port runs at its configured MSP baud rate.
TEST_F(ConfiguratorTest, MspFramesOnUart1AreAnsweredOnePerPass) {
    const std::string apiV1("\x24\x4D\x3C\x00\x01\x01", 6);
    const std::string apiV2("\x24\x58\x3C\x00\x01\x00\x00\x00\x45", 9);
    const std::string replyV1("\x24\x4D\x3E\x03\x01\x00\x01\x2F\x2C", 9);
    const std::string replyV2("\x24\x58\x3E\x00\x01\x00\x03\x00\x00\x01\x2F\x49", 12);
    WsClient client;
    const int id = client.open(port_);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    SerialEndpoint* uart1 = mspPort(0);
    ASSERT_NE(uart1, nullptr);

    client.send(id, apiV1 + apiV2);
    ASSERT_TRUE(eventually([&] { return serialBytesAvailable(uart1) == apiV1.size() + apiV2.size(); }));
    serviceMspPorts(false, processMspCommand, processMspReply);
    EXPECT_EQ(serialBytesAvailable(uart1), apiV2.size());
    EXPECT_EQ(client.recv(id, replyV1.size()), "DATA " + std::to_string(id) + " " + toHex(replyV1));
    serviceMspPorts(false, processMspCommand, processMspReply);
    EXPECT_EQ(client.recv(id, replyV2.size()), "DATA " + std::to_string(id) + " " + toHex(replyV2));

    client.send(id, "R");
    ASSERT_TRUE(eventually([&] { return serialBytesAvailable(uart1) == 1; }));
    serviceMspPorts(false, processMspCommand, processMspReply);
    advanceSimMicros(99 * 1000);
    serviceMspPorts(false, processMspCommand, processMspReply);
    EXPECT_FALSE(logged("[skyvane] [system] ResetToBootloader!"));
    advanceSimMicros(1000);
    serviceMspPorts(false, processMspCommand, processMspReply);
    EXPECT_TRUE(logged("[skyvane] [system] ResetToBootloader!"));

    // The default index 0 stands for no fixed rate.
    EXPECT_EQ(serialBaudRate(uart1), kBaudRates[findPortConfigById(SERIAL_PORT_UART1)->baudIndexes[0]]);
    findPortConfigById(SERIAL_PORT_UART1)->baudIndexes[0] = 10;
    saveFirmwareConfig();
    rebootFirmware();
    ASSERT_NE(mspPort(0), nullptr);
    EXPECT_EQ(serialBaudRate(mspPort(0)), kBaudRates[10]);
}

}  // namespace
}  // namespace avq::fw
