// RemoteServer with the real aviqor-server as its child.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>

#include "include/aviqor.h"
#include "library/remote_server.h"
#include "tests/library/fake_server_side.h"
#include "tests/library/test_support.h"

namespace avq::remote_server_process_test {
namespace {

using namespace librarytest;

constexpr char kLostLine[] = "aviqor-server stopped: the simulation is gone until the game restarts";

// kill with signal 0 delivers nothing and only checks that the pid exists; ESRCH means it does
// not. An ended child that has not yet been reaped still exists, so a true result also means it
// has been collected.
bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Runs a call that must come back within its deadline (plus slack); a call
// that hangs fails the test instead of hanging it.
template <class F>
auto within(double seconds, F call) {
    // std::launch::async gives the call its own thread, so this thread can still time the call
    // out.
    auto pending = std::async(std::launch::async, call);
    // wait_for takes a fractional duration in seconds, so deadlines such as acceptPhase +
    // replyWait keep their fraction.
    const bool ready = pending.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    // EXPECT rather than ASSERT, so the call's result still reaches the caller after a late
    // return.
    EXPECT_TRUE(ready) << "a call blocked beyond its deadline";
    return pending.get();
}

class RemoteServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // kServerProgram is null when the build has no server program; the test is skipped rather
        // than failed.
        if (!kServerProgram) GTEST_SKIP() << "aviqor-server is not part of this build";
    }
    // Stands in for the devices; it records how often they were stopped, which the kill test
    // counts.
    FakeChannelSource source_;
    // Default timing, since these tests run the real server rather than a scripted one.
    RemoteServerTiming timing_;
};

TEST_F(RemoteServerProcessTest, FirstOperationStartsTheServerAndItLeavesWithItsLinks) {
    ScopedEnv program("AVIQOR_SERVER", kServerProgram);
    LogCapture log;
    auto server = std::make_unique<RemoteServer>(source_, timing_);
    // A pid of 0 means no child yet: constructing RemoteServer starts nothing.
    EXPECT_EQ(server->serverProcessId(), 0);
    // simTime is the first operation, so it must start the server as well; its deadline covers the
    // whole accept phase plus one reply, and a fresh simulation answers 0.
    EXPECT_EQ(within(timing_.acceptPhase + timing_.replyWait, [&] { return server->simTime(); }), 0.0);
    const int pid = server->serverProcessId();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(log.count(kLogInfo, std::string("aviqor-server started (") + kServerProgram + ")"), 1);
    // The server is already linked here, so one reply wait plus slack is enough; 32 names means
    // one per bit of a 32-bit mask.
    EXPECT_EQ(within(timing_.replyWait + 1, [&] { return server->armingBlockerNames().size(); }), 32u);

    // Destroyed without a word: the server ends by itself once its links break.
    server.reset();
    // Checked right after reset, so the child must have ended and been reaped by the time the
    // destructor returns.
    EXPECT_TRUE(processGone(pid));
    // A deliberate teardown is not a loss, so the lost line must not appear.
    EXPECT_EQ(log.count(kLogError, kLostLine), 0);
}

// A game reads the arming blockers through the header's bit names; the
// firmware names the same bits alike.
TEST_F(RemoteServerProcessTest, TheHeadersArmingBlockerBitsAreTheFirmwaresNames) {
    ScopedEnv program("AVIQOR_SERVER", kServerProgram);
    RemoteServer server(source_, timing_);
    // names is indexed by bit position; the deadline covers starting the server.
    const std::vector<std::string> names =
        within(timing_.acceptPhase + timing_.replyWait + 1, [&] { return server.armingBlockerNames(); });
    const struct {
        uint32_t bit;
        const char* name;
    } blockers[] = {
        {AVQ_ARMING_BLOCKER_NOGYRO, "NOGYRO"},
        {AVQ_ARMING_BLOCKER_FAILSAFE, "FAILSAFE"},
        {AVQ_ARMING_BLOCKER_RXLOSS, "RXLOSS"},
        {AVQ_ARMING_BLOCKER_NOT_DISARMED, "NOT_DISARMED"},
        {AVQ_ARMING_BLOCKER_BOXFAILSAFE, "BOXFAILSAFE"},
        {AVQ_ARMING_BLOCKER_RUNAWAY, "RUNAWAY"},
        {AVQ_ARMING_BLOCKER_CRASH, "CRASH"},
        {AVQ_ARMING_BLOCKER_THROTTLE, "THROTTLE"},
        {AVQ_ARMING_BLOCKER_ANGLE, "ANGLE"},
        {AVQ_ARMING_BLOCKER_BOOTGRACE, "BOOTGRACE"},
        {AVQ_ARMING_BLOCKER_NOPREARM, "NOPREARM"},
        {AVQ_ARMING_BLOCKER_LOAD, "LOAD"},
        {AVQ_ARMING_BLOCKER_CALIB, "CALIB"},
        {AVQ_ARMING_BLOCKER_CLI, "CLI"},
        {AVQ_ARMING_BLOCKER_CMS, "CMS"},
        {AVQ_ARMING_BLOCKER_BST, "BST"},
        {AVQ_ARMING_BLOCKER_MSP, "MSP"},
        {AVQ_ARMING_BLOCKER_PARALYZE, "PARALYZE"},
        {AVQ_ARMING_BLOCKER_GPS, "GPS"},
        {AVQ_ARMING_BLOCKER_RESCUE_SW, "RESCUE_SW"},
        {AVQ_ARMING_BLOCKER_DSHOT_TELEM, "DSHOT_TELEM"},
        {AVQ_ARMING_BLOCKER_REBOOT_REQD, "REBOOT_REQD"},
        {AVQ_ARMING_BLOCKER_DSHOT_BBANG, "DSHOT_BBANG"},
        {AVQ_ARMING_BLOCKER_NO_ACC_CAL, "NO_ACC_CAL"},
        {AVQ_ARMING_BLOCKER_MOTOR_PROTO, "MOTOR_PROTO"},
        {AVQ_ARMING_BLOCKER_FLIP_SWITCH, "FLIP_SWITCH"},
        {AVQ_ARMING_BLOCKER_ALT_HOLD_SW, "ALT_HOLD_SW"},
        {AVQ_ARMING_BLOCKER_POS_HOLD_SW, "POS_HOLD_SW"},
        {AVQ_ARMING_BLOCKER_ARM_SWITCH, "ARM_SWITCH"},
    };
    // Guards the indexing below: names[bit] and names[ctz] must stay in range.
    ASSERT_EQ(names.size(), 32u);
    uint32_t seen = 0;
    for (const auto& b : blockers) {
        // Each constant must be exactly one bit. __builtin_ctz gives its position, e.g. 0x8 → 3 →
        // names[3].
        ASSERT_EQ(__builtin_popcount(b.bit), 1) << b.name;
        EXPECT_EQ(names[static_cast<size_t>(__builtin_ctz(b.bit))], b.name);
        // seen collects every bit that has a constant, so the next loop checks only the bits
        // without one.
        seen |= b.bit;
    }
    // Every bit the firmware names has its constant.
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (seen & (1u << bit)) continue;
        // Bits that have no constant must be reported as "UNKNOWN".
        EXPECT_EQ(names[bit], "UNKNOWN") << bit;
    }
}

// Before the real server connects, a connection with a wrong token and one
// that stops after its header come in; neither keeps the start from
// completing with the real server.
TEST_F(RemoteServerProcessTest, BadConnectionsDoNotKeepTheRealServerOut) {
    // The launcher records its launch in info, and the test later writes go to let the real server
    // continue.
    ScratchFolder folder;
    const std::string launcher = folder.file("launcher"), info = folder.file("info"), go = folder.file("go");
    writeExecutable(launcher, serverLauncher(info, go, kServerProgram));
    ScopedEnv program("AVIQOR_SERVER", launcher);
    RemoteServer server(source_, timing_);
    // connect blocks until the links arrive, so it runs on its own thread while this thread plays
    // the bad clients.
    auto start = std::async(std::launch::async, [&] {
        std::string error;
        const bool ok = server.connect(error);
        return std::make_pair(ok, error);
    });
    LaunchInfo launch;
    ASSERT_TRUE(waitForLaunch(info, launch));
    std::string wrongToken = launch.token;
    // Flips only the last character, so the length stays right: '0' becomes '1', and anything else
    // becomes '0'.
    wrongToken.back() = wrongToken.back() == '0' ? '1' : '0';
    Socket impostor = connectTo(launch.port);
    ASSERT_TRUE(sendHello(impostor, wrongToken, kCommandLink));
    EXPECT_TRUE(closedWithoutReply(impostor));
    Socket staller = connectTo(launch.port);
    // The header announces 64 payload bytes that never come, so this connection stays open
    // mid-hello.
    const WireHeader header{64, kMsgHello};
    ASSERT_TRUE(sendAll(staller, &header, sizeof header));

    writeFile(go, "");
    // The accept phase plus 5 s of slack; a start still pending then fails the test here.
    ASSERT_EQ(start.wait_for(std::chrono::duration<double>(timing_.acceptPhase + 5)), std::future_status::ready);
    const auto [ok, error] = start.get();
    ASSERT_TRUE(ok) << error;
    // The pid the launcher recorded is the process RemoteServer keeps as its server.
    EXPECT_EQ(server.serverProcessId(), launch.pid);
    std::string output;
    // 2 is what cli returns once the server is lost, as the kill test shows; anything else means
    // the command link answered.
    EXPECT_NE(within(timing_.slowReplyWait + 1, [&] { return server.cli("", output); }), 2);
}

TEST_F(RemoteServerProcessTest, KilledServerIsLostOnceAndNothingBlocks) {
    ScopedEnv program("AVIQOR_SERVER", kServerProgram);
    LogCapture log;
    RemoteServer server(source_, timing_);
    SnapshotsReply before;
    // This first operation starts the server; its reply is the baseline the lost server must keep
    // returning.
    within(timing_.acceptPhase + timing_.replyWait,
           [&] { server.latestSnapshots(before.previous, before.previousTime, before.latest, before.latestTime); });
    const int pid = server.serverProcessId();
    ASSERT_GT(pid, 0);

    // SIGKILL cannot be caught, so the server ends without any word to the library.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The channel link breaks with it: the devices are released once.
    EXPECT_TRUE(source_.waitForStops(1, 5));

    // After the loss nothing should wait for a reply, so each call gets one reply wait plus slack.
    const double deadline = timing_.replyWait + 1;
    const auto [result, output] = within(deadline, [&] {
        // Seeded with "stale" to show that cli clears the output when it fails.
        std::string text = "stale";
        const int32_t r = server.cli("status", text);
        return std::make_pair(r, text);
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(output, "");
    EXPECT_EQ(within(deadline, [&] { return server.simTime(); }), 0.0);
    SnapshotsReply after;
    within(deadline,
           [&] { server.latestSnapshots(after.previous, after.previousTime, after.latest, after.latestTime); });
    // The snapshots are compared by their wire encoding: a lost server must leave the last ones
    // unchanged.
    EXPECT_EQ(encodeMessage(after), encodeMessage(before));
    EXPECT_FALSE(within(deadline, [&] {
        std::string error;
        return server.start(StartConfig{}, error);
    }));
    // keepAlive on a lost server must return without blocking.
    within(deadline, [&] { server.keepAlive(); });

    // Despite all the calls above, the loss is logged exactly once.
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
    // The devices are still stopped only once, however many calls follow the loss.
    EXPECT_EQ(source_.calls().stops, 1);
}

}  // namespace
}  // namespace avq::remote_server_process_test
