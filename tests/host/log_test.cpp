/*
 * Checks HostLog in four areas: the line format and its cut at kLogLineSize, how library levels
 * map to level letters, a ring that drops and counts lines while the writer is stuck on a slow
 * console, and a writer that feeds both console and file and drains on destruction. CapturedLog
 * prints at once into a temporary file; the last two tests start the writer thread themselves.
 */
#include "host/host_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

using test::CapturedLog;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// The timestamp and level letter take 13 characters, so substr(13) starts at the letter and
// substr(15) at the message.
const std::regex kLinePattern(R"(^\d\d:\d\d:\d\d\.\d{3} [DIWE] )");

// Fixes the time at 09:05:07.042 so the output is exact, and turns the variadic call into the
// va_list that formatLogLine takes.
size_t format(char (&line)[kLogLineSize], LogLevel level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    size_t n = formatLogLine(line, 9, 5, 7, 42, level, fmt, args);
    va_end(args);
    return n;
}

TEST(HostLog, LineFormatAndCut) {
    char line[kLogLineSize];
    // 25 is the full line length: 12 for the time, a space, the letter, a space and 10 for the
    // message.
    EXPECT_EQ(format(line, LogLevel::Warning, "port %d", 47610), 25u);
    EXPECT_STREQ(line, "09:05:07.042 W port 47610");
    std::string big(2000, 'x');
    // A 2000-character message is cut to kLogLineSize - 1 characters.
    EXPECT_EQ(format(line, LogLevel::Info, "%s", big.c_str()), kLogLineSize - 1);
    EXPECT_EQ(line[kLogLineSize - 1], '\0');
    EXPECT_EQ(std::string(line).size(), kLogLineSize - 1);
}

TEST(HostLog, LibraryLevelsAndPrefix) {
    CapturedLog c;
    c.log.logLibrary(0, "zero");
    c.log.logLibrary(1, "one");
    c.log.logLibrary(2, "two");
    c.log.logLibrary(7, "seven");
    c.log.logf(LogLevel::Error, "own %s", "line");
    auto out = lines(c.text());
    ASSERT_EQ(out.size(), 5u);
    // Library level 0 prints as D, 1 as I, 2 as W and 7 as E, each with the aviqor prefix; the
    // host's own lines carry none.
    const char* want[] = {"D aviqor: zero", "I aviqor: one", "W aviqor: two", "E aviqor: seven", "E own line"};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_TRUE(std::regex_search(out[i], kLinePattern)) << out[i];
        EXPECT_EQ(out[i].substr(13), want[i]);
    }
}

// A console that blocks its first write until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    std::string out;

    // Marks entry and wakes the test, then holds the writer for up to 5 s until release opens the
    // gate.
    static ssize_t write(void* cookie, const char* buf, size_t n) {
        Gate* g = static_cast<Gate*>(cookie);
        std::unique_lock<std::mutex> l(g->m);
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait_for(l, std::chrono::seconds(5), [g] { return g->open; });
        g->out.append(buf, n);
        return static_cast<ssize_t>(n);
    }
    FILE* file() {
        cookie_io_functions_t io{nullptr, &Gate::write, nullptr, nullptr};
        FILE* f = fopencookie(this, "w", io);
        // Unbuffered, so each write the log makes reaches Gate::write at once instead of waiting
        // in stdio's buffer.
        setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(5), [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

TEST(HostLog, FullRingDropsAndCountsWhileTheWriterIsHeld) {
    Gate gate;
    FILE* console = gate.file();
    {
        HostLog log(console);
        log.startWriter();
        log.logf(LogLevel::Info, "first");
        ASSERT_TRUE(gate.waitEntered());
        for (int i = 0; i < 300; ++i) log.logf(LogLevel::Info, "line %d", i);
        gate.release();
        log.stopWriter();
    }
    // Closed only after the log is gone, since the log writes into it until then.
    std::fclose(console);
    auto out = lines(gate.out);
    ASSERT_EQ(out.size(), 1u + 1 + 256);
    EXPECT_EQ(out[0].substr(13), "I first");
    EXPECT_EQ(out[1], "(44 log lines dropped)");
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_TRUE(std::regex_search(out[2 + i], kLinePattern));
        EXPECT_EQ(out[2 + i].substr(15), "line " + std::to_string(i));
    }
}

TEST(HostLog, WriterPrintsToConsoleAndFileAndDrainsAtTheEnd) {
    test::TempDir dir;
    std::string path = dir / "bngavq_host.log";
    test::writeText(path, "an older run\n");
    test::TempFile console;
    {
        HostLog log(console.f);
        log.logf(LogLevel::Info, "before the file");  // console only
        ASSERT_TRUE(log.openFile(path.c_str()));
        log.startWriter();
        for (int i = 0; i < 50; ++i) log.logf(LogLevel::Warning, "queued %d", i);
    }  // the destructor stops the writer and drains the rest
    auto onConsole = lines(console.text());
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    auto inFile = lines(ss.str());
    ASSERT_EQ(onConsole.size(), 51u);
    ASSERT_EQ(inFile.size(), 50u);  // truncated, and the earlier line is not there
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(inFile[i].substr(13), "W queued " + std::to_string(i));
        // Each file line matches the console line one further on, because the console holds the
        // extra pre-file line first.
        EXPECT_EQ(onConsole[i + 1], inFile[i]);
    }
}

}  // namespace
}  // namespace avq::host
