#pragma once
// The game's side of the links for tests that run the real aviqor-server:
// a loopback listener, the child process with its standard error in a pipe,
// and reads that all end at a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/sim_messages.h"
#include "server/game_link.h"

extern char** environ;

namespace avq::test {

constexpr double kReadDeadline = 5.0;

class GameSide {
public:
    Socket listener, command, channel;
    uint16_t port = 0;
    pid_t pid = -1;
    std::string token = "0123abcd4567ef890123abcd4567ef89";

    GameSide() {
        std::string error;
        EXPECT_TRUE(listenLoopback(listener, port, error)) << error;
    }
    ~GameSide() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (errorPipe_ >= 0) ::close(errorPipe_);
    }
    GameSide(const GameSide&) = delete;
    GameSide& operator=(const GameSide&) = delete;

    std::string portText() const { return std::to_string(port); }

    // Starts the program with these arguments; the token variable of this
    // process is never passed on, only the one given here.
    void launch(const std::vector<std::string>& arguments, const std::string& environmentToken = {}) {
        std::vector<std::string> args{AVQ_SERVER_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env;
        const std::string prefix = std::string(kServerTokenVariable) + "=";
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
        }
        if (!environmentToken.empty()) env.push_back(prefix + environmentToken);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        errorPipe_ = fds[0];
        ASSERT_EQ(rc, 0) << std::strerror(rc);
    }

    // Accepts one link and reads its hello.
    HelloMessage acceptHello(Socket& link) {
        std::string error;
        EXPECT_TRUE(acceptConnection(listener, link, kReadDeadline, error)) << error;
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(receiveMessageWithin(link, id, payload, kMaxWirePayload, kReadDeadline));
        EXPECT_EQ(id, kMsgHello);
        HelloMessage hello;
        EXPECT_TRUE(decodeMessage(payload, hello));
        return hello;
    }
    void answerHello(Socket& link, const HelloReply& reply) {
        EXPECT_TRUE(sendMessage(link, kMsgHelloReply, encodeHelloReply(reply)));
    }
    // Both links up, with their hellos checked.
    void connectBoth(const std::string& expectedToken) {
        for (uint8_t kind : {kCommandLink, kChannelLink}) {
            Socket& link = kind == kCommandLink ? command : channel;
            HelloMessage hello = acceptHello(link);
            EXPECT_EQ(hello.identity, wireIdentity());
            EXPECT_EQ(hello.token, expectedToken);
            EXPECT_EQ(hello.linkKind, kind);
            answerHello(link, {1, "", clockEpoch()});
        }
    }

    std::optional<std::pair<MessageKind, std::string>> receive(Socket& link, double seconds = kReadDeadline) {
        MessageKind id = 0;
        std::string payload;
        if (!receiveMessageWithin(link, id, payload, kMaxWirePayload, seconds)) return std::nullopt;
        return std::make_pair(id, payload);
    }
    // The next message that is not a forwarded log line.
    std::optional<std::pair<MessageKind, std::string>> receiveSkippingLog(Socket& link,
                                                                          double seconds = kReadDeadline) {
        for (;;) {
            auto message = receive(link, seconds);
            if (!message || message->first != kMsgLogLine) return message;
        }
    }
    // One request on the command link and its reply.
    std::optional<std::string> request(MessageKind id, const std::string& payload = {}) {
        EXPECT_TRUE(sendMessage(command, id, payload));
        auto reply = receive(command);
        if (!reply) return std::nullopt;
        EXPECT_EQ(reply->first, id);
        return reply->second;
    }

    // The server asks the game side to stop its devices; the reader answers.
    void answerStopDevices() {
        auto request = receiveSkippingLog(channel);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->first, kMsgStopDevices);
        ASSERT_TRUE(sendMessage(channel, kMsgStopDevices, ""));
    }

    // The exit code, or none when the process still runs after the time-out.
    std::optional<int> waitExit(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Everything the program wrote to standard error (call after it ended).
    std::string errorText() {
        std::string text;
        char buffer[4096];
        pollfd p{errorPipe_, POLLIN, 0};
        while (::poll(&p, 1, 2000) > 0) {
            ssize_t n = ::read(errorPipe_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int errorPipe_ = -1;
};

// The game side's reader of the channel link on its own thread: every
// channel request gets the frame the test set, the devices start and stop
// at once, and forwarded log lines are kept.
class ChannelReader {
public:
    explicit ChannelReader(Socket& link) : link_(link), thread_([this] { run(); }) {}
    ~ChannelReader() {
        stop_ = true;
        thread_.join();
    }
    ChannelReader(const ChannelReader&) = delete;
    ChannelReader& operator=(const ChannelReader&) = delete;

    void setFrame(const ChannelFrame& frame, uint8_t disconnected = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        frame_ = frame;
        disconnected_ = disconnected;
    }
    int polls() const { return polls_.load(); }
    int deviceStops() const { return stops_.load(); }
    ChannelPollRequest lastPoll() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastPoll_;
    }
    std::vector<LogLineMessage> logLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logLines_;
    }
    // Waits until the condition holds; false at the deadline.
    bool waitFor(const std::function<bool()>& condition, double seconds = kReadDeadline) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool hasLogLine(const std::string& fragment) {
        for (const LogLineMessage& line : logLines()) {
            if (line.text.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

private:
    void run() {
        while (!stop_) {
            if (!waitReadable(link_, 0.05)) continue;
            MessageKind id = 0;
            std::string payload;
            if (!receiveMessageWithin(link_, id, payload, kMaxWirePayload, kReadDeadline)) return;
            if (!serve(id, payload)) return;
        }
    }
    bool serve(MessageKind id, const std::string& payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (id) {
        case kMsgPollChannels:
            decodeMessage(payload, lastPoll_);
            ++polls_;
            return sendMessage(link_, id, encodeMessage(ChannelPollReply{frame_, disconnected_}));
        case kMsgStartDevices:
            return sendMessage(link_, id, encodeMessage(OkTextReply{1, ""}));
        case kMsgStopDevices:
            ++stops_;
            return sendMessage(link_, id, "");
        case kMsgLogLine: {
            LogLineMessage line;
            if (decodeMessage(payload, line)) logLines_.push_back(line);
            return true;
        }
        default:
            return true;
        }
    }

    Socket& link_;
    std::mutex mutex_;
    ChannelFrame frame_;
    uint8_t disconnected_ = 0;
    ChannelPollRequest lastPoll_;
    std::vector<LogLineMessage> logLines_;
    std::atomic<int> polls_{0};
    std::atomic<int> stops_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace avq::test
