#include "firmware/board/board.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "firmware/system/startup.h"
#include "firmware/io/cli.h"
#include "firmware/sim_board/sim_devices.h"

namespace avq::fw {

uint64_t simMicros = 0;
int64_t pendingDelayMicros = 0;
uint32_t clockHz = 0;
int16_t simMotorOutput[8] = {};
int16_t motorIdleOffset = 0;
uint16_t dshotPending[8] = {};
uint16_t dshotSent[8] = {};
bool dshotBidirectional = false;
uint8_t eepromBuffer[kEepromSize] = {};
uint8_t beeperOn = 0;

namespace {

char* eepromPath = nullptr;
FILE* eepromFile = nullptr;

// Beeper output set-up.
IoPinRecord* beeperPin = nullptr;
bool beeperInverted = false;
uint16_t beeperFrequency = 0;
struct BeeperPwmOutput {
    uint32_t compare;
    bool on;
};
BeeperPwmOutput* beeperPwmOutput = nullptr;  // no timer hardware in this build
bool beeperPwmOn = false;

const char* pathText()
{
    return eepromPath ? eepromPath : "";
}

}  // namespace

// ---- clock and delays ----

uint64_t getSimMicros64()
{
    return simMicros;
}

uint32_t getSimMicros()
{
    return uint32_t(simMicros);
}

uint32_t getSimMillis()
{
    return uint32_t(simMicros / 1000);
}

void advanceSimMicros(uint32_t micros)
{
    simMicros += micros;
}

uint32_t readCycleCounter()
{
    return uint32_t(simMicros);
}

uint32_t cpuCyclesToMicros(uint32_t cycles)
{
    return cycles;
}

uint32_t microsToCpuCycles(uint32_t micros)
{
    return micros;
}

float cpuCyclesToMicrosFloat(uint32_t cycles)
{
    return float(cycles);
}

void requestDelayUs(uint32_t us)
{
    pendingDelayMicros = int64_t(us);
}

void requestDelayMs(uint32_t ms)
{
    pendingDelayMicros = int64_t(ms) * 1000;
}

// ---- system ----

void initSimulatedSystem()
{
    firmwarePrintf("[system] Init...\n");
    clockHz = 500000000;
    pendingDelayMicros = 0;
    cliMode = 0;
}

void resetSimulatedSystem()
{
    firmwarePrintf("[system] Reset!\n");
    bootFirmware();  // a reboot reruns start-up in place
}

void resetSimulatedSystemToBootloader()
{
    firmwarePrintf("[system] ResetToBootloader!\n");
}

void initTimerStub()
{
    firmwarePrintf("[timer]Init...\n");
}

void failureMode(int32_t code)
{
    firmwarePrintf("[failureMode]!!! %d\n", code);
}

void flashFailureCode(int32_t code)
{
    firmwarePrintf("Failure LED flash for: [failureMode]!!! %d\n", code);
}

void IOConfigGPIO()
{
    firmwarePrintf("IOConfigGPIO\n");
}

void spektrumBind()
{
    firmwarePrintf("spektrumBind\n");
}

void debugInit()
{
    firmwarePrintf("debugInit\n");
}

void unusedPinsInit()
{
    firmwarePrintf("unusedPinsInit\n");
}

void earlyInitStub()
{
}

// ---- EEPROM file ----

void setEepromFileName(const char* path)
{
    firmwarePrintf("SV::setEepromFileName %s\n", path ? path : "");
    char* copy = static_cast<char*>(calloc(kEepromFileNameSize, 1));
    if (!copy) return;
    if (path) {
        size_t n = strnlen(path, kEepromFileNameSize);
        // Keep a terminating NUL even for a 512-character path.
        if (n >= kEepromFileNameSize) n = kEepromFileNameSize - 1;
        memcpy(copy, path, n);
    }
    free(eepromPath);
    eepromPath = copy;
}

int32_t copyEepromFileName(const char* path)
{
    char* copy = strdup(path ? path : "");
    if (!copy) return -1;
    free(eepromPath);
    eepromPath = copy;
    return 0;
}

const char* eepromFileName()
{
    return pathText();
}

bool isEepromFileOpen()
{
    return eepromFile != nullptr;
}

int32_t FLASH_Unlock()
{
    if (eepromFile) {
        firmwareFprintf(stderr, "[FLASH_Unlock] eepromFd != NULL\n");
        fclose(eepromFile);
        eepromFile = nullptr;
    }
    const char* path = pathText();
    eepromFile = fopen(path, "r+b");
    if (eepromFile) {
        int64_t size = 0;
        if (fseek(eepromFile, 0, SEEK_END) == 0) size = int64_t(ftell(eepromFile));
        fseek(eepromFile, 0, SEEK_SET);
        int64_t got = int64_t(fread(eepromBuffer, 1, kEepromSize, eepromFile));
        if (got == size) {
            firmwarePrintf("[FLASH_Unlock] loaded '%s', size = %ld / %ld\n", path, long(size),
                           long(kEepromSize));
            return 1;
        }
        firmwareFprintf(stderr, "[FLASH_Unlock] failed to load '%s, %ld < %ld'\n", path, long(got),
                        long(size));
        return 0;
    }

    firmwarePrintf("[FLASH_Unlock] created '%s', size = %ld\n", path, long(kEepromSize));
    eepromFile = fopen(path, "w+b");
    if (!eepromFile) {
        firmwareFprintf(stderr, "[FLASH_Unlock] failed to create '%s'\n", path);
        return 0;
    }
    if (fwrite(eepromBuffer, 1, kEepromSize, eepromFile) != kEepromSize || fflush(eepromFile) != 0) {
        firmwareFprintf(stderr, "[FLASH_Unlock] write failed: %s\n", strerror(errno));
        fclose(eepromFile);
        eepromFile = nullptr;
        return 0;
    }
    return 1;
}

int32_t FLASH_ProgramWord(uintptr_t address, const uint32_t* value)
{
    uintptr_t base = reinterpret_cast<uintptr_t>(eepromBuffer);
    void* shown = reinterpret_cast<void*>(address);
    if (address >= base && address - base <= kEepromSize - sizeof(uint32_t)) {
        memcpy(eepromBuffer + (address - base), value, sizeof(uint32_t));
        firmwarePrintf("[FLASH_ProgramWord]%p = %08x\n", shown, unsigned(*value));
    } else {
        firmwarePrintf("[FLASH_ProgramWord]%p out of range!\n", shown);
    }
    return 0;
}

void FLASH_Lock()
{
    if (!eepromFile) {
        firmwareFprintf(stderr, "[FLASH_Lock] eeprom is not unlocked\n");
        return;
    }
    fseek(eepromFile, 0, SEEK_SET);
    size_t written = fwrite(eepromBuffer, 1, kEepromSize, eepromFile);
    fclose(eepromFile);
    eepromFile = nullptr;
    firmwarePrintf("[FLASH_Lock] saved '%s size: %d'\n", pathText(), int(written));
}

// ---- beeper ----

void initBeeperOutput(uint16_t pinTag, bool inversion, uint16_t frequency)
{
    beeperFrequency = frequency;
    if (frequency) {
        // Timer and pin lookups find nothing on this board.
        beeperPwmOutput = nullptr;
    } else {
        beeperPin = ioPinForTag(pinTag);
        beeperInverted = inversion;
        claimIoPin(beeperPin, OWNER_BEEPER, 0);
        beeperOn = 0;
        writeIoPin(beeperPin, false ^ !beeperInverted);
    }
    if (beeperPwmOutput) {
        beeperPwmOutput->compare = 0;
        beeperPwmOutput->on = false;
    }
    beeperPwmOn = false;
}

void setBeeperState(bool on)
{
    beeperOn = on ? 1 : 0;
    if (!beeperFrequency) {
        writeIoPin(beeperPin, on ^ !beeperInverted);
    } else if (beeperPwmOutput) {
        beeperPwmOutput->compare = on ? (1000000u / beeperFrequency) / 2 : 0;
        beeperPwmOutput->on = on;
        beeperPwmOn = on;
    }
}

void toggleBeeper()
{
    if (!beeperFrequency) {
        toggleIoPin(beeperPin);
    } else if (beeperPwmOutput) {
        beeperPwmOn = !beeperPwmOn;
        beeperPwmOutput->compare = beeperPwmOn ? (1000000u / beeperFrequency) / 2 : 0;
    }
}

bool isBeeperOn()
{
    return beeperOn != 0;
}

// ---- I/O pins ----

IoPinRecord* ioPinForTag(IoTag)
{
    return nullptr;
}

static uint32_t pinMask(const IoPinRecord* pin)
{
    return 1u << (pin->pin & 15);
}

bool readIoPin(const IoPinRecord* pin)
{
    if (!pin) return false;
    return (pin->port->input & pinMask(pin)) != 0;
}

void writeIoPin(IoPinRecord* pin, bool level)
{
    if (!pin) return;
    pin->port->set = level ? pinMask(pin) : pinMask(pin) << 16;
}

void driveIoPinHigh(IoPinRecord* pin)
{
    if (!pin) return;
    pin->port->set = pinMask(pin);
}

void driveIoPinLow(IoPinRecord* pin)
{
    if (!pin) return;
    pin->port->reset = pinMask(pin);
}

void toggleIoPin(IoPinRecord* pin)
{
    if (!pin) return;
    pin->port->set = (pin->port->output & pinMask(pin)) ? pinMask(pin) << 16 : pinMask(pin);
}

int32_t ioPinIndexOfAddress(uintptr_t address)
{
    if (!address) return -1;
    return int32_t((address - 1) >> 10);
}

// ---- text helpers ----

char* splitToken(char** cursor, const char* delimiters)
{
    if (!cursor || !*cursor) return nullptr;
    char* start = *cursor;
    char* p = start;
    while (*p && !strchr(delimiters, *p)) p++;
    if (*p) {
        *p = '\0';
        *cursor = p + 1;
    } else {
        *cursor = nullptr;
    }
    return start;
}

const char* findTextIgnoringCase(const char* text, const char* needle)
{
    size_t n = strlen(needle);
    if (n == 0) return text;
    for (const char* p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] &&
               tolower(static_cast<unsigned char>(p[i])) == tolower(static_cast<unsigned char>(needle[i]))) {
            i++;
        }
        if (i == n) return p;
    }
    return nullptr;
}

bool subtractTimeSpec(SimTimeSpec* diff, const SimTimeSpec* a, const SimTimeSpec* b)
{
    int64_t s = a->seconds - b->seconds;
    int64_t ns = a->nanoseconds - b->nanoseconds;
    if (ns < 0) {
        ns += 1000000000;
        s -= 1;
    }
    diff->seconds = s;
    diff->nanoseconds = ns;
    return s < 0;
}

// ---- whole reset ----

void resetSimPlatform()
{
    if (eepromFile) {
        fclose(eepromFile);
        eepromFile = nullptr;
    }
    free(eepromPath);
    eepromPath = nullptr;
    simMicros = 0;
    pendingDelayMicros = 0;
    clockHz = 0;
    memset(simMotorOutput, 0, sizeof(simMotorOutput));
    motorIdleOffset = 0;
    memset(dshotPending, 0, sizeof(dshotPending));
    memset(dshotSent, 0, sizeof(dshotSent));
    dshotBidirectional = false;
    resetSimMotorDevices();
    memset(eepromBuffer, 0, sizeof(eepromBuffer));
    beeperOn = 0;
    beeperPin = nullptr;
    beeperInverted = false;
    beeperFrequency = 0;
    beeperPwmOutput = nullptr;
    beeperPwmOn = false;
}

}  // namespace avq::fw
