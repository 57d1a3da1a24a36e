#pragma once
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

// bngavq_host's log: lines go to the console and the log file through a ring
// of fixed-size lines that a writer thread prints, so that no caller ever
// waits for the console. A full ring drops lines and says how many.
namespace avq::host {

enum class LogLevel { Debug, Info, Warning, Error };

char logLetter(LogLevel level);
// The library's levels 0..3, taken modulo 4.
LogLevel libraryLogLevel(int level);

constexpr size_t kLogLineSize = 1024;  // with the terminating zero
constexpr uint32_t kLogSlots = 256;

// "HH:MM:SS.mmm L " and the message, cut to fit; returns the line's length.
size_t formatLogLine(char (&line)[kLogLineSize], int hour, int minute, int second, int millisecond, LogLevel level,
                     const char* format, va_list args);

class HostLog {
public:
    // Until startWriter, lines are printed at once by their caller.
    explicit HostLog(FILE* console);
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    // Truncates the file: open it only once this instance owns the port, so
    // that a second instance started by mistake leaves the first one's log.
    // Before startWriter.
    bool openFile(const char* path);
    void startWriter();
    // Wakes the writer and waits for it to end; lines it has not taken stay
    // queued for drain.
    void stopWriter();
    // Prints every queued line (at exit); a pending dropped count is not.
    void drain();

    void logf(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logv(LogLevel level, const char* format, va_list args);
    // The library's log callback: "aviqor: " before its text.
    void logLibrary(int level, const char* text);

private:
    void queueLine(const char* line);
    void writerLoop();
    // Prints queued lines until the ring is empty.
    void printQueued();
    void printLine(const char* line);
    void printDropped(uint32_t dropped);
    void flushOutputs();

    FILE* console_;
    FILE* file_ = nullptr;
    std::unique_ptr<char[]> ring_;
    uint32_t head_ = 0, tail_ = 0, dropped_ = 0;
    std::mutex lock_;
    // Auto-reset event: the writer clears it when it wakes.
    std::condition_variable wake_;
    bool signalled_ = false;
    bool writerRunning_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace avq::host
