// The start of RemoteServer against a launcher that the test controls: which
// program is started and how, which connections become links, and how a
// failed start ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>

#include "core/clock.h"
#include "library/platform_paths.h"
#include "library/remote_server.h"
#include "tests/library/fake_server_side.h"
#include "tests/library/test_support.h"

namespace avq {
namespace {

using namespace librarytest;

// Short polls and waits keep failing tests quick; the accept phase stays long enough for the links
// a test plays by hand.
RemoteServerTiming testTiming() {
    RemoteServerTiming t;
    t.acceptPoll = 0.05;
    t.acceptPhase = 10;
    t.helloWait = 5;
    t.replyWait = 2;
    t.slowReplyWait = 4;
    t.exitReplyWait = 0.3;
    t.processEndWait = 2;
    return t;
}

// kill with signal 0 delivers nothing; ESRCH means no process, and an unreaped child still counts
// as present.
bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class RemoteServerStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own scratch files; the launcher is given the info and alive paths it
        // works with.
        alive_ = folder_.file("alive");
        info_ = folder_.file("info");
        launcher_ = folder_.file("fake-server");
        writeFile(alive_, "");
        writeExecutable(launcher_, idleLauncher(info_, alive_));
        // AVIQOR_SERVER points at the launcher until program_ is destroyed, so every start in the
        // test uses it.
        program_ = std::make_unique<ScopedEnv>("AVIQOR_SERVER", launcher_);
    }
    void TearDown() override {
        // alive_ is removed before the server is destroyed, the same order the token test uses
        // when it ends a server by hand.
        std::filesystem::remove(alive_);
        server_.reset();
    }

    RemoteServer& server() {
        // Created on first use, so a test can change timing_ before the server exists.
        if (!server_) server_ = std::make_unique<RemoteServer>(source_, timing_);
        return *server_;
    }
    std::future<std::pair<bool, std::string>> connectAsync() {
        RemoteServer& s = server();
        // s is captured by reference; the caller must keep server_ alive until the future is done.
        return std::async(std::launch::async, [&s] {
            std::string error;
            const bool ok = s.connect(error);
            return std::make_pair(ok, error);
        });
    }
    static std::pair<bool, std::string> result(std::future<std::pair<bool, std::string>>& start) {
        // A 30 s cap turns a hung start into a failed result ("start hangs") instead of a hung
        // test.
        if (start.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "start hangs"};
        return start.get();
    }
    // Starts connecting on a thread; true once the launcher has recorded itself.
    bool beginStart(LaunchInfo& info) {
        start_ = connectAsync();
        // False if the launcher never recorded itself in info_.
        return waitForLaunch(info_, info);
    }
    // Plays the server's two links; the outcome of the start.
    std::pair<bool, std::string> finishStart(const LaunchInfo& info) {
        FakeServerSide side;
        // FakeServerSide connects both links with the port and token from info; if it cannot, the
        // start is not awaited.
        if (!side.open(info)) return {false, "the links were refused"};
        return result(start_);
    }

    ScratchFolder folder_;
    std::string alive_, info_, launcher_;
    RemoteServerTiming timing_ = testTiming();
    FakeChannelSource source_;
    std::unique_ptr<ScopedEnv> program_;
    std::unique_ptr<RemoteServer> server_;
    std::future<std::pair<bool, std::string>> start_;
};

TEST_F(RemoteServerStartTest, TokenTravelsInTheEnvironmentAndBothHellosGetTheEpoch) {
    LogCapture log;
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));
    // The command line carries only the port, so the token must arrive another way.
    EXPECT_EQ(info.arguments, "--port " + std::to_string(info.port));
    // The token is 32 lowercase hex characters.
    EXPECT_TRUE(isLowerHex(info.token, 32)) << info.token;

    // Both sockets are opened before either hello, so the order of connecting and greeting are
    // separate.
    Socket command = connectTo(info.port), channel = connectTo(info.port);
    HelloReply commandReply, channelReply;
    ASSERT_TRUE(sendHello(command, info.token, kCommandLink));
    ASSERT_TRUE(readHelloReply(command, commandReply));
    ASSERT_TRUE(sendHello(channel, info.token, kChannelLink));
    ASSERT_TRUE(readHelloReply(channel, channelReply));
    for (const HelloReply& r : {commandReply, channelReply}) {
        EXPECT_EQ(r.accepted, 1);
        EXPECT_EQ(r.reason, "");
        // Both links must be told the library's own clock epoch.
        EXPECT_EQ(r.clockEpoch, clockEpoch());
    }
    const auto [ok, error] = result(start_);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(server().serverProcessId(), info.pid);
    // An AVIQOR_SERVER override is logged as a warning that names the program.
    EXPECT_EQ(log.count(kLogWarning, "aviqor-server: using " + launcher_ + " (AVIQOR_SERVER)"), 1);
    EXPECT_EQ(log.count(kLogInfo, "aviqor-server started (" + launcher_ + ")"), 1);

    // Linked: a second connect touches nothing.
    std::string again;
    // Already linked, connect succeeds at once and keeps the same child.
    EXPECT_TRUE(server().connect(again));
    EXPECT_EQ(server().serverProcessId(), info.pid);

    // A new start draws a new token.
    std::filesystem::remove(alive_);
    // Removing alive_ first lets the old launcher end; a fresh alive_ and a removed info_ make
    // waitForLaunch read the second launch's record rather than the first.
    server_.reset();
    writeFile(alive_, "");
    std::filesystem::remove(info_);
    LaunchInfo second;
    ASSERT_TRUE(beginStart(second));
    EXPECT_NE(second.token, info.token);
    EXPECT_TRUE(finishStart(second).first);
}

// Connections that have not proven the token are closed without a byte, and
// the server's own links still come through.
TEST_F(RemoteServerStartTest, UnprovenConnectionsAreClosedWithoutReply) {
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string wrongToken = info.token;
    // Changes only the first character (a↔b), so the length still matches.
    wrongToken[0] = wrongToken[0] == 'a' ? 'b' : 'a';
    std::string identityOnly;
    // A payload with only the identity, with no token and no kind after it.
    writeString(identityOnly, wireIdentity());
    std::string oversized(6 + 5000, 'x');
    // The header announces a 5000-byte payload, above the 4 KiB the case name gives; the rest of
    // the string is filler.
    const WireHeader bigHeader{5000, kMsgHello};
    std::memcpy(oversized.data(), &bigHeader, sizeof bigHeader);
    std::string notHello;
    // A well-formed header of a command message with an empty payload, not a hello.
    const WireHeader commandHeader{0, kMsgSimTime};
    notHello.assign(reinterpret_cast<const char*>(&commandHeader), sizeof commandHeader);
    // Prefixes a payload with its header, as a real message is sent.
    auto framed = [](MessageKind id, const std::string& payload) {
        const WireHeader h{static_cast<uint32_t>(payload.size()), id};
        return std::string(reinterpret_cast<const char*>(&h), sizeof h) + payload;
    };
    const Case cases[] = {
        {"wrong token", framed(kMsgHello, encodeMessage(HelloMessage{wireIdentity(), wrongToken, kCommandLink}))},
        {"short token",
         framed(kMsgHello, encodeMessage(HelloMessage{wireIdentity(), info.token.substr(0, 31), kCommandLink}))},
        {"hello without token and kind", framed(kMsgHello, identityOnly)},
        {"hello over 4 KiB", oversized},
        {"not a hello", notHello},
    };
    // Each case uses a fresh connection, and each must be closed without a single reply byte.
    for (const Case& c : cases) {
        Socket bad = connectTo(info.port);
        ASSERT_TRUE(sendAll(bad, c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_TRUE(closedWithoutReply(bad)) << c.what;
    }
    // After all the rejects, the real links must still be accepted.
    EXPECT_TRUE(finishStart(info).first);
}

// A connection that stops in the middle of its hello holds up nobody: with
// its deadline far beyond the whole accept phase, the server's links still
// come through at once.
TEST_F(RemoteServerStartTest, StalledHelloDoesNotHoldUpTheLinks) {
    // helloWait 60 s is far beyond the 5 s accept phase, so only the end of the phase can close
    // the staller.
    timing_.helloWait = 60;
    timing_.acceptPhase = 5;
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));
    Socket staller = connectTo(info.port);
    // The header announces 100 bytes that never follow.
    const WireHeader header{100, kMsgHello};
    ASSERT_TRUE(sendAll(staller, &header, sizeof header));
    const auto [ok, error] = finishStart(info);
    EXPECT_TRUE(ok) << error;
    // Pending hellos end with the accept phase.
    EXPECT_TRUE(closedWithoutReply(staller));
}

TEST_F(RemoteServerStartTest, StalledHelloIsClosedAtItsDeadlineAndTheStartGoesOn) {
    // With helloWait 0.3 s the staller must be closed while the start is still waiting for links.
    timing_.helloWait = 0.3;
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));
    Socket staller = connectTo(info.port);
    const WireHeader header{100, kMsgHello};
    ASSERT_TRUE(sendAll(staller, &header, sizeof header));
    EXPECT_TRUE(closedWithoutReply(staller));
    EXPECT_TRUE(finishStart(info).first);
}

TEST_F(RemoteServerStartTest, AnyOtherKindIsTheCommandLinkAndASecondOneIsRefused) {
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));
    FakeServerSide side;
    side.command = connectTo(info.port);
    HelloReply reply;
    // Kind 7 is taken as the command link: the hello is accepted, and requests later travel on
    // this socket.
    ASSERT_TRUE(sendHello(side.command, info.token, 7));
    ASSERT_TRUE(readHelloReply(side.command, reply));
    EXPECT_EQ(reply.accepted, 1);

    // With a command link already held, a second command-kind hello is closed without a reply.
    Socket duplicate = connectTo(info.port);
    ASSERT_TRUE(sendHello(duplicate, info.token, kCommandLink));
    EXPECT_TRUE(closedWithoutReply(duplicate));

    side.channel = connectTo(info.port);
    ASSERT_TRUE(sendHello(side.channel, info.token, kChannelLink));
    ASSERT_TRUE(readHelloReply(side.channel, reply));
    ASSERT_TRUE(result(start_).first);

    // Requests go out on the kind-7 connection.
    auto time = std::async(std::launch::async, [this] { return server().simTime(); });
    side.expect(kMsgSimTime);
    // The answer, 4.5, must be what simTime returns.
    ASSERT_TRUE(side.answer(kMsgSimTime, encodeMessage(F64Reply{4.5})));
    EXPECT_EQ(time.get(), 4.5);
}

TEST_F(RemoteServerStartTest, ServerOfAnotherBuildIsToldAndTheStartFailsForGood) {
    LogCapture log;
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));
    Socket foreign = connectTo(info.port);
    // A matching token but a different wire identity, so the hello is answered with a refusal
    // rather than a silent close.
    ASSERT_TRUE(sendHello(foreign, info.token, kCommandLink, "aviqor-wire 0 elsewhere"));
    HelloReply reply;
    ASSERT_TRUE(readHelloReply(foreign, reply));
    EXPECT_EQ(reply.accepted, 0);
    EXPECT_EQ(reply.reason, "another aviqor build");

    const std::string expected =
        "aviqor-server is from another build of aviqor (aviqor-wire 0 elsewhere, this is " + wireIdentity() + ")";
    // The start error names both identities: the server's and the library's.
    EXPECT_EQ(result(start_), std::make_pair(false, expected));
    EXPECT_EQ(log.count(kLogError, "aviqor-server: " + expected), 1);
    // No server is left running without a listener.
    EXPECT_TRUE(processGone(info.pid));
    std::string error;
    // A refused start is final: a later connect fails with the same text.
    EXPECT_FALSE(server().connect(error));
    EXPECT_EQ(error, expected);
}

// The child ends before it connects: the first empty wait tells, not the
// end of the accept phase. The failure is final: no second child, no second
// log line, every operation fails at once.
TEST_F(RemoteServerStartTest, ChildThatEndsAtOnceFailsTheStartOnce) {
    // A 60 s accept phase, so a quick failure shows the early end was noticed rather than waited
    // out.
    timing_.acceptPhase = 60;
    const std::string count = folder_.file("count");
    // The launcher appends one line to count and ends at once, without connecting.
    writeExecutable(launcher_, "#!/bin/sh\necho started >> '" + count + "'\nexit 0\n");
    LogCapture log;
    auto start = connectAsync();
    EXPECT_EQ(result(start), std::make_pair(false, std::string("aviqor-server ended while starting")));

    std::string error;
    // Every later operation fails at once, without starting anew.
    EXPECT_FALSE(server().start(StartConfig{}, error));
    EXPECT_EQ(error, "aviqor-server ended while starting");
    std::string output = "old";
    EXPECT_EQ(server().cli("status", output), 2);
    EXPECT_EQ(output, "");
    EXPECT_EQ(server().simTime(), 0.0);
    EXPECT_FALSE(server().startInput(error));
    // startInput gives its own text rather than the start error.
    EXPECT_EQ(error, "aviqor-server stopped");
    server().stopForExit();  // nothing to stop

    // One line means the child was started only once.
    EXPECT_EQ(readFile(count), "started\n");
    EXPECT_EQ(log.countAtLevel(kLogError), 1);
    EXPECT_EQ(log.count(kLogError, "aviqor-server: aviqor-server ended while starting"), 1);
}

TEST_F(RemoteServerStartTest, ChildThatNeverConnectsIsEndedWhenThePhaseIsOver) {
    // A 0.5 s phase; the error echoes this value as "0.5 s".
    timing_.acceptPhase = 0.5;
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));
    EXPECT_EQ(result(start_), std::make_pair(false, std::string("aviqor-server did not connect within 0.5 s")));
    // A child that never connected is ended when the phase runs out.
    EXPECT_TRUE(processGone(info.pid));
}

TEST_F(RemoteServerStartTest, ProgramThatCannotBeUsedGivesItsText) {
    const std::string missing = folder_.file("no-such-server");
    const std::string notExecutable = folder_.file("plain-file");
    // The file exists but was never made executable, so starting it fails with EACCES.
    writeFile(notExecutable, "#!/bin/sh\n");
    struct Case {
        std::string variable;
        std::string text;
    };
    const Case cases[] = {
        {missing, missing + " not found (AVIQOR_SERVER)"},
        {"build/bin/aviqor-server", "build/bin/aviqor-server is not an absolute path (AVIQOR_SERVER)"},
        {notExecutable, "cannot start " + notExecutable + " (error " + std::to_string(EACCES) + ")"},
    };
    // Each case is tried twice: the second connect gives the same text, and no child is ever
    // recorded.
    for (const Case& c : cases) {
        ScopedEnv program("AVIQOR_SERVER", c.variable);
        RemoteServer server(source_, timing_);
        std::string error;
        EXPECT_FALSE(server.connect(error));
        EXPECT_EQ(error, c.text);
        error.clear();
        EXPECT_FALSE(server.connect(error));
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(server.serverProcessId(), 0);
    }
}

// Without AVIQOR_SERVER the program beside the library comes first (here the
// test program's folder), then the runtime folder's spare name.
TEST_F(RemoteServerStartTest, ShippedProgramIsFoundInTheRuntimeFolder) {
    // An empty AVIQOR_SERVER counts as unset.
    ScopedEnv unset("AVIQOR_SERVER", "");
    ScopedEnv data("XDG_DATA_HOME", folder_.path);
    // XDG_DATA_HOME points into the scratch folder, so the runtime folder is looked for under it.
    const std::string runtime = folder_.path + "/aviqor/1.5.1";
    {
        // The runtime folder does not exist yet, so connect must fail with the install text.
        RemoteServer server(source_, timing_);
        std::string error;
        EXPECT_FALSE(server.connect(error));
        EXPECT_EQ(error, std::string("this mod needs the aviqor runtime 1.5.1: install it from ") +
                             kRuntimeDownloadPage + " (aviqor-server is neither next to aviqor nor in " + runtime +
                             ")");
    }
    std::filesystem::create_directories(runtime);
    // The launcher is copied into the runtime folder under the spare name.
    std::filesystem::copy_file(launcher_, runtime + "/aviqor-server-k");
    LogCapture log;
    LaunchInfo info;
    ASSERT_TRUE(beginStart(info));
    EXPECT_TRUE(finishStart(info).first);
    // The started line names the program found in the runtime folder.
    EXPECT_EQ(log.count(kLogInfo, "aviqor-server started (" + runtime + "/aviqor-server-k)"), 1);
}

}  // namespace
}  // namespace avq
