// Numbers are read the way atoi reads them; an index is checked on both sides.
#include "firmware/io/cli_commands.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "firmware/base/firmware_identity.h"
#include "firmware/base/print_format.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/base/config.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/setpoints.h"
#include "firmware/flight/simplified_tuning.h"
#include "firmware/io/cli_output.h"
#include "firmware/io/cli_settings.h"
#include "firmware/base/config_groups.h"

namespace avq::fw {

namespace {

// Records which identity parts were set in this session, so commitBoardIdentityChanges writes only
// those parts to their store.
struct BoardChanges {
    bool identity;  // board name or manufacturer id
    bool signature;
};
// File-scope state shared by identityCommand, cliSignature, commitBoardIdentityChanges and
// resetCliCommands; both flags are cleared after a commit and on reset.
BoardChanges changes;

// ---- board identity ----

void hexText(char* out, const uint8_t* bytes, int count) {
    // Each byte becomes two lowercase hex digits at out + 2i; the size 3 leaves room for a
    // terminator that the next byte's digits overwrite, and the last one is written explicitly.
    // out must hold 2 * count + 1 chars, e.g. {0x0a, 0xff} gives "0aff".
    for (int i = 0; i < count; ++i) printToBuffer(out + 2 * i, 3, "%02x", bytes[i]);
    out[2 * count] = '\0';
}

// Either case is accepted, e.g. 'B' and 'b' both give 11; any other character gives -1, which the
// caller treats as invalid.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using IdentityStore = bool (*)(const char*);
using IdentityRead = const char* (*)();

// With an argument, a fixed identity that already holds a nonempty, different value is refused
// with an error. An equal value, or any value when not fixed, is stored only while no config copy
// is active. Except on refusal, it always ends by printing the command and the value read back.
void identityCommand(const char* command, char* args, const char* upperName, IdentityRead read, IdentityStore store) {
    if (!isBlankArgument(args)) {
        const char* current = read();
        if (isBoardIdentityFixed() && current[0] != '\0' && std::strcmp(current, args) != 0) {
            cliPrintError(command, "%s CANNOT BE CHANGED. CURRENT VALUE: '%s'", upperName, current);
            return;
        }
        if (!isConfigCopyActive()) {
            store(args);
            changes.identity = true;
            char heading[32];
            printToBuffer(heading, sizeof heading, "Set %s.", command);
            cliPrintHeading(heading);
        }
    }
    cliPrintLine("%s %s", command, read());
}

}  // namespace

// ---- batch, profiles, simplified tuning ----

void cliBatch(const char* command, char* args) {
    // Prefix match, so any argument starting with "start" or "end" counts; other text is an error.
    if (strncasecmp(args, "start", 5) == 0) {
        startCliBatch();
        cliPrintLine("Command batch started");
    } else if (strncasecmp(args, "end", 3) == 0) {
        // The failure state is read before clearCliBatch, so errors from the whole batch are
        // reported once.
        cliPrintLine(hasCliBatchFailed() ? "ERRORS WERE DETECTED - PLEASE REVIEW BEFORE CONTINUING"
                                         : "Command batch ended");
        clearCliBatch();
    } else {
        cliPrintError(command, "Invalid option");
    }
}

void cliProfile(const char* command, char* args) {
    if (!isBlankArgument(args)) {
        // atoi reads non-numeric text as 0, so "x" selects profile 0; the range check below then
        // guards the uint8_t narrowing.
        const int index = std::atoi(args);
        if (index < 0 || index >= kPidProfileCount) {
            cliPrintError(command, "PROFILE OUTSIDE OF [0..%d]", kPidProfileCount - 1);
            return;
        }
        switchPidProfile(uint8_t(index));
    }
    // Printed after a switch and also with no argument, so the reply always shows the active
    // index.
    cliPrintLine("profile %d", getActivePidProfileIndex());
}

void cliRateProfile(const char* command, char* args) {
    if (!isBlankArgument(args)) {
        const int index = std::atoi(args);
        if (index < 0 || index >= kRateProfileCount) {
            cliPrintError(command, "RATE PROFILE OUTSIDE OF [0..%d]", kRateProfileCount - 1);
            return;
        }
        switchRateProfile(uint8_t(index));
    }
    cliPrintLine("rateprofile %d", getActiveRateProfileIndex());
}

// Every PID profile is tuned against the same gyro configuration.
void applySimplifiedTuningToAllProfiles() {
    for (PidTuningSet& profile : pidProfileSet().profiles) applySimplifiedTuning(&profile, &gyroConfig());
}

void cliSimplifiedTuning(const char* command, char* args) {
    // Exact, case-insensitive words here, unlike cliBatch's prefix match.
    if (strcasecmp(args, "apply") == 0) {
        applySimplifiedTuningToAllProfiles();
        cliPrintLine("Applied simplified tuning.");
    } else if (strcasecmp(args, "disable") == 0) {
        for (PidTuningSet& profile : pidProfileSet().profiles) disableSimplifiedTuning(&profile, &gyroConfig());
        cliPrintLine("Disabled simplified tuning.");
    } else {
        cliPrintError(command, "PARSING FAILED");
    }
}

// ---- board identity, version ----

void cliManufacturerId(const char* command, char* args) {
    identityCommand(command, args, "MANUFACTURER_ID", readManufacturerId, storeManufacturerId);
}

void cliBoardName(const char* command, char* args) {
    identityCommand(command, args, "BOARD_NAME", readBoardName, storeBoardName);
}

void cliSignature(const char* command, char* args) {
    // Two hex characters per signature byte, so with N bytes the argument must be exactly 2N
    // characters.
    constexpr int kHexLength = 2 * kBoardSignatureBytes;
    char current[kHexLength + 1];
    hexText(current, readBoardSignature(), kBoardSignatureBytes);
    if (isBlankArgument(args)) {
        // With no argument the value is printed only once it was set in this session or is fixed;
        // otherwise "signature" is printed with an empty value.
        const bool shown = changes.signature || isBoardSignatureFixed();
        cliPrintLine("signature %s", shown ? current : "");
        return;
    }
    const int length = int(std::strlen(args));
    if (length != kHexLength) {
        cliPrintError(command, "INVALID LENGTH: %d (EXPECTED: %d)", length, kHexLength);
        return;
    }
    uint8_t bytes[kBoardSignatureBytes];
    for (int i = 0; i < kHexLength; ++i) {
        const int digit = hexDigit(args[i]);
        if (digit < 0) {
            cliPrintError(command, "INVALID CHARACTER FOUND: %c", args[i]);
            return;
        }
        // Even positions set the high nibble and odd positions OR in the low one, e.g. "a5" gives
        // 0xa0, then 0xa5.
        if (i % 2 == 0) {
            bytes[i / 2] = uint8_t(digit << 4);
        } else {
            bytes[i / 2] |= uint8_t(digit);
        }
    }
    // A fixed signature accepts only the identical bytes; setting the same value proceeds.
    if (isBoardSignatureFixed() && std::memcmp(bytes, readBoardSignature(), kBoardSignatureBytes) != 0) {
        cliPrintError(command, "SIGNATURE CANNOT BE CHANGED. CURRENT VALUE: '%s'", current);
        return;
    }
    // While a config copy is active the command returns quietly, storing and printing nothing.
    if (isConfigCopyActive()) return;
    storeBoardSignature(bytes);
    changes.signature = true;
    cliPrintHeading("Set signature.");
    // The text is rebuilt from the store, so the reply shows what was actually kept.
    hexText(current, readBoardSignature(), kBoardSignatureBytes);
    cliPrintLine("signature %s", current);
}

void cliMcuId(const char*, char*) { printMcuIdLine(); }

void cliVersion(const char*, char*) {
    printVersionLine();
    // The board line appears only when both manufacturer id and board name are nonempty.
    if (readManufacturerId()[0] != '\0' && readBoardName()[0] != '\0')
        cliPrintLine("# board: manufacturer_id: %s, board_name: %s", readManufacturerId(), readBoardName());
}

void printVersionLine() {
    char board[5];
    // Exactly four characters are copied and then terminated, so boardIdentifier need not carry
    // its own terminator.
    std::memcpy(board, systemConfig().boardIdentifier, 4);
    board[4] = '\0';
    cliPrintLine("# %s / %s (%s) %s %s / %s (%s) MSP API: %d.%d", kFirmwareName, kTargetName, board, kFirmwareVersion,
                 kBuildDate, kBuildTime, kBuildRevision, kMspApiMajor, kMspApiMinor);
}

// dumpLine's second argument marks the line as unchanged; an empty board name counts as unchanged,
// as does an empty manufacturer id below.
void printBoardNameLine(int flags) { dumpLine(flags, readBoardName()[0] == '\0', "board_name %s", readBoardName()); }

void printManufacturerIdLine(int flags) {
    dumpLine(flags, readManufacturerId()[0] == '\0', "manufacturer_id %s", readManufacturerId());
}

void printMcuIdLine() { cliPrintLine("mcu_id %08x%08x%08x", 0u, 1u, 2u); }

// An empty argument takes cliSignature's display-only branch.
void printSignatureLine() { cliSignature("signature", const_cast<char*>("")); }

// Only flagged parts are committed; the flags are then cleared, so a second call commits nothing.
void commitBoardIdentityChanges() {
    if (changes.identity) commitBoardIdentity();
    if (changes.signature) commitBoardSignature();
    changes = {};
}

void resetCliCommands() { changes = {}; }

}  // namespace avq::fw
