/*
 * Simulated board for the firmware. It keeps one file-scope state that holds the clock, the
 * pending delay, an in-memory EEPROM image with its backing file, and the beeper. FLASH_Unlock
 * loads the image from the file, or creates the file; FLASH_ProgramWord writes words into memory
 * only; FLASH_Lock closes the file and replaces it whole with the image. The pin functions act on
 * port registers, but this board's pin lookup yields null, so they return early. simBoardOps
 * gathers these entry points into BoardOps, and attachSimBoard installs them. resetSimBoard clears
 * the platform, the OSD and the virtual GPS.
 */
#include "firmware/sim_board/sim_board.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/io/cli.h"
#include "firmware/io/io_groups.h"
#include "firmware/sim_board/display_canvas.h"
#include "firmware/sim_board/sim_devices.h"
#include "firmware/sim_board/virtual_gps.h"

namespace avq::fw {

namespace {

// Beeper output on a timer; there is no timer hardware in this build.
struct BeeperPwmOutput {
    uint32_t compare;
    bool on;
};

struct SimBoardState {
    uint64_t micros;             // only the lock-step bridge advances it
    int64_t pendingDelayMicros;  // a positive value holds the scheduler back
    uint32_t clockHz;
    // The image that FLASH_ProgramWord writes into and FLASH_Lock saves; it is zero after a reset.
    uint8_t eeprom[kEepromSize];
    // Heap-owned; freed whenever a new path replaces it, and in resetSimPlatform.
    char* eepromPath;
    FILE* eepromFile;
    // The file opened for reading only: it is used as it is and never replaced.
    bool eepromReadOnly;
    bool readOnlyReported;  // for the current path
    uint8_t beeperOn;
    IoPinRecord* beeperPin;
    bool beeperInverted;
    uint16_t beeperFrequency;
    BeeperPwmOutput* beeperPwmOutput;
    bool beeperPwmOn;
};

SimBoardState state = {};

// Gives an empty string while no path has been set, so callers never receive null.
const char* pathText() { return state.eepromPath ? state.eepromPath : ""; }

// Replaces any earlier request instead of adding to it.
void requestBoardDelay(int64_t micros) { state.pendingDelayMicros = micros; }

uint8_t* eepromBytes() { return state.eeprom; }

bool openCanvasForVideoSystem(uint8_t videoSystem, DisplaySurface** out) {
    VideoSystemConfig config = {};
    config.vcd_video_system = videoSystem;
    return openSimOsdDisplay(&config, out);
}

}  // namespace

// ---- clock and delays ----

void advanceSimMicros(uint32_t micros) { state.micros += micros; }

void setSimMicros(uint64_t micros) { state.micros = micros; }

int64_t pendingSimDelayMicros() { return state.pendingDelayMicros; }

void setPendingSimDelayMicros(int64_t micros) { state.pendingDelayMicros = micros; }

uint32_t simClockHz() { return state.clockHz; }

// These conversions treat one cycle as one microsecond.
uint32_t cpuCyclesToMicros(uint32_t cycles) { return cycles; }

uint32_t microsToCpuCycles(uint32_t micros) { return micros; }

float cpuCyclesToMicrosFloat(uint32_t cycles) { return float(cycles); }

// ---- system ----

void initSimulatedSystem() {
    firmwarePrintf("[system] Init...\n");
    // clockHz stays zero until this runs and becomes zero again after resetSimPlatform.
    state.clockHz = 500000000;
    state.pendingDelayMicros = 0;
    setCliSessionOpen(false);
}

void resetSimulatedSystem() {
    firmwarePrintf("[system] Reset!\n");
    runRebootHandler();  // a reboot reruns start-up in place
}

void resetSimulatedSystemToBootloader() { firmwarePrintf("[system] ResetToBootloader!\n"); }

void initTimerStub() { firmwarePrintf("[timer]Init...\n"); }

void failureMode(int32_t code) { firmwarePrintf("[failureMode]!!! %d\n", code); }

void flashFailureCode(int32_t code) { firmwarePrintf("Failure LED flash for: [failureMode]!!! %d\n", code); }

void IOConfigGPIO() { firmwarePrintf("IOConfigGPIO\n"); }

void spektrumBind() { firmwarePrintf("spektrumBind\n"); }

void debugInit() { firmwarePrintf("debugInit\n"); }

void unusedPinsInit() { firmwarePrintf("unusedPinsInit\n"); }

void earlyInitStub() {}

// ---- EEPROM file ----

void setEepromFileName(const char* path) {
    firmwarePrintf("SV::setEepromFileName %s\n", path ? path : "");
    // calloc zero-fills the buffer, so the copied path is always terminated. If the allocation
    // fails, the old path is kept.
    char* copy = static_cast<char*>(calloc(kEepromFileNameSize, 1));
    if (!copy) return;
    if (path) {
        size_t n = strnlen(path, kEepromFileNameSize);
        // Keep a terminating NUL even for a 512-character path.
        if (n >= kEepromFileNameSize) n = kEepromFileNameSize - 1;
        memcpy(copy, path, n);
    }
    // The old path is freed only after its replacement is built.
    free(state.eepromPath);
    state.eepromPath = copy;
    // A new path gets its own read-only warning.
    state.readOnlyReported = false;
}

// Unlike setEepromFileName, this copy has no length limit. A null path becomes empty, and -1 means
// the old path was kept.
int32_t copyEepromFileName(const char* path) {
    char* copy = strdup(path ? path : "");
    if (!copy) return -1;
    free(state.eepromPath);
    state.eepromPath = copy;
    state.readOnlyReported = false;
    return 0;
}

bool isEepromFileOpen() { return state.eepromFile != nullptr; }

// Whole or not at all, flushed to the disk before it replaces the file: a
// file cut short by a crash would later load as part of an image.
static bool writeEepromFile(const char* path) {
    try {
        // The whole kEepromSize image is written, whatever was programmed.
        const std::string image(reinterpret_cast<const char*>(state.eeprom), kEepromSize);
        return writeFileAtomic(pathFromUtf8(path), image);
    } catch (const std::exception&) {
        return false;  // a path that is not UTF-8
    }
}

// A file that exists but cannot be written (a read-only data folder) still
// holds the pilot's settings: they are loaded, and saves are refused.
static FILE* openEepromFile(const char* path) {
    state.eepromReadOnly = false;
    if (FILE* file = fopen(path, "r+b")) return file;
    // errno is saved before the second fopen can change it.
    const int writeError = errno;
    // Only permission and read-only errors fall back to reading. A missing file returns null, so
    // FLASH_Unlock creates it.
    if (writeError != EACCES && writeError != EPERM && writeError != EROFS) return nullptr;
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    state.eepromReadOnly = true;
    if (!state.readOnlyReported) {
        logMessage(kLogWarning,
                   "configuration file '%s' cannot be written (%s): its settings are used, changes to "
                   "them are not kept",
                   path, strerror(writeError));
        state.readOnlyReported = true;
    }
    return file;
}

// Returns 1 on success and 0 on failure. A file still open from an earlier unlock is closed first.
int32_t FLASH_Unlock() {
    if (state.eepromFile) {
        firmwareFprintf(stderr, "[FLASH_Unlock] eepromFd != NULL\n");
        fclose(state.eepromFile);
        state.eepromFile = nullptr;
    }
    const char* path = pathText();
    state.eepromFile = openEepromFile(path);
    if (state.eepromFile) {
        int64_t size = 0;
        if (fseek(state.eepromFile, 0, SEEK_END) == 0) size = int64_t(ftell(state.eepromFile));
        fseek(state.eepromFile, 0, SEEK_SET);
        int64_t got = int64_t(fread(state.eeprom, 1, kEepromSize, state.eepromFile));
        // A file of exactly kEepromSize passes this check. A shorter one passes too, and the bytes
        // after its end keep what the memory image held. A longer one fails, because at most
        // kEepromSize bytes are read; so does a size of 0 after a failed seek, unless nothing is
        // read.
        if (got == size) {
            firmwarePrintf("[FLASH_Unlock] loaded '%s', size = %ld / %ld\n", path, long(size), long(kEepromSize));
            return 1;
        }
        firmwareFprintf(stderr, "[FLASH_Unlock] failed to load '%s, %ld < %ld'\n", path, long(got), long(size));
        return 0;
    }

    // The new file takes the current memory image, zero after a reset, and is reopened r+b so that
    // FLASH_Lock has a handle to close.
    firmwarePrintf("[FLASH_Unlock] created '%s', size = %ld\n", path, long(kEepromSize));
    if (!writeEepromFile(path)) {
        firmwareFprintf(stderr, "[FLASH_Unlock] failed to create '%s'\n", path);
        return 0;
    }
    state.eepromFile = fopen(path, "r+b");
    if (!state.eepromFile) {
        firmwareFprintf(stderr, "[FLASH_Unlock] failed to open '%s': %s\n", path, strerror(errno));
        return 0;
    }
    return 1;
}

// The address is an absolute pointer into state.eeprom. Checking the base first keeps the
// subtraction from wrapping, and an offset above kEepromSize - 4 is refused so that the whole word
// fits. Only memory changes; the file is updated at FLASH_Lock.
int32_t FLASH_ProgramWord(uintptr_t address, const uint32_t* value) {
    uintptr_t base = reinterpret_cast<uintptr_t>(state.eeprom);
    void* shown = reinterpret_cast<void*>(address);
    if (address >= base && address - base <= kEepromSize - sizeof(uint32_t)) {
        memcpy(state.eeprom + (address - base), value, sizeof(uint32_t));
        firmwarePrintf("[FLASH_ProgramWord]%p = %08x\n", shown, unsigned(*value));
    } else {
        firmwarePrintf("[FLASH_ProgramWord]%p out of range!\n", shown);
    }
    return 0;
}

// Returns false when no unlock is open, when the file is read-only, or when the write fails.
bool FLASH_Lock() {
    if (!state.eepromFile) {
        firmwareFprintf(stderr, "[FLASH_Lock] eeprom is not unlocked\n");
        return false;
    }
    // Closed first: the file it names is replaced, never rewritten in place,
    // so that a save cut short leaves the previous image whole.
    fclose(state.eepromFile);
    state.eepromFile = nullptr;
    // A read-only file short-circuits here, so nothing is written.
    const bool saved = !state.eepromReadOnly && writeEepromFile(pathText());
    firmwarePrintf("[FLASH_Lock] saved '%s size: %d'\n", pathText(), saved ? int(kEepromSize) : 0);
    return saved;
}

// ---- beeper ----

void initBeeperOutput(uint16_t pinTag, bool inversion, uint16_t frequency) {
    state.beeperFrequency = frequency;
    if (frequency) {
        // Timer and pin lookups find nothing on this board.
        state.beeperPwmOutput = nullptr;
    } else {
        state.beeperPin = ioPinForTag(pinTag);
        state.beeperInverted = inversion;
        claimIoPin(state.beeperPin, OWNER_BEEPER, 0);
        state.beeperOn = 0;
        // The off state drives the pin high unless it is inverted: false ^ !false is true.
        writeIoPin(state.beeperPin, false ^ !state.beeperInverted);
    }
    if (state.beeperPwmOutput) {
        state.beeperPwmOutput->compare = 0;
        state.beeperPwmOutput->on = false;
    }
    state.beeperPwmOn = false;
}

void setSimBeeper(bool on) {
    state.beeperOn = on ? 1 : 0;
    if (!state.beeperFrequency) {
        writeIoPin(state.beeperPin, on ^ !state.beeperInverted);
    } else if (state.beeperPwmOutput) {
        // Half a period in microseconds: 2000 Hz gives 1000000 / 2000 / 2 = 250.
        state.beeperPwmOutput->compare = on ? (1000000u / state.beeperFrequency) / 2 : 0;
        state.beeperPwmOutput->on = on;
        state.beeperPwmOn = on;
    }
}

// beeperOn is left alone, so isBeeperOn reports the last setSimBeeper, not the toggled state.
void toggleBeeper() {
    if (!state.beeperFrequency) {
        toggleIoPin(state.beeperPin);
    } else if (state.beeperPwmOutput) {
        state.beeperPwmOn = !state.beeperPwmOn;
        state.beeperPwmOutput->compare = state.beeperPwmOn ? (1000000u / state.beeperFrequency) / 2 : 0;
    }
}

bool isBeeperOn() { return state.beeperOn != 0; }

// ---- I/O pins ----

IoPinRecord* ioPinForTag(IoTag) { return nullptr; }

// Only the low four bits select the bit, 16 pins per port: pin 18 gives 1u << 2.
static uint32_t pinMask(const IoPinRecord* pin) { return 1u << (pin->pin & 15); }

bool readIoPin(const IoPinRecord* pin) {
    if (!pin) return false;
    return (pin->port->input & pinMask(pin)) != 0;
}

void writeIoPin(IoPinRecord* pin, bool level) {
    if (!pin) return;
    // A low level writes the mask shifted into the upper half of set rather than using reset.
    pin->port->set = level ? pinMask(pin) : pinMask(pin) << 16;
}

void driveIoPinHigh(IoPinRecord* pin) {
    if (!pin) return;
    pin->port->set = pinMask(pin);
}

void driveIoPinLow(IoPinRecord* pin) {
    if (!pin) return;
    pin->port->reset = pinMask(pin);
}

void toggleIoPin(IoPinRecord* pin) {
    if (!pin) return;
    // Reads the output state and writes the opposite level through set.
    pin->port->set = (pin->port->output & pinMask(pin)) ? pinMask(pin) << 16 : pinMask(pin);
}

// Zero gives -1. Otherwise each block of 1024 addresses starting at 1 is one index: 1 gives 0 and
// 1025 gives 1.
int32_t ioPinIndexOfAddress(uintptr_t address) {
    if (!address) return -1;
    return int32_t((address - 1) >> 10);
}

// ---- text helpers ----

char* splitToken(char** cursor, const char* delimiters) {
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

const char* findTextIgnoringCase(const char* text, const char* needle) {
    size_t n = strlen(needle);
    // An empty needle matches at the start of the text, even when the text is empty.
    if (n == 0) return text;
    for (const char* p = text; *p; p++) {
        size_t i = 0;
        // The p[i] test stops the comparison at the end of the text, so a needle longer than the
        // rest of the text never matches.
        while (i < n && p[i] &&
               tolower(static_cast<unsigned char>(p[i])) == tolower(static_cast<unsigned char>(needle[i]))) {
            i++;
        }
        if (i == n) return p;
    }
    return nullptr;
}

// Expects nanoseconds in 0..999999999 and borrows a second when they go negative. For a = 2 s 100
// ns and b = 1 s 200 ns the result is 0 s 999999900 ns, and the return is false. It returns true
// only when the difference is negative.
bool subtractTimeSpec(SimTimeSpec* diff, const SimTimeSpec* a, const SimTimeSpec* b) {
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

void resetSimPlatform() {
    // The file is closed and the path freed before state is zeroed; after that their pointers are
    // gone. The zeroing also clears the image, the clock and clockHz.
    if (state.eepromFile) fclose(state.eepromFile);
    free(state.eepromPath);
    state = {};
    resetSimMotorDevices();
}

void resetSimBoard() {
    resetSimPlatform();
    resetSimOsdDisplay();
    resetVirtualGps();
}

const BoardOps& simBoardOps() {
    // Built once, on the first call. micros points at state.micros, so the firmware reads the live
    // clock, and resetting state keeps the same address.
    static const BoardOps ops = {
        .micros = &state.micros,
        .requestDelay = requestBoardDelay,
        .initSystem = initSimulatedSystem,
        .earlyInit = earlyInitStub,
        .initTimers = initTimerStub,
        .initDebug = debugInit,
        .initUnusedPins = unusedPinsInit,
        .failureMode = failureMode,
        .flashFailureCode = flashFailureCode,
        .resetSystem = resetSimulatedSystem,
        .resetSystemToBootloader = resetSimulatedSystemToBootloader,
        .clockHz = simClockHz,
        .resetBoard = resetSimBoard,
        .eepromStorage = eepromBytes,
        .eepromFileName = pathText,
        .unlockEeprom = FLASH_Unlock,
        .programEepromWord = FLASH_ProgramWord,
        .lockEeprom = FLASH_Lock,
        .initBeeper = initBeeperOutput,
        .setBeeper = setSimBeeper,
        .startPwmMotors = startPwmMotorDevice,
        .startDshotMotors = startDshotMotorDevice,
        .isDshotBidirectional = isSimDshotBidirectional,
        .openOsdDisplay = openCanvasForVideoSystem,
        .readGpsFix = copyVirtualGpsFix,
    };
    return ops;
}

// Installs the table from simBoardOps through attachBoard.
void attachSimBoard() { attachBoard(simBoardOps()); }

}  // namespace avq::fw
