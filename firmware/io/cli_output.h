#pragma once
#include <cstdint>

// The command line's output and what its commands read their arguments
// with: the session's buffered writer, error lines that fail a running
// batch, and a dump's lines (in a diff only those that differ from their
// defaults).

namespace avq::fw {

struct SerialEndpoint;

// A command line's room, its terminator included.
constexpr int kCliLineSize = 256;

// The writer on a session's port, from the session's start.
void openCliOutput(SerialEndpoint* port);
bool isCliOutputOpen();
SerialEndpoint* cliPort();
// One byte at once (the session's markers and echo).
void writeCliByte(uint8_t byte);
void flushCliOutput();

void cliPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cliPrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "\r\n# " text "\r\n".
void cliPrintHeading(const char* text);
void cliPrintLineEnd();
// "###ERROR IN <command>: <message>###" and a line end; marks a running
// batch as failed.
void cliPrintError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
void cliPrintErrorNoLineEnd(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A batch of commands: saving refuses one in which an error was printed.
bool isCliBatchActive();
bool hasCliBatchFailed();
void startCliBatch();
void clearCliBatch();
// Errors so far no longer fail the running batch.
void forgetCliBatchErrors();

// The next space-separated word of a command's arguments (terminated in
// place), or null at their end.
char* nextCliToken(char** cursor);
// The word at the text's start, case-insensitive, followed by whitespace or
// the end; the text moves past it and the whitespace after it.
bool takeWord(const char** text, const char* word);
// No arguments.
bool isBlankArgument(const char* args);
// "list" begins with the (non-empty) argument.
bool asksForList(const char* args);

enum DumpFlags : int {
    kDumpMaster = 0x1,
    kDumpProfile = 0x2,
    kDumpRates = 0x4,
    kDumpAll = 0x8,
    kDumpDiff = 0x10,
    kDumpShowDefaults = 0x20,
    kDumpHardwareOnly = 0x80,
    kDumpBare = 0x100,
};

// A section's heading: printed at once in a dump, before the section's first
// printed line in a diff.
void beginDumpSection(int flags, const char* heading);
// A diff's heading not printed yet, before the section's first line.
void printPendingDumpHeading();
// A heading not printed by the end of a diff stays unprinted.
void dropPendingDumpHeading();
// The line and "\r\n", unless a diff and the value equals its default.
void dumpLine(int flags, bool equalsDefault, const char* format, ...) __attribute__((format(printf, 3, 4)));
// With the defaults option and a differing value: "#", the line as it reads
// with the default, "\r\n".
void defaultLine(int flags, bool equalsDefault, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The line with its default line before it.
void dumpLineWithDefault(int flags, bool equalsDefault, const char* line, const char* defaultText);

void resetCliOutput();

}  // namespace avq::fw
