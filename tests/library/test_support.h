#pragma once
// Fixtures shared by the library's tests: a scratch folder, environment
// overrides, a log sink that keeps levels and threads, a channel source that
// records what the server asked of it, and a channel link served as the
// library serves it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/sim_interface.h"
#include "core/socket.h"
#include "library/channel_reader.h"

namespace avq::librarytest {

// The built server for tests that start a real one; null where the test
// program is built without it.
#ifdef AVQ_SERVER_PROGRAM
constexpr const char* kServerProgram = AVQ_SERVER_PROGRAM;
#else
constexpr const char* kServerProgram = nullptr;
#endif

// A fresh folder under the system's temporary folder, removed at the end.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "avq-library-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(path.empty());
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Sets (or with nullptr unsets) a variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// n characters of 0-9 and a-f.
inline bool isLowerHex(const std::string& text, size_t n) {
    if (text.size() != n) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeExecutable(const std::string& path, const std::string& text) {
    writeFile(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every line from level 0 up while it lives, with the thread that delivered it.
class LogCapture {
public:
    struct Line {
        int level;
        std::string text;
        std::thread::id thread;
    };
    LogCapture() { setLogCallback(&LogCapture::record, this, kLogDetail); }
    ~LogCapture() { setLogCallback(nullptr, nullptr, kLogInfo); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Delivers what waits in the log queue first.
    std::vector<Line> lines() {
        flushLogQueue();
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int count(int level, const std::string& text) {
        int n = 0;
        for (const Line& line : lines()) n += line.level == level && line.text == text;
        return n;
    }
    int countAtLevel(int level) {
        int n = 0;
        for (const Line& line : lines()) n += line.level == level;
        return n;
    }

private:
    static void record(void* user, int level, const char* text) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(Line{level, text, std::this_thread::get_id()});
    }
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// Answers with set values and counts every call; the reader thread calls it.
class FakeChannelSource : public ChannelSource {
public:
    struct Calls {
        int starts = 0, stops = 0, configures = 0, polls = 0, clears = 0;
        ChannelSettings settings;
        double time = 0;
        float dt = 0;
        std::thread::id thread;
    };

    bool startResult = true;
    std::string startText;
    ChannelFrame frame;
    uint8_t disconnected = 0;

    bool startDevices(std::string& error) override {
        note([](Calls& c) { ++c.starts; });
        if (!startText.empty()) error = startText;
        return startResult;
    }
    void stopDevices() override {
        note([](Calls& c) { ++c.stops; });
    }
    void configureChannels(const ChannelSettings& settings) override {
        note([&](Calls& c) {
            ++c.configures;
            c.settings = settings;
        });
    }
    void pollChannels(double time, float dt, ChannelFrame& out, uint8_t& flag) override {
        note([&](Calls& c) {
            ++c.polls;
            c.time = time;
            c.dt = dt;
        });
        out = frame;
        flag = disconnected;
    }
    void clearDisconnected() override {
        note([](Calls& c) { ++c.clears; });
    }

    Calls calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // True once stopDevices has been called at least n times.
    bool waitForStops(int n, double seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_.stops >= n; });
    }

private:
    template <class F>
    void note(F change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change(calls_);
            calls_.thread = std::this_thread::get_id();
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    Calls calls_;
};

// A channel link whose library end is served on a thread as the library's
// link reader serves it; the test holds the server's end.
struct ServedChannelLink {
    void open(ChannelSource& source) {
        Socket listener;
        uint16_t port = 0;
        std::string error;
        ASSERT_TRUE(listenLoopback(listener, port, error)) << error;
        ASSERT_TRUE(connectLoopback(server, port, error)) << error;
        ASSERT_TRUE(acceptConnection(listener, library, 5, error)) << error;
        reader = std::async(std::launch::async, [this, &source] { serveChannelLink(library, source); });
    }
    // Ends the link from the library's side; the reader ends within 5 s.
    void close() {
        shutdownSocket(library);
        if (reader.valid()) {
            EXPECT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        }
    }

    Socket server;
    Socket library;
    std::future<void> reader;
};

}  // namespace avq::librarytest
