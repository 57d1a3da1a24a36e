#pragma once
#include <cstdint>

#include "firmware/base/io_resources.h"

namespace avq::fw {

// The board the firmware believes it runs on. Process-wide, touched only by
// the thread that steps the firmware.

constexpr uint32_t kEepromSize = 32768;
constexpr uint32_t kEepromFileNameSize = 512;

extern uint64_t simMicros;            // only the lock-step bridge advances it
extern int64_t pendingDelayMicros;    // a positive value holds the scheduler back
extern uint32_t clockHz;
extern int16_t simMotorOutput[8];     // 0..1000, read by the bridge
extern int16_t motorIdleOffset;
extern uint16_t dshotPending[8];
extern uint16_t dshotSent[8];
extern bool dshotBidirectional;
extern uint8_t eepromBuffer[kEepromSize];
extern uint8_t beeperOn;

// Clock and delays.
uint64_t getSimMicros64();
uint32_t getSimMicros();
uint32_t getSimMillis();
void advanceSimMicros(uint32_t micros);
uint32_t readCycleCounter();
uint32_t cpuCyclesToMicros(uint32_t cycles);
uint32_t microsToCpuCycles(uint32_t micros);
float cpuCyclesToMicrosFloat(uint32_t cycles);
// Delays never block: they only record what the bridge still has to count down.
void requestDelayUs(uint32_t us);
void requestDelayMs(uint32_t ms);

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
const char* eepromFileName();
int32_t FLASH_Unlock();
int32_t FLASH_ProgramWord(uintptr_t address, const uint32_t* value);
void FLASH_Lock();
bool isEepromFileOpen();

// Beeper output, from the beeper output settings (pin tag, inversion,
// frequency; 0 = a plain on/off pin).
void initBeeperOutput(uint16_t pinTag, bool inversion, uint16_t frequency);
void setBeeperState(bool on);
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

// Puts every platform record back to its power-on state (clock, delay, motor
// outputs, EEPROM buffer and file, beeper); used between independent runs.
void resetSimPlatform();

}  // namespace avq::fw
