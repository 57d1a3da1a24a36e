#pragma once
#include <cstdarg>
#include <cstdio>

namespace avq {

// Information is the default threshold.
enum LogLevel : int { kLogDetail = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3 };

// The sink gets the level as its number, as the C interface passes it on.
using LogCallback = void (*)(void* user, int level, const char* text);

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
