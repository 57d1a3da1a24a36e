/*
 * Starts child programs with posix_spawn and tracks each one in a ChildProcess record holding its
 * pid and whether it was reaped. ended polls waitpid without blocking. waitEnded and killAndReap
 * build on it, so every wait is bounded by a time-out. A move hands the pid over and clears the
 * source, so one record holds a given child, and destruction leaves the child running.
 * environmentWith builds the environment vector that start takes.
 */
#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace avq::platform {

namespace {

// The pointers borrow from texts, which must outlive the result. The trailing null ends the array,
// as exec expects.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        // Matching is by the "NAME=" prefix: for PATH, "PATH=/bin" is dropped but "PATHS=x" is
        // kept.
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) out.emplace_back(*e);
    }
    out.push_back(prefix + value);
    return out;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), reaped_(other.reaped_) { other.forget(); }

// Any child this record held is dropped without waiting, as forget does.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = other.pid_;
        reaped_ = other.reaped_;
        other.forget();
    }
    return *this;
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int& errorNumber) {
    // A second start drops the earlier child from this record without touching it.
    forget();
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    posix_spawn_file_actions_t actions;
    errorNumber = posix_spawn_file_actions_init(&actions);
    if (errorNumber != 0) return false;
    // Whatever the game has open (files, sockets, pipes) stays with the game.
    errorNumber = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    // posix_spawn takes program as an exact path, unlike posix_spawnp. It returns its error rather
    // than setting errno, and it runs only when the closefrom action was added.
    if (errorNumber == 0) errorNumber = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // Once init has succeeded, the actions are destroyed on both the success and the failure path.
    posix_spawn_file_actions_destroy(&actions);
    if (errorNumber != 0) return false;
    pid_ = pid;
    reaped_ = false;
    return true;
}

bool ChildProcess::ended() {
    if (!started() || reaped_) return true;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // With WNOHANG, 0 means the child is still running.
        if (r == 0) return false;
        if (r < 0 && errno == EINTR) continue;
        // Our child, or one we may not wait for (ECHILD): either way gone.
        reaped_ = true;
        return true;
    }
}

bool ChildProcess::waitEnded(double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // A time-out of 0 or less returns false at once unless the child has already ended. A time-out
    // of 0.02 polls about four times.
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool ChildProcess::killAndReap(double timeoutSeconds) {
    // Never signal a reaped id: the system may have given it to another process.
    if (ended()) return true;
    ::kill(pid_, SIGKILL);
    // The result of kill is not checked: waitEnded alone decides the outcome.
    return waitEnded(timeoutSeconds);
}

void ChildProcess::forget() {
    pid_ = 0;
    reaped_ = false;
}

}  // namespace avq::platform
