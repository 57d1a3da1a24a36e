/*
 * Turns failures at the exported interface into a result code plus per-thread text. reportError
 * formats the message, prefixes the code's name, keeps the result as the thread's last error, logs
 * it and returns the code. lastErrorText reads that text back and clearLastError empties it.
 */
#include "library/report_error.h"

#include <cstdarg>
#include <cstdio>

#include "include/aviqor.h"
#include "core/log.h"

namespace avq {

namespace {

constexpr size_t kMessageBytes = 512;
constexpr size_t kLastErrorBytes = 600;

// thread_local, so calls on different threads never overwrite each other's last error; it starts
// empty.
thread_local char tLastError[kLastErrorBytes] = {};

}  // namespace

const char* resultName(int code) {
    switch (code) {
    case AVQ_OK:
        return "AVQ_OK";
    case AVQ_ERROR_INVALID_ARGUMENT:
        return "AVQ_ERROR_INVALID_ARGUMENT";
    case AVQ_ERROR_NOT_INITIALIZED:
        return "AVQ_ERROR_NOT_INITIALIZED";
    case AVQ_ERROR_ALREADY_INITIALIZED:
        return "AVQ_ERROR_ALREADY_INITIALIZED";
    case AVQ_ERROR_DRONE_EXISTS:
        return "AVQ_ERROR_DRONE_EXISTS";
    case AVQ_ERROR_NOT_FOUND:
        return "AVQ_ERROR_NOT_FOUND";
    case AVQ_ERROR_IO:
        return "AVQ_ERROR_IO";
    case AVQ_ERROR_BUSY:
        return "AVQ_ERROR_BUSY";
    case AVQ_ERROR_ABI_MISMATCH:
        return "AVQ_ERROR_ABI_MISMATCH";
    case AVQ_ERROR_PARSE:
        return "AVQ_ERROR_PARSE";
    case AVQ_ERROR_TIMEOUT:
        return "AVQ_ERROR_TIMEOUT";
    case AVQ_ERROR_INTERNAL:
        return "AVQ_ERROR_INTERNAL";
    default:
        return "AVQ_ERROR_UNKNOWN";
    }
}

int reportError(int code, const char* format, ...) {
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    // A longer message is cut to fit the buffer, not rejected.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The longest name has 29 characters; with ": " and a full 511-byte message that makes 542
    // bytes, which fits in 599.
    std::snprintf(tLastError, sizeof tLastError, "%s: %s", resultName(code), message);
    logMessage(kLogDetail, "%s", tLastError);
    return code;
}

const char* lastErrorText() { return tLastError; }

void clearLastError() { tLastError[0] = '\0'; }

}  // namespace avq
