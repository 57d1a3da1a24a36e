/*
 * Tests the serial layer: opening, releasing and removing ports by id, the UART name and baud
 * lookups, and the default port configuration with its function search and soundness check. It
 * also tests the blocking write helpers and the bridge. Those tests use FakePort, whose leading
 * SerialEndpoint is the pointer the serial calls receive; kFakeOps casts it back to reach the
 * fake's byte vectors and ring counters. A write grows both sent and queued, and free room is
 * capacity minus queued. Only autoDrain or the test resets queued, so a port without autoDrain
 * stalls once 64 bytes are queued.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "firmware/base/serial.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/ws_serial_ports.h"

namespace avq::fw {

namespace {

// A port with a ring of fixed capacity that only the test drains.
struct FakePort {
    SerialEndpoint base;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> rx;
    uint32_t capacity = 64;
    uint32_t queued = 0;     // bytes written but not yet "sent"
    bool autoDrain = false;  // stands for a reader on another thread
};

FakePort fakePorts[8];

// The cast back relies on base being FakePort's first member.
FakePort* fake(const SerialEndpoint* p) { return reinterpret_cast<FakePort*>(const_cast<SerialEndpoint*>(p)); }

const SerialEndpointOps kFakeOps = {
    [](SerialEndpoint* p, uint8_t b) {
        fake(p)->sent.push_back(b);
        fake(p)->queued++;
    },
    [](const SerialEndpoint* p) { return uint32_t(fake(p)->rx.size()); },
    [](const SerialEndpoint* p) {
        // With autoDrain, a full ring empties all at once when room is asked for, so a writer
        // waiting for room always sees it return.
        if (fake(p)->autoDrain && fake(p)->queued == fake(p)->capacity) fake(p)->queued = 0;
        return fake(p)->capacity - fake(p)->queued;
    },
    [](SerialEndpoint* p) {
        uint8_t b = fake(p)->rx.front();
        fake(p)->rx.erase(fake(p)->rx.begin());
        return b;
    },
    nullptr,
    [](const SerialEndpoint* p) { return fake(p)->queued == 0; },
    [](SerialEndpoint* p, uint8_t mode) { p->mode = mode; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

namespace {

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ports opened while the WebSocket service is off are only recorded.
        enableFirmwareWebSocketPorts(0);
        setupSerialPortTable(false);
        resetSerialConfig(&serialEndpointConfig());
    }
};

// Sets up a fake port of the given capacity directly, without the port table.
SerialEndpoint* fakePort(int index, uint32_t capacity = 64) {
    FakePort& f = fakePorts[index];
    f.sent.clear();
    f.rx.clear();
    f.queued = 0;
    f.capacity = capacity;
    f.autoDrain = false;
    // Resetting base clears the mode and all other endpoint state before the fake ops are
    // attached.
    f.base = SerialEndpoint{};
    f.base.ops = &kFakeOps;
    return &f.base;
}

TEST_F(SerialTest, OpenReleaseAndRemove) {
    SerialEndpoint* p = openSerialEndpoint(52, FUNCTION_MSP, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->identifier, 52);
    EXPECT_EQ(p->baudRate, 115200u);
    EXPECT_EQ(lookupPortUsage(52)->port, p);
    // A port in use cannot be opened again for another function until it is released.
    EXPECT_EQ(openSerialEndpoint(52, FUNCTION_GPS, nullptr, nullptr, 9600, SERIAL_MODE_RXTX, 0), nullptr);
    releaseSerialEndpoint(p);
    EXPECT_EQ(lookupPortUsage(52)->function, 0u);
    EXPECT_NE(openSerialEndpoint(52, FUNCTION_GPS, nullptr, nullptr, 9600, SERIAL_MODE_RXTX, 0), nullptr);

    removeSerialPort(53);
    // Once removed, 53 is no longer a known id and cannot be opened; id 20 was never one.
    EXPECT_EQ(openSerialEndpoint(53, FUNCTION_MSP, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0), nullptr);
    EXPECT_FALSE(isKnownPortId(53));
    EXPECT_EQ(openSerialEndpoint(20, FUNCTION_MSP, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0), nullptr);
}

TEST_F(SerialTest, NamesAndBaudTable) {
    // UART ids run from 51 to 58 for UART1 to UART8, and names match in lower case too; UART9 has
    // no id.
    EXPECT_EQ(portIdFromName("uart3", nullptr), 53);
    EXPECT_EQ(portIdFromName("UART9", nullptr), -1);
    EXPECT_STREQ(portNameOrDefault(58, "?"), "UART8");
    EXPECT_STREQ(portNameOrDefault(20, "?"), "?");
    // 115200 sits at index 5 of the baud table; a rate not in the table maps to index 0.
    EXPECT_EQ(baudIndexFromRate(115200), 5);
    EXPECT_EQ(baudIndexFromRate(12345), 0);
    EXPECT_EQ(uartIndexOf(51), 0);
    EXPECT_EQ(uartNumberOf(58), 8);
    EXPECT_EQ(uartNumberOf(59), 0);
    EXPECT_EQ(classifySerialPort(50), -1);
    EXPECT_EQ(uartResourceKind(55), 11);
    EXPECT_EQ(uartIndexFromPortId(54), 3);
}

TEST_F(SerialTest, DefaultsAndFunctionSearch) {
    SerialEndpointConfig& c = serialEndpointConfig();
    EXPECT_EQ(c.ports[0].functionMask, FUNCTION_MSP);
    EXPECT_EQ(c.ports[7].identifier, 58);
    EXPECT_EQ(c.serial_update_rate_hz, 100);
    EXPECT_EQ(c.reboot_character, 'R');

    c.ports[3].functionMask = FUNCTION_MSP;
    // findNextPortConfigByFunction carries on from the last match, so after port 0 it returns port
    // 3 and then null.
    EXPECT_EQ(findPortConfigByFunction(FUNCTION_MSP), &c.ports[0]);
    EXPECT_EQ(findNextPortConfigByFunction(FUNCTION_MSP), &c.ports[3]);
    EXPECT_EQ(findNextPortConfigByFunction(FUNCTION_MSP), nullptr);

    EXPECT_EQ(findPortConfigById(51), &c.ports[0]);
    EXPECT_EQ(findPortConfigById(-1), nullptr);
    EXPECT_TRUE(portHasFunctions(51));
    // Port 51 carries MSP in the defaults, while port 52 has no functions.
    EXPECT_FALSE(portHasFunctions(52));
    EXPECT_EQ(matchPortFunctions(&c.ports[0], FUNCTION_MSP), 1);
    EXPECT_EQ(matchPortFunctions(&c.ports[0], FUNCTION_MSP | FUNCTION_GPS), 2);
    EXPECT_EQ(matchPortFunctions(&c.ports[0], FUNCTION_GPS), 0);
    EXPECT_EQ(matchPortFunctions(nullptr, FUNCTION_MSP), 0);
}

TEST_F(SerialTest, ConfigurationSoundness) {
    // Mask entries not given are zero, so each case sets only the first few ports and leaves the
    // rest without functions.
    struct Case {
        uint32_t masks[8];
        bool sound;
    } cases[] = {
        {{FUNCTION_MSP, FUNCTION_MSP, FUNCTION_GPS}, true},
        {{FUNCTION_MSP, FUNCTION_MSP, FUNCTION_MSP, FUNCTION_MSP}, false},
        {{FUNCTION_MSP, 0, FUNCTION_GPS | FUNCTION_ESC_SENSOR}, false},
        {{FUNCTION_MSP | FUNCTION_MSP_DISPLAYPORT}, true},
        {{FUNCTION_MSP | FUNCTION_GPS}, false},
        {{0, FUNCTION_GPS}, false},  // no MSP at all
    };
    // Each case starts from a freshly reset configuration, so masks from earlier cases don't carry
    // over.
    for (const auto& k : cases) {
        SerialEndpointConfig c;
        resetSerialConfig(&c);
        for (int i = 0; i < 8; i++) c.ports[i].functionMask = k.masks[i];
        EXPECT_EQ(serialConfigIsSound(&c), k.sound);
    }
}

TEST_F(SerialTest, WritesLargerThanTheRingAreHandedOverAsItDrains) {
    SerialEndpoint* p = fakePort(0);
    FakePort* f = fake(p);
    f->autoDrain = true;
    std::vector<uint8_t> block(200);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(i);
    // 200 bytes pass through a 64-byte ring because autoDrain frees it whenever it fills; they
    // must arrive whole and in order.
    serialPutBytes(p, block.data(), int32_t(block.size()));
    EXPECT_EQ(f->sent, block);

    // A drained port never reports more room: the send goes ahead in pieces.
    f->sent.clear();
    f->queued = 0;
    serialSendBytesWhenRoom(p, block.data(), int32_t(block.size()));
    EXPECT_EQ(f->sent, block);
}

TEST_F(SerialTest, WaitsOnAPortNobodyDrainsEndInBoundedTime) {
    SerialEndpoint* p = fakePort(1);
    FakePort* f = fake(p);
    std::vector<uint8_t> block(100, 0x55);
    auto start = std::chrono::steady_clock::now();
    serialPutBytes(p, block.data(), 100);           // 64 fit, the rest waits, then is dropped
    serialSendBytesWhenRoom(p, block.data(), 100);  // the port is known stalled: no second wait
    waitForSerialTxDrain(p);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Across all three calls only the first 64 bytes reach the port, and the waiting stays under
    // five wait limits.
    EXPECT_EQ(f->sent.size(), 64u);
    EXPECT_LT(elapsed, std::chrono::milliseconds(5 * kSerialWaitLimitMs));

    // Once the port drains it is waited for normally again.
    f->queued = 0;
    // With queued reset, the 10 bytes fit at once and follow the earlier 64.
    serialSendBytesWhenRoom(p, block.data(), 10);
    EXPECT_EQ(f->sent.size(), 74u);
}

TEST_F(SerialTest, BridgeCopiesBothWaysAndEndsWhenIdle) {
    SerialEndpoint* a = fakePort(2);
    SerialEndpoint* b = fakePort(3);
    fake(a)->rx = {1, 2, 3};
    fake(b)->rx = {9};
    // seen is static so that the capture-free lambda passed as a callback can still reach it.
    static std::vector<uint8_t> seen;
    seen.clear();
    bridgeSerialEndpoints(
        a, b, [](uint8_t c) { seen.push_back(c); }, nullptr);
    // Bytes from a go to b and bytes from b to a, and the callback sees only those read from a;
    // the call returns with both inputs drained.
    EXPECT_EQ(fake(b)->sent, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(fake(a)->sent, (std::vector<uint8_t>{9}));
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace avq::fw
