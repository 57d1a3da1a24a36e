/*
 * Formats timestamped lines into fixed 1024-byte slots and hands them to a writer thread through a
 * ring of 256 slots, guarded by one mutex and a condition variable. Before startWriter or after
 * stopWriter, callers print their own line at once. While the writer runs, queueLine copies the
 * line in and signals. The writer takes one slot at a time under the lock but prints outside it.
 * The destructor stops the writer, prints what is left and closes the file.
 */
#include "host/host_log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/assert.h"

namespace avq::host {

char logLetter(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return 'D';
    case LogLevel::Info:
        return 'I';
    case LogLevel::Warning:
        return 'W';
    case LogLevel::Error:
        return 'E';
    }
    return 'E';
}

// Only the low two bits count: 5 becomes Info and -1 becomes Error.
LogLevel libraryLogLevel(int level) { return static_cast<LogLevel>(static_cast<unsigned>(level) & 3u); }

size_t formatLogLine(char (&line)[kLogLineSize], int hour, int minute, int second, int millisecond, LogLevel level,
                     const char* format, va_list args) {
    int n = std::snprintf(line, kLogLineSize, "%02d:%02d:%02d.%03d %c ", hour, minute, second, millisecond,
                          logLetter(level));
    AVQ_ASSERT(n > 0 && static_cast<size_t>(n) < kLogLineSize);
    int m = std::vsnprintf(line + n, kLogLineSize - static_cast<size_t>(n), format, args);
    if (m < 0) {
        // On a format error the line keeps only its prefix.
        line[n] = '\0';
        return static_cast<size_t>(n);
    }
    // vsnprintf returns the length it wanted, so the result is cut to what fits: a 2000-character
    // message after the 15-character prefix returns 1023.
    return std::min(static_cast<size_t>(n) + static_cast<size_t>(m), kLogLineSize - 1);
}

HostLog::HostLog(FILE* console) : console_(console), ring_(new char[size_t{kLogSlots} * kLogLineSize]) {}

HostLog::~HostLog() {
    stopWriter();
    drain();
    if (file_) std::fclose(file_);
}

bool HostLog::openFile(const char* path) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::lock_guard<std::mutex> g(lock_);
    AVQ_ASSERT(!writerRunning_ && "the writer prints to the file without the lock");
    if (file_) std::fclose(file_);
    file_ = f;
    return true;
}

void HostLog::startWriter() {
    std::lock_guard<std::mutex> g(lock_);
    if (writerRunning_) return;
    stopping_ = false;
    writerRunning_ = true;
    writer_ = std::thread([this] { writerLoop(); });
}

void HostLog::stopWriter() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!writerRunning_) return;
        stopping_ = true;
        // Cleared under the lock, so lines logged from now on are printed by their caller instead
        // of being queued for a writer that is ending.
        writerRunning_ = false;
    }
    wake_.notify_all();
    writer_.join();
}

void HostLog::logf(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logv(level, format, args);
    va_end(args);
}

void HostLog::logv(LogLevel level, const char* format, va_list args) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char line[kLogLineSize];
    formatLogLine(line, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000), level,
                  format, args);
    queueLine(line);
}

void HostLog::logLibrary(int level, const char* text) { logf(libraryLogLevel(level), "aviqor: %s", text ? text : ""); }

void HostLog::queueLine(const char* line) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!writerRunning_) {
            printLine(line);
            flushOutputs();
            return;
        }
        // head_ and tail_ count without bound and wrap as uint32. Their difference and the modulo
        // stay right across the wrap because 256 divides 2^32.
        if (head_ - tail_ >= kLogSlots) {
            ++dropped_;
        } else {
            // The whole slot is copied, so `line` must be a full kLogLineSize buffer, as logv's
            // is.
            std::memcpy(&ring_[size_t{head_ % kLogSlots} * kLogLineSize], line, kLogLineSize);
            ++head_;
        }
        signalled_ = true;
    }
    wake_.notify_one();
}

void HostLog::writerLoop() {
    for (;;) {
        bool stop;
        {
            std::unique_lock<std::mutex> g(lock_);
            // The writer also wakes every 500 ms without a signal and prints whatever is queued.
            wake_.wait_for(g, std::chrono::milliseconds(500), [this] { return signalled_ || stopping_; });
            signalled_ = false;
            stop = stopping_;
        }
        printQueued();
        // The ring is emptied once more after the stop is seen, then the thread ends.
        if (stop) return;
    }
}

void HostLog::printQueued() {
    char line[kLogLineSize];
    for (;;) {
        uint32_t dropped;
        bool empty;
        {
            std::lock_guard<std::mutex> g(lock_);
            dropped = dropped_;
            dropped_ = 0;
            empty = tail_ == head_;
            if (!empty) {
                std::memcpy(line, &ring_[size_t{tail_ % kLogSlots} * kLogLineSize], kLogLineSize);
                ++tail_;
            }
        }
        // The count comes before the line that follows the gap.
        if (dropped) printDropped(dropped);
        // The dropped count is taken and printed even on the pass that finds the ring empty, so a
        // gap at the end is still reported.
        if (empty) break;
        printLine(line);
    }
    flushOutputs();
}

void HostLog::drain() {
    std::lock_guard<std::mutex> g(lock_);
    // Prints while holding the lock; in the destructor the writer has already been stopped by
    // then.
    for (; tail_ != head_; ++tail_) printLine(&ring_[size_t{tail_ % kLogSlots} * kLogLineSize]);
    flushOutputs();
}

void HostLog::printLine(const char* line) {
    std::fprintf(console_, "%s\n", line);
    if (file_) std::fprintf(file_, "%s\n", line);
}

void HostLog::printDropped(uint32_t dropped) {
    std::fprintf(console_, "(%u log lines dropped)\n", dropped);
    if (file_) std::fprintf(file_, "(%u log lines dropped)\n", dropped);
}

void HostLog::flushOutputs() {
    std::fflush(console_);
    if (file_) std::fflush(file_);
}

}  // namespace avq::host
