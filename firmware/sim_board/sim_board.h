#pragma once
// The simulated board the firmware believes it runs on: a clock that only the
// lock-step bridge advances, delays it counts down, the EEPROM file, the
// beeper pin and the start-up stubs. Process-wide, touched only by the
// thread that steps the firmware.
#include <cstdint>

#include "firmware/base/io_resources.h"
#include "firmware/board/board.h"

namespace avq::fw {

// The table the firmware calls; attachSimBoard hands it to the firmware.
const BoardOps& simBoardOps();
void attachSimBoard();

// Clock and delays.
void advanceSimMicros(uint32_t micros);
void setSimMicros(uint64_t micros);
int64_t pendingSimDelayMicros();
void setPendingSimDelayMicros(int64_t micros);
uint32_t simClockHz();
uint32_t cpuCyclesToMicros(uint32_t cycles);
uint32_t microsToCpuCycles(uint32_t micros);
float cpuCyclesToMicrosFloat(uint32_t cycles);

// System.
void initSimulatedSystem();
void resetSimulatedSystem();
void resetSimulatedSystemToBootloader();
void initTimerStub();
void failureMode(int32_t code);
void flashFailureCode(int32_t code);
void IOConfigGPIO();
void spektrumBind();
void debugInit();
void unusedPinsInit();
void earlyInitStub();

// EEPROM file: the 32 KiB buffer mirrored whole to one file per preset.
void setEepromFileName(const char* path);
// Exact copy of the path; -1 when it cannot be stored.
int32_t copyEepromFileName(const char* path);
int32_t FLASH_Unlock();
int32_t FLASH_ProgramWord(uintptr_t address, const uint32_t* value);
// Replaces the file by the whole buffer and closes the storage; false when
// the file keeps its previous contents.
bool FLASH_Lock();
bool isEepromFileOpen();

// Beeper output, from the beeper output settings (pin tag, inversion,
// frequency; 0 = a plain on/off pin).
void initBeeperOutput(uint16_t pinTag, bool inversion, uint16_t frequency);
void setSimBeeper(bool on);
void toggleBeeper();
bool isBeeperOn();

// I/O pins: a pin points at a port of four 32-bit words; its mask is the
// pin number's bit. There are no pins on this board.
IoPinRecord* ioPinForTag(IoTag tag);
bool readIoPin(const IoPinRecord* pin);
void writeIoPin(IoPinRecord* pin, bool level);
void driveIoPinHigh(IoPinRecord* pin);
void driveIoPinLow(IoPinRecord* pin);
void toggleIoPin(IoPinRecord* pin);
int32_t ioPinIndexOfAddress(uintptr_t address);

// Text helpers of the command line.
char* splitToken(char** cursor, const char* delimiters);
const char* findTextIgnoringCase(const char* text, const char* needle);

struct SimTimeSpec {
    int64_t seconds;
    int64_t nanoseconds;
};
// diff = a - b with a nanosecond borrow; true when a is earlier than b.
bool subtractTimeSpec(SimTimeSpec* diff, const SimTimeSpec* a, const SimTimeSpec* b);

// Puts every board record back to its power-on state (clock, delay, motor
// outputs, EEPROM buffer and file, beeper); used between independent runs.
void resetSimPlatform();
// The board, its display canvas and its GPS fix.
void resetSimBoard();

}  // namespace avq::fw
