// The drone world with the firmware in the loop, through the real
// aviqor-server, with this test playing the game side on both links.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/drone_preset.h"
#include "tests/server/game_side.h"
#include "tests/server/local_channels.h"
#include "tests/server/temp_folder.h"
#include "world/collision_spheres.h"

namespace avq {
namespace {

using test::ChannelReader;
using test::GameSide;
using test::TempFolder;

constexpr int kThrottle = 2;
constexpr int kAux1 = 4;  // arm
constexpr int kAux2 = 5;  // ANGLE

float lowestSphereDepth(const DronePreset& preset) {
    std::vector<CollisionSphere> spheres;
    buildCollisionSpheres(preset, spheres);
    float depth = 0;
    for (const CollisionSphere& s : spheres) depth = std::max(depth, s.radius - s.centre.y);
    return depth;
}

// Two triangles of a 200 m square at y = 0, facing up.
std::vector<CollisionTriangle> groundPlane() {
    const float h = 100;
    return {CollisionTriangle{{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 0},
            CollisionTriangle{{-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 0}};
}

// aviqor-server started and both links up, with the channel link served.
struct LiveServer : ::testing::Test {
    GameSide game;
    TempFolder folder;
    std::unique_ptr<ChannelReader> reader;
    DronePreset preset = builtinDefaultPreset();

    void SetUp() override {
        game.launch({"--port", game.portText(), "--token", game.token});
        game.connectBoth(game.token);
        reader = std::make_unique<ChannelReader>(game.channel);
    }
    void TearDown() override {
        if (!game.command.valid()) return;
        ASSERT_TRUE(sendMessage(game.command, kMsgStopForExit, ""));
        EXPECT_TRUE(game.receive(game.command, 10.0));
        EXPECT_EQ(game.waitExit(10.0), 0);
    }

    StartConfig config(bool threaded, float rate = 1000) {
        StartConfig c = test::localStartConfig(folder.path.string());
        c.threaded = threaded ? 1 : 0;
        c.stepRateHz = rate;
        return c;
    }
    void start(const StartConfig& c) {
        auto reply = game.request(kMsgStart, encodeMessage(StartRequest{c}));
        ASSERT_TRUE(reply);
        ASSERT_EQ(*reply, encodeMessage(OkTextReply{1, ""}));
    }
    void send(MessageKind id, const std::string& payload = {}) { ASSERT_TRUE(sendMessage(game.command, id, payload)); }
    void spawnAt(Vec3 position, Quat orientation = {}) {
        send(kMsgSpawn, encodeMessage(SpawnRequest{preset, position, orientation, Vec3{0, 0, -5}}));
    }
    void advance(float dt) { send(kMsgAdvance, encodeMessage(F32Message{dt})); }
    double simTime() {
        F64Reply reply;
        auto payload = game.request(kMsgSimTime);
        EXPECT_TRUE(payload && decodeMessage(*payload, reply));
        return reply.value;
    }
    SnapshotsReply snapshots() {
        SnapshotsReply reply;
        auto payload = game.request(kMsgLatestSnapshots);
        EXPECT_TRUE(payload && decodeMessage(*payload, reply));
        return reply;
    }
    FlightSnapshot latest() { return snapshots().latest; }
    PausedReply pausedState() {
        PausedReply reply;
        auto payload = game.request(kMsgPausedState);
        EXPECT_TRUE(payload && decodeMessage(*payload, reply));
        return reply;
    }
    void setChannels(float throttle, bool arm, bool angle) {
        ChannelFrame frame;
        frame.channels[kThrottle] = throttle;
        frame.channels[kAux1] = arm ? 1.0f : -1.0f;
        frame.channels[kAux2] = angle ? 1.0f : -1.0f;
        reader->setFrame(frame);
    }
};

void expectDefaults(const FlightSnapshot& s) {
    EXPECT_EQ(s.present, 0);
    EXPECT_EQ(s.orientation.w, 1.0f);
    EXPECT_EQ(s.groundDistance, -1.0f);
    EXPECT_EQ(s.videoQuality, 1.0f);
    EXPECT_EQ(s.videoReceivedPowerDbm, -40.0f);
    EXPECT_EQ(s.rcLinkQuality, 100.0f);
    EXPECT_EQ(s.rcLinkConnected, 1);
    EXPECT_EQ(s.notArmedUntil, -1.0);
    EXPECT_EQ(s.lastPortalCrossing, -1);
}

// Snapshots say "no drone" with their construction values until a spawn,
// also after steps.
TEST_F(LiveServer, SnapshotDefaultsBeforeAnySpawn) {
    start(config(false));
    SnapshotsReply before = snapshots();
    expectDefaults(before.previous);
    expectDefaults(before.latest);
    advance(0.01f);
    FlightSnapshot after = latest();
    expectDefaults(after);
    EXPECT_GT(after.time, 0.0);
    EXPECT_EQ(reader->polls(), 10);
}

// Manual timing: the spawn lifts the drone clear of the point, and advance
// makes whole steps, carrying the rest of the interval to the next call.
TEST_F(LiveServer, ManualTimingStepsWholeIntervals) {
    start(config(false));
    send(kMsgLoadStaticSurfaces, encodeMessage(StaticSurfacesRequest{groundPlane()}));
    spawnAt(Vec3{0, 0, 0});
    advance(0.001f);
    const FlightSnapshot spawned = latest();
    EXPECT_EQ(spawned.present, 1);
    EXPECT_NEAR(spawned.position.y, 0.002f + lowestSphereDepth(preset), 1e-4f);
    EXPECT_EQ(spawned.position.x, 0.0f);

    const double t0 = simTime();
    int polls = reader->polls();
    advance(1.0f);
    const double t1 = simTime();
    EXPECT_NEAR(t1 - t0, 1.0, 1e-6);
    EXPECT_EQ(reader->polls() - polls, 1000);
    EXPECT_NEAR(reader->lastPoll().dt, 0.001f, 1e-9f);

    advance(0.0026f);
    const double t2 = simTime();
    EXPECT_NEAR(t2 - t1, 0.003, 1e-6);
    advance(0.0004f);
    EXPECT_EQ(simTime(), t2);

    // A resting drone stays on the ground through the second.
    const FlightSnapshot rested = latest();
    EXPECT_NEAR(rested.position.y, lowestSphereDepth(preset), 0.003f);
    EXPECT_EQ(rested.groundContact, 1);
    EXPECT_NEAR(rested.groundDistance, rested.position.y, 1e-3f);
}

// A large mesh goes straight into the server's tree: the drone rests on it as
// on a small one. One whose list is short of its count is dropped whole, and
// the link stays in step.
TEST_F(LiveServer, LargeMeshLoadsAndAShortOneIsDropped) {
    start(config(false));
    std::vector<CollisionTriangle> mesh = groundPlane();
    for (int i = 0; i < 5000; ++i) {
        const float x = 500.0f + static_cast<float>(i);
        mesh.push_back(CollisionTriangle{{x, 0, 500}, {x, 0, 501}, {x + 1, 0, 501}, 0});
    }
    const std::string whole = encodeMessage(StaticSurfacesRequest{mesh});
    std::string shortList = whole.substr(0, whole.size() - sizeof(CollisionTriangle));
    shortList[0] = static_cast<char>(shortList[0] + 1);  // claims one more than the whole list, two more than sent
    send(kMsgLoadStaticSurfaces, whole);
    send(kMsgLoadStaticSurfaces, shortList);
    spawnAt(Vec3{0, 0, 0});
    advance(0.05f);
    const FlightSnapshot rested = latest();
    EXPECT_EQ(rested.present, 1);
    EXPECT_NEAR(rested.position.y, lowestSphereDepth(preset), 0.003f);
    EXPECT_EQ(rested.groundContact, 1);
}

// The step rate is kept in 200..8000 Hz; a rate that is no number runs at 1000.
TEST_F(LiveServer, StepRateIsClamped) {
    const std::pair<float, int> cases[] = {{100, 200}, {10000, 8000}, {NAN, 1000}, {-5, 1000}};
    for (auto [rate, hz] : cases) {
        start(config(false, rate));
        const double t0 = simTime();
        const int polls = reader->polls();
        advance(0.1f);
        EXPECT_NEAR(simTime() - t0, 0.1, 1e-5) << rate;  // answered after the steps
        EXPECT_EQ(reader->polls() - polls, hz / 10) << rate;
        EXPECT_NEAR(reader->lastPoll().dt, 1.0f / static_cast<float>(hz), 1e-9f) << rate;
    }
}

// A rate far past the limit warms the firmware up at the limit, so that the
// start answers at once; the steps then run at 8 kHz too.
TEST_F(LiveServer, HugeStepRateWarmsUpAtTheLimit) {
    start(config(false, 1e35f));
    const double warmed = simTime();
    EXPECT_GE(warmed, 0.49);
    EXPECT_LE(warmed, 10.01);
    const int polls = reader->polls();
    advance(0.1f);
    EXPECT_NEAR(simTime() - warmed, 0.1, 1e-5);  // answered after the steps
    EXPECT_EQ(reader->polls() - polls, 800);
    EXPECT_NEAR(reader->lastPoll().dt, 1.0f / 8000, 1e-9f);
}

// With the game's channels, the firmware arms on AUX1 once nothing blocks
// it, holds ANGLE with a hover throttle and climbs off the plane; disarming
// drops the drone back to rest on it.
TEST_F(LiveServer, HostChannelsArmLiftOffAndDisarmToRest) {
    start(config(false));
    send(kMsgLoadStaticSurfaces, encodeMessage(StaticSurfacesRequest{groundPlane()}));
    spawnAt(Vec3{0, 0, 0});
    advance(0.05f);
    const float restHeight = latest().position.y;

    bool arm = false;
    float integral = 0.2f, highest = restHeight;
    FlightSnapshot s = latest();
    for (int i = 0; i < 600 && !(s.armed && s.position.y > restHeight + 1.5f); ++i) {  // 12 s at most
        if (!s.armed && s.armingBlockers == 0) arm = true;
        // A climb to 2 m: the height asks for a rate, an integrator finds the hover.
        const float wanted = std::clamp(2.0f * (restHeight + 2.0f - s.position.y), -1.5f, 1.5f);
        const float error = wanted - s.velocity.y;
        integral = std::clamp(integral + 0.4f * error * 0.02f, 0.05f, 0.8f);
        setChannels(s.armed ? 2.0f * std::clamp(integral + 0.12f * error, 0.0f, 1.0f) - 1.0f : -1.0f, arm, true);
        advance(0.02f);
        s = latest();
        highest = std::max(highest, s.position.y);
    }
    ASSERT_EQ(s.armed, 1) << "blockers " << s.armingBlockers;
    EXPECT_GT(highest, restHeight + 1.5f);
    EXPECT_GT(s.velocity.y, 0.0f);  // still climbing toward 2 m
    EXPECT_EQ(s.groundContact, 0);

    setChannels(-1.0f, false, true);
    for (int i = 0; i < 250; ++i) advance(0.02f);  // 5 s to fall and settle
    s = latest();
    EXPECT_EQ(s.armed, 0);
    EXPECT_EQ(s.groundContact, 1);
    EXPECT_NEAR(s.position.y, restHeight, 0.02f);
    EXPECT_LT(std::fabs(s.velocity.y), 0.05f);
}

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// Asks `done` every few ms until it holds; false after `seconds`. Checks on
// the threaded server wait for a state like this rather than for a fixed
// sleep, which a loaded machine can overshoot by any amount.
template <class Done>
bool pollUntil(Done done, double seconds) {
    const auto start = SteadyClock::now();
    while (!done()) {
        if (secondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Threaded timing: without a keep-alive for the stall time the drone in the
// air freezes and message 42 says so; a keep-alive resumes it without
// stepping through the time it was frozen. The server's clock is the wall
// clock, so the bounds come from the wall time this side measured: the
// simulation never runs ahead of it, but may lag it on a loaded machine.
TEST_F(LiveServer, MissingKeepAlivesFreezeTheDroneWithoutACatchUp) {
    using namespace std::chrono_literals;
    constexpr double kStallTimeout = 0.5;  // the start config's
    constexpr double kDeadline = 5.0;
    constexpr double kMaxOwed = 0.05;  // sim time the server makes up at most after a late pass
    start(config(true));
    send(kMsgKeepAlive);
    spawnAt(Vec3{0, 50, 0});
    // Kept alive every 50 ms, the drone falls and is not stalled. The flag is
    // the simulation thread's, so it clears on its first pass after a
    // keep-alive: poll (still keeping alive) in case this thread ran late.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(50ms);
        send(kMsgKeepAlive);
    }
    EXPECT_TRUE(pollUntil([&] { return send(kMsgKeepAlive), pausedState().stalled == 0; }, kDeadline));
    EXPECT_TRUE(pollUntil([&] { return send(kMsgKeepAlive), latest().position.y < 49.9f; }, kDeadline))
        << latest().position.y;

    // No keep-alive from here: the drone stalls no earlier than the stall time
    // after the last one, and no later in sim time than that (plus one pass).
    send(kMsgKeepAlive);
    const auto lastAlive = SteadyClock::now();
    const double simAtLastAlive = simTime();  // answered after the keep-alive
    PausedReply state;
    EXPECT_TRUE(pollUntil([&] { return (state = pausedState()).stalled == 1; }, kDeadline));
    EXPECT_GT(secondsSince(lastAlive), kStallTimeout - 0.01);
    EXPECT_EQ(state.paused, 0);
    const double frozenAt = simTime();
    const float frozenHeight = latest().position.y;
    EXPECT_LT(frozenAt - simAtLastAlive, kStallTimeout + kMaxOwed + 0.02);
    // Frozen for well over the 50 ms one pass makes up, so a catch-up shows.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(pausedState().stalled, 1);
    EXPECT_EQ(simTime(), frozenAt);
    EXPECT_EQ(latest().position.y, frozenHeight);

    // A keep-alive resumes it: the sim time gained is bounded by the wall time
    // since the keep-alive, not by the time it was frozen.
    const auto resumedAt = SteadyClock::now();
    send(kMsgKeepAlive);
    EXPECT_TRUE(pollUntil([&] { return pausedState().stalled == 0 && simTime() > frozenAt; }, kDeadline));
    std::this_thread::sleep_for(100ms);  // a catch-up would be stepped by now
    const double resumed = simTime() - frozenAt;
    const double window = secondsSince(resumedAt);
    EXPECT_GT(resumed, 0.0);
    EXPECT_LT(resumed, window + kMaxOwed + 0.02) << "wall " << window;  // the frozen 0.6 s+ is not owed
    EXPECT_LT(latest().position.y, frozenHeight);
}

}  // namespace
}  // namespace avq
