#pragma once
// The firmware's calls to the board it runs on, through the tables the board
// attaches before start-up, and the reboot handler the system layer
// registers so that a board restarts the firmware without knowing start-up.
#include <cstdint>

#include "firmware/board/board.h"

namespace avq::fw {

void attachBoard(const BoardOps& ops);
bool isBoardAttached();
// The attached board's operations; a board must be attached first.
const BoardOps& board();

void attachUartDevice(UartOpenFn open);
SerialEndpoint* openUartDevice(int32_t id, void (*rxCallback)(uint16_t byte, void* arg), void* callbackArg,
                               uint32_t baud, uint8_t mode, uint32_t options);

void setRebootHandler(void (*handler)());
void runRebootHandler();
// A reboot asked for while the firmware runs (a command line's "save")
// waits for the end of the firmware step, so that nothing still running
// works on the state that start-up has just reset.
void requestReboot();
bool isRebootRequested();
// Restarts the firmware when a reboot was asked for; whoever steps the
// firmware calls it once the step is over.
void runRequestedReboot();
void clearRebootRequest();

// The clock and the delays, the calls every layer makes.
uint64_t getSimMicros64();
uint32_t getSimMicros();
uint32_t getSimMillis();
uint32_t readCycleCounter();  // one cycle per microsecond
void requestDelayUs(uint32_t us);
void requestDelayMs(uint32_t ms);

void setBeeperState(bool on);
uint8_t* eepromStorage();  // kEepromSize bytes
const char* eepromFileName();

}  // namespace avq::fw
