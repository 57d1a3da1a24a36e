#pragma once
#include <cstddef>
#include <cstdint>

// The flight recorder's output device. Only SERIAL works: it writes the file
// "blackbox.bbl" in the log folder. A write that fails (a full disk) marks
// the device failed; the recorder then ends the log.

namespace avq::fw {

constexpr const char* kRecorderFileName = "blackbox.bbl";

// The folder the log goes to; empty: the working folder.
void setRecorderFolder(const char* folder);
const char* recorderFolder();

bool openRecorderFile();
void closeRecorderFile();
bool flushRecorderFile();
bool isRecorderFileOpen();
// All bytes or none count: false when the stream refused them.
bool recorderWriteBytes(const uint8_t* bytes, size_t count);
int recorderWriteString(const char* text);
// Room for one frame of up to kRecorderFrameRoom bytes in the device's
// buffer, filled in place; null when no log is open or a write failed.
// recorderFrameWritten takes the end of what was filled.
uint8_t* recorderFrameSpace();
void recorderFrameWritten(uint8_t* end);
void writeHeaderLine(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A write or flush failed since the file was opened.
bool hasRecorderWriteFailed();

bool isRecorderDeviceReady();
bool isRecorderDeviceFull();
bool isRecorderDeviceWorking();
int32_t readRecorderLogNumber();
void recorderFrameDone();

void resetRecorderDevice();

}  // namespace avq::fw
