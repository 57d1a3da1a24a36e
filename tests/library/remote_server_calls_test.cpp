// RemoteServer's operations against a server side played by the test: which
// request each sends, what each makes of a reply (whole, short or missing),
// and the lost-server rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "library/remote_server.h"
#include "tests/library/fake_server_side.h"
#include "tests/library/test_support.h"

namespace avq {
namespace {

using namespace librarytest;

constexpr char kLostLine[] = "aviqor-server stopped: the simulation is gone until the game restarts";

class RemoteServerCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        timing_.acceptPoll = 0.05;
        timing_.replyWait = replyWait_;
        timing_.slowReplyWait = 3;
        timing_.exitReplyWait = 0.3;
        timing_.processEndWait = 1;
        alive_ = folder_.file("alive");
        writeFile(alive_, "");
        const std::string launcher = folder_.file("fake-server");
        writeExecutable(launcher, idleLauncher(folder_.file("info"), alive_));
        program_ = std::make_unique<ScopedEnv>("AVIQOR_SERVER", launcher);
        server_ = std::make_unique<RemoteServer>(source_, timing_);
        auto start = std::async(std::launch::async, [this] {
            std::string error;
            return server_->connect(error);
        });
        LaunchInfo info;
        ASSERT_TRUE(waitForLaunch(folder_.file("info"), info));
        ASSERT_TRUE(side_.open(info));
        ASSERT_EQ(start.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(start.get());
    }
    void TearDown() override {
        std::filesystem::remove(alive_);
        server_.reset();
    }

    // Runs an operation that waits, answers its request, and returns its result.
    template <class Result>
    Result answered(std::function<Result()> call, MessageKind id, const std::string& reply,
                    std::string* request = nullptr) {
        auto pending = std::async(std::launch::async, call);
        const std::string payload = side_.expect(id);
        if (request) *request = payload;
        EXPECT_TRUE(side_.answer(id, reply));
        return pending.get();
    }
    // The server stops answering: its command link closes.
    void loseServer() { closeSocket(side_.command); }
    // One step of an advance as the server runs it: a channel request, which
    // carries the time the advance began at, answered by the library's reader.
    bool step() {
        if (!sendMessage(side_.channel, kMsgPollChannels, encodeMessage(ChannelPollRequest{{}, 12.5, 0.001f})))
            return false;
        MessageKind id = 0;
        std::string reply;
        return receiveMessageWithin(side_.channel, id, reply, 64, 5) && id == kMsgPollChannels;
    }
    // The launcher leaves, as the server does once its links break.
    void endLauncher() { std::filesystem::remove(alive_); }

    double replyWait_ = 0.3;
    ScratchFolder folder_;
    std::string alive_;
    std::unique_ptr<ScopedEnv> program_;
    RemoteServerTiming timing_;
    FakeChannelSource source_;
    std::unique_ptr<RemoteServer> server_;
    FakeServerSide side_;
};

std::string bytes(size_t n, char fill = 0) { return std::string(n, fill); }

// Every operation that only changes the simulation goes out at once, in
// call order, with its own id and payload; nothing waits for a reply.
TEST_F(RemoteServerCallsTest, OperationsWithoutReplySendTheirRequest) {
    RemoteServer& s = *server_;
    const DronePreset preset = builtinDefaultPreset();
    const Vec3 a{1, 2, 3}, b{4, 5, 6};
    const Quat q{0, 0.6f, 0, 0.8f};
    WindSettings wind;
    wind.enabled = 1;
    const std::vector<PortalLink> portals(2);
    const std::vector<CollisionTriangle> triangles(3);
    const SurfacePose pose{a, q};
    const WarheadConfig warhead;
    const RcLinkConfig rcLink;
    const SurfaceMaterial material{};
    const Cargo cargo;
    struct Case {
        std::function<void()> call;
        MessageKind id;
        std::string payload;
    };
    const Case cases[] = {
        {[&] { s.setDefaultDiff("set a = 1"); }, 9, encodeMessage(TextMessage{"set a = 1"})},
        {[&] { s.selectPreset(preset); }, 10, encodeMessage(PresetMessage{preset})},
        {[&] { s.resetEeproms(true, preset); }, 11, encodeMessage(ResetEepromsRequest{1, preset})},
        {[&] { s.finishImport(preset); }, 12, encodeMessage(PresetMessage{preset})},
        {[&] { s.reboot(); }, 13, ""},
        {[&] { s.spawn(preset, a, q, b); }, 17, encodeMessage(SpawnRequest{preset, a, q, b})},
        {[&] { s.despawn(); }, 18, ""},
        {[&] { s.reset(a, q); }, 19, encodeMessage(PlaceRequest{a, q})},
        {[&] { s.repair(); }, 20, ""},
        {[&] { s.damageProps(2, 0.5f); }, 21, encodeMessage(DamagePropsRequest{2, 0.5f})},
        {[&] { s.replaceProps(); }, 22, ""},
        {[&] { s.setPilotPosition(b); }, 23, encodeMessage(Vec3Message{b})},
        {[&] { s.push(a, true); }, 24, encodeMessage(PushRequest{a, 1})},
        {[&] { s.setCargo(cargo); }, 25, encodeMessage(CargoRequest{cargo})},
        {[&] { s.setPortals(portals); }, 26, encodeMessage(PortalsRequest{portals})},
        {[&] { s.setGpsHome(true, b); }, 27, encodeMessage(GpsHomeRequest{1, b})},
        {[&] { s.setWind(wind); }, 28, encodeMessage(WindRequest{wind})},
        {[&] { s.addWindBlast(a, 3); }, 29, encodeMessage(WindBlastRequest{a, 3})},
        {[&] { s.setSimOptions(false, true, rcLink); }, 30, encodeMessage(SimOptionsRequest{0, 1, rcLink})},
        {[&] { s.setBootLogoOnSpawn(true); }, 31, encodeMessage(ByteMessage{1})},
        {[&] { s.setRcLinkObstruction(1, 2, 3); }, 32, encodeMessage(ObstructionRequest{1, 2, 3})},
        {[&] { s.setGravity(a); }, 33, encodeMessage(Vec3Message{a})},
        {[&] { s.setMaterial(7, material); }, 34, encodeMessage(MaterialRequest{7, material})},
        {[&] { s.loadStaticSurfaces(triangles); }, 35, encodeMessage(StaticSurfacesRequest{triangles})},
        {[&] { s.createSurfaceObject(5, triangles, pose, 1.5); }, 36,
         encodeMessage(CreateSurfaceObjectRequest{5, triangles, pose, 1.5})},
        {[&] { s.moveSurfaceObject(5, pose, 2, 3, 4); }, 37, encodeMessage(MoveSurfaceObjectRequest{5, pose, 2, 3, 4})},
        {[&] { s.deleteSurfaceObject(5); }, 38, encodeMessage(IdRequest{5})},
        {[&] { s.updateDynamicBodies(std::vector<SurfaceContact>(1), std::vector<TimedSurfacePose>(2)); }, 39,
         encodeMessage(DynamicBodiesRequest{std::vector<SurfaceContact>(1), std::vector<TimedSurfacePose>(2)})},
        {[&] { s.setPaused(true); }, 41, encodeMessage(ByteMessage{1})},
        {[&] { s.setTimeScale(0.25f); }, 43, encodeMessage(F32Message{0.25f})},
        {[&] { s.keepAlive(); }, 44, ""},
        {[&] { s.advance(0.02f); }, 45, encodeMessage(F32Message{0.02f})},
        {[&] { s.setWarhead(warhead, true, 0.3f, 0.1f); }, 48, encodeMessage(WarheadRequest{warhead, 1, 0.3f, 0.1f})},
    };
    for (const Case& c : cases) c.call();
    // Answered in the library: no message.
    EXPECT_EQ(s.configuratorInfo().supported, false);
    EXPECT_FALSE(s.setConfiguratorOpen(true));
    s.pump();
    for (const Case& c : cases) {
        MessageKind id = 0;
        std::string payload;
        ASSERT_TRUE(side_.next(id, payload, 2));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(payload, c.payload) << "id " << c.id;
    }
    EXPECT_FALSE(waitReadable(side_.command, 0.05));
}

TEST_F(RemoteServerCallsTest, RepliesDecodeIntoResults) {
    RemoteServer& s = *server_;
    std::string request;
    EXPECT_EQ(answered<int32_t>(
                  [&] {
                      std::string output = "stale";
                      const int32_t r = s.cli("get small_angle", output);
                      EXPECT_EQ(output, "small_angle = 25\r\n");
                      return r;
                  },
                  kMsgCli, encodeMessage(CliReply{1, "small_angle = 25\r\n"}), &request),
              1);
    EXPECT_EQ(request, encodeMessage(TextMessage{"get small_angle"}));

    EXPECT_EQ(answered<std::vector<std::string>>([&] { return s.armingBlockerNames(); }, 14,
                                                 encodeMessage(StringListReply{{"NOGYRO", "FAILSAFE"}})),
              (std::vector<std::string>{"NOGYRO", "FAILSAFE"}));
    EXPECT_EQ(answered<uint64_t>([&] { return s.configuratorPortAndClients(); }, 16,
                                 encodeMessage(U64Reply{(uint64_t(2) << 32) | 5762})),
              (uint64_t(2) << 32) | 5762);
    EXPECT_EQ(answered<double>([&] { return s.simTime(); }, 40, encodeMessage(F64Reply{12.5})), 12.5);
    EXPECT_TRUE(answered<bool>([&] { return s.detonate(true); }, 50, "\x01", &request));
    EXPECT_EQ(request, encodeMessage(ByteMessage{1}));
    EXPECT_TRUE(answered<bool>(
        [&] {
            std::string error = "old";
            const bool ok = s.startInput(error);
            EXPECT_EQ(error, "");
            return ok;
        },
        kMsgStartInput, encodeMessage(OkTextReply{1, ""})));
    ContactEvent event{};
    event.impactSpeed = 7;
    EXPECT_EQ(answered<size_t>(
                  [&] {
                      std::vector<ContactEvent> events(1);
                      s.takeContactEvents(events);
                      EXPECT_EQ(events.back().impactSpeed, 7);
                      return events.size();
                  },
                  47, encodeMessage(ContactEventsReply{{event, event}})),
              3u);
}

// Replies the server could never send in that form are read as the table of
// the client says, and none of them loses the server.
TEST_F(RemoteServerCallsTest, ShortRepliesReadAsZerosAndLeaveCachesAlone) {
    RemoteServer& s = *server_;
    LogCapture log;
    EXPECT_EQ(answered<int32_t>(
                  [&] {
                      std::string output;
                      return s.cli("x", output);
                  },
                  kMsgCli, bytes(3, 1)),
              0);
    EXPECT_EQ(answered<double>([&] { return s.simTime(); }, 40, bytes(7, 1)), 0.0);
    EXPECT_FALSE(answered<bool>([&] { return s.detonate(false); }, 50, ""));
    EXPECT_EQ(answered<uint64_t>([&] { return s.configuratorPortAndClients(); }, 16, bytes(7, 1)), 0u);

    // 49: present but one byte short of the record.
    EXPECT_FALSE(answered<bool>(
        [&] {
            WarheadDetonation d;
            d.objectId = 42;
            const bool present = s.pollDetonation(d);
            EXPECT_EQ(d.objectId, 42);
            return present;
        },
        49, "\x01" + bytes(63, 9)));
    WarheadDetonation blast;
    blast.objectId = 11;
    EXPECT_TRUE(answered<bool>(
        [&] {
            WarheadDetonation d;
            const bool present = s.pollDetonation(d);
            EXPECT_EQ(d.objectId, 11);
            return present;
        },
        49, encodeMessage(DetonationReply{1, blast})));

    // 47: a count of 3 over 100 bytes of records appends nothing.
    std::string cutEvents;
    writeU32(cutEvents, 3);
    cutEvents += bytes(100);
    EXPECT_EQ(answered<size_t>(
                  [&] {
                      std::vector<ContactEvent> events(2);
                      s.takeContactEvents(events);
                      return events.size();
                  },
                  47, cutEvents),
              2u);

    // 15: a count beyond the bytes left is empty; values cut short are zeros.
    std::string tooMany, cutValues;
    writeU32(tooMany, 9);
    tooMany += bytes(8, 1);
    writeU32(cutValues, 4);
    cutValues += std::string("\x05\x00\x06", 3) + bytes(2);
    EXPECT_TRUE(answered<std::vector<int16_t>>([&] { return s.debugValues(); }, 15, tooMany).empty());
    EXPECT_EQ(answered<std::vector<int16_t>>([&] { return s.debugValues(); }, 15, cutValues),
              (std::vector<int16_t>{0, 0, 0, 0}));

    // 42: one byte changes neither flag.
    EXPECT_TRUE(answered<bool>([&] { return s.isPaused(); }, 42, "\x01\x01"));
    EXPECT_TRUE(answered<bool>([&] { return s.isStalled(); }, 42, bytes(1)));
    EXPECT_TRUE(answered<bool>([&] { return s.isPaused(); }, 42, bytes(1)));
    EXPECT_FALSE(answered<bool>([&] { return s.isStalled(); }, 42, std::string("\x00\x00", 2)));
    // One request answers both.
    const PausedState both = answered<PausedState>([&] { return s.pausedState(); }, 42, std::string("\x00\x01", 2));
    EXPECT_FALSE(both.paused);
    EXPECT_TRUE(both.stalled);

    // 46: one byte short of the pair keeps the cached pair.
    SnapshotsReply pair;
    pair.previous.position = Vec3{1, 2, 3};
    pair.previousTime = 1.25;
    pair.latest.position = Vec3{4, 5, 6};
    pair.latestTime = 1.5;
    const std::string whole = encodeMessage(pair);
    ASSERT_EQ(whole.size(), 1840u);
    auto snapshots = [&] {
        SnapshotsReply out;
        s.latestSnapshots(out.previous, out.previousTime, out.latest, out.latestTime);
        return out;
    };
    answered<SnapshotsReply>(snapshots, 46, whole);
    const SnapshotsReply kept = answered<SnapshotsReply>(snapshots, 46, whole.substr(0, 1839));
    EXPECT_EQ(encodeMessage(kept), whole);

    EXPECT_EQ(log.count(kLogError, kLostLine), 0);
}

TEST_F(RemoteServerCallsTest, StartSendsTheLogLevelThenTheConfigAndKeepsTheTiming) {
    RemoteServer& s = *server_;
    EXPECT_TRUE(s.isThreaded());
    EXPECT_EQ(s.stepInterval(), 0.001f);
    StartConfig config;
    config.threaded = 0;
    config.stepRateHz = 500;
    auto refused = std::async(std::launch::async, [&] {
        std::string error = "kept";
        const bool ok = s.start(config, error);
        return std::make_pair(ok, error);
    });
    int32_t level = -1;
    std::memcpy(&level, side_.expect(kMsgLogLevel).data(), 4);
    EXPECT_EQ(level, logLevel());
    std::string expected;
    writeStartConfig(expected, config);
    EXPECT_EQ(side_.expect(kMsgStart), expected);
    ASSERT_TRUE(side_.answer(kMsgStart, encodeMessage(OkTextReply{0, "firmware did not boot"})));
    EXPECT_EQ(refused.get(), std::make_pair(false, std::string("firmware did not boot")));
    // Kept from the config even though the server refused it.
    EXPECT_FALSE(s.isThreaded());
    EXPECT_EQ(s.stepInterval(), 1.0f / 500);

    config.stepRateHz = 0;
    auto accepted = std::async(std::launch::async, [&] {
        std::string error = "kept";
        const bool ok = s.start(config, error);
        return std::make_pair(ok, error);
    });
    side_.expect(kMsgLogLevel);
    side_.expect(kMsgStart);
    ASSERT_TRUE(side_.answer(kMsgStart, encodeMessage(OkTextReply{1, "ignored"})));
    EXPECT_EQ(accepted.get(), std::make_pair(true, std::string("kept")));
    EXPECT_EQ(s.stepInterval(), 0.001f);

    // The interval of the rate the server steps at: kept in 200..8000 Hz.
    for (auto [rate, interval] : {std::pair{1e9f, 1.0f / 8000}, std::pair{100.0f, 1.0f / 200}}) {
        config.stepRateHz = rate;
        auto started = std::async(std::launch::async, [&] {
            std::string error;
            return s.start(config, error);
        });
        side_.expect(kMsgLogLevel);
        side_.expect(kMsgStart);
        ASSERT_TRUE(side_.answer(kMsgStart, encodeMessage(OkTextReply{1, ""})));
        EXPECT_TRUE(started.get());
        EXPECT_EQ(s.stepInterval(), interval) << rate;
    }
}

// After a preset change the server may be busy warming the firmware up, and
// after a mesh building its tree, so the next reply may take longer than the
// usual deadline.
TEST_F(RemoteServerCallsTest, ReplyAfterALongOperationGetsTheSlowDeadline) {
    RemoteServer& s = *server_;
    LogCapture log;
    const std::vector<CollisionTriangle> triangles(3);
    const struct {
        std::function<void()> call;
        MessageKind id;
    } cases[] = {
        {[&] { s.selectPreset(builtinDefaultPreset()); }, kMsgSelectPreset},
        {[&] { s.loadStaticSurfaces(triangles); }, kMsgLoadStaticSurfaces},
        {[&] { s.createSurfaceObject(5, triangles, SurfacePose{}, 1); }, kMsgCreateSurfaceObject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        c.call();
        side_.expect(c.id);
        auto time = std::async(std::launch::async, [&] { return s.simTime(); });
        side_.expect(kMsgSimTime);
        std::this_thread::sleep_for(std::chrono::duration<double>(timing_.replyWait * 2));
        ASSERT_TRUE(side_.answer(kMsgSimTime, encodeMessage(F64Reply{3})));
        EXPECT_EQ(time.get(), 3.0);
        EXPECT_EQ(log.count(kLogError, kLostLine), 0);
    }
}

// A server that does not answer in time is lost like one whose link broke:
// no call waits beyond its deadline, and none waits at all afterwards.
TEST_F(RemoteServerCallsTest, MissedDeadlineLosesTheServer) {
    RemoteServer& s = *server_;
    LogCapture log;
    auto time = std::async(std::launch::async, [&] { return s.simTime(); });
    side_.expect(kMsgSimTime);
    ASSERT_EQ(time.wait_for(std::chrono::duration<double>(timing_.replyWait + 2)), std::future_status::ready);
    EXPECT_EQ(time.get(), 0.0);
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
    std::string output;
    EXPECT_EQ(s.cli("status", output), 2);
    EXPECT_FALSE(waitReadable(side_.command, 0.05));
}

// An advance's steps come a tenth of the usual deadline apart, which leaves
// room for a busy machine's delays. They come from a thread of their own, as
// the server's do, so that a late test thread cannot pass for a server that
// stopped stepping.
class RemoteServerAdvanceTest : public RemoteServerCallsTest {
protected:
    RemoteServerAdvanceTest() { replyWait_ = 1; }
    void TearDown() override {
        stopStepping();
        RemoteServerCallsTest::TearDown();
    }
    void startStepping() {
        stepping_.store(true);
        steps_ = std::async(std::launch::async, [this] {
            while (stepping_.load() && step()) {
                std::this_thread::sleep_for(std::chrono::duration<double>(timing_.replyWait / 10));
            }
        });
    }
    void stopStepping() {
        stepping_.store(false);
        if (steps_.valid()) steps_.get();
    }
    // Far beyond the usual deadline, with the steps going on.
    std::chrono::duration<double> threeDeadlines() const {
        return std::chrono::duration<double>(3 * timing_.replyWait);
    }
    void expectLostAfterLastStep(bool stillLogs);

    std::atomic<bool> stepping_{false};
    std::future<void> steps_;
};

// The server steps a whole advance before it reads on, and asks for channels
// once a step: a slow advance lives as long as its steps go on, however long
// it takes, and once a reply has come the usual deadline holds again.
TEST_F(RemoteServerAdvanceTest, SlowAdvanceLivesWhileItsStepsGoOn) {
    RemoteServer& s = *server_;
    LogCapture log;
    s.advance(1);
    side_.expect(kMsgAdvance);
    auto late = std::async(std::launch::async, [&] { return s.simTime(); });
    side_.expect(kMsgSimTime);
    startStepping();
    EXPECT_EQ(late.wait_for(threeDeadlines()), std::future_status::timeout);
    ASSERT_TRUE(side_.answer(kMsgSimTime, encodeMessage(F64Reply{1})));
    EXPECT_EQ(late.get(), 1.0);
    stopStepping();
    EXPECT_EQ(log.count(kLogError, kLostLine), 0);

    // The reply proved the advance done: no step extends this one.
    auto unanswered = std::async(std::launch::async, [&] { return s.simTime(); });
    side_.expect(kMsgSimTime);
    ASSERT_EQ(unanswered.wait_for(std::chrono::duration<double>(timing_.replyWait + 2)), std::future_status::ready);
    EXPECT_EQ(unanswered.get(), 0.0);
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
}

// A server that stops stepping in the middle of a long advance is found out
// within the usual deadline after its last step, not after the advance's
// length; log lines it still forwards are no steps.
void RemoteServerAdvanceTest::expectLostAfterLastStep(bool stillLogs) {
    RemoteServer& s = *server_;
    LogCapture log;
    s.advance(60);
    side_.expect(kMsgAdvance);
    auto time = std::async(std::launch::async, [&] { return s.simTime(); });
    side_.expect(kMsgSimTime);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(step());
    const auto bound = std::chrono::steady_clock::now() + std::chrono::duration<double>(timing_.replyWait + 2);
    while (stillLogs &&
           time.wait_for(std::chrono::duration<double>(timing_.replyWait / 10)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > bound ||
            !sendMessage(side_.channel, kMsgLogLine, encodeMessage(LogLineMessage{2, "still here"})))
            break;
    }
    ASSERT_EQ(time.wait_until(bound), std::future_status::ready);
    EXPECT_EQ(time.get(), 0.0);
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
}

TEST_F(RemoteServerAdvanceTest, AdvanceThatFallsSilentIsLost) { expectLostAfterLastStep(false); }

TEST_F(RemoteServerAdvanceTest, AdvanceThatOnlyLogsIsLost) { expectLostAfterLastStep(true); }

// A request that cannot leave while the server is busy stepping (the buffers
// full) waits as a reply does: while the steps go on.
TEST_F(RemoteServerAdvanceTest, SendDuringASlowAdvanceWaitsWhileStepsGoOn) {
    RemoteServer& s = *server_;
    LogCapture log;
    s.advance(1);
    side_.expect(kMsgAdvance);
    const std::vector<CollisionTriangle> triangles(800000);
    auto load = std::async(std::launch::async, [&] { s.loadStaticSurfaces(triangles); });
    startStepping();
    EXPECT_EQ(load.wait_for(threeDeadlines()), std::future_status::timeout);
    MessageKind id = 0;
    std::string payload;
    ASSERT_TRUE(receiveMessageWithin(side_.command, id, payload, kMaxWirePayload, 20));
    EXPECT_EQ(id, kMsgLoadStaticSurfaces);
    EXPECT_EQ(payload.size(), 4 + triangles.size() * sizeof(CollisionTriangle));
    ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stopStepping();
    EXPECT_EQ(log.count(kLogError, kLostLine), 0);
}

// A server that stops reading holds no caller once the buffers are full.
TEST_F(RemoteServerCallsTest, ServerThatStopsReadingIsLost) {
    LogCapture log;
    std::vector<CollisionTriangle> triangles(800000);
    auto load = std::async(std::launch::async, [&] { server_->loadStaticSurfaces(triangles); });
    // Generous: encoding the load takes seconds on a busy or instrumented build;
    // the bound only tells a held caller from a late one.
    const auto bound = std::chrono::duration<double>(timing_.slowReplyWait + 60);
    const bool returned = load.wait_for(bound) == std::future_status::ready;
    loseServer();  // frees a send that still hangs, so that a failure cannot hang the test
    load.wait();
    EXPECT_TRUE(returned);
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
}

// A list written while it is sent reaches the server as the same message as a
// whole list, below and above the size that is sent in parts, and the caller
// gets it whole, also once the server is gone.
TEST_F(RemoteServerCallsTest, ListWrittenWhileSentIsTheSameMessage) {
    LogCapture log;
    auto load = [&](const std::vector<CollisionTriangle>& expected) {
        std::vector<CollisionTriangle> list;
        list.reserve(expected.size());
        server_->loadStaticSurfacesAsWritten(list, expected.size(), [&](std::vector<CollisionTriangle>& out) {
            const size_t end = std::min(expected.size(), out.size() + 1000);
            while (out.size() < end) out.push_back(expected[out.size()]);
        });
        return list;
    };
    auto sameBytes = [](const std::vector<CollisionTriangle>& a, const std::vector<CollisionTriangle>& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
    };
    for (size_t count : {size_t(0), size_t(3), size_t(16384), size_t(50001)}) {
        std::vector<CollisionTriangle> expected(count);
        for (size_t i = 0; i < count; ++i) {
            expected[i].a = {float(i), 1, 2};
            expected[i].c = {3, float(i) * 0.5f, 4};
            expected[i].material = uint8_t(i % 7);
        }
        auto sent = std::async(std::launch::async, [&] { return load(expected); });
        MessageKind id = 0;
        std::string payload;
        ASSERT_TRUE(side_.next(id, payload, 10)) << count;
        EXPECT_EQ(id, kMsgLoadStaticSurfaces);
        EXPECT_TRUE(payload == encodeMessage(StaticSurfacesRequest{expected})) << count;
        EXPECT_TRUE(sameBytes(sent.get(), expected)) << count;
    }
    EXPECT_EQ(log.count(kLogError, kLostLine), 0);

    loseServer();
    std::vector<CollisionTriangle> expected(50001);
    for (size_t i = 0; i < expected.size(); ++i) expected[i].b = {float(i), 0, 0};
    EXPECT_TRUE(sameBytes(load(expected), expected));
}

TEST_F(RemoteServerCallsTest, ReplyWithAnotherIdLosesTheServer) {
    LogCapture log;
    EXPECT_EQ(answered<double>([&] { return server_->simTime(); }, 40, ""), 0.0);
    // The same exchange, answered on a wrong id.
    auto time = std::async(std::launch::async, [&] { return server_->simTime(); });
    side_.expect(kMsgSimTime);
    ASSERT_TRUE(side_.answer(kMsgPausedState, encodeMessage(F64Reply{9})));
    EXPECT_EQ(time.get(), 0.0);
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
}

// ---- batches ----

// The replies of a batch, read as they are due: what the test side answers.
struct FrameReplies {
    double time = 0;
    PausedState paused;
    SnapshotsReply pair;
    size_t events = 0;
};

// A frame as the tick makes it: the queries sent ahead all leave before any
// reply is read, the replies are matched to them in order, and the requests
// keep the order of the calls.
TEST_F(RemoteServerCallsTest, BatchSendsItsQueriesAheadAndKeepsTheOrder) {
    RemoteServer& s = *server_;
    auto frame = std::async(std::launch::async, [&] {
        FrameReplies r;
        ServerBatch batch(s);
        s.keepAlive();
        s.sendAhead({Query::PausedState, Query::SimTime, Query::LatestSnapshots});
        r.paused = s.pausedState();
        r.time = s.simTime();
        s.latestSnapshots(r.pair.previous, r.pair.previousTime, r.pair.latest, r.pair.latestTime);
        s.setGravity(Vec3{0, -9, 0});
        s.sendAhead({Query::ContactEvents});
        std::vector<ContactEvent> events;
        s.takeContactEvents(events);
        r.events = events.size();
        return r;
    });
    // Four requests before any answer: one wait for the first three replies.
    for (MessageKind id : {kMsgKeepAlive, kMsgPausedState, kMsgSimTime, kMsgLatestSnapshots}) side_.expect(id);
    SnapshotsReply pair;
    pair.latestTime = 7.5;
    pair.latest.position = Vec3{1, 2, 3};
    std::string answers;
    appendFramed(answers, kMsgPausedState, std::string("\x01\x00", 2));
    appendFramed(answers, kMsgSimTime, encodeMessage(F64Reply{7.25}));
    appendFramed(answers, kMsgLatestSnapshots, encodeMessage(pair));
    ASSERT_TRUE(sendAll(side_.command, answers.data(), answers.size()));
    EXPECT_EQ(side_.expect(kMsgSetGravity), encodeMessage(Vec3Message{Vec3{0, -9, 0}}));
    side_.expect(kMsgContactEvents);
    ASSERT_TRUE(side_.answer(kMsgContactEvents, encodeMessage(ContactEventsReply{{ContactEvent{}, ContactEvent{}}})));
    ASSERT_EQ(frame.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const FrameReplies r = frame.get();
    EXPECT_TRUE(r.paused.paused);
    EXPECT_FALSE(r.paused.stalled);
    EXPECT_EQ(r.time, 7.25);
    EXPECT_EQ(r.pair.latestTime, 7.5);
    EXPECT_EQ(r.pair.latest.position.y, 2.0f);
    EXPECT_EQ(r.events, 2u);
    EXPECT_FALSE(waitReadable(side_.command, 0.05));
}

// A query sent ahead leaves at once, before it is made. While one thread's
// batch holds the link, another thread's request waits for the batch's end:
// it never lands between a request and its reply.
TEST_F(RemoteServerCallsTest, AnotherThreadsRequestNeverLandsInsideABatch) {
    RemoteServer& s = *server_;
    std::promise<void> batchOpen, requestSeen, replyTaken;
    auto batch = std::async(std::launch::async, [&] {
        ServerBatch hold(s);
        batchOpen.set_value();
        s.sendAhead({Query::SimTime});
        requestSeen.get_future().wait();
        const double time = s.simTime();
        replyTaken.get_future().wait();
        s.setGravity(Vec3{0, -1, 0});
        return time;
    });
    batchOpen.get_future().wait();
    auto other = std::async(std::launch::async, [&] { return s.isPaused(); });
    side_.expect(kMsgSimTime);
    requestSeen.set_value();
    EXPECT_FALSE(waitReadable(side_.command, 0.2)) << "the other thread's request came inside the batch";
    ASSERT_TRUE(side_.answer(kMsgSimTime, encodeMessage(F64Reply{3})));
    EXPECT_FALSE(waitReadable(side_.command, 0.2)) << "the other thread's request came inside the batch";
    replyTaken.set_value();
    EXPECT_EQ(batch.get(), 3.0);
    side_.expect(kMsgSetGravity);
    side_.expect(kMsgPausedState);
    ASSERT_TRUE(side_.answer(kMsgPausedState, std::string("\x01\x01", 2)));
    EXPECT_TRUE(other.get());
}

// A reply that never comes in the middle of a batch fails its query at the
// deadline and loses the server; the queries after it fail at once with
// their failure results, and the batch ends without waiting further.
TEST_F(RemoteServerCallsTest, LostReplyInTheMiddleOfABatchFailsAtTheDeadline) {
    RemoteServer& s = *server_;
    LogCapture log;
    auto frame = std::async(std::launch::async, [&] {
        FrameReplies r;
        r.pair.latestTime = -1;
        ServerBatch batch(s);
        s.sendAhead({Query::PausedState, Query::SimTime, Query::LatestSnapshots});
        r.paused = s.pausedState();
        r.time = s.simTime();
        s.latestSnapshots(r.pair.previous, r.pair.previousTime, r.pair.latest, r.pair.latestTime);
        return r;
    });
    for (MessageKind id : {kMsgPausedState, kMsgSimTime, kMsgLatestSnapshots}) side_.expect(id);
    ASSERT_TRUE(side_.answer(kMsgPausedState, std::string("\x00\x01", 2)));
    ASSERT_EQ(frame.wait_for(std::chrono::duration<double>(timing_.replyWait + 5)), std::future_status::ready);
    const FrameReplies r = frame.get();
    EXPECT_TRUE(r.paused.stalled);
    EXPECT_EQ(r.time, 0.0);
    EXPECT_EQ(r.pair.latestTime, 0.0) << "the cached pair, never filled";
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
    EXPECT_EQ(s.simTime(), 0.0);
    EXPECT_FALSE(waitReadable(side_.command, 0.05));
}

// Replies nobody took are read at the batch's end, so that the next query
// gets its own reply, not a stale one.
TEST_F(RemoteServerCallsTest, RepliesNobodyTookAreDroppedAtTheBatchsEnd) {
    RemoteServer& s = *server_;
    auto batch = std::async(std::launch::async, [&] {
        ServerBatch hold(s);
        s.sendAhead({Query::PausedState, Query::SimTime});
        return s.isPaused();
    });
    side_.expect(kMsgPausedState);
    side_.expect(kMsgSimTime);
    ASSERT_TRUE(side_.answer(kMsgPausedState, std::string("\x01\x00", 2)));
    ASSERT_TRUE(side_.answer(kMsgSimTime, encodeMessage(F64Reply{1})));
    EXPECT_TRUE(batch.get());
    EXPECT_EQ(answered<double>([&] { return s.simTime(); }, kMsgSimTime, encodeMessage(F64Reply{2})), 2.0);
}

// Outside a batch nothing is sent ahead: each query waits for its own reply.
TEST_F(RemoteServerCallsTest, WithoutABatchNothingIsSentAhead) {
    RemoteServer& s = *server_;
    s.sendAhead({Query::SimTime});
    EXPECT_FALSE(waitReadable(side_.command, 0.1));
    EXPECT_EQ(answered<double>([&] { return s.simTime(); }, kMsgSimTime, encodeMessage(F64Reply{4})), 4.0);
    EXPECT_FALSE(waitReadable(side_.command, 0.05));
}

TEST_F(RemoteServerCallsTest, LostServerAnswersWithFailureResultsAndLastValues) {
    RemoteServer& s = *server_;
    LogCapture log;
    SnapshotsReply pair;
    pair.latest.position = Vec3{7, 8, 9};
    pair.latestTime = 2.5;
    auto snapshots = [&] {
        SnapshotsReply out;
        s.latestSnapshots(out.previous, out.previousTime, out.latest, out.latestTime);
        return out;
    };
    answered<SnapshotsReply>(snapshots, 46, encodeMessage(pair));
    EXPECT_TRUE(answered<bool>([&] { return s.isPaused(); }, 42, std::string("\x01\x00", 2)));
    const int pid = s.serverProcessId();

    loseServer();
    std::string output = "stale";
    EXPECT_EQ(s.cli("status", output), 2);
    EXPECT_EQ(output, "");
    EXPECT_EQ(s.simTime(), 0.0);
    std::string error;
    EXPECT_FALSE(s.startInput(error));
    EXPECT_EQ(error, "aviqor-server stopped");
    EXPECT_FALSE(s.start(StartConfig{}, error));
    EXPECT_EQ(error, "aviqor-server stopped");
    EXPECT_EQ(encodeMessage(snapshots()), encodeMessage(pair));
    EXPECT_TRUE(s.isPaused());
    EXPECT_FALSE(s.isStalled());
    EXPECT_TRUE(s.armingBlockerNames().empty());
    WarheadDetonation d;
    EXPECT_FALSE(s.pollDetonation(d));
    s.keepAlive();
    EXPECT_EQ(s.serverProcessId(), pid);
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
}

TEST_F(RemoteServerCallsTest, StopForExitWaitsBrieflyForItsAnswerThenReleasesTheLinks) {
    LogCapture log;
    endLauncher();
    auto stop = std::async(std::launch::async, [&] { server_->stopForExit(); });
    side_.expect(kMsgStopForExit);
    // No answer: not a loss, and the links are released all the same.
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(closedWithoutReply(side_.command, 2));
    EXPECT_TRUE(closedWithoutReply(side_.channel, 2));
    EXPECT_EQ(source_.calls().stops, 1);
    EXPECT_EQ(server_->serverProcessId(), 0);
    EXPECT_EQ(log.count(kLogError, kLostLine), 0);
}

TEST_F(RemoteServerCallsTest, StopForExitAnsweredOnAnotherIdIsALoss) {
    LogCapture log;
    endLauncher();
    auto stop = std::async(std::launch::async, [&] { server_->stopForExit(); });
    side_.expect(kMsgStopForExit);
    ASSERT_TRUE(side_.answer(kMsgStop, ""));
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(log.count(kLogError, kLostLine), 1);
}

// The reader thread serves the server's requests; forwarded lines reach the
// game's log through the queue, never from the reader thread itself.
TEST_F(RemoteServerCallsTest, ForwardedLogLinesGoThroughTheQueue) {
    LogCapture log;
    ASSERT_TRUE(sendMessage(side_.channel, kMsgLogLine, encodeMessage(LogLineMessage{2, "50% throttle: %d%s"})));
    ASSERT_TRUE(sendMessage(side_.channel, kMsgStopDevices, ""));
    MessageKind id = 0;
    std::string payload;
    ASSERT_TRUE(receiveMessageWithin(side_.channel, id, payload, 64, 5));
    EXPECT_EQ(id, kMsgStopDevices);
    const std::thread::id reader = source_.calls().thread;
    int found = 0;
    for (const LogCapture::Line& line : log.lines()) {
        if (line.text != "50% throttle: %d%s") continue;
        ++found;
        EXPECT_EQ(line.level, 2);
        EXPECT_NE(line.thread, reader);
    }
    EXPECT_EQ(found, 1);
}

TEST_F(RemoteServerCallsTest, ChannelLinkClosedByTheServerStopsTheDevicesOnce) {
    closeSocket(side_.channel);
    EXPECT_TRUE(source_.waitForStops(1, 5));
    // The command link is not affected.
    EXPECT_EQ(answered<double>([&] { return server_->simTime(); }, 40, encodeMessage(F64Reply{1})), 1.0);
    endLauncher();
    server_.reset();
    EXPECT_EQ(source_.calls().stops, 1);
}

}  // namespace
}  // namespace avq
