/*
 * Provides what the WebSocket port tests share: a bounded poll loop, lower-case hex encoding, a
 * search for eight free consecutive local ports, a thread-safe record of log lines, and WsClient.
 * WsClient runs ws_client.py under /usr/bin/python3 and talks to it over pipes, one command line
 * out and one answer line back. A test opens a connection by port and optional origin, gets back
 * an id, and uses that id for send, recv and close. Answers start with OPEN, SENT, DATA or CLOSED
 * followed by the id. Destroying a WsClient ends its script by closing the script's input.
 */
#pragma once
// A WebSocket client we did not write (python3-websockets, driven through
// ws_client.py) for the UART port tests, and the helpers around it.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace avq::fw::wstest {

using Clock = std::chrono::steady_clock;
// Eight consecutive ports are checked, one for each of UART1 to UART8.
constexpr int kUartCount = 8;

// Polls until the condition holds; the bound only catches a hang.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > end) return false;
        // Two-millisecond sleeps keep the poll from spinning a core while the firmware thread
        // works.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Two lower-case digits per byte, high half first: the bytes 0x0a and 0xff become "0aff".
inline std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

inline std::string toHex(const std::vector<uint8_t>& bytes) { return toHex(std::string(bytes.begin(), bytes.end())); }
inline std::string toHex(std::initializer_list<uint8_t> bytes) { return toHex(std::vector<uint8_t>(bytes)); }

// Binds and listens on loopback, then closes at once; SO_REUSEADDR lets a port whose earlier
// connection still sits in TIME_WAIT count as free.
inline bool canListen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
    close(fd);
    return ok;
}

// The first of eight consecutive ports that are free right now, drawn from
// `slots` ranges of ten starting at `lowest`. Stay below the kernel's
// ephemeral range so that no outgoing connection takes one meanwhile.
inline int pickFreeUartPorts(int lowest, int slots) {
    // Seeding with both the process id and the clock lets test processes started together try
    // different ranges.
    std::mt19937 rng(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Ranges start ten apart: with lowest 22001 and 800 slots, the first port lies between
        // 22001 and 29991, and UART8's port is at most 29998.
        const int first = lowest + static_cast<int>(rng() % static_cast<unsigned>(slots)) * 10;
        bool free = true;
        for (int n = 0; n < kUartCount && free; ++n) free = canListen(first + n);
        if (free) return first;
    }
    // Returned after 200 ranges that each had a busy port; callers assert on it.
    return -1;
}

// The firmware's log lines, collected from any thread: pass `collect` and the
// record to setLogCallback.
class LogLines {
public:
    // Runs on whichever thread logs, so lines are appended under the mutex; the level argument is
    // not kept.
    static void collect(void* user, int, const char* text) {
        auto* self = static_cast<LogLines*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(text);
    }
    // Only an exact whole-line match counts; a longer line that contains text does not.
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_)
            if (line == text) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// ws_client.py in its own process: one command line in, one answer line out.
class WsClient {
public:
    // O_CLOEXEC keeps the spare pipe ends out of the child, while dup2 places the script's ends on
    // its stdin and stdout without that flag. A failed pipe leaves all descriptors at -1.
    WsClient() {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const std::string script = std::string(AVQ_SOURCE_DIR) + "/tests/firmware/tethra/ws_client.py";
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // The parent has closed its copies of the child's ends, so read sees end of file once the
        // script exits, and the script sees end of input once in_ is closed.
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    // Waits up to ten seconds for the script to exit after its input closes, then kills and reaps
    // it so no zombie process is left.
    ~WsClient() {
        if (in_ >= 0) ::close(in_);  // the script ends at end of input
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (out_ >= 0) ::close(out_);
    }
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Reads one byte at a time so nothing past the newline is taken from the pipe and lost to the
    // next answer, polling in 100 ms steps for up to 30 seconds. A child that exits, or a timeout,
    // yields "no answer: " plus whatever arrived, which no expected reply matches.
    std::string ask(const std::string& command) {
        const std::string line = command + "\n";
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        std::string answer;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return answer;
            answer.push_back(c);
        }
        return "no answer: " + answer;
    }
    // The connection id, or -1 when refused.
    int open(int port, const std::string& origin = "") {
        const std::string reply = ask("open " + std::to_string(port) + (origin.empty() ? "" : " " + origin));
        // Any reply other than OPEN followed by an id, including a refusal, gives -1.
        if (reply.rfind("OPEN ", 0) != 0) return -1;
        return std::stoi(reply.substr(5));
    }
    std::string send(int id, const std::string& data) { return ask("send " + std::to_string(id) + " " + toHex(data)); }
    std::string send(int id, const char* data) { return send(id, std::string(data)); }
    // Fails the test unless the script confirms with SENT and the same id.
    void send(int id, const std::vector<uint8_t>& data) {
        EXPECT_EQ(send(id, std::string(data.begin(), data.end())), "SENT " + std::to_string(id));
    }
    void send(int id, std::initializer_list<uint8_t> data) { send(id, std::vector<uint8_t>(data)); }
    // The reply, as the tests compare it, reads DATA, the connection id and the received bytes in
    // hex.
    std::string recv(int id, size_t count) { return ask("recv " + std::to_string(id) + " " + std::to_string(count)); }
    void close(int id) { EXPECT_EQ(ask("close " + std::to_string(id)), "CLOSED " + std::to_string(id)); }

private:
    // Stays -1 when posix_spawn fails.
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace avq::fw::wstest
