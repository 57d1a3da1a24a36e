// RemoteServer with the real aviqor-server as its child.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>

#include "library/remote_server.h"
#include "tests/library/fake_server_side.h"
#include "tests/library/test_support.h"

namespace avq {
namespace {

using namespace librarytest;

constexpr char kLostLine[] = "aviqor-server stopped: the simulation is gone until the game restarts";

bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Runs a call that must come back within its deadline (plus slack); a call
// that hangs fails the test instead of hanging it.
template <class F>
auto within(double seconds, F call) {
    auto pending = std::async(std::launch::async, call);
    const bool ready = pending.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    EXPECT_TRUE(ready) << "a call blocked beyond its deadline";
    return pending.get();
}

class RemoteServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kServerProgram) GTEST_SKIP() << "aviqor-server is not part of this build";
    }
    FakeChannelSource source_;
    RemoteServerTiming timing_;
};

TEST_F(RemoteServerProcessTest, FirstOperationStartsTheServerAndItLeavesWithItsLinks) {
    ScopedEnv program("AVIQOR_SERVER", kServerProgram);
    LogCapture log;
    auto server = std::make_unique<RemoteServer>(source_, timing_);
    EXPECT_EQ(server->serverProcessId(), 0);
    EXPECT_EQ(within(timing_.acceptPhase + timing_.replyWait, [&] { return server->simTime(); }), 0.0);
    const int pid = server->serverProcessId();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(log.count(kLogInfo, std::string("aviqor-server started (") + kServerProgram + ")"), 1);
    EXPECT_EQ(within(timing_.replyWait + 1, [&] { return server->armingBlockerNames().size(); }), 32u);

    // Destroyed without a word: the server ends by itself once its links break.
    server.reset();
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(log.count(kLogError, kLostLine), 0);
}

// Before the real server connects, a connection with a wrong token and one
// that stops after its header come in; neither keeps the start from
// completing with the real server.
TEST_F(RemoteServerProcessTest, BadConnectionsDoNotKeepTheRealServerOut) {
    ScratchFolder folder;
    const std::string launcher = folder.file("launcher"), info = folder.file("info"), go = folder.file("go");
    writeExecutable(launcher, serverLauncher(info, go, kServerProgram));
    ScopedEnv program("AVIQOR_SERVER", launcher);
    RemoteServer server(source_, timing_);
    auto start = std::async(std::launch::async, [&] {
        std::string error;
        const bool ok = server.connect(error);
        return std::make_pair(ok, error);
    });
    LaunchInfo launch;
    ASSERT_TRUE(waitForLaunch(info, launch));
    std::string wrongToken = launch.token;
    wrongToken.back() = wrongToken.back() == '0' ? '1' : '0';
    Socket impostor = connectTo(launch.port);
    ASSERT_TRUE(sendHello(impostor, wrongToken, kCommandLink));
    EXPECT_TRUE(closedWithoutReply(impostor));
    Socket staller = connectTo(launch.port);
    const WireHeader header{64, kMsgHello};
    ASSERT_TRUE(sendAll(staller, &header, sizeof header));

    writeFile(go, "");
    ASSERT_EQ(start.wait_for(std::chrono::duration<double>(timing_.acceptPhase + 5)), std::future_status::ready);
    const auto [ok, error] = start.get();
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(server.serverProcessId(), launch.pid);
    std::string output;
    EXPECT_NE(within(timing_.slowReplyWait + 1, [&] { return server.cli("", output); }), 2);
}

TEST_F(RemoteServerProcessTest, KilledServerIsLostOnceAndNothingBlocks) {
    ScopedEnv program("AVIQOR_SERVER", kServerProgram);
    LogCapture log;
    RemoteServer server(source_, timing_);
    SnapshotsReply before;
    within(timing_.acceptPhase + timing_.replyWait,
           [&] { server.latestSnapshots(before.previous, before.previousTime, before.latest, before.latestTime); });
    const int pid = server.serverProcessId();
    ASSERT_GT(pid, 0);

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The channel link breaks with it: the devices are released once.
    EXPECT_TRUE(source_.waitForStops(1, 5));

    const double deadline = timing_.replyWait + 1;
    const auto [result, output] = within(deadline, [&] {
        std::string text = "stale";
        const int32_t r = server.cli("status", text);
        return std::make_pair(r, text);
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(output, "");
    EXPECT_EQ(within(deadline, [&] { return server.simTime(); }), 0.0);
    SnapshotsReply after;
    within(deadline, [&] { server.latestSnapshots(after.previous, after.previousTime, after.latest, after.latestTime); });
    EXPECT_EQ(encodeMessage(after), encodeMessage(before));
    EXPECT_FALSE(within(deadline, [&] {
        std::string error;
        return server.start(StartConfig{}, error);
    }));
    within(deadline, [&] { server.keepAlive(); });

    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
    EXPECT_EQ(source_.calls().stops, 1);
}

}  // namespace
}  // namespace avq
