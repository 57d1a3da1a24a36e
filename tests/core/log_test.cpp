/*
 * Tests the logging core through a recording sink: threshold filtering, line cutting, the
 * asynchronous queue and its worker thread, drop reporting, callback swapping, and the firmware
 * print hooks that gather text into tagged whole lines. The fixture installs Recorder::sink at
 * detail level before each test, and its teardown stops the worker before removing the callback.
 * Threads marked with markThreadLogAsync queue their lines for a worker thread. Several tests read
 * rec.lines right after logging from an unmarked thread without waiting, so they rely on those
 * lines having reached the sink when the call returns.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace avq {
namespace {

// One delivered line: its level, its text as the sink got it, and the thread the sink ran on,
// which AsyncLinesReachSinkOnWorker compares against the logging and test threads.
struct Entry {
    int level;
    std::string text;
    std::thread::id thread;
};

// Sink that records lines; a line equal to blockText holds the sink until
// release() so that lines pile up in the queue.
struct Recorder {
    // Guards every field below, since the sink runs on the worker while the test thread waits on
    // and reads the same fields.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> lines;
    std::string blockText;
    bool blocked = false;
    bool released = false;
    std::string stopText;  // the sink calls stopLogThread on this line

    // Records the line under the lock and wakes every waiter. On blockText it parks the delivering
    // thread until release(); the condition wait gives up the lock meanwhile, so the test can
    // still read and wait. On stopText it unlocks first, so stopLogThread never runs with this
    // mutex held.
    static void sink(void* user, int level, const char* text) {
        auto* r = static_cast<Recorder*>(user);
        std::unique_lock<std::mutex> lock(r->mutex);
        r->lines.push_back({level, text, std::this_thread::get_id()});
        r->changed.notify_all();
        if (!r->blockText.empty() && r->blockText == text) {
            r->blocked = true;
            r->changed.notify_all();
            r->changed.wait(lock, [r] { return r->released; });
        }
        if (!r->stopText.empty() && r->stopText == text) {
            lock.unlock();
            stopLogThread();
        }
    }
    // Fails the test if the sink has not parked on blockText within ten seconds.
    void waitBlocked() {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [this] { return blocked; }));
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Returns true once at least n lines have arrived, or false after ten seconds.
    bool waitCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= n; });
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (auto& e : lines) out.push_back(e.text);
        return out;
    }
};

class Log : public ::testing::Test {
protected:
    // The detail threshold lets every level used below reach rec unless a test lowers it.
    void SetUp() override { setLogCallback(&Recorder::sink, &rec, kLogDetail); }
    void TearDown() override {
        // The worker is stopped before the callback is cleared, so it cannot deliver into rec
        // after the fixture is gone; the info threshold is restored for other tests.
        stopLogThread();
        setLogCallback(nullptr, nullptr, kLogInfo);
    }
    // Runs f on a fresh thread that logs asynchronously.
    template <class F>
    void onAsyncThread(F f) {
        // The lambda captures f by reference, which stays valid because the thread is joined
        // before returning.
        std::thread t([&] {
            markThreadLogAsync();
            f();
        });
        t.join();
    }
    Recorder rec;
};

TEST_F(Log, ThresholdFiltersLines) {
    // With an info threshold, the detail line "hidden 1" never reaches the sink; after raising the
    // threshold to detail, "detail x" does.
    setLogCallback(&Recorder::sink, &rec, kLogInfo);
    EXPECT_EQ(logLevel(), kLogInfo);
    logMessage(kLogDetail, "hidden %d", 1);
    logMessage(kLogInfo, "shown %d", 2);
    setLogCallback(&Recorder::sink, &rec, kLogDetail);
    logMessage(kLogDetail, "detail %s", "x");
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"shown 2", "detail x"}));
}

TEST_F(Log, LongLineIsCut) {
    // 3000 characters go in and only the first 1023 come out, so one line keeps at most 1023
    // characters.
    std::string big(3000, 'q');
    logMessage(kLogInfo, "%s", big.c_str());
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].text, std::string(1023, 'q'));
}

// A full queue loses the next line and reports the loss first, even to a
// sink whose threshold would hide a warning.
TEST_F(Log, FullQueueDropsAndReportsFirst) {
    // The error threshold would hide warnings, yet the drop notice is still expected to arrive, at
    // warning level.
    setLogCallback(&Recorder::sink, &rec, kLogError);
    rec.blockText = "block";
    std::thread logger([&] {
        markThreadLogAsync();
        logMessage(kLogError, "block");
        rec.waitBlocked();
        for (int i = 0; i < 1001; ++i) logMessage(kLogError, "line %d", i);
    });
    logger.join();
    // Release comes only after the logger has queued everything, so the drop has already happened
    // before the worker resumes.
    rec.release();
    flushLogQueue();
    auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 1002u);
    EXPECT_EQ(texts[0], "block");
    EXPECT_EQ(texts[1], "1 log lines dropped (the log callback is slower than they come)");
    EXPECT_EQ(rec.lines[1].level, kLogWarning);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(texts[2 + i], "line " + std::to_string(i));
}

// The lines already queued for the old callback must reach it before a new callback takes over.
TEST_F(Log, NewCallbackTakesOverAfterWaitingLines) {
    Recorder next;
    rec.blockText = "block";
    std::thread logger([&] {
        markThreadLogAsync();
        logMessage(kLogInfo, "block");
        rec.waitBlocked();
        logMessage(kLogInfo, "a");
        logMessage(kLogInfo, "b");
    });
    logger.join();
    // The test expects "a" and "b" to reach rec rather than next. Those lines can only be
    // delivered after release(), so the swap runs on its own thread while this thread releases the
    // sink.
    std::thread swapper([&] { setLogCallback(&Recorder::sink, &next, kLogDetail); });
    rec.release();
    swapper.join();
    // "c" comes from the unmarked test thread after the swap, so it goes to next.
    logMessage(kLogInfo, "c");
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"block", "a", "b"}));
    EXPECT_EQ(next.texts(), (std::vector<std::string>{"c"}));
}

TEST_F(Log, AsyncLinesReachSinkOnWorker) {
    // Stopping first ensures this test observes a worker started by its own async line.
    stopLogThread();
    std::thread::id loggerId;
    onAsyncThread([&] {
        loggerId = std::this_thread::get_id();
        logMessage(kLogInfo, "one");
    });
    ASSERT_TRUE(rec.waitCount(1));
    // The sink ran on neither the logging thread nor the test thread, which means it ran on the
    // worker.
    EXPECT_NE(rec.lines[0].thread, loggerId);
    EXPECT_NE(rec.lines[0].thread, std::this_thread::get_id());

    // After a stop the next async line starts a new worker.
    stopLogThread();
    onAsyncThread([&] { logMessage(kLogInfo, "two"); });
    ASSERT_TRUE(rec.waitCount(2));
    EXPECT_NE(rec.lines[1].thread, std::this_thread::get_id());
}

// Stopping from the worker itself (inside the sink) must neither join itself
// nor wait for the delivery it is part of.
TEST_F(Log, StopOnWorkerThreadDetaches) {
    // The sink will call stopLogThread from the worker while that worker is delivering "stop".
    rec.stopText = "stop";
    onAsyncThread([&] {
        logMessage(kLogInfo, "stop");
        logMessage(kLogInfo, "after");
    });
    // "after" still arrives, so a stop issued from inside the sink does not lose the line queued
    // behind it.
    ASSERT_TRUE(rec.waitCount(2));
    // After that stop, a further async line must bring up a new worker.
    onAsyncThread([&] { logMessage(kLogInfo, "again"); });
    ASSERT_TRUE(rec.waitCount(3));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"stop", "after", "again"}));
}

TEST_F(Log, FirmwareLinesAreTaggedWholeLines) {
    struct Case {
        std::vector<std::string> prints;
        std::vector<std::string> expected;
    };
    // Text is gathered across calls until a newline. Trailing spaces and carriage returns are
    // trimmed, whitespace-only lines vanish, and text passed through "%s" is not formatted again.
    // The fifth case completes the fourth: the pending "c" outlives rec.lines.clear() and is
    // flushed by the next newline.
    const Case cases[] = {
        {{"abc", "def\n"}, {"[skyvane] abcdef"}},        {{"trail \r\n"}, {"[skyvane] trail"}}, {{"   \t\n", "\n"}, {}},
        {{"a\nb\n\nc"}, {"[skyvane] a", "[skyvane] b"}}, {{"", "\n"}, {"[skyvane] c"}},  // rest of the case above
        {{"100%s %n %d\n"}, {"[skyvane] 100%s %n %d"}},
    };
    for (const Case& c : cases) {
        rec.lines.clear();
        // The firmware printf hook returns 0 here rather than a character count.
        for (const std::string& p : c.prints) EXPECT_EQ(firmwarePrintf("%s", p.c_str()), 0);
        EXPECT_EQ(rec.texts(), c.expected) << c.prints[0];
        // Every line from firmwarePrintf arrives at detail level.
        for (const Entry& e : rec.lines) EXPECT_EQ(e.level, kLogDetail);
    }
}

TEST_F(Log, FirmwareStreamsAndFlashLines) {
    // Lines to stderr arrive at info level and lines to stdout at detail level. A stderr line
    // starting with the "[FLASH_ProgramWord]" tag drops to detail level, and its %x of 16 is
    // formatted as 10.
    EXPECT_EQ(firmwareFprintf(stderr, "error %d\n", 7), 0);
    EXPECT_EQ(firmwareFprintf(stdout, "out\n"), 0);
    EXPECT_EQ(firmwareFprintf(stderr, "[FLASH_ProgramWord] addr %x\n", 16), 0);
    ASSERT_EQ(rec.lines.size(), 3u);
    EXPECT_EQ(rec.lines[0].level, kLogInfo);
    EXPECT_EQ(rec.lines[1].level, kLogDetail);
    EXPECT_EQ(rec.lines[2].level, kLogDetail);
    EXPECT_EQ(rec.lines[2].text, "[skyvane] [FLASH_ProgramWord] addr 10");

    rec.lines.clear();
    // At the info threshold the flash line, now at detail level, is hidden while the ordinary
    // stderr line is kept.
    setLogCallback(&Recorder::sink, &rec, kLogInfo);
    firmwareFprintf(stderr, "[FLASH_ProgramWord] hidden\n");
    firmwareFprintf(stderr, "kept\n");
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"[skyvane] kept"}));
}

TEST_F(Log, FirmwareOverlongPendingTextIsDropped) {
    // Five thousand characters pile up without a newline. Only "ok" comes out, so the whole
    // overlong pending text is discarded instead of being emitted or cut.
    std::string chunk(1000, 'x');
    for (int i = 0; i < 5; ++i) firmwarePrintf("%s", chunk.c_str());
    firmwarePrintf("ok\n");
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"[skyvane] ok"}));
}

TEST_F(Log, FirmwareOtherStreamIsWritten) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Any stream other than stdout and stderr is written normally, and the call returns the byte
    // count: "v=42\n" is 5 bytes. Nothing reaches the sink.
    EXPECT_EQ(firmwareFprintf(f, "v=%d\n", 42), 5);
    std::rewind(f);
    char buf[16] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "v=42\n");
    std::fclose(f);
    EXPECT_TRUE(rec.lines.empty());
}

}  // namespace
}  // namespace avq
