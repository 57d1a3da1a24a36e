#pragma once
#include <cstdarg>
#include <cstdio>

namespace avq {

// Information is the default threshold.
enum class LogLevel : int { Detail = 0, Information = 1, Warning = 2, Error = 3 };

using LogCallback = void (*)(void* user, LogLevel level, const char* text);

void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageV(LogLevel level, const char* format, va_list args);
void setLogCallback(LogCallback callback, void* user, LogLevel threshold);
LogLevel logLevel();
void markThreadLogAsync();
void flushLogQueue();
void stopLogThread();

// The firmware's printf and fprintf: whole lines tagged "[skyvane] ".
int firmwarePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int firmwareFprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace avq
