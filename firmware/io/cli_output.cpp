/*
 * Holds one command-line session's output state in a single file-local record: a write buffer over
 * a 64-byte store that drains to the session's serial port, the batch flags that error lines set,
 * and a diff heading held back until a line is printed under it. Every print goes through
 * printFormatted, which formats into the buffer and flushes it at once, and does nothing until
 * openCliOutput has set the writer up. The argument helpers read and cut command text in place.
 * resetCliOutput zeroes the whole record, which closes the writer and clears batch and heading
 * state.
 */
#include "firmware/io/cli_output.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>

#include "firmware/base/print_format.h"
#include "firmware/base/serial.h"
#include "firmware/base/write_buffer.h"

namespace avq::fw {

namespace {

constexpr int kOutputStoreSize = 64;
constexpr int kHeadingSize = 32;

struct CliOutput {
    SerialEndpoint* port;
    WriteBuffer writer;
    uint8_t store[kOutputStoreSize];
    // False until openCliOutput runs; while false, every print and writeCliByte call is dropped.
    bool hasWriter;
    bool batchActive;
    bool batchFailed;
    char pendingHeading[kHeadingSize];  // a diff's heading not printed yet
};
CliOutput output;

void sendToPort(void* arg, const uint8_t* bytes, int32_t count) {
    serialSendBytes(static_cast<SerialEndpoint*>(arg), bytes, count);
}

// The context argument is ignored, so characters always go to the one file-level writer;
// printFormatted passes null for it.
void appendToOutput(void*, char c) { appendToWriteBuffer(&output.writer, uint8_t(c)); }

void printFormatted(const char* format, va_list args) {
    if (!output.hasWriter) return;
    formatToSink(nullptr, appendToOutput, format, args);
    flushWriteBuffer(&output.writer);
}

void printText(const char* text) { cliPrint("%s", text); }

void printErrorStart(const char* command) {
    // Only a running batch records the failure; outside a batch the flag is left as it was.
    if (output.batchActive) output.batchFailed = true;
    cliPrint("###ERROR IN %s: ", command);
}

// The held diff heading is printed first, so a section's heading appears only once one of its
// lines does. The line is formatted into a local 256-byte buffer before it is printed.
void printDumpLine(const char* prefix, const char* format, va_list args) {
    printPendingDumpHeading();
    cliPrint("%s", prefix);
    char line[256];
    printToBufferV(line, sizeof line, format, args);
    cliPrint("%s\r\n", line);
}

}  // namespace

void openCliOutput(SerialEndpoint* port) {
    output.port = port;
    initWriteBuffer(&output.writer, output.store, kOutputStoreSize, sendToPort, port);
    output.hasWriter = true;
}

bool isCliOutputOpen() { return output.hasWriter; }

SerialEndpoint* cliPort() { return output.port; }

void writeCliByte(uint8_t byte) {
    if (!output.hasWriter) return;
    appendToWriteBuffer(&output.writer, byte);
    flushWriteBuffer(&output.writer);
}

void flushCliOutput() {
    if (output.hasWriter) flushWriteBuffer(&output.writer);
}

void cliPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printFormatted(format, args);
    va_end(args);
}

void cliPrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printFormatted(format, args);
    va_end(args);
    printText("\r\n");
}

void cliPrintLineEnd() { printText("\r\n"); }

void cliPrintHeading(const char* text) { cliPrint("\r\n# %s\r\n", text); }

void cliPrintError(const char* command, const char* format, ...) {
    printErrorStart(command);
    va_list args;
    va_start(args, format);
    printFormatted(format, args);
    va_end(args);
    printText("###\r\n");
}

void cliPrintErrorNoLineEnd(const char* command, const char* format, ...) {
    printErrorStart(command);
    va_list args;
    va_start(args, format);
    printFormatted(format, args);
    va_end(args);
    printText("###");
}

bool isCliBatchActive() { return output.batchActive; }
bool hasCliBatchFailed() { return output.batchFailed; }

void startCliBatch() {
    // Calling this while a batch already runs keeps that batch's earlier failure; only a fresh
    // batch clears it.
    if (!output.batchActive) output.batchFailed = false;
    output.batchActive = true;
}

void clearCliBatch() {
    output.batchActive = false;
    output.batchFailed = false;
}

void forgetCliBatchErrors() { output.batchFailed = false; }

// Only spaces separate words; tabs count as word characters. For "a  b", the first call returns
// "a" and leaves the cursor at " b"; the next call skips the space, returns "b" and sets the
// cursor to null, so a third call returns null.
char* nextCliToken(char** cursor) {
    while (*cursor && **cursor == ' ') ++*cursor;
    if (!*cursor || **cursor == '\0') return nullptr;
    char* token = *cursor;
    char* end = std::strchr(token, ' ');
    if (end) {
        *end = '\0';
        *cursor = end + 1;
    } else {
        *cursor = nullptr;
    }
    return token;
}

bool takeWord(const char** text, const char* word) {
    const size_t n = std::strlen(word);
    if (strncasecmp(*text, word, n) != 0) return false;
    const char next = (*text)[n];
    // A matching prefix is not enough: "set" does not match "setting", because 't' follows it.
    if (next != '\0' && next != ' ' && next != '\t') return false;
    *text += n;
    while (**text == ' ' || **text == '\t') ++*text;
    return true;
}

bool isBlankArgument(const char* args) { return args == nullptr || *args == '\0'; }

bool asksForList(const char* args) {
    const size_t n = std::strlen(args);
    // Any non-empty prefix of "list" counts, so "l" and "LI" match, while "lists" fails because
    // its fifth character is compared with the terminator of "list".
    return n > 0 && strncasecmp("list", args, n) == 0;
}

void beginDumpSection(int flags, const char* heading) {
    // A full dump clears any held heading and prints this one at once.
    if (!(flags & kDumpDiff)) {
        output.pendingHeading[0] = '\0';
        cliPrintHeading(heading);
        return;
    }
    // In a diff the heading is only stored in the 32-byte field and is printed by
    // printPendingDumpHeading before the section's first line.
    printToBuffer(output.pendingHeading, sizeof output.pendingHeading, "%s", heading);
}

void printPendingDumpHeading() {
    if (output.pendingHeading[0] == '\0') return;
    cliPrintHeading(output.pendingHeading);
    output.pendingHeading[0] = '\0';
}

void dropPendingDumpHeading() { output.pendingHeading[0] = '\0'; }

void dumpLine(int flags, bool equalsDefault, const char* format, ...) {
    // A diff skips a line that equals its default and leaves the section's heading held.
    if ((flags & kDumpDiff) && equalsDefault) return;
    va_list args;
    va_start(args, format);
    printDumpLine("", format, args);
    va_end(args);
}

void defaultLine(int flags, bool equalsDefault, const char* format, ...) {
    if (!(flags & kDumpShowDefaults) || equalsDefault) return;
    va_list args;
    va_start(args, format);
    printDumpLine("#", format, args);
    va_end(args);
}

void dumpLineWithDefault(int flags, bool equalsDefault, const char* line, const char* defaultText) {
    // The "#" default line is printed first, so it sits directly above the value line it differs
    // from.
    defaultLine(flags, equalsDefault, "%s", defaultText);
    dumpLine(flags, equalsDefault, "%s", line);
}

void resetCliOutput() { output = {}; }

}  // namespace avq::fw
