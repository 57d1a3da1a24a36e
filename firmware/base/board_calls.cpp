/*
 * Keeps one file-level link to the board: its operation table, the clock word it exposes, the UART
 * opener, the reboot handler and a pending-reboot flag. attachBoard must come before board() or
 * any clock call, since those read through the stored pointers. Without a UART opener,
 * openUartDevice returns null, and without a reboot handler, runRebootHandler does nothing.
 */
#include "firmware/base/board_calls.h"

#include "core/assert.h"

namespace avq::fw {

namespace {

struct BoardLink {
    const BoardOps* ops;
    const uint64_t* clock;
    UartOpenFn openUart;
    void (*reboot)();
    bool rebootRequested;
};

BoardLink link = {};

}  // namespace

void attachBoard(const BoardOps& ops) {
    link.ops = &ops;
    // Only the pointer is stored, and every time call reads through it, so a board advances the
    // firmware's time by writing to the word it exposes.
    link.clock = ops.micros;
}

bool isBoardAttached() { return link.ops != nullptr; }

const BoardOps& board() {
    AVQ_ASSERT(link.ops);
    return *link.ops;
}

void attachUartDevice(UartOpenFn open) { link.openUart = open; }

SerialEndpoint* openUartDevice(int32_t id, void (*rxCallback)(uint16_t, void*), void* callbackArg, uint32_t baud,
                               uint8_t mode, uint32_t options) {
    if (!link.openUart) return nullptr;
    return link.openUart(id, rxCallback, callbackArg, baud, mode, options);
}

void setRebootHandler(void (*handler)()) { link.reboot = handler; }

void runRebootHandler() {
    if (link.reboot) link.reboot();
}

void requestReboot() { link.rebootRequested = true; }
void clearRebootRequest() { link.rebootRequested = false; }
bool isRebootRequested() { return link.rebootRequested; }

void runRequestedReboot() {
    // The flag is cleared before the reset, so one request causes at most one reset.
    if (!link.rebootRequested) return;
    link.rebootRequested = false;
    board().resetSystem();
}

uint64_t getSimMicros64() { return *link.clock; }
// Truncated to 32 bits, so it wraps every 2^32 µs. getSimMillis divides before truncating:
// 2,500,000 µs reads as 2500 ms.
uint32_t getSimMicros() { return uint32_t(*link.clock); }
uint32_t getSimMillis() { return uint32_t(*link.clock / 1000); }
uint32_t readCycleCounter() { return uint32_t(*link.clock); }
void requestDelayUs(uint32_t us) { board().requestDelay(int64_t(us)); }
void requestDelayMs(uint32_t ms) { board().requestDelay(int64_t(ms) * 1000); }

void setBeeperState(bool on) { board().setBeeper(on); }
uint8_t* eepromStorage() { return board().eepromStorage(); }
const char* eepromFileName() { return board().eepromFileName(); }

}  // namespace avq::fw
