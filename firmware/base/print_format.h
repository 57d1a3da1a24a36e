#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace avq::fw {

struct SerialEndpoint;

using PrintSinkFn = void (*)(void* arg, char c);

// The firmware's small printf: %[0][width][l](d|u|x|X|c|s|n|%). Values are
// 32-bit. Only ever pass outside text (names, command-line arguments, MSP
// strings) as the argument of "%s", never as the format: "%n" writes memory.
int32_t formatToSink(void* sinkArg, PrintSinkFn sink, const char* format, va_list args);
// Formats into a buffer of the given capacity, always NUL-terminated (when the
// capacity is not 0); returns the length stored.
int32_t printToBuffer(char* buffer, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t printToBufferV(char* buffer, size_t capacity, const char* format, va_list args);

void setPrintSink(void* sinkArg, PrintSinkFn sink);
// Default sink: every character to the selected serial port.
void setupPrintSink();
void routePrintToPort(SerialEndpoint* port);
// Formats through the installed sink, then waits (bounded) until the selected
// port has drained; returns the character count.
int32_t printToPort(const char* format, ...) __attribute__((format(printf, 1, 2)));

void resetPrintSink();

}  // namespace avq::fw
