/*
 * Sends log lines to a single callback sink, dropping those below a shared threshold. Threads
 * marked async put lines on a bounded queue that a worker thread, started on first use, drains
 * into the sink. Other threads call the sink directly. Each call of the sink is made under one
 * mutex. Firmware printf output is gathered per thread into whole lines, trimmed, tagged and
 * delivered the same way. setLogCallback and stopLogThread drain the queue before they return.
 */
#include "core/log.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace avq {

namespace {

// vsnprintf cuts longer messages to 1023 bytes plus the terminator.
constexpr size_t kLineBytes = 1024;
// Past this many waiting lines, further ones are only counted in dropped.
constexpr size_t kMaxWaiting = 1000;
// Holds the largest remainder kept (4096) plus one formatted chunk (1023): 5119 bytes, within
// 5120.
constexpr size_t kFirmwareBufferBytes = 5120;
constexpr size_t kFirmwareMaxPending = 4096;
constexpr char kFirmwareTag[] = "[skyvane] ";
constexpr char kFlashPrefix[] = "[FLASH_ProgramWord]";

// Guards the sink, its user data and every call of it. Constant-initialised,
// so it exists before main and through exit.
std::mutex gCallbackMutex;
LogCallback gCallback = nullptr;
void* gUser = nullptr;
// Atomic so the threshold can be checked without taking the callback mutex.
std::atomic<LogLevel> gThreshold{kLogInfo};

// Set by markThreadLogAsync; only such threads use the queue.
thread_local bool tAsync = false;

struct FirmwareLineBuffer {
    char data[kFirmwareBufferBytes];
    uint64_t length;
};
// Per thread, so firmware output from different threads never mixes within a line.
thread_local FirmwareLineBuffer tFirmwareLine{};

struct LogLine {
    LogLevel level;
    std::string text;
};

struct LogQueue {
    std::mutex queueMutex;
    // drainMutex keeps one deliverer at a time, so lines reach the sink in queue order; queueMutex
    // is never held across a sink call.
    std::mutex drainMutex;
    std::condition_variable wake;
    std::deque<LogLine> lines;
    uint64_t dropped = 0;
    std::thread* worker = nullptr;
    bool stop = false;
    bool cannotStart = false;
};

// Never freed: threads may still log while the process exits.
LogQueue& logQueue() {
    static LogQueue* q = new LogQueue;
    return *q;
}

void callSink(LogLevel level, const char* text) {
    std::lock_guard<std::mutex> lock(gCallbackMutex);
    if (gCallback) gCallback(gUser, level, text);
}

void deliverLogLines() {
    LogQueue& q = logQueue();
    std::lock_guard<std::mutex> drain(q.drainMutex);
    for (;;) {
        std::unique_lock<std::mutex> lock(q.queueMutex);
        // The drop notice goes ahead of the lines still queued. The count is taken and reset under
        // the lock, so later enqueues add to a fresh count.
        if (q.dropped != 0) {
            size_t count = static_cast<size_t>(q.dropped);
            q.dropped = 0;
            lock.unlock();
            char notice[128];
            std::snprintf(notice, sizeof notice, "%zu log lines dropped (the log callback is slower than they come)",
                          count);
            callSink(kLogWarning, notice);
            continue;
        }
        if (q.lines.empty()) return;
        // One line at a time, with the queue unlocked around the sink call, so a slow sink does
        // not block producers.
        LogLine line = std::move(q.lines.front());
        q.lines.pop_front();
        lock.unlock();
        callSink(line.level, line.text.c_str());
    }
}

void runLogWorker() {
    LogQueue& q = logQueue();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(q.queueMutex);
    for (;;) {
        // A worker detached by stopLogThread may find a successor in place.
        auto current = [&] { return q.worker && q.worker->get_id() == self; };
        q.wake.wait(lock, [&] { return !q.lines.empty() || q.dropped != 0 || q.stop || !current(); });
        bool waiting = !q.lines.empty() || q.dropped != 0;
        // A retired worker that has a successor leaves the queue to it.
        if (!current() && q.worker) return;
        // After a stop or a retirement with no successor, the worker first delivers what is
        // waiting, then exits.
        if ((q.stop || !current()) && !waiting) return;
        lock.unlock();
        deliverLogLines();
        lock.lock();
    }
}

bool enqueueLogLine(LogLevel level, const char* text) {
    LogQueue& q = logQueue();
    {
        std::lock_guard<std::mutex> lock(q.queueMutex);
        // Once a thread could not be created, async lines go straight to the sink from then on.
        if (q.cannotStart) return false;
        if (!q.worker) {
            // Clears a stop left by an earlier stopLogThread, so the new worker does not exit at
            // once.
            q.stop = false;
            try {
                q.worker = new std::thread(runLogWorker);
            } catch (const std::system_error&) {
                q.cannotStart = true;
                return false;
            }
        }
        if (q.lines.size() >= kMaxWaiting) {
            ++q.dropped;
        } else {
            q.lines.push_back(LogLine{level, text});
        }
    }
    // A retired worker may wait beside the current one.
    q.wake.notify_all();
    return true;
}

// The text is delivered as it stands; it is never used as a format.
void deliverLine(LogLevel level, const char* text) {
    if (level < gThreshold.load()) return;
    // A false return means no worker exists, so the line is delivered on this thread.
    if (tAsync && enqueueLogLine(level, text)) return;
    callSink(level, text);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void captureFirmwareOutput(LogLevel level, const char* format, va_list args) {
    char formatted[kLineBytes];
    int n = std::vsnprintf(formatted, sizeof formatted, format, args);
    if (n <= 0) return;
    // vsnprintf returns the untruncated length: with n = 1500, only 1023 bytes are added.
    size_t added = static_cast<size_t>(n) < kLineBytes ? static_cast<size_t>(n) : kLineBytes - 1;

    FirmwareLineBuffer& buf = tFirmwareLine;
    std::memcpy(buf.data + buf.length, formatted, added);
    buf.length += added;

    size_t start = 0;
    for (size_t i = 0; i < buf.length; ++i) {
        if (buf.data[i] != '\n') continue;
        size_t end = i;
        while (end > start && isBlank(buf.data[end - 1])) --end;
        if (end > start) {
            std::string line(buf.data + start, end - start);
            // Flash-programming lines drop to detail whichever stream they came from.
            const LogLevel lineLevel = line.compare(0, sizeof kFlashPrefix - 1, kFlashPrefix) == 0 ? kLogDetail : level;
            deliverLine(lineLevel, (kFirmwareTag + line).c_str());
        }
        start = i + 1;
    }
    size_t rest = buf.length - start;
    // An unfinished remainder longer than 4096 bytes is discarded, not delivered.
    if (rest > kFirmwareMaxPending) {
        buf.length = 0;
    } else {
        std::memmove(buf.data, buf.data + start, rest);
        buf.length = rest;
    }
}

}  // namespace

void logMessage(LogLevel level, const char* format, ...) {
    if (level < gThreshold.load()) return;
    va_list args;
    va_start(args, format);
    logMessageV(level, format, args);
    va_end(args);
}

void logMessageV(LogLevel level, const char* format, va_list args) {
    if (level < gThreshold.load()) return;
    char text[kLineBytes];
    std::vsnprintf(text, sizeof text, format, args);
    deliverLine(level, text);
}

void setLogCallback(LogCallback callback, void* user, LogLevel threshold) {
    // Lines queued so far reach the old sink before the swap.
    deliverLogLines();
    std::lock_guard<std::mutex> lock(gCallbackMutex);
    gCallback = callback;
    gUser = user;
    gThreshold.exchange(threshold);
}

LogLevel logLevel() { return gThreshold.load(); }

void markThreadLogAsync() { tAsync = true; }

void flushLogQueue() { deliverLogLines(); }

void stopLogThread() {
    LogQueue& q = logQueue();
    std::thread* worker;
    {
        std::lock_guard<std::mutex> lock(q.queueMutex);
        q.stop = true;
        worker = q.worker;
        q.worker = nullptr;
    }
    q.wake.notify_all();
    bool onWorker = false;
    if (worker) {
        // Called from the sink on the worker thread itself, where a join would wait on its own
        // thread, so it detaches instead.
        if (worker->get_id() == std::this_thread::get_id()) {
            onWorker = true;
            worker->detach();
        } else {
            worker->join();
        }
        delete worker;
    }
    // On the worker itself the drain mutex is already held by the delivery in
    // progress (we were called from the sink); that delivery empties the queue.
    if (!onWorker) deliverLogLines();
}

int firmwarePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    captureFirmwareOutput(kLogDetail, format, args);
    va_end(args);
    return 0;
}

int firmwareFprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = 0;
    if (stream == stdout) {
        captureFirmwareOutput(kLogDetail, format, args);
    } else if (stream == stderr) {
        captureFirmwareOutput(kLogInfo, format, args);
    } else {
        // Other streams are written through unchanged and give vfprintf's result; captured output
        // gives 0.
        result = std::vfprintf(stream, format, args);
    }
    va_end(args);
    return result;
}

}  // namespace avq
