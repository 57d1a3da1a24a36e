/*
 * Implements a small printf that hands one character at a time to a sink function, with two sinks:
 * a bounded buffer and the selected serial port. printToPort uses whatever sink setPrintSink
 * installed, so setupPrintSink and routePrintToPort must both run before output reaches a port;
 * resetPrintSink clears all three pointers.
 */
#include "firmware/base/print_format.h"

#include "firmware/base/number_text.h"
#include "firmware/base/serial.h"

namespace avq::fw {

namespace {

// Shared by portSink and printToPort; while it is null, characters are dropped and the drain wait
// is skipped.
SerialEndpoint* selectedPort = nullptr;
PrintSinkFn installedSink = nullptr;
void* installedSinkArg = nullptr;

// Pads on the left only, so values come out right-aligned; text longer than width is written in
// full, never cut.
void emitPadded(void* arg, PrintSinkFn sink, int32_t* count, const char* text, int32_t width, char pad) {
    int32_t length = 0;
    while (text[length]) length++;
    for (int32_t i = length; i < width; i++) {
        sink(arg, pad);
        (*count)++;
    }
    for (int32_t i = 0; i < length; i++) {
        sink(arg, text[i]);
        (*count)++;
    }
}

// "l" changes nothing but the argument's size on the way in.
uint32_t takeValue(va_list* args, bool isLong) {
    return isLong ? uint32_t(va_arg(*args, uint64_t)) : va_arg(*args, uint32_t);
}

void portSink(void*, char c) {
    if (selectedPort) serialPutByte(selectedPort, uint8_t(c));
}

struct BufferSink {
    char* buffer;
    size_t capacity;
    size_t length;
};

void bufferSink(void* arg, char c) {
    BufferSink* b = static_cast<BufferSink*>(arg);
    // One byte stays free for the terminator that printToBufferV adds; characters beyond that are
    // dropped, but formatting and counting go on.
    if (b->length + 1 < b->capacity) b->buffer[b->length++] = c;
}

}  // namespace

int32_t formatToSink(void* sinkArg, PrintSinkFn sink, const char* format, va_list argsIn) {
    va_list args;
    // Works on a copy, which is ended on both return paths.
    va_copy(args, argsIn);
    int32_t count = 0;
    char digits[16];
    char ch;
    while ((ch = *format++) != '\0') {
        if (ch != '%') {
            sink(sinkArg, ch);
            count++;
            continue;
        }
        ch = *format++;
        char pad = ' ';
        int32_t width = 0;
        bool isLong = false;
        if (ch == '0') {
            pad = '0';
            ch = *format++;
        }
        // A width follows the optional '0': for "%08x" the '0' sets the pad, then 8 is parsed and
        // ch becomes 'x'.
        if (ch >= '0' && ch <= '9') ch = parseDigitsInBase(ch, &format, 10, &width);
        if (ch == 'l') {
            isLong = true;
            ch = *format++;
        }
        switch (ch) {
        // A format ending in a lone '%' stops here.
        case '\0':
            va_end(args);
            return count;
        case 'd':
            signedToDecimalText(int32_t(takeValue(&args, isLong)), digits);
            emitPadded(sinkArg, sink, &count, digits, width, pad);
            break;
        case 'u':
            unsignedToText(takeValue(&args, isLong), 10, false, digits);
            emitPadded(sinkArg, sink, &count, digits, width, pad);
            break;
        case 'x':
        case 'X':
            unsignedToText(takeValue(&args, isLong), 16, ch == 'X', digits);
            emitPadded(sinkArg, sink, &count, digits, width, pad);
            break;
        case 'c':
            digits[0] = char(va_arg(args, int));
            digits[1] = '\0';
            emitPadded(sinkArg, sink, &count, digits, width, pad);
            break;
        case 's': {
            const char* text = va_arg(args, const char*);
            // Strings are padded with spaces even after a '0' flag, and a null pointer prints as
            // nothing.
            emitPadded(sinkArg, sink, &count, text ? text : "", width, ' ');
            break;
        }
        case 'n': {
            int32_t* out = va_arg(args, int32_t*);
            // Stores the number of characters counted so far; nothing is printed.
            if (out) *out = count;
            break;
        }
        case '%':
            sink(sinkArg, '%');
            count++;
            break;
        // Unknown conversions print nothing and consume no argument.
        default:
            break;
        }
    }
    va_end(args);
    return count;
}

int32_t printToBufferV(char* buffer, size_t capacity, const char* format, va_list args) {
    BufferSink b{buffer, capacity, 0};
    formatToSink(&b, bufferSink, format, args);
    // b.length is at most capacity - 1, so the terminator fits.
    if (capacity) buffer[b.length] = '\0';
    return int32_t(b.length);
}

int32_t printToBuffer(char* buffer, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = printToBufferV(buffer, capacity, format, args);
    va_end(args);
    return n;
}

void setPrintSink(void* sinkArg, PrintSinkFn sink) {
    installedSinkArg = sinkArg;
    installedSink = sink;
}

void setupPrintSink() { setPrintSink(nullptr, portSink); }

void routePrintToPort(SerialEndpoint* port) { selectedPort = port; }

int32_t printToPort(const char* format, ...) {
    // Without a sink no argument is read and 0 is returned.
    if (!installedSink) return 0;
    va_list args;
    va_start(args, format);
    int32_t n = formatToSink(installedSinkArg, installedSink, format, args);
    va_end(args);
    if (selectedPort) awaitSerialTxDrained(selectedPort);
    return n;
}

void resetPrintSink() {
    selectedPort = nullptr;
    installedSink = nullptr;
    installedSinkArg = nullptr;
}

}  // namespace avq::fw
