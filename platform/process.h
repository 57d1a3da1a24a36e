#pragma once
#include <string>
#include <vector>

// Child programs: started without a shell and without any of our descriptors
// but the standard three, and reaped by polling so that no wait can hang.
namespace avq::platform {

// The environment of this process with name set to value (replacing every
// earlier entry of that name), as "NAME=value" entries.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

class ChildProcess {
public:
    ChildProcess() = default;
    // Neither kills nor waits: the child may outlive this record.
    ~ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs program (a path, never searched for) with arguments (the first is
    // the program's own name) and the given environment. False with the
    // system's error number when it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, int& errorNumber);

    bool started() const { return pid_ > 0; }
    int id() const { return pid_; }
    // Reaps the child when it has ended; true from then on. A child that
    // cannot be waited for (a game that ignores SIGCHLD lets the system reap
    // it) counts as ended.
    bool ended();
    // Polls ended() every 5 ms for at most the given time.
    bool waitEnded(double timeoutSeconds);
    // SIGKILL, then waits for it to be reaped within the given time.
    bool killAndReap(double timeoutSeconds);
    // Drops the record without touching the child.
    void forget();

private:
    int pid_ = 0;
    bool reaped_ = false;
};

}  // namespace avq::platform
