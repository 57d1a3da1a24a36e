#pragma once
#include <cstdarg>
#include <cstdio>

namespace avq {

// Levels: 0 detail, 1 information (default threshold), 2 warning, 3 error.
enum LogLevel : int { kLogDetail = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3 };
using LogCallback = void (*)(void* user, int level, const char* text);

void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageV(int level, const char* format, va_list args);
void setLogCallback(LogCallback callback, void* user, int threshold);
int logLevel();
void markThreadLogAsync();
void flushLogQueue();
void stopLogThread();

// The firmware's printf and fprintf: whole lines tagged "[skyvane] ".
int firmwarePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int firmwareFprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace avq
