// The MSP display port on the booted firmware's first MSP port, whose bytes
// are caught in memory: each drawing operation is one command-182 frame.
#include <string>
#include <vector>

#include "firmware/base/display_port.h"
#include "firmware/base/serial.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_display_port.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

using Bytes = std::vector<uint8_t>;

// A global, because the capture callbacks are captureless lambdas stored as function pointers and
// cannot reach fixture members.
Bytes sent;

// Only sending and the room report matter: each written byte is appended to sent, and 777 is the
// free space that displayTxRoom later returns.
const SerialEndpointOps kCaptureOps = {
    [](SerialEndpoint*, uint8_t b) { sent.push_back(b); },
    [](const SerialEndpoint*) { return uint32_t(0); },
    [](const SerialEndpoint*) { return uint32_t(777); },
    [](SerialEndpoint*) { return uint8_t(0); },
    nullptr,
    [](const SerialEndpoint*) { return true; },
    [](SerialEndpoint*, uint8_t) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The payloads of the MSP v1 replies in `sent`, which must all be command 182
// with a sound checksum.
std::vector<Bytes> payloads() {
    std::vector<Bytes> out;
    size_t at = 0;
    // Each frame is '$M>', size, command 182, the payload and a checksum, so six bytes of
    // overhead.
    while (at < sent.size()) {
        EXPECT_GE(sent.size() - at, 6u);
        // Stops at a truncated tail instead of reading past the end of sent.
        if (sent.size() - at < 6) break;
        EXPECT_EQ(std::string(sent.begin() + long(at), sent.begin() + long(at) + 3), "$M>");
        const uint8_t length = sent[at + 3];
        EXPECT_EQ(sent[at + 4], 182);
        EXPECT_LE(at + 6 + length, sent.size());
        if (at + 6 + length > sent.size()) break;
        uint8_t check = 0;
        // The XOR covers size, command and payload, as in any V1 frame.
        for (size_t i = at + 3; i < at + 5 + length; ++i) check ^= sent[i];
        EXPECT_EQ(sent[at + 5 + length], check);
        out.emplace_back(sent.begin() + long(at) + 5, sent.begin() + long(at) + 5 + length);
        at += 6 + length;
    }
    // Emptied so each call sees only the frames sent since the previous one.
    sent.clear();
    return out;
}

// Swaps the first MSP port's byte operations for the capture table and restores them afterwards.
// TearDown also unbinds the display port so no later test sends through it.
class MspDisplayPortTest : public test::CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        uart1 = mspPort(0);
        // Without an MSP port there is nothing to capture, so the test stops here.
        ASSERT_NE(uart1, nullptr);
        realOps = uart1->ops;
        uart1->ops = &kCaptureOps;
        sent.clear();
    }

    void TearDown() override {
        if (uart1) uart1->ops = realOps;
        bindMspDisplaySerial(-1);
        CliFixture::TearDown();
    }

    SerialEndpoint* uart1 = nullptr;
    const SerialEndpointOps* realOps = nullptr;
};

TEST_F(MspDisplayPortTest, StartClearsDrawsAndSizesTheScreen) {
    struct Case {
        uint8_t videoSystem, expectedVideoSystem;
        int8_t rowAdjust, columnAdjust;
        uint8_t rows, columns;
    };
    // PAL gives 16 rows, NTSC and AUTO give 13, and all have 30 columns. The last case adjusts PAL
    // by -3 rows and -6 columns to get 13 by 24.
    const Case cases[] = {
        {1, 1, 0, 0, 16, 30},    // PAL
        {2, 2, 0, 0, 13, 30},    // NTSC
        {0, 0, 0, 0, 13, 30},    // AUTO
        {3, 0, 0, 0, 13, 30},    // HD falls back to AUTO in the configuration
        {1, 1, -3, -6, 13, 24},  // adjusts
    };
    // Binding to this port's identifier routes the display's frames into the capture.
    bindMspDisplaySerial(uart1->identifier);
    for (const Case& c : cases) {
        // Video system times 100 plus the row adjust tells the cases apart, for example 100 and 97
        // for the two PAL cases.
        SCOPED_TRACE(int(c.videoSystem) * 100 + c.rowAdjust);
        videoSystemConfig().vcd_video_system = c.videoSystem;
        mspDisplayPortConfig().displayport_msp_row_adjust = c.rowAdjust;
        mspDisplayPortConfig().displayport_msp_col_adjust = c.columnAdjust;
        DisplaySurface* port = startMspDisplayPort();
        EXPECT_EQ(videoSystemConfig().vcd_video_system, c.expectedVideoSystem);
        EXPECT_EQ(port->rows, c.rows);
        EXPECT_EQ(port->columns, c.columns);
        // Rows times columns, so 13 × 24 = 312 in the adjusted case.
        EXPECT_EQ(queryDisplaySize(port), c.rows * c.columns);
        EXPECT_EQ(port->deviceKind, 2);
        // payloads() also empties sent, so the next case starts clean.
        EXPECT_EQ(payloads(), (std::vector<Bytes>{{2}, {4}}));  // the setup's clear, then a draw
    }
}

TEST_F(MspDisplayPortTest, OperationsGoOutAsFrames) {
    bindMspDisplaySerial(uart1->identifier);
    mspDisplayPortConfig().displayport_msp_use_device_blink = 1;
    DisplaySurface* port = startMspDisplayPort();
    EXPECT_EQ(port->deviceBlinks, 1);
    // Discards the start-up clear and draw, so each case sees only its own frame.
    payloads();

    // The captureless lambdas receive the text as a parameter; only the long-text case uses it.
    const std::string forty(40, 'A');
    Bytes longText = {3, 2, 1, 0x00};
    longText.insert(longText.end(), 30, 'A');
    struct Case {
        const char* name;
        void (*run)(DisplaySurface*, const std::string&);
        Bytes payload;
    };
    // Each payload starts with its subcommand, and grab and heartbeat share 0. Text and characters
    // send row before column, so writeDisplayText(p, 3, 4, ...) puts 4 before 3. Attribute 0x82
    // becomes 0x42: the high bit becomes 0x40 and the low bits pass through the font table. Forty
    // characters are cut to 30, giving 4 + 30 = 34 bytes. Character 0 adds no character byte.
    const Case cases[] = {
        {"grab", [](DisplaySurface* p, const std::string&) { p->ops->grab(p); }, {0}},
        {"release", [](DisplaySurface* p, const std::string&) { p->ops->release(p); }, {1}},
        {"clear", [](DisplaySurface* p, const std::string&) { clearDisplay(p, 0); }, {2}},
        {"draw", [](DisplaySurface* p, const std::string&) { drawDisplay(p); }, {4}},
        {"redraw", [](DisplaySurface* p, const std::string&) { refreshDisplay(p); }, {4}},
        {"heartbeat", [](DisplaySurface* p, const std::string&) { p->ops->heartbeat(p); }, {0}},
        {"system element",
         [](DisplaySurface* p, const std::string&) { writeDisplaySystemElement(p, 7, 5, 2); },
         {6, 5, 7, 2}},
        {"text",
         [](DisplaySurface* p, const std::string&) { writeDisplayText(p, 3, 4, 1, "ARM"); },
         {3, 4, 3, 1, 'A', 'R', 'M'}},
        {"blinking warning",
         [](DisplaySurface* p, const std::string&) { writeDisplayText(p, 0, 0, 0x82, "X"); },
         {3, 0, 0, 0x42, 'X'}},
        {"long text cut to 30",
         [](DisplaySurface* p, const std::string& t) { writeDisplayText(p, 1, 2, 0, t.c_str()); }, longText},
        {"character",
         [](DisplaySurface* p, const std::string&) { writeDisplayChar(p, 9, 8, 3, 'Z'); },
         {3, 8, 9, 3, 'Z'}},
        {"character 0", [](DisplaySurface* p, const std::string&) { writeDisplayChar(p, 9, 8, 0, 0); }, {3, 8, 9, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run(port, forty);
        EXPECT_EQ(payloads(), std::vector<Bytes>{c.payload});
    }
    EXPECT_EQ(longText.size(), 34u);

    // The font table picks the attribute's low bits.
    mspDisplayPortConfig().displayport_msp_fonts[2] = 1;
    writeDisplayText(port, 0, 0, 0x82, "Y");
    EXPECT_EQ(payloads(), (std::vector<Bytes>{{3, 0, 0, 0x41, 'Y'}}));

    // These answers follow the capture table: not busy, 777 bytes of room, and no background
    // layer.
    EXPECT_FALSE(isDisplayBusy(port));
    EXPECT_TRUE(isDisplaySynced(port));
    EXPECT_EQ(displayTxRoom(port), 777u);
    EXPECT_TRUE(isDisplayReady(port, false));
    EXPECT_FALSE(isDisplayLayerSupported(port, DISPLAY_LAYER_BACKGROUND));
}

// With no serial bound, nothing reaches the capture and the display serial reads back as -1.
TEST_F(MspDisplayPortTest, UnboundPortSendsNothing) {
    bindMspDisplaySerial(-1);
    DisplaySurface* port = startMspDisplayPort();
    writeDisplayText(port, 0, 0, 0, "HELLO");
    writeDisplayChar(port, 0, 0, 0, 'H');
    drawDisplay(port);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(readMspDisplaySerial(), -1);
}

}  // namespace
}  // namespace avq::fw
