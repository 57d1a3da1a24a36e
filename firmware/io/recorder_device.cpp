/*
 * Gathers flight-log bytes in a 64 kB static buffer and writes them to kRecorderFileName in the
 * chosen folder; it only works when the recorder device is serial. Loose bytes and header lines go
 * through recorderWriteBytes. Frames are encoded in place after recorderFrameSpace and count only
 * once recorderFrameWritten moves the cursor. frameLimit is recomputed whenever the file or the
 * failure flag changes. A failed write sets writeFailed, which drops all later bytes until a
 * reopen or reset.
 */
#include "firmware/io/recorder_device.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/assert.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/recorder_encoding.h"

namespace avq::fw {

namespace {

// A log at 1/1 grows some 250 kB per flown second: the frames gather here
// and reach the file in 64 kB writes.
constexpr size_t kBufferSize = size_t(1) << 16;

struct RecorderDevice {
    std::FILE* file = nullptr;
    bool writeFailed = false;
    // A frame fits at once while `at` is at most this address; 0 while no
    // log is open or a write failed, so that a frame's check is one comparison.
    uintptr_t frameLimit = 0;
    std::string folder;
    uint8_t* at = buffer;  // where the next bytes go
    uint8_t buffer[kBufferSize];

    size_t used() const { return size_t(at - buffer); }
};
RecorderDevice device;

// The buffer end less kRecorderFrameRoom, so a cursor at or below it has room for a whole frame
// (offset 64512 of 65536). At 0, every cursor fails the test and takes the slow path, which
// returns null.
void refreshFrameLimit() {
    device.frameLimit =
        device.file && !device.writeFailed ? uintptr_t(device.buffer + (kBufferSize - kRecorderFrameRoom)) : 0;
}

bool isSerial() { return recorderConfig().device == kRecorderSerial; }

void drainBuffer() {
    const size_t used = device.used();
    if (used == 0 || !device.file) return;
    // After a failure the bytes are dropped, but the cursor still rewinds so the buffer cannot
    // overflow.
    if (!device.writeFailed && std::fwrite(device.buffer, 1, used, device.file) != used) device.writeFailed = true;
    device.at = device.buffer;
    refreshFrameLimit();
}

}  // namespace

void setRecorderFolder(const char* folder) { device.folder = folder ? folder : ""; }

const char* recorderFolder() { return device.folder.c_str(); }

bool openRecorderFile() {
    if (!isSerial()) return false;
    closeRecorderFile();
    std::string path = device.folder;
    // A '/' goes in only between a non-empty folder and the name.
    if (!path.empty() && path.back() != '/') path += '/';
    path += kRecorderFileName;
    device.file = std::fopen(path.c_str(), "wb");
    // Buffered here already.
    if (device.file) std::setvbuf(device.file, nullptr, _IONBF, 0);
    device.writeFailed = false;
    device.at = device.buffer;
    refreshFrameLimit();
    return device.file != nullptr;
}

void closeRecorderFile() {
    if (!device.file) return;
    // Buffered bytes go out before fclose. A failed close still reads as a failed write after the
    // file is gone.
    drainBuffer();
    if (std::fclose(device.file) != 0) device.writeFailed = true;
    device.file = nullptr;
    refreshFrameLimit();
}

bool flushRecorderFile() {
    if (!isSerial()) return false;
    drainBuffer();
    if (device.file && std::fflush(device.file) != 0) device.writeFailed = true;
    refreshFrameLimit();
    return true;
}

bool isRecorderFileOpen() { return device.file != nullptr; }

bool recorderWriteBytes(const uint8_t* bytes, size_t count) {
    if (!device.file || device.writeFailed) return false;
    // Bytes that do not fit drain the buffer first, keeping their order. With 60000 used and 8000
    // more, the buffer drains and the bytes land at its start. A block as large as the whole
    // buffer goes straight to the file.
    if (count > kBufferSize - device.used()) drainBuffer();
    if (count >= kBufferSize) {
        if (!device.writeFailed && std::fwrite(bytes, 1, count, device.file) != count) device.writeFailed = true;
        refreshFrameLimit();
    } else {
        std::memcpy(device.at, bytes, count);
        device.at += count;
    }
    return !device.writeFailed;
}

namespace {

// The slow path, kept out of line so that recorderFrameSpace stays small.
[[gnu::noinline]] uint8_t* makeFrameSpace() {
    if (!device.file || device.writeFailed) return nullptr;
    if (kBufferSize - device.used() < size_t(kRecorderFrameRoom)) drainBuffer();
    return device.writeFailed ? nullptr : device.at;
}

}  // namespace

uint8_t* recorderFrameSpace() {
    if (uintptr_t(device.at) <= device.frameLimit) {
        uint8_t* const at = device.at;
        if (!at) __builtin_unreachable();  // lets the caller's null check fall away on this path
        return at;
    }
    return makeFrameSpace();
}

void recorderFrameWritten(uint8_t* end) {
    AVQ_ASSERT(end >= device.at && end <= device.at + kRecorderFrameRoom);
    device.at = end;
}

int recorderWriteString(const char* text) {
    const std::string s = text;
    recorderWriteBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return int(s.size());
}

namespace {

// A copy of args feeds the 256-byte try, since vsnprintf consumes its list. Longer output is
// formatted again from args into an exact-size string, and a format error appends nothing.
int formatInto(std::string* out, const char* format, va_list args) {
    char buffer[256];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) return 0;
    if (size_t(n) < sizeof buffer) {
        out->append(buffer, size_t(n));
    } else {
        std::string big(size_t(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, args);
        out->append(big.data(), size_t(n));
    }
    return n;
}

}  // namespace

void writeHeaderLine(const char* name, const char* format, ...) {
    // The whole line goes in one write, so it lands complete or not at all: ("looptime", "%d",
    // 125) gives "H looptime:125\n".
    std::string line = "H ";
    line += name;
    line += ':';
    va_list args;
    va_start(args, format);
    formatInto(&line, format, args);
    va_end(args);
    line += '\n';
    recorderWriteBytes(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

bool hasRecorderWriteFailed() { return device.writeFailed; }

// Fixed answers: always ready, never full, working only for serial, and log number 0.
bool isRecorderDeviceReady() { return true; }
bool isRecorderDeviceFull() { return false; }
bool isRecorderDeviceWorking() { return isSerial(); }
int32_t readRecorderLogNumber() { return 0; }
void recorderFrameDone() {}

void resetRecorderDevice() {
    closeRecorderFile();
    device.writeFailed = false;
    refreshFrameLimit();
    // The folder belongs to the process, not to one firmware run.
}

}  // namespace avq::fw
