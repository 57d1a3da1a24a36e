// The firmware's UARTs over WebSocket, exercised with a real client
// (python3-websockets driven through ws_client.py).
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
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "firmware/base/serial.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/ws_serial_ports.h"
#include "tests/firmware/tethra/ws_test_client.h"

namespace avq::fw {
namespace {

using namespace wstest;

// Copies the characters of text without any terminator, so payloads can be compared with what a
// port reads and hex-encoded for the client.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Each test gets its own free block of eight ports, a fresh log record, and WebSocket ports
// enabled with no extra allowed origins. The service thread only runs once a test calls
// startService, and TearDown stops it before destroying the ports.
class WsPortsTest : public ::testing::Test {
protected:
    // Ignoring SIGPIPE turns a write to a closed pipe or socket, such as a client process that has
    // already exited, into an error return instead of killing the test binary.
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        setLogCallback(&LogLines::collect, &logs_, kLogDetail);
        // pickFreeUartPorts returns the first of eight free ports, and UART n listens at base + n,
        // so base sits one below it. If 10021 comes back, UART1 gets 10021 and UART8 gets 10028. A
        // result of -1 makes base -2, which fails the assertion below.
        base_ = pickFreeUartPorts(10001, 2200) - 1;  // UART n at base + n
        ASSERT_GT(base_, 0) << "no free range of ports";
        setFirmwareWebSocketBasePort(base_);
        enableFirmwareWebSocketPorts(1);
        // A null list leaves only the built-in policy, which WsOriginPolicy below checks case by
        // case.
        setFirmwareWebSocketAllowedOrigins(nullptr);
    }

    // Stops the service thread before destroying the ports it serves. It then restores the
    // disabled state, the default origin policy and the log callback, since all of these are
    // global and would otherwise carry into the next test.
    void TearDown() override {
        stopService();
        destroyWebSocketPorts();
        enableFirmwareWebSocketPorts(0);
        setFirmwareWebSocketAllowedOrigins(nullptr);
        setLogCallback(nullptr, nullptr, kLogInfo);
    }

    // True only if some collected line equals text exactly.
    bool logged(const std::string& text) { return logs_.contains(text); }

    // Maps UART n, from 1 to 8, onto the serial identifiers counted from SERIAL_PORT_UART1, and
    // opens it at 115200 baud for both directions with no callbacks.
    SerialEndpoint* openUart(int uart) {
        return openWebSocketSerialPort(SERIAL_PORT_UART1 + uart - 1, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0);
    }

    // Both flags are set before the thread exists, so the loop never reads them unset. std::atomic
    // cannot be copied, so the loop receives these very objects;
    // StoppingFreesEveryPortAndTheyStartAgain expects active_ to read 0 once the loop has ended.
    void startService() {
        running_.store(1);
        active_.store(1);
        thread_ = std::thread([this] { wsServiceLoop(running_, active_); });
    }

    // The bridge's stop: clear running, wake the service, join.
    void stopService() {
        // There is nothing to stop when no thread was started or it was already joined; TearDown
        // calls this even after tests that stopped the service themselves.
        if (!thread_.joinable()) return;
        running_.store(0);
        // Wakes the loop so it sees running cleared now, rather than after whatever it was waiting
        // on.
        wakeWebSocketPorts();
        // The join runs on a helper thread, so the test can report a service thread that has not
        // stopped within ten seconds.
        auto joined = std::async(std::launch::async, [this] { thread_.join(); });
        ASSERT_EQ(joined.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the service thread did not stop";
    }

    // Reads `count` bytes from the port's read-byte slot once they are there.
    std::vector<uint8_t> readPort(SerialEndpoint* port, size_t count) {
        std::vector<uint8_t> out;
        // The wait is bounded by eventually's ten seconds and its result is ignored. After a
        // timeout, the loop below returns fewer than count bytes and the caller's comparison
        // fails.
        eventually([&] { return port->ops->bytesWaiting(port) >= count; });
        while (out.size() < count && port->ops->bytesWaiting(port) > 0) out.push_back(port->ops->readByte(port));
        return out;
    }

    void writePort(SerialEndpoint* port, const std::vector<uint8_t>& data) {
        // Pushes bytes one at a time without checking txRoom; a caller that needs every byte sent
        // checks the room first, as BytesFlowBothWaysAcrossTheRingEnds does.
        for (uint8_t b : data) port->ops->putByte(port, b);
    }

    // One below UART1's port; UART n listens on base_ + n.
    int base_ = 0;
    // Shared with the service thread; stopService clears running_ to end the loop.
    std::atomic<uint8_t> running_{0};
    std::atomic<uint8_t> active_{0};
    std::thread thread_;
    // Filled from any thread by the log callback installed in SetUp.
    LogLines logs_;
};

TEST(WsOriginPolicy, WebSitesOtherThanTheLocalMachineAreRefusedUnlessListed) {
    struct Case {
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {nullptr, true},  // native client, no header
        {"null", true},
        {"file://", true},
        {"http://localhost", true},
        {"http://localhost:8080", true},
        {"HTTPS://LocalHost:443/", true},
        {"http://127.0.0.1:3000", true},
        {"http://[::1]:8000", true},
        {"chrome-extension://abcdef", true},  // an app's own scheme, not a web site
        {"http://example.com", false},
        {"https://example.com:443", false},
        {"http://localhost.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://192.168.1.10", false},
        {"garbage", false},
    };
    setFirmwareWebSocketAllowedOrigins(nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(isWebSocketOriginAllowed(c.origin), c.allowed) << (c.origin ? c.origin : "(none)");

    // Listed origins match regardless of case and a trailing slash, as the two checks below show,
    // but the scheme must agree.
    setFirmwareWebSocketAllowedOrigins("https://Example.com, http://192.168.1.10/");
    EXPECT_TRUE(isWebSocketOriginAllowed("https://example.com"));
    EXPECT_TRUE(isWebSocketOriginAllowed("http://192.168.1.10"));
    EXPECT_FALSE(isWebSocketOriginAllowed("http://example.com"));  // other scheme, other origin
    // An empty list removes the entries set just above.
    setFirmwareWebSocketAllowedOrigins("");
    EXPECT_FALSE(isWebSocketOriginAllowed("https://example.com"));
}

TEST_F(WsPortsTest, UartsListenAtBasePlusUartNumberAndOnlyUartsOpen) {
    // Identifier 20 gives no port and logs index -1, while UART1 below logs index 0, one less than
    // its UART number.
    EXPECT_EQ(openWebSocketSerialPort(20, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0), nullptr);
    EXPECT_TRUE(logged("[skyvane] [ws-serial] opening websocket '-1'..."));

    SerialEndpoint* uart1 = openUart(1);
    SerialEndpoint* uart8 = openUart(8);
    ASSERT_NE(uart1, nullptr);
    ASSERT_NE(uart8, nullptr);
    // Both rings are 1400 bytes.
    EXPECT_EQ(uart1->rxBufferSize, 1400u);
    EXPECT_EQ(uart1->txBufferSize, 1400u);
    EXPECT_EQ(uart1->baudRate, 115200u);
    EXPECT_EQ(countStartedWebSocketPorts(), 2);
    EXPECT_TRUE(logged("[skyvane] [ws-serial] opening websocket '0'..."));
    EXPECT_TRUE(logged("[skyvane] init port " + std::to_string(base_ + 1) + " for UART1"));
    EXPECT_TRUE(logged("[skyvane] init port " + std::to_string(base_ + 8) + " for UART8"));
    EXPECT_EQ(getFirmwareWebSocketBasePort(), base_);

    // Opening a started port again keeps its listener.
    EXPECT_EQ(openUart(8), uart8);
    EXPECT_TRUE(logged("[skyvane] port is already initialized!"));
    EXPECT_EQ(countStartedWebSocketPorts(), 2);

    // Connections succeed only while the service runs, and UART2 has no listener at base + 2, so
    // that open reports -1.
    startService();
    WsClient client;
    EXPECT_GE(client.open(base_ + 1), 0);
    EXPECT_GE(client.open(base_ + 8), 0);
    EXPECT_LT(client.open(base_ + 2), 0);  // UART2 was never opened
    EXPECT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 2; }));
}

// The client's first connection gets id 0, so each answer reads DATA 0 followed by the bytes in
// hex.
TEST_F(WsPortsTest, BytesFlowBothWaysAcrossTheRingEnds) {
    SerialEndpoint* uart1 = openUart(1);
    startService();
    WsClient client;
    const int id = client.open(base_ + 1);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    EXPECT_TRUE(logged("[skyvane] [NEW]UART1: 1,1"));

    client.send(id, bytesOf("hello"));
    EXPECT_EQ(readPort(uart1, 5), bytesOf("hello"));
    writePort(uart1, bytesOf("world!"));
    EXPECT_EQ(client.recv(id, 6), "DATA 0 " + toHex(bytesOf("world!")));

    // Three rounds of 1000 bytes pass both ring ends in both directions.
    for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> block(1000);
        // The pattern shifts with each round, so bytes left over from an earlier round would not
        // match. Three rounds move 3000 bytes through each 1400-byte ring, so both read and write
        // positions wrap at least twice.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + round);
        client.send(id, block);
        EXPECT_EQ(readPort(uart1, block.size()), block) << "round " << round;
        // writePort does not check room, so the whole block must fit before it is written.
        ASSERT_GE(uart1->ops->txRoom(uart1), block.size());
        writePort(uart1, block);
        EXPECT_EQ(client.recv(id, block.size()), "DATA 0 " + toHex(block)) << "round " << round;
        // Each round starts from an empty transmit ring.
        EXPECT_TRUE(eventually([&] { return uart1->ops->isTxDrained(uart1); }));
    }
    EXPECT_EQ(uart1->ops->bytesWaiting(uart1), 0u);
    // Drained rings are back where they started: an empty 1400-byte ring offers 1399 bytes of
    // room, one less than its size.
    EXPECT_EQ(uart1->ops->txRoom(uart1), 1399u);
}

TEST_F(WsPortsTest, AllEightPortsServeClientsAtOnce) {
    SerialEndpoint* ports[kWsPortCount];
    // Only UARTs 1 to 4 exist when the service starts.
    for (int u = 1; u <= 4; ++u) ports[u - 1] = openUart(u);
    startService();
    WsClient client;
    int ids[kWsPortCount];
    ids[0] = client.open(base_ + 1);
    ASSERT_GE(ids[0], 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    // The rest open while the service thread waits on the first client.
    for (int u = 5; u <= kWsPortCount; ++u) ports[u - 1] = openUart(u);
    // Ports opened while the service runs start at once, without a new service thread.
    EXPECT_EQ(countStartedWebSocketPorts(), kWsPortCount);
    for (int i = 1; i < kWsPortCount; ++i) {
        ids[i] = client.open(base_ + i + 1);
        ASSERT_GE(ids[i], 0) << "UART" << i + 1;
    }
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == kWsPortCount; }));
    // Each port gets its own byte, 0x40 plus its index, so a crossed route shows up as a wrong
    // byte.
    for (int i = 0; i < kWsPortCount; ++i) client.send(ids[i], {static_cast<uint8_t>(0x40 + i)});
    for (int i = 0; i < kWsPortCount; ++i) {
        EXPECT_EQ(readPort(ports[i], 1), std::vector<uint8_t>{static_cast<uint8_t>(0x40 + i)});
        writePort(ports[i], {static_cast<uint8_t>(0x60 + i), static_cast<uint8_t>(i)});
    }
    for (int i = 0; i < kWsPortCount; ++i) {
        // Each answer carries its connection's id, taken from ids rather than assumed.
        EXPECT_EQ(client.recv(ids[i], 2), "DATA " + std::to_string(ids[i]) + " " +
                                              toHex({static_cast<uint8_t>(0x60 + i), static_cast<uint8_t>(i)}));
    }
}

TEST_F(WsPortsTest, StoppingFreesEveryPortAndTheyStartAgain) {
    for (int u = 1; u <= kWsPortCount; ++u) openUart(u);
    startService();
    {
        // The service is stopped below while two clients are still attached.
        WsClient client;
        ASSERT_GE(client.open(base_ + 1), 0);
        ASSERT_GE(client.open(base_ + 5), 0);
        ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 2; }));

        stopService();
        // The loop leaves active_ at 0 on its way out.
        EXPECT_EQ(active_.load(), 0);
        EXPECT_TRUE(logged("[skyvane] wsThread end!!"));
        destroyWebSocketPorts();
        EXPECT_EQ(countStartedWebSocketPorts(), 0);
        EXPECT_EQ(countFirmwareWebSocketClients(), 0);
        // Every listener socket has been closed: each of the eight ports can be bound again.
        for (int n = 1; n <= kWsPortCount; ++n) EXPECT_TRUE(canListen(base_ + n)) << "port " << base_ + n;
    }

    // The next thread start brings the requested ports back.
    startRequestedWebSocketPorts();
    // Only ports requested by earlier opens come back, and here that is all eight.
    EXPECT_EQ(countStartedWebSocketPorts(), kWsPortCount);
    startService();
    WsClient again;
    EXPECT_GE(again.open(base_ + 8), 0);
    EXPECT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
}

TEST_F(WsPortsTest, PortsOpenedWhileDisabledStartWithTheNextThread) {
    enableFirmwareWebSocketPorts(0);
    SerialEndpoint* uart3 = openUart(3);
    ASSERT_NE(uart3, nullptr);  // a working record even without a listener
    EXPECT_EQ(countStartedWebSocketPorts(), 0);
    // With nothing started, the transmit ring still reports the room of an empty 1400-byte ring.
    EXPECT_EQ(uart3->ops->txRoom(uart3), 1399u);
    uart3->ops->putByte(uart3, 'x');  // no client: dropped
    EXPECT_TRUE(uart3->ops->isTxDrained(uart3));

    // Starting requested ports does nothing while ports are disabled; the request is kept and
    // honoured once they are enabled.
    startRequestedWebSocketPorts();
    EXPECT_EQ(countStartedWebSocketPorts(), 0);  // still disabled
    enableFirmwareWebSocketPorts(1);
    startRequestedWebSocketPorts();
    EXPECT_GE(countStartedWebSocketPorts(), 1);
    startService();
    WsClient client;
    EXPECT_GE(client.open(base_ + 3), 0);
}

TEST_F(WsPortsTest, BusyPortLeavesAWorkingRecordWithoutListener) {
    // Someone else holds UART6's port.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(base_ + 6));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound and listening on loopback, so the firmware cannot take this port.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);

    SerialEndpoint* uart6 = openUart(6);
    SerialEndpoint* uart7 = openUart(7);
    // Held across both opens, so UART6 is opened while its port is busy.
    close(fd);
    ASSERT_NE(uart6, nullptr);
    // Only UART7 has a listener.
    EXPECT_EQ(countStartedWebSocketPorts(), 1);
    const std::string port = std::to_string(base_ + 6);
    // Both the attempt and its failure are logged.
    EXPECT_TRUE(logged("[skyvane] init port " + port + " for UART6 failed!!"));
    EXPECT_TRUE(logged("[skyvane] init port " + port + " for UART6"));
    EXPECT_TRUE(logged("[skyvane] [lws] lws init failed"));
    // A record without a listener drops written bytes and has nothing to read.
    uart6->ops->putByte(uart6, 'x');
    EXPECT_TRUE(uart6->ops->isTxDrained(uart6));
    EXPECT_EQ(uart6->ops->bytesWaiting(uart6), 0u);

    // The other ports are unaffected.
    startService();
    WsClient client;
    const int id = client.open(base_ + 7);
    ASSERT_GE(id, 0);
    client.send(id, bytesOf("7"));
    EXPECT_EQ(readPort(uart7, 1), bytesOf("7"));
}

TEST_F(WsPortsTest, SerialLayerOpensUartsAsWebSocketPorts) {
    setupSerialPortTable(false);
    SerialEndpoint* port = openSerialEndpoint(52, FUNCTION_MSP, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0);
    ASSERT_NE(port, nullptr);
    // The serial layer hands back the endpoint held in the WebSocket record at index 1, whose
    // client connects at base + 2, and keeps the identifier it was asked for.
    EXPECT_EQ(port, &webSocketSerialPort(1)->endpoint);
    EXPECT_EQ(port->identifier, 52);
    startService();
    WsClient client;
    const int id = client.open(base_ + 2);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    client.send(id, bytesOf("#\n"));
    // Read through the serial layer's own calls rather than the port's ops.
    ASSERT_TRUE(eventually([&] { return serialBytesAvailable(port) == 2; }));
    EXPECT_EQ(serialReadByte(port), '#');
    EXPECT_EQ(serialReadByte(port), '\n');
    serialPutText(port, "Entering CLI Mode\r\n");
    // 19 bytes: 17 characters of text plus the carriage return and newline.
    EXPECT_EQ(client.recv(id, 19), "DATA 0 " + toHex(bytesOf("Entering CLI Mode\r\n")));
    releaseSerialEndpoint(port);
}

TEST_F(WsPortsTest, ForeignWebOriginIsRefusedAndDoesNotCount) {
    openUart(2);
    startService();
    WsClient client;
    const int native = client.open(base_ + 2);
    ASSERT_GE(native, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));

    // A foreign web origin gets no connection, is logged with its UART and origin, and leaves the
    // client count at 1.
    EXPECT_LT(client.open(base_ + 2, "http://example.com"), 0);
    EXPECT_TRUE(logged("[skyvane] [ws-serial] UART2 refused a client from origin http://example.com"));
    // A page on the local machine is accepted.
    EXPECT_GE(client.open(base_ + 2, "http://localhost:8000"), 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 2; }));

    // Changing the list while the service runs takes effect for the next handshake.
    setFirmwareWebSocketAllowedOrigins("http://example.com");
    EXPECT_GE(client.open(base_ + 2, "http://example.com"), 0);
    EXPECT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 3; }));
}

TEST_F(WsPortsTest, BytesWrittenWithoutAClientAreNotDeliveredLater) {
    SerialEndpoint* uart1 = openUart(1);
    startService();
    // With no client yet, the bytes are dropped at once and the ring reads as drained.
    writePort(uart1, bytesOf("old"));
    EXPECT_TRUE(uart1->ops->isTxDrained(uart1));
    WsClient client;
    const int id = client.open(base_ + 1);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    writePort(uart1, bytesOf("new"));
    // Only what was written after the client joined arrives.
    EXPECT_EQ(client.recv(id, 3), "DATA 0 " + toHex(bytesOf("new")));
}

TEST_F(WsPortsTest, ReceiveRingDropsWhatDoesNotFitInsteadOfOverwriting) {
    SerialEndpoint* uart1 = openUart(1);
    startService();
    WsClient client;
    const int id = client.open(base_ + 1);
    ASSERT_GE(id, 0);
    std::vector<uint8_t> flood(3000);
    // If the ring kept the newest bytes instead, it would hold flood[1601] onward, which starts at
    // 1601 % 251 = 95 rather than 0. The comparison below therefore tells keeping apart from
    // overwriting.
    for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>(i % 251);
    client.send(id, flood);
    // A full 1400-byte ring holds 1399 bytes, so the other 1601 are dropped.
    ASSERT_TRUE(eventually([&] { return uart1->ops->bytesWaiting(uart1) == 1399; }));
    const std::vector<uint8_t> got = readPort(uart1, 1399);
    EXPECT_EQ(got, std::vector<uint8_t>(flood.begin(), flood.begin() + 1399));
    EXPECT_EQ(uart1->ops->bytesWaiting(uart1), 0u);
    EXPECT_EQ(uart1->ops->readByte(uart1), 0);  // nothing there: the ring stays put
    // The ring accepts new bytes again once it has been emptied.
    client.send(id, bytesOf("Z"));
    EXPECT_EQ(readPort(uart1, 1), bytesOf("Z"));
}

TEST_F(WsPortsTest, TransmitRingKeepsUnsentBytesWhenFull) {
    SerialEndpoint* uart1 = openUart(1);
    WsClient client;
    startService();
    const int id = client.open(base_ + 1);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    stopService();  // freeze the sending side with the client attached
    std::vector<uint8_t> block(1500);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 241);
    // 1500 bytes go into a ring that holds 1399: the first 1399 fit and the room falls to 0.
    writePort(uart1, block);
    EXPECT_EQ(uart1->ops->txRoom(uart1), 0u);
    startService();
    // Restarting the loop sends what the ring kept, the first 1399 bytes, to the same connection.
    EXPECT_EQ(client.recv(id, 1399), "DATA 0 " + toHex(std::vector<uint8_t>(block.begin(), block.begin() + 1399)));
}

TEST_F(WsPortsTest, SecondClientOwnsThePortAndSurvivesTheFirst) {
    SerialEndpoint* uart4 = openUart(4);
    startService();
    WsClient client;
    const int first = client.open(base_ + 4);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    // A second connection on the same UART becomes the port's connection.
    const int second = client.open(base_ + 4);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 2; }));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    client.close(first);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    // Closing the earlier connection is logged but leaves the newer one in place.
    EXPECT_TRUE(logged("[skyvane] [CLS]UART4: 1,1"));
    writePort(uart4, bytesOf("to second"));
    // The second connection has id 1.
    EXPECT_EQ(client.recv(second, 9), "DATA 1 " + toHex(bytesOf("to second")));
    client.send(second, bytesOf("from second"));
    EXPECT_EQ(readPort(uart4, 11), bytesOf("from second"));
}

TEST_F(WsPortsTest, WhenTheOwnerLeavesFirstTheOtherClientIsNotServed) {
    SerialEndpoint* uart4 = openUart(4);
    startService();
    WsClient client;
    const int first = client.open(base_ + 4);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    const int second = client.open(base_ + 4);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 2; }));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    client.close(second);
    ASSERT_TRUE(eventually([] { return countFirmwareWebSocketClients() == 1; }));
    // Index 3 is UART4's record, since the index is the UART number minus one.
    WebSocketSerialPort* port = webSocketSerialPort(3);
    // One client remains connected, yet the port has no connection to serve, because the one that
    // left was the owner.
    EXPECT_EQ(port->connected.load(), 1);
    EXPECT_EQ(port->connection.load(), nullptr);
    EXPECT_EQ(uart4->ops->txRoom(uart4), 1399u);
    // With no connection, written bytes are dropped.
    writePort(uart4, bytesOf("dropped"));
    EXPECT_TRUE(uart4->ops->isTxDrained(uart4));

    client.send(first, bytesOf("refused"));
    // Input from the remaining client, which does not own the port, is refused and logged rather
    // than queued.
    EXPECT_TRUE(eventually([&] { return logged("[skyvane] wsPort->wsi == NULL"); }));
    EXPECT_EQ(uart4->ops->bytesWaiting(uart4), 0u);
}

}  // namespace
}  // namespace avq::fw
