#pragma once
// Failures at the exported interface: a result code and the calling thread's
// last-error text "NAME: message".

namespace avq {

// The constant's name of a result code; "AVQ_ERROR_UNKNOWN" for any other value.
const char* resultName(int code);

// Formats the message (cut to 511 bytes), stores "NAME: message" (cut to 599
// bytes) as this thread's last error, logs it at the detail level and returns
// code, so that an export can return it directly.
int reportError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

const char* lastErrorText();
void clearLastError();

}  // namespace avq
