#include "firmware/io/cli.h"

#include <cstring>

#include "firmware/base/serial.h"
#include "firmware/base/board_calls.h"

namespace avq::fw {

uint8_t cliMode = 0;

namespace {

struct CliSession {
    SerialEndpoint* port;
    bool interactive;
    char line[kCliLineSize];
    int32_t lineLength;
    uint32_t startMs;
};
CliSession session;

void endSession()
{
    cliMode = 0;
    session.port = nullptr;
    session.lineLength = 0;
}

// Complete lines are taken off the buffer; running them is the command
// table's work.
void takeByte(uint8_t c)
{
    if (c == '\n' || c == '\r') {
        session.lineLength = 0;
        session.line[0] = '\0';
        return;
    }
    if (session.lineLength < kCliLineSize - 1) {
        session.line[session.lineLength++] = char(c);
        session.line[session.lineLength] = '\0';
    }
}

}  // namespace

void openCliSession(SerialEndpoint* port, bool interactive)
{
    cliMode = 1;
    session.port = port;
    session.interactive = interactive;
    session.lineLength = 0;
    session.line[0] = '\0';
    session.startMs = getSimMillis();
    if (!port) return;
    if (!interactive) {
        serialPutByte(port, 0x02);
    } else {
        serialPutText(port, "\r\nEntering CLI Mode, type 'exit' to reboot, or 'help'");
        serialPutText(port, "\r\n# ");
    }
}

bool runCliInput()
{
    if (!cliMode || !session.port) return cliMode != 0;
    SerialEndpoint* port = session.port;
    while (cliMode && serialBytesAvailable(port)) {
        uint8_t c = serialReadByte(port);
        if (!session.interactive && c == 0x03) {
            serialPutByte(port, 0x03);
            endSession();
            return false;
        }
        takeByte(c);
    }
    if (cliMode && !session.interactive && getSimMillis() - session.startMs > kCliNonInteractiveTimeoutMs) {
        serialPutByte(port, 0x03);
        endSession();
    }
    return cliMode != 0;
}

SerialEndpoint* cliPort()
{
    return session.port;
}

void resetCli()
{
    endSession();
    session = {};
}

}  // namespace avq::fw
