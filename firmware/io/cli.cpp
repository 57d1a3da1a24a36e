// The command-line session: entering and leaving it, the line editor with
// completion, the command table and the commands that save, reset or leave.
#include "firmware/io/cli.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "firmware/flight/mixer.h"
#include "firmware/io/cli_commands.h"
#include "firmware/io/cli_dump.h"
#include "firmware/io/cli_hardware_commands.h"
#include "firmware/io/cli_channel_commands.h"
#include "firmware/io/cli_output.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/cli_status.h"
#include "firmware/base/config.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/base/print_format.h"
#include "firmware/base/serial.h"
#include "firmware/base/board_calls.h"

namespace avq::fw {

namespace {

// Longest line the editor keeps, one byte short of the buffer so the terminator fits.
constexpr uint32_t kMaxLineLength = kCliLineSize - 1;
// Completion stops two bytes short so the trailing space and the terminator still fit.
constexpr uint32_t kMaxCompletedLength = kCliLineSize - 2;
constexpr char kPrompt[] = "\r\n# ";

// State of the one session: startMs times non-interactive sessions, and line with length is the
// editor's buffer, length counting the characters before the terminator.
struct CliModeState {
    uint8_t active;
    uint8_t interactive;
    uint32_t startMs;
    char line[kCliLineSize];
    uint32_t length;
    uint8_t peerLeft;  // the client that owned the port went away
};
CliModeState cli;

using CliHandler = void (*)(const char* command, char* args);
struct CliCommand {
    const char* name;
    const char* description;  // may be null
    const char* arguments;    // may be null
    CliHandler handler;
};
// The command table (below, after the session commands).
const CliCommand* cliCommands();
int cliCommandCount();

// A configurator that disconnects must not leave the command line taken.
void onLineStateChange(void*, uint16_t state) {
    // Only a drop of DTR counts as the peer leaving; it closes the session without a reboot.
    if (state & SERIAL_LINE_STATE_DTR) return;
    if (!cli.active) return;
    cli.peerLeft = 1;
    leaveCliMode(false);
}

void printText(const char* text) { cliPrint("%s", text); }

void clearLine() {
    std::memset(cli.line, 0, sizeof(cli.line));
    cli.length = 0;
}

void clearScreen() {
    printText("\033[2J\033[1;1H");
    printText(kPrompt);
}

// The first row named like the line's first word.
const CliCommand* findCommand(const char* line, const char** args) {
    for (int i = 0; i < cliCommandCount(); ++i) {
        const CliCommand& c = cliCommands()[i];
        const char* rest = line;
        if (!takeWord(&rest, c.name)) continue;
        *args = rest;
        return &c;
    }
    return nullptr;
}

void executeLine() {
    if (cli.interactive) printText("\r\n");
    // Text from a '#' on is a comment, and trailing spaces are cut, so "save  # now" runs as
    // "save".
    if (char* comment = std::strchr(cli.line, '#')) *comment = '\0';
    size_t n = std::strlen(cli.line);
    while (n > 0 && cli.line[n - 1] == ' ') cli.line[--n] = '\0';
    if (n > 0) {
        const char* args = nullptr;
        if (const CliCommand* c = findCommand(cli.line, &args)) {
            // args points into cli.line, so the handler may cut it up, as strsep does for
            // defaults.
            c->handler(c->name, const_cast<char*>(args));
            // A handler that closed the session has already cleared the line, and no prompt
            // follows.
            if (!cli.active) return;
        } else if (cli.interactive) {
            // Interactive users get a readable error; programs get a line echoing the failed text.
            cliPrintErrorNoLineEnd("input", "UNKNOWN COMMAND, TRY 'HELP'");
        } else {
            cliPrint("ERR_CMD_NA: %s\r\n", cli.line);
        }
    }
    clearLine();
    if (cli.interactive) printText(kPrompt);
}

// Finds the first and last rows whose names start with the typed text, ignoring case; because the
// table is sorted, their common prefix is shared by every match.
void completeLine() {
    const int count = cliCommandCount();
    int first = -1;
    int last = -1;
    for (int i = 0; i < count; ++i) {
        if (strncasecmp(cliCommands()[i].name, cli.line, cli.length) != 0) continue;
        if (first < 0) first = i;
        last = i;
    }
    // An empty line matches every command, so tab lists them all.
    if (cli.length == 0) {
        first = 0;
        last = count - 1;
    }
    if (first < 0) return;
    const char* a = cliCommands()[first].name;
    const char* b = cliCommands()[last].name;
    const uint32_t typed = cli.length;
    uint32_t i = typed;
    // Extends the line with the characters both names share and adds a space if both end there.
    // For example, "ex" matches only exit and becomes "exit ", while "dsh" spans
    // dshot_telemetry_info to dshotprog and stops at "dshot". The typed part keeps the user's
    // case.
    while (i < kMaxCompletedLength) {
        if (a[i] != '\0' && a[i] == b[i]) {
            cli.line[i] = a[i];
            ++i;
            continue;
        }
        if (a[i] == '\0' && b[i] == '\0') cli.line[i++] = ' ';
        break;
    }
    cli.line[i] = '\0';
    cli.length = i;
    // A single match only echoes the added tail; otherwise the matches are listed and the prompt
    // and line are printed again.
    if (first == last && typed > 0) {
        printText(cli.line + typed);
        return;
    }
    printText("\r\n\033[K");
    for (int k = first; k <= last; ++k) cliPrint("%s\t", cliCommands()[k].name);
    printText(kPrompt);
    printText(cli.line);
}

void handleInteractiveByte(uint8_t c) {
    // Tab and '?' complete instead of being typed, so '?' never reaches the line.
    if (c == '\t' || c == '?') {
        completeLine();
    } else if (cli.length == 0) {
        // On an empty line, 0x04 leaves with a reboot and 0x7F is ignored because there is nothing
        // to erase.
        if (c == 0x04) {
            leaveCliMode(true);
        } else if (c == 0x0C) {
            clearScreen();
        } else if (c != 0x7F) {
            processCliChar(c);
        }
    } else if (c == 0x0C) {
        clearScreen();
    } else if (c == 0x7F) {
        // Erase drops the last character and rubs it out on the terminal with back, space, back.
        cli.line[--cli.length] = '\0';
        printText("\b \b");
    } else {
        processCliChar(c);
    }
}

// Measured from the session's start, not from the last byte; unsigned subtraction stays right
// across counter wrap.
bool nonInteractiveTimeUp() { return getSimMillis() - cli.startMs > kCliNonInteractiveTimeoutMs; }

void endNonInteractive() {
    writeCliByte(0x03);
    leaveCliMode(false);
}

// The restart itself waits for the end of the firmware step.
void restartFirmware() {
    // The message is drained out before the motors stop and the reboot is requested.
    printText("\r\nRebooting");
    waitForSerialTxDrain(cliPort());
    shutDownMotors();
    requestReboot();
}

// A failed batch blocks saving; both flags are cleared either way.
bool refuseFailedBatch(const char* command) {
    // Returns true when the caller must stop; only a batch that is both active and failed blocks.
    if (!(isCliBatchActive() && hasCliBatchFailed())) return false;
    cliPrintError(command, "ERRORS WERE DETECTED - PLEASE REVIEW BEFORE CONTINUING");
    cliPrintError(command, "PLEASE FIX ERRORS THEN 'SAVE'");
    clearCliBatch();
    return true;
}

void cliExit(const char*, char* args) {
    // Only "noreboot", in any case, keeps the firmware running; any other argument still reboots.
    if (strcasecmp(args, "noreboot") == 0) {
        cliPrintHeading("leaving CLI mode, no reboot");
        leaveCliMode(false);
        return;
    }
    cliPrintHeading("leaving CLI mode, unsaved changes lost");
    leaveCliMode(true);
}

void cliSave(const char* command, char* args) {
    if (refuseFailedBatch(command)) return;
    // Board identity changes are committed before the store so they are saved with it.
    commitBoardIdentityChanges();
    storeConfiguration();
    // A saved batch is over: its flags must not hold back a later save.
    clearCliBatch();
    cliPrintHeading("saving");
    // Leaves and reboots unless "noreboot" was given.
    if (strcasecmp(args, "noreboot") != 0) leaveCliMode(true);
}

// Parses "{nosave} {group_id N}"; false after printing the parse error.
bool parseDefaultsArguments(const char* command, char* args, bool* nosave, int* group) {
    char* cursor = args;
    // Words are split on single spaces, and the empty words left by repeated spaces are skipped.
    // Keywords match as substrings in any case, so "nosave group_id 24" gives nosave true and
    // group 24.
    while (char* word = strsep(&cursor, " ")) {
        if (*word == '\0') continue;
        if (strcasestr(word, "nosave")) {
            *nosave = true;
        } else if (strcasestr(word, "group_id")) {
            char* number = nullptr;
            while (cursor && (number = strsep(&cursor, " ")) && *number == '\0') {
            }
            *group = number ? std::atoi(number) : 0;
            if (*group == 0) {
                cliPrintError(command, "PARSING FAILED");
                return false;
            }
        } else {
            cliPrintError(command, "PARSING FAILED");
            return false;
        }
    }
    return true;
}

void cliDefaults(const char* command, char* args) {
    bool nosave = false;
    int group = 0;
    if (!parseDefaultsArguments(command, args, &nosave, &group)) return;
    if (group != 0) {
        cliPrint("\r\n# resetting group %d to defaults\r\n", group);
        // Current values are kept in the copies before the reset so the other groups can be
        // restored below.
        moveConfigToCopies();
    } else {
        cliPrintHeading("resetting to defaults");
    }
    resetConfigurationToDefaults();
    forgetCliBatchErrors();
    applySimplifiedTuningToAllProfiles();
    if (group != 0) {
        // Only the named group keeps its defaults.
        const ParamGroupEntry* rows = paramGroupRegistry();
        for (int i = 0; i < paramGroupRegistryCount(); ++i) {
            // Every group except the named one gets its value back from its copy, so group_id 24
            // resets that group alone.
            if (paramGroupId(rows[i].number) == uint16_t(group)) continue;
            std::memcpy(rows[i].storage, rows[i].copy, paramGroupBytes(rows[i]));
        }
        setConfigCopyActive(false);
    }
    // With nosave, the defaults stay in memory only and the session stays open.
    if (nosave) return;
    if (refuseFailedBatch(command)) return;
    commitBoardIdentityChanges();
    storeConfigurationUnchanged();
    leaveCliMode(true);
}

void cliBootloader(const char* command, char* args) {
    // Accepts no argument, or anything that starts with "rom" in any case.
    if (*args != '\0' && strncasecmp(args, "rom", 3) != 0) {
        cliPrintError(command, "Invalid option");
        return;
    }
    cliPrintHeading("restarting in ROM bootloader mode");
    printText("\r\n");
    printText("\r\nRebooting");
    waitForSerialTxDrain(cliPort());
    shutDownMotors();
    // Without the board hook, the motors are already shut down but no restart follows, and the
    // session stays open.
    if (board().resetSystemToBootloader) board().resetSystemToBootloader();
}

void printCommandHelp(const CliCommand& c) {
    printText(c.name);
    if (c.description) cliPrint(" - %s", c.description);
    if (c.arguments) cliPrint("\r\n\t%s", c.arguments);
    printText("\r\n");
}

void cliHelp(const char* command, char* args) {
    bool matched = false;
    for (int i = 0; i < cliCommandCount(); ++i) {
        const CliCommand& c = cliCommands()[i];
        // A search string matches a name or description anywhere, ignoring case; with no string,
        // every command is listed.
        if (*args != '\0' && !strcasestr(c.name, args) && !(c.description && strcasestr(c.description, args))) continue;
        printCommandHelp(c);
        matched = true;
    }
    if (!matched && *args != '\0') cliPrintError(command, "NO MATCHES FOR '%s'", args);
}

const char* const kAuxArguments = "<index> <mode> <aux> <start> <end> <logic>";
const char* const kDumpArguments = "[master|profile|rates|hardware|all] {defaults|bare}";
const char* const kNamedList = "list\r\n\t<->[name]";

// Sorted by name: completion relies on it.
const CliCommand kCommands[] = {
    {"adjrange", "configure adjustment ranges",
     "<index> <unused> <range channel> <start> <end> <function> <select channel> [<center> <scale>]", cliAdjrange},
    {"aux", "configure modes", kAuxArguments, cliAux},
    {"batch", "start or end a batch of commands", "start | end", cliBatch},
    {"beacon", "enable/disable Dshot beacon for a condition", kNamedList, cliBeacon},
    {"beeper", "enable/disable beeper for a condition", kNamedList, cliBeeper},
    {"bl", "reboot into bootloader", "[rom]", cliBootloader},
    {"board_name", "get / set the name of the board model", "[board name]", cliBoardName},
    {"defaults", "reset to defaults and reboot", "{nosave}", cliDefaults},
    {"diff", "list configuration changes from default", kDumpArguments, cliDiff},
    {"dshot_telemetry_info", "display dshot telemetry info and stats", nullptr, cliDshotTelemetryInfo},
    {"dshotprog", "program DShot ESC(s)", "<index> <command>+", cliDshotProg},
    {"dump", "dump configuration", kDumpArguments, cliDump},
    {"exit", "exit command line interface and reboot (default)", "[noreboot]", cliExit},
    {"feature", "configure features", kNamedList, cliFeature},
    {"get", "get variable value", "[name]", cliGet},
    {"gpspassthrough", "passthrough gps to serial", nullptr, cliGpsPassthrough},
    {"help", "display command help", "[search string]", cliHelp},
    {"manufacturer_id", "get / set the id of the board manufacturer", "[manufacturer id]", cliManufacturerId},
    {"map", "configure rc channel order", "[<map>]", cliMap},
    {"mcu_id", "id of the microcontroller", nullptr, cliMcuId},
    {"mixer", "configure mixer", "list\r\n\t<name>", cliMixer},
    {"mmix", "custom motor mixer", nullptr, cliMmix},
    {"motor", "get/set motor", "<index> [<value>]", cliMotor},
    {"play_sound", nullptr, "[<index>]", cliPlaySound},
    {"profile", "change profile", "[<index>]", cliProfile},
    {"rateprofile", "change rate profile", "[<index>]", cliRateProfile},
    {"rc_smoothing_info", "show rc_smoothing operational settings", nullptr, cliRcSmoothingInfo},
    {"rxfail", "show/set rx failsafe settings", nullptr, cliRxfail},
    {"rxrange", "configure rx channel ranges", nullptr, cliRxrange},
    {"save", "save and reboot (default)", "[noreboot]", cliSave},
    {"serial", "configure serial ports", nullptr, cliSerial},
    {"serialpassthrough", "passthrough serial data from port 1 to VCP / port 2",
     "<id1> [<baud1>] [<mode1>] [none|reset] [<id2>] [<baud2>] [<mode2>]", cliSerialPassthrough},
    {"set", "change setting", "[<name>=<value>]", cliSet},
    {"signature", "get / set the board type signature", "[signature]", cliSignature},
    {"simplified_tuning", "applies or disables simplified tuning", "apply | disable", cliSimplifiedTuning},
    {"status", "show status", nullptr, cliStatus},
    {"tasks", "show task stats", nullptr, cliTasks},
    {"version", "show version", nullptr, cliVersion},
};
constexpr int kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);
// Pins the table's size, so a row added or removed must also update this count.
static_assert(kCommandCount == 38);

const CliCommand* cliCommands() { return kCommands; }
int cliCommandCount() { return kCommandCount; }

}  // namespace

bool isCliSessionOpen() { return cli.active != 0; }
void setCliSessionOpen(bool open) { cli.active = open ? 1 : 0; }

void processCliChar(uint8_t c) {
    if (cli.length == 0) {
        // A line can only start with a visible character: spaces, control bytes and line ends on
        // an empty line are dropped, so Enter on an empty line does nothing.
        if (c < 0x21 || c > 0x7E) return;
    } else if (c == '\r' || c == '\n') {
        executeLine();
        return;
    }
    // Further characters from space to '~' are kept up to kMaxLineLength; any beyond that are
    // dropped with no message.
    if (c < 0x20 || c > 0x7E || cli.length >= kMaxLineLength) return;
    cli.line[cli.length++] = char(c);
    cli.line[cli.length] = '\0';
    // Only interactive sessions echo.
    if (cli.interactive) writeCliByte(c);
}

void leaveCliMode(bool reboot) {
    flushCliOutput();
    if (SerialEndpoint* port = cliPort()) {
        waitForSerialTxDrain(port);
        // Detaching the line-state callback keeps a later DTR drop from closing a session that has
        // already ended.
        serialOnLineStateChange(port, nullptr, nullptr);
    }
    cli.active = 0;
    cli.interactive = 0;
    clearLine();
    resetDisarmedMotorValues();
    // The reboot comes last, after the state is cleared and the output drained.
    if (reboot) restartFirmware();
}

void openCliSession(SerialEndpoint* port, bool interactive) {
    cli.active = 1;
    cli.interactive = interactive ? 1 : 0;
    cli.startMs = getSimMillis();
    clearLine();
    openCliOutput(port);
    cli.peerLeft = 0;
    // Watches the line so a disconnect ends the session.
    serialOnLineStateChange(port, onLineStateChange, nullptr);
    if (!interactive) {
        // A non-interactive session only sends a start byte: no banner, no print routing, and the
        // batch state is left as it was.
        writeCliByte(0x02);
        return;
    }
    routePrintToPort(port);
    printText("\r\nEntering CLI Mode, type 'exit' to reboot, or 'help'");
    printText("\r\n");
    printText(kPrompt);
    clearCliBatch();
}

bool runCliInput() {
    if (!isCliOutputOpen() || !cli.active) return false;
    SerialEndpoint* const port = cliPort();
    for (;;) {
        const uint32_t waiting = serialBytesAvailable(port);
        // Bytes after a disconnect belong to whoever connects next.
        if (cli.peerLeft) return false;
        if (waiting == 0) break;
        const uint8_t c = serialReadByte(port);
        if (cli.interactive) {
            handleInteractiveByte(c);
            continue;
        }
        // In a non-interactive session, byte 0x03 or the timeout ends the session before the byte
        // is used.
        if (c == 0x03 || nonInteractiveTimeUp()) {
            endNonInteractive();
            return false;
        }
        processCliChar(c);
    }
    // A program that went quiet must not hold the command line for good.
    if (cli.active && !cli.interactive && nonInteractiveTimeUp()) endNonInteractive();
    flushCliOutput();
    // Returns false once a command or the input has closed the session.
    return cli.active != 0;
}

void resetCli() {
    // Clears the session and the state kept by the output, settings, command and status modules.
    cli = {};
    resetCliOutput();
    resetCliSettings();
    resetCliCommands();
    resetCliStatus();
}

}  // namespace avq::fw
