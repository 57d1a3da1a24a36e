// Each drawing operation leaves as an unsolicited MSP frame to the bound
// port; the device keeps the screen, so nothing is buffered here.
#include "firmware/io/msp_display_port.h"

#include <cstdint>

#include "firmware/base/display_port.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/msp.h"

namespace avq::fw {

namespace {

// The display record's device kind, not the OSD's display kind.
constexpr int32_t kMspDeviceKind = 2;
// The MSP command that carries every display-port frame; the first payload byte picks the
// operation.
constexpr int16_t kMspDisplayPortCommand = 182;
// Longest text one write frame carries; longer strings are cut, not split over several frames.
constexpr int kMaxTextBytes = 30;

enum SubCommand : uint8_t { kHeartbeat = 0, kRelease = 1, kClear = 2, kWrite = 3, kDraw = 4, kSystemElement = 6 };

struct MspDisplayState {
    DisplaySurface port;
};
MspDisplayState msp;

// Every operation is one unsolicited frame; with no bound port it reaches nobody.
int32_t sendFrame(const uint8_t* payload, int length) {
    // Sent as an MSP v1 frame with flag 0; the result is 0 whatever became of the frame.
    sendMspFrame(readMspDisplaySerial(), kMspDisplayPortCommand, payload, length, 0, kMspV1);
    return 0;
}

int32_t sendSubCommand(uint8_t subCommand) { return sendFrame(&subCommand, 1); }

// Font from the severity bits, and the device's own blink bit.
uint8_t attributeByte(uint8_t attribute) {
    // The low two attribute bits pick one of four configured fonts, kept to two bits, and
    // attribute bit 0x80 becomes 0x40: attribute 0x81 with fonts[1] = 2 gives 0x42.
    uint8_t byte = mspDisplayPortConfig().displayport_msp_fonts[attribute & 3] & 3;
    if (attribute & 0x80) byte |= 0x40;
    return byte;
}

int32_t mspHeartbeat(DisplaySurface*) { return sendSubCommand(kHeartbeat); }
int32_t mspRelease(DisplaySurface*) { return sendSubCommand(kRelease); }
int32_t mspClear(DisplaySurface*, uint8_t) { return sendSubCommand(kClear); }
int32_t mspDraw(DisplaySurface*) { return sendSubCommand(kDraw); }
int32_t mspSize(const DisplaySurface* port) { return port->rows * port->columns; }

int32_t mspSystemElement(DisplaySurface*, uint8_t column, uint8_t row, uint8_t element) {
    const uint8_t payload[4] = {kSystemElement, row, column, element};
    return sendFrame(payload, 4);
}

int32_t mspText(DisplaySurface*, uint8_t column, uint8_t row, uint8_t attribute, const char* text) {
    // Payload is subcommand, row, column, attribute, then up to 30 text bytes with no terminator;
    // a null text sends only the four-byte header.
    uint8_t payload[4 + kMaxTextBytes] = {kWrite, row, column, attributeByte(attribute)};
    int length = 4;
    for (; text && text[length - 4] && length < 4 + kMaxTextBytes; ++length)
        payload[length] = uint8_t(text[length - 4]);
    return sendFrame(payload, length);
}

int32_t mspChar(DisplaySurface*, uint8_t column, uint8_t row, uint8_t attribute, uint8_t c) {
    const uint8_t payload[5] = {kWrite, row, column, attributeByte(attribute), c};
    // A zero character sends the four-byte header without a character byte.
    return sendFrame(payload, c ? 5 : 4);
}

// Nothing is queued here, so a transfer is never busy and the device is always reported in sync;
// room is the smallest transmit space across the MSP ports.
bool mspTransferBusy(const DisplaySurface*) { return false; }
void mspRedraw(DisplaySurface*) { sendSubCommand(kDraw); }
bool mspSynced(const DisplaySurface*) { return true; }
uint32_t mspRoom(const DisplaySurface*) { return mspPortsMinTxRoom(); }

// mspHeartbeat fills two slots; the trailing null entries are operations this port does not
// provide.
const DisplaySurfaceOps kMspDisplayOps = {
    mspHeartbeat,    mspRelease,   mspClear,  mspDraw,   mspSize, mspSystemElement, mspText, mspChar,
    mspTransferBusy, mspHeartbeat, mspRedraw, mspSynced, mspRoom, nullptr,          nullptr, nullptr,
    nullptr,         nullptr,      nullptr,   nullptr,   nullptr, nullptr,
};

}  // namespace

DisplaySurface* startMspDisplayPort() {
    VideoSystemConfig& video = videoSystemConfig();
    // HD is not kept here: it becomes auto, so the row count below uses the NTSC value unless the
    // system is PAL.
    if (video.vcd_video_system == kVideoSystemHd) video.vcd_video_system = kVideoSystemAuto;
    const MspDisplayPortConfig& config = mspDisplayPortConfig();
    setupDisplayPort(&msp.port, &kMspDisplayOps, kMspDeviceKind);
    // Canvas is 30 columns plus the column adjust, and 16 rows for PAL or 13 otherwise plus the
    // row adjust; PAL with a row adjust of 2 gives 18 rows.
    msp.port.columns = uint8_t(30 + config.displayport_msp_col_adjust);
    msp.port.rows = uint8_t((video.vcd_video_system == kVideoSystemPal ? 16 : 13) + config.displayport_msp_row_adjust);
    msp.port.deviceBlinks = config.displayport_msp_use_device_blink;
    // A draw is sent at once so the device draws straight away.
    sendSubCommand(kDraw);
    return &msp.port;
}

// Zeroes the stored surface; startMspDisplayPort fills it again.
void resetMspDisplayPort() { msp = {}; }

}  // namespace avq::fw
