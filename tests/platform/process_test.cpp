/*
 * Tests ChildProcess and environmentWith by running real programs. Most cases run a shell script
 * through runShell, have it write into a scratch file in the temp folder, and read the file back.
 * The file name carries this process's id, so runs in parallel do not collide. The cases check
 * that a child sees only the standard descriptors, that a replaced variable appears once, that a
 * failed start reports the system error and counts as ended, that a kill reaps the child, and that
 * a child the system reaps itself still counts as ended.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace avq::platform {
namespace {

std::string scratchFile(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// False if the start fails or the shell has not ended within 10; callers then skip reading the
// output file.
bool runShell(ChildProcess& child, const std::string& script, const std::vector<std::string>& environment) {
    int error = 0;
    return child.start("/bin/sh", {"sh", "-c", script}, environment, error) && child.waitEnded(10);
}

// A descriptor the game opened without close-on-exec stays with the game.
TEST(PlatformProcess, ChildGetsOnlyTheStandardDescriptors) {
    int fds[2];
    // pipe() without O_CLOEXEC leaves both ends open across exec unless ChildProcess closes them.
    ASSERT_EQ(::pipe(fds), 0);  // neither end is close-on-exec
    const std::string out = scratchFile("avq-fds");
    ChildProcess child;
    // For fd 0, 1, 2 and both pipe ends, the shell prints each number that exists in its own /proc
    // fd table; only "0 1 2 " may remain.
    ASSERT_TRUE(runShell(child,
                         "for fd in 0 1 2 " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                             "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done > " + out,
                         environmentWith("AVQ_UNUSED", "")));
    EXPECT_EQ(readAll(out), "0 1 2 ");
    std::filesystem::remove(out);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PlatformProcess, EnvironmentReplacesEveryEntryOfTheName) {
    ::setenv("AVQ_PROCESS_TEST", "old", 1);
    // The variable is already in this process's environment, so the result must replace the old
    // entry rather than add a second one.
    const std::vector<std::string> environment = environmentWith("AVQ_PROCESS_TEST", "new value");
    int seen = 0;
    for (const std::string& entry : environment) seen += entry.rfind("AVQ_PROCESS_TEST=", 0) == 0;
    EXPECT_EQ(seen, 1);

    const std::string out = scratchFile("avq-env");
    ChildProcess child;
    ASSERT_TRUE(runShell(child, "printf '%s' \"$AVQ_PROCESS_TEST\" > " + out, environment));
    EXPECT_EQ(readAll(out), "new value");
    std::filesystem::remove(out);
    ::unsetenv("AVQ_PROCESS_TEST");
}

TEST(PlatformProcess, ProgramThatCannotRunGivesTheSystemError) {
    ChildProcess child;
    int error = 0;
    EXPECT_FALSE(child.start("/nonexistent/program", {"program"}, {}, error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(child.started());
    // A child that never started counts as ended, so a later wait on it returns at once.
    EXPECT_TRUE(child.ended());
}

TEST(PlatformProcess, KillEndsAndReapsARunningChild) {
    ChildProcess child;
    int error = 0;
    ASSERT_TRUE(child.start("/bin/sleep", {"sleep", "30"}, environmentWith("AVQ_UNUSED", ""), error));
    const int pid = child.id();
    EXPECT_FALSE(child.ended());
    // sleep 30 is still running, so a 0.05 wait must return false.
    EXPECT_FALSE(child.waitEnded(0.05));
    EXPECT_TRUE(child.killAndReap(5));
    // Reaped: the id is free again.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

// A game that ignores SIGCHLD has its children reaped by the system; the wait
// must not go on until its deadline.
TEST(PlatformProcess, ChildReapedByTheSystemCountsAsEnded) {
    // With SIGCHLD ignored, the kernel reaps exited children itself, so no exit status is left to
    // collect.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    ChildProcess child;
    int error = 0;
    const bool started = child.start("/bin/true", {"true"}, environmentWith("AVQ_UNUSED", ""), error);
    const bool ended = started && child.waitEnded(10);
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_TRUE(started);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace avq::platform
