#include "firmware/io/cli.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/serial.h"

namespace avq::fw {

namespace {

struct CliSession {
    uint8_t open;  // the mode flag
    SerialEndpoint* port;
    bool interactive;
    char line[kCliLineSize];
    int32_t lineLength;
    uint32_t startMs;
};
CliSession session;

void endSession()
{
    session.open = 0;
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
    session.open = 1;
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
    if (!session.open || !session.port) return session.open != 0;
    SerialEndpoint* port = session.port;
    while (session.open && serialBytesAvailable(port)) {
        uint8_t c = serialReadByte(port);
        if (!session.interactive && c == 0x03) {
            serialPutByte(port, 0x03);
            endSession();
            return false;
        }
        takeByte(c);
    }
    if (session.open && !session.interactive && getSimMillis() - session.startMs > kCliNonInteractiveTimeoutMs) {
        serialPutByte(port, 0x03);
        endSession();
    }
    return session.open != 0;
}

bool isCliSessionOpen() { return session.open != 0; }

void setCliSessionOpen(bool open) { session.open = open ? 1 : 0; }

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
