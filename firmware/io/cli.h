#pragma once
#include <cstdint>

// The firmware's text command line: one session at a time, on one serial
// port, interactive (echo, prompt, completion) or not (a program's text).

namespace avq::fw {

struct SerialEndpoint;

// A command-line session is open; the PID task and the in-flight
// adjustments stay out of the way meanwhile.
bool isCliSessionOpen();
void setCliSessionOpen(bool open);

constexpr int kCliLineSize = 256;
constexpr uint32_t kCliNonInteractiveTimeoutMs = 2000;

void openCliSession(SerialEndpoint* port, bool interactive);
// Consumes the bytes waiting on the session's port; returns whether the
// session is still open.
bool runCliInput();
SerialEndpoint* cliPort();
void resetCli();

// One step of the line editor.
void processCliChar(uint8_t c);
void leaveCliMode(bool reboot);

// Output of the commands, through the session's buffered writer.
void cliPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cliPrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "\r\n# " text "\r\n".
void cliPrintHeading(const char* text);
void cliPrintLineEnd();
// "###ERROR IN <command>: <message>###" and a line end; marks a running
// batch as failed.
void cliPrintError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
void cliPrintErrorNoLineEnd(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The next space-separated word of a command's arguments (terminated in
// place), or null at their end.
char* nextCliToken(char** cursor);
// The word at the text's start, case-insensitive, followed by whitespace or
// the end; the text moves past it and the whitespace after it.
bool takeWord(const char** text, const char* word);

// Session state shared with the commands.
bool isCliInteractive();
bool isCliBatchActive();
bool hasCliBatchFailed();
void startCliBatch();
void clearCliBatch();
// The user's configuration lives in the parameter-group copies meanwhile.
bool isConfigCopyActive();
void setConfigCopyActive(bool active);
void markBoardIdentityChanged();
void markBoardSignatureChanged();
bool wasBoardSignatureChanged();

using CliHandler = void (*)(const char* command, char* args);
struct CliCommand {
    const char* name;
    const char* description;  // may be null
    const char* arguments;    // may be null
    CliHandler handler;
};
const CliCommand* cliCommands();
int cliCommandCount();

}  // namespace avq::fw
