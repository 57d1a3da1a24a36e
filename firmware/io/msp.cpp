#include "firmware/io/msp.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/serial.h"
#include "firmware/io/cli.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/osd.h"

namespace avq::fw {

namespace {

enum MspPortMode : uint32_t { kPortIdle = 0, kPortCliInteractive = 2, kPortCliScripted = 3 };
enum MspPendingRequest : uint32_t { kRequestNone = 0, kRequestCli = 2 };

constexpr uint32_t kCliQuietMs = 100;

struct MspPortState {
    SerialEndpoint* port;
    uint32_t lastByteMs;
    uint32_t pendingRequest;
    uint32_t portMode;
};
MspPortState mspPorts[kMspPortCount];

// While a port is in command-line mode its bytes belong to the command line.
void serveCli(MspPortState& record)
{
    if (!runCliInput()) record.portMode = kPortIdle;
}

// An idle port: "#" followed by a quiet spell opens the interactive command
// line, 0x02 the scripted one at once. Frames and the reboot character are
// not understood yet; their bytes are dropped.
void serveIdle(MspPortState& record, bool armed)
{
    SerialEndpoint* port = record.port;
    const bool displayPort = port->identifier == mspDisplaySerialPort();
    while (serialBytesAvailable(port)) {
        const uint8_t c = serialReadByte(port);
        record.lastByteMs = getSimMillis();
        record.pendingRequest = kRequestNone;
        if (armed || displayPort) continue;
        if (c == '#') {
            record.pendingRequest = kRequestCli;
        } else if (c == 0x02) {
            record.portMode = kPortCliScripted;
            openCliSession(port, false);
            serveCli(record);
            return;
        }
    }
    if (record.pendingRequest == kRequestCli && getSimMillis() - record.lastByteMs >= kCliQuietMs) {
        record.pendingRequest = kRequestNone;
        record.portMode = kPortCliInteractive;
        openCliSession(port, true);
    }
}

}  // namespace

void startMspPorts()
{
    memset(mspPorts, 0, sizeof(mspPorts));
    int index = 0;
    SerialPortEntry* entry = findPortConfigByFunction(FUNCTION_MSP);
    while (entry && index < kMspPortCount) {
        SerialEndpoint* port = openSerialEndpoint(entry->identifier, FUNCTION_MSP, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0);
        if (port) mspPorts[index++].port = port;
        entry = findNextPortConfigByFunction(FUNCTION_MSP);
    }
}

void serviceMspPorts(bool armed, MspCommandHandlerFn, MspPassthroughFn)
{
    for (MspPortState& record : mspPorts) {
        if (!record.port) continue;
        if (record.portMode == kPortCliInteractive || record.portMode == kPortCliScripted)
            serveCli(record);
        else
            serveIdle(record, armed);
    }
}

SerialEndpoint* mspPort(int index)
{
    return index >= 0 && index < kMspPortCount ? mspPorts[index].port : nullptr;
}

void resetMsp()
{
    memset(mspPorts, 0, sizeof(mspPorts));
}

}  // namespace avq::fw
