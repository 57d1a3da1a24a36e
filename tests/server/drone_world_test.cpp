// The drone world's operations and the runner, in this process: the world on
// its own (no firmware) where the firmware plays no part, and the server
// object started in manual timing where it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/collision_math.h"
#include "core/sim_messages.h"
#include "server/dispatcher.h"
#include "server/drone_sim.h"
#include "server/drone_step.h"
#include "server/runner.h"
#include "server/sim_server.h"
#include "tests/server/local_channels.h"
#include "tests/server/log_capture.h"
#include "tests/server/temp_folder.h"

namespace avq::drone_world_test {
namespace {

using test::LocalChannels;

constexpr float kStep = 0.001f;
const ChannelFrame kRest{};

// Flat ground at y = 0, 2h on a side, centred on the origin.
std::vector<CollisionTriangle> groundSquare(float h) {
    return {{{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 0}, {{-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 0}};
}

// A world with no firmware: nothing but the world moves the drone.
struct World : ::testing::Test {
    CollisionWorld collision;
    DroneSim world{&collision};
    DronePreset preset = builtinDefaultPreset();

    void stepFor(double seconds) {
        const int steps = static_cast<int>(std::lround(seconds / kStep));
        for (int i = 0; i < steps; ++i) world.step(kStep, kRest, false);
    }
    // Spawned and past the impact grace.
    void spawnAndSettle(Vec3 position = {0, 10, 0}) {
        world.spawn(preset, position, Quat{}, Vec3{});
        stepFor(0.3);
    }
};

TEST_F(World, PushNeedsADroneAndAFiniteChange) {
    world.push({1, 0, 0}, false);
    EXPECT_EQ(world.velocity().x, 0.0f) << "no drone yet";

    spawnAndSettle();
    world.push({1, 0, 0}, false);
    world.push({0, 2, 0}, false);
    EXPECT_EQ(world.velocity().x, 1.0f);
    EXPECT_EQ(world.velocity().y, 2.0f);
    for (Vec3 bad : {Vec3{NAN, 0, 0}, Vec3{0, INFINITY, 0}, Vec3{0, 0, -NAN}}) {
        world.push(bad, false);
        world.push(bad, true);
    }
    EXPECT_EQ(world.velocity().x, 1.0f);
    EXPECT_EQ(world.velocity().y, 2.0f);
    EXPECT_EQ(world.velocity().z, 0.0f);
    world.push({0, 0, 3}, true);
    EXPECT_EQ(world.velocity().x, 0.0f);
    EXPECT_EQ(world.velocity().z, 3.0f);
}

TEST_F(World, DamagePropsAddsByPart) {
    struct Case {
        int32_t part;
        float amount;
        float props[4];
        float frame;
    };
    const Case cases[] = {
        {-1, 0.2f, {0.2f, 0.2f, 0.2f, 0.2f}, 0.2f},
        {2, 0.2f, {0, 0, 0.2f, 0}, 0.05f},
        {7, 0.2f, {0, 0, 0, 0}, 0.05f},
        {0, 3.0f, {1, 0, 0, 0}, 0.75f},
        {-3, 5.0f, {1, 1, 1, 1}, 1.0f},
        {1, 0.0f, {0, 0, 0, 0}, 0},
        {1, -0.5f, {0, 0, 0, 0}, 0},
        {1, NAN, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        CollisionWorld collision;
        DroneSim fresh(&collision);
        fresh.spawn(preset, {0, 10, 0}, Quat{}, Vec3{});
        for (int i = 0; i < 300; ++i) fresh.step(kStep, kRest, false);
        fresh.damageProps(c.part, c.amount);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(fresh.propDamage(i), c.props[i]) << c.part << " prop " << i;
        EXPECT_FLOAT_EQ(fresh.frameDamage(), c.frame) << c.part;
    }
}

TEST_F(World, NoDamageInTheGraceOrWithDamageOff) {
    world.spawn(preset, {0, 10, 0}, Quat{}, Vec3{});
    stepFor(0.2);
    world.damageProps(-1, 0.5f);
    EXPECT_EQ(world.frameDamage(), 0.0f) << "within 0.25 s of the spawn";
    stepFor(0.1);
    world.setOptions(true, false);
    world.damageProps(-1, 0.5f);
    EXPECT_EQ(world.frameDamage(), 0.0f) << "damage off";
    world.setOptions(true, true);
    world.damageProps(-1, 0.5f);
    EXPECT_EQ(world.frameDamage(), 0.5f);
    world.repair();
    world.damageProps(-1, 0.5f);
    EXPECT_EQ(world.frameDamage(), 0.0f) << "a repair gives a new grace";
}

TEST_F(World, PlacementNormalisesAndCountsRevisions) {
    world.spawn(preset, {1, 2, 3}, Quat{0, 0, 0, 0}, Vec3{});
    EXPECT_EQ(world.poseRevision(), 1);
    const Quat q = world.orientation();
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.w, 1.0f);

    world.placeAt({4, 5, 6}, Quat{0, 0, 2, 0});
    EXPECT_EQ(world.poseRevision(), 2);
    EXPECT_EQ(world.orientation().z, 1.0f);
    world.placeAt({0, 0, 0}, Quat{NAN, 0, 0, 1});
    EXPECT_EQ(world.orientation().w, 1.0f);
    EXPECT_EQ(world.poseRevision(), 3);

    // A position that is not finite keeps the last one.
    test::LogCapture log;
    world.placeAt({7, 8, 9}, Quat{});
    world.placeAt({NAN, 1, 1}, Quat{});
    EXPECT_TRUE(
        log.has(kLogWarning, "placement at a non-finite position ignored; the drone stays at (7.000, 8.000, 9.000)"));
    world.placeAt({1, INFINITY, 1}, Quat{});
    EXPECT_EQ(world.position().x, 7.0f);
    EXPECT_EQ(world.position().y, 8.0f);
    EXPECT_EQ(world.poseRevision(), 6);

    world.step(kStep, kRest, false);
    EXPECT_EQ(world.snapshot().poseRevision, 6);
    world.despawn();
    EXPECT_EQ(world.poseRevision(), 7);
}

// A preset with longer legs, applied to a drone resting on the ground, lifts
// it by the difference so that it neither sinks in nor drops.
TEST_F(World, NewPresetKeepsTheLowestPoint) {
    world.spawn(preset, {0, 0.5f, 0}, Quat{}, Vec3{});
    const float lowest = world.lowestPointAlongGravity();
    DronePreset tall = preset;
    for (Vec3& m : tall.flightModel.motorPos) m.y -= 0.05f;
    world.applyPreset(tall);
    EXPECT_NEAR(world.lowestPointAlongGravity(), lowest, 1e-5f);
    EXPECT_GT(world.position().y, 0.5f);
}

// Channels reach the firmware clamped; one that is no number rests. Without
// a drone the throttle and the arm switch stay low.
TEST_F(World, ChannelsAreClampedAndRestWhenNotANumber) {
    ChannelFrame frame;
    frame.channels[0] = 5.0f;
    frame.channels[1] = NAN;
    frame.channels[2] = 0.5f;
    frame.channels[4] = 1.0f;
    frame.channels[11] = -INFINITY;
    world.step(kStep, frame, false);
    EXPECT_EQ(world.snapshot().channels[2], -1.0f);
    EXPECT_EQ(world.snapshot().channels[4], -1.0f);

    spawnAndSettle();
    world.step(kStep, frame, false);
    const float* c = world.snapshot().channels;
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2], 0.5f);
    EXPECT_EQ(c[4], 1.0f);
    EXPECT_EQ(c[11], -1.0f);
}

// The sphere pass against a ground plane: an impact stops the fall, queues
// one event per part that hit, with its impulse, and damages the frame above
// 5 m/s; a part hitting again within 0.05 s adds nothing.
TEST_F(World, ImpactOnTheGround) {
    const float h = 50;
    collision.setStaticSurfaces({CollisionTriangle{{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 0},
                                 CollisionTriangle{{-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 0}});
    world.spawn(preset, {0, 0, 0}, Quat{}, Vec3{});
    world.placeAt({0, world.lowestSphereDepth() + 0.002f, 0}, Quat{});
    stepFor(0.3);
    std::vector<ContactEvent> events;
    world.takeContactEvents(events);
    ASSERT_TRUE(events.empty()) << "resting in the air";

    world.push({0, -12, 0}, true);
    world.step(kStep, kRest, false);
    world.takeContactEvents(events);
    ASSERT_FALSE(events.empty());
    EXPECT_GE(world.velocity().y, 0.0f) << "the fall stopped";
    EXPECT_GE(world.position().y, world.lowestSphereDepth() - 0.001f) << "not sunk in";
    EXPECT_EQ(world.snapshot().groundContact, 1);
    float impulse = 0;
    for (const ContactEvent& e : events) {
        EXPECT_NEAR(e.impactSpeed, 12.0f, 0.01f);
        EXPECT_NEAR(e.normal.y, 1.0f, 1e-5f);
        EXPECT_GE(e.part, -1);
        EXPECT_LE(e.part, 3);
        impulse += e.magnitude;
    }
    // The impulses turned the fall around: the body bounces, the rotors do not.
    const float mass = preset.flightModel.mass;
    EXPECT_NEAR(impulse, mass * (12.0f + world.velocity().y), 1e-3f);
    const float damage = std::min(1.0f, 0.175f * static_cast<float>(events.size()));
    EXPECT_NEAR(world.frameDamage(), damage, 1e-5f);

    world.push({0, -12, 0}, true);
    world.step(kStep, kRest, false);
    std::vector<ContactEvent> again;
    world.takeContactEvents(again);
    EXPECT_TRUE(again.empty());
    EXPECT_NEAR(world.frameDamage(), damage, 1e-5f);
}

TEST_F(World, ContactEventsKeepTheNewest64) {
    for (int i = 0; i < 65; ++i) {
        ContactEvent e;
        e.impactSpeed = static_cast<float>(i);
        world.queueContactEvent(e);
    }
    std::vector<ContactEvent> events;
    world.takeContactEvents(events);
    ASSERT_EQ(events.size(), kMaxQueuedContactEvents);
    EXPECT_EQ(events.front().impactSpeed, 1.0f);
    EXPECT_EQ(events.back().impactSpeed, 64.0f);
}

TEST(CollisionSubSteps, BoundedByHalfTheRadius) {
    struct Case {
        float angular, speed, dt, radius;
        int steps;
    };
    const Case cases[] = {
        {0, 59, 0.001f, 0.02f, 6},     // 0.059 m against 0.01 m per pass
        {0, 0, 0.001f, 0.02f, 1},      // at rest
        {0, 1000, 0.001f, 0.02f, 64},  // capped
        {35, 0, 0.001f, 0.006f, 2},    // rotation: 0.00525 m against 0.003 m
        {0, 1, 0.001f, 0.0f, 1},       // a zero radius counts as 5 mm
        {0, 9, 0.001f, -1.0f, 4},      // so does a negative one
        {0, 9, 0.001f, NAN, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collisionSubSteps(c.angular, c.speed, c.dt, c.radius), c.steps) << c.speed << " m/s, r " << c.radius;
    }
}

// The runner on its own thread with a world that has no firmware.
struct ThreadedRunner : ::testing::Test {
    CollisionWorld collision;
    DroneSim world{&collision};
    LocalChannels channels;
    Runner runner{&world, &channels};

    void SetUp() override {
        runner.configure(true, 1000, 0.5f);
        runner.start();
    }
    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(ThreadedRunner, CallsRunOnTheSimulationThread) {
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_NE(runner.call([] { return std::this_thread::get_id(); }), caller);
    EXPECT_EQ(runner.call([] { return 42; }), 42);
    EXPECT_THROW(runner.call([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
    // Posted functions run in order, without the caller waiting.
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) runner.post([&order, i] { order.push_back(i); });
    runner.call([] {});
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A function that misses its time limit still runs, in stop at the latest.
TEST_F(ThreadedRunner, TimedOutCallStillRuns) {
    std::atomic<bool> release{false}, busy{false}, ran{false};
    runner.post([&] {
        busy = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    ASSERT_TRUE(waitFor([&] { return busy.load(); }));
    EXPECT_FALSE(runner.callWithTimeout([&] { ran = true; }, 0.05));
    EXPECT_FALSE(ran);
    release = true;
    runner.stop();
    EXPECT_TRUE(ran);
    // Without a thread everything runs inline.
    bool inline_ = false;
    EXPECT_TRUE(runner.callWithTimeout([&] { inline_ = true; }, 0));
    EXPECT_TRUE(inline_);
}

// With no drone present, paused time still passes, and a time scale that is
// no number does not stop the clock.
TEST_F(ThreadedRunner, EmptyWorldStepsWhilePausedAndAtAnyScale) {
    runner.setPaused(true);
    runner.setTimeScale(NAN);
    ASSERT_TRUE(waitFor([&] { return world.simTime() > 0.01; }));
    EXPECT_FALSE(runner.stalled());
    runner.setTimeScale(0);
    const double before = world.simTime();
    ASSERT_TRUE(waitFor([&] { return world.simTime() > before + 0.005; }));
}

TEST(ManualRunner, PausedDroneInTheAirDoesNotStep) {
    CollisionWorld collision;
    DroneSim world(&collision);
    LocalChannels channels;
    Runner runner(&world, &channels);
    runner.configure(false, 1000, 0.5f);
    world.spawn(builtinDefaultPreset(), {0, 10, 0}, Quat{}, Vec3{});
    runner.setPaused(true);
    runner.advance(0.01f);
    EXPECT_EQ(world.simTime(), 0.0);
    EXPECT_EQ(channels.polls, 0);
    runner.setPaused(false);
    runner.advance(0.01f);
    EXPECT_NEAR(world.simTime(), 0.01, 1e-6);
    EXPECT_EQ(channels.polls, 10);
}

// An advance looks at the game's link once per 50 ms of simulated time and
// stops when it has closed, dropping the rest; without a check it runs whole.
TEST(ManualRunner, AdvanceStopsOnceTheGameHasGone) {
    CollisionWorld collision;
    DroneSim world(&collision);
    LocalChannels channels;
    Runner runner(&world, &channels);
    runner.configure(false, 1000, 0.5f);
    runner.advance(0.2f);
    EXPECT_EQ(channels.polls, 200);

    int looks = 0;
    runner.setGameGoneCheck([&] { return ++looks, channels.polls >= 320; });
    runner.advance(10.0f);
    EXPECT_EQ(channels.polls, 350) << "at the first look after the close";
    EXPECT_EQ(looks, 3);
    runner.advance(0.0004f);
    EXPECT_EQ(channels.polls, 350) << "the rest was dropped, not carried";
}

// The server object started in manual timing, with the firmware.
struct StartedServer : ::testing::Test {
    test::TempFolder folder;
    LocalChannels channels;
    SimServer server{&channels};
    DronePreset preset = builtinDefaultPreset();
    std::string lastReply;
    DispatchContext context{server, [this](MessageKind, const std::string& payload) {
                                lastReply = payload;
                                return true;
                            }};

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(test::localStartConfig(folder.path.string()), error));
    }
    FlightSnapshot latest() {
        FlightSnapshot previous, latest;
        double t0 = 0, t1 = 0;
        server.latestSnapshots(previous, t0, latest, t1);
        return latest;
    }
};

TEST_F(StartedServer, ContactEventsKeepTheNewest256) {
    // 300 events reach the runner over five steps.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 60; ++i) {
            ContactEvent e;
            e.impactSpeed = static_cast<float>(round * 60 + i);
            server.droneWorld().queueContactEvent(e);
        }
        server.advance(0.001f);
    }
    ASSERT_TRUE(handleMessage(context, kMsgContactEvents, ""));
    ContactEventsReply reply;
    ASSERT_TRUE(decodeMessage(lastReply, reply));
    ASSERT_EQ(reply.events.size(), kMaxKeptContactEvents);
    EXPECT_EQ(reply.events.front().impactSpeed, 44.0f);
    EXPECT_EQ(reply.events.back().impactSpeed, 299.0f);
    ASSERT_TRUE(handleMessage(context, kMsgContactEvents, ""));
    EXPECT_EQ(lastReply, encodeMessage(ContactEventsReply{})) << "taken once";
}

// The placement lifts the lowest sphere 2 mm clear of the point along the
// drone's own up axis.
TEST_F(StartedServer, ResetUpsideDownLiftsAlongMinusY) {
    server.spawn(preset, {0, 0, 0}, Quat{}, Vec3{});
    const float lift = 0.002f + server.droneWorld().lowestSphereDepth();
    EXPECT_NEAR(server.droneWorld().position().y, lift, 1e-6f);
    const int32_t revision = server.droneWorld().poseRevision();
    server.reset({1, 5, 1}, Quat{1, 0, 0, 0});
    EXPECT_NEAR(server.droneWorld().position().y, 5 - lift, 1e-5f);
    EXPECT_NEAR(server.droneWorld().position().x, 1, 1e-6f);
    EXPECT_EQ(server.droneWorld().poseRevision(), revision + 1);
}

// What the game reads right after a spawn, before any step, is the new drone:
// placed and at rest, the pack as the first step will find it, the ground
// measured below, the firmware's OSD; also when the last step before showed
// another drone elsewhere (a stop and a new start in between).
TEST_F(StartedServer, SpawnShowsTheNewDroneBeforeItsFirstStep) {
    server.loadStaticSurfaces(groundSquare(50));
    const float s = std::sqrt(0.5f);
    const struct {
        const char* name;
        Vec3 at;
        Quat orientation;
        bool restartFirst;
    } cases[] = {{"first drone", {1, 2, 3}, Quat{}, false},
                 {"after a flight, a stop and a new start", {-4, 1, 6}, Quat{0, s, 0, s}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.restartFirst) {
            server.advance(0.2f);
            ASSERT_EQ(latest().present, 1);
            server.stop();
            std::string error;
            ASSERT_TRUE(server.start(test::localStartConfig(folder.path.string()), error));
        }
        server.spawn(preset, c.at, c.orientation, Vec3{});
        const FlightSnapshot shown = latest();
        const float lift = 0.002f + server.droneWorld().lowestSphereDepth();
        EXPECT_EQ(shown.present, 1);
        EXPECT_EQ(shown.poseRevision, server.droneWorld().poseRevision());
        EXPECT_EQ(shown.time, server.simTime());
        EXPECT_NEAR(shown.position.x, c.at.x, 1e-5f);
        EXPECT_NEAR(shown.position.y, c.at.y + lift, 1e-5f);
        EXPECT_NEAR(shown.position.z, c.at.z, 1e-5f);
        EXPECT_NEAR(shown.orientation.y, c.orientation.y, 1e-6f);
        EXPECT_NEAR(shown.orientation.w, c.orientation.w, 1e-6f);
        EXPECT_EQ(cm::length(shown.velocity), 0.0f);
        EXPECT_EQ(cm::length(shown.angularRate), 0.0f);
        for (const MotorSnapshot& m : shown.motors) EXPECT_EQ(m.rpm, 0.0f);
        EXPECT_EQ(shown.armed, 0);
        EXPECT_NEAR(shown.groundDistance, c.at.y + lift, 1e-4f);
        EXPECT_NE(shown.osdRevision, 0u) << "the warmed-up firmware has drawn its OSD";
        EXPECT_EQ(shown.batteryCurrent, 0.0f);
        EXPECT_EQ(shown.batteryVoltage, shown.batteryOpenVoltage) << "no load yet";
        EXPECT_GT(shown.batteryOpenVoltage, 3.5f * preset.flightModel.batCellCount);

        server.advance(kStep);
        const FlightSnapshot stepped = latest();
        EXPECT_NEAR(shown.batteryOpenVoltage, stepped.batteryOpenVoltage, 0.01f);
        EXPECT_EQ(shown.poseRevision, stepped.poseRevision);
        EXPECT_NEAR(shown.position.y, stepped.position.y, 1e-3f) << "the first step starts where it was shown";
    }
}

// A reset shows at once too, before the next step: the drone at its new pose
// and at rest, where the last step showed it falling somewhere else.
TEST_F(StartedServer, ResetShowsTheDroneBeforeTheNextStep) {
    server.loadStaticSurfaces(groundSquare(50));
    server.spawn(preset, {0, 30, 0}, Quat{}, Vec3{});
    const float s = std::sqrt(0.5f);
    const struct {
        const char* name;
        Vec3 at;
        Quat orientation;
    } cases[] = {{"upright", {3, 2, -1}, Quat{}},
                 {"turned a quarter", {-4, 6, 5}, Quat{0, s, 0, s}},
                 {"upside down", {2, 4, 8}, Quat{1, 0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.advance(0.3f);
        ASSERT_LT(latest().velocity.y, -1.0f) << "falling";
        server.reset(c.at, c.orientation);
        const FlightSnapshot shown = latest();
        const float lift = 0.002f + server.droneWorld().lowestSphereDepth();
        const Vec3 placed = cm::operator+(c.at, cm::rotate(c.orientation, Vec3{0, lift, 0}));
        EXPECT_EQ(shown.poseRevision, server.droneWorld().poseRevision());
        EXPECT_EQ(shown.time, server.simTime());
        EXPECT_NEAR(shown.position.x, placed.x, 1e-5f);
        EXPECT_NEAR(shown.position.y, placed.y, 1e-5f);
        EXPECT_NEAR(shown.position.z, placed.z, 1e-5f);
        EXPECT_NEAR(shown.orientation.x, c.orientation.x, 1e-6f);
        EXPECT_NEAR(shown.orientation.y, c.orientation.y, 1e-6f);
        EXPECT_NEAR(shown.orientation.w, c.orientation.w, 1e-6f);
        EXPECT_EQ(cm::length(shown.velocity), 0.0f);
        EXPECT_EQ(cm::length(shown.angularRate), 0.0f);
        EXPECT_NEAR(shown.groundDistance, placed.y, 1e-3f);

        server.advance(kStep);
        const FlightSnapshot stepped = latest();
        EXPECT_EQ(shown.poseRevision, stepped.poseRevision);
        EXPECT_NEAR(cm::length(cm::operator-(stepped.position, shown.position)), 0.0f, 1e-3f)
            << "the next step starts where it was shown";
    }
}

TEST_F(StartedServer, CargoAndPayloadMassInTheSnapshot) {
    server.spawn(preset, {0, 10, 0}, Quat{}, Vec3{});
    const float mass = preset.flightModel.mass;
    server.advance(kStep);
    EXPECT_FLOAT_EQ(latest().totalMass, mass);
    EXPECT_EQ(latest().cargoAttached, 0);

    // Rigid: its mass joins the drone's, with a sphere at the offset.
    const float depth = server.droneWorld().lowestSphereDepth();
    server.setCargo(Cargo{1.0f, {0, -0.2f, 0}, 0.05f, 0});
    server.advance(kStep);
    FlightSnapshot s = latest();
    EXPECT_FLOAT_EQ(s.totalMass, mass + 1.0f);
    EXPECT_EQ(s.cargoAttached, 1);
    EXPECT_EQ(s.cargoHangs, 0);
    EXPECT_NEAR(s.cargoPosition.y, s.position.y - 0.2f, 1e-5f);
    EXPECT_NEAR(server.droneWorld().lowestSphereDepth(), std::max(depth, 0.25f), 1e-6f);

    // On a line: no mass on the drone, the load starts at the offset.
    server.setCargo(Cargo{1.0f, {0, -0.2f, 0}, 0.05f, 2.0f});
    server.advance(kStep);
    s = latest();
    EXPECT_FLOAT_EQ(s.totalMass, mass);
    EXPECT_EQ(s.cargoHangs, 1);
    EXPECT_EQ(s.cargoLineTaut, 0);
    EXPECT_NEAR(server.droneWorld().lowestSphereDepth(), depth, 1e-6f);

    // A warhead with the automatic payload hangs 0.6 of the mass below the centre.
    server.setCargo(Cargo{});
    server.setWarhead(WarheadConfig{}, true, -1, -1);
    server.advance(kStep);
    s = latest();
    EXPECT_FLOAT_EQ(s.payloadMass, 0.6f * mass);
    EXPECT_FLOAT_EQ(s.totalMass, 1.6f * mass);
    EXPECT_EQ(s.warheadInstalled, 1);
    server.setWarhead(WarheadConfig{}, false, -1, -1);
    server.advance(kStep);
    EXPECT_FLOAT_EQ(latest().totalMass, mass);
}

// The accelerometer through a flight: the body's actual acceleration less
// gravity, the ground's push included, read along the body's up axis. 1 g up
// at rest and in the hover, more in a climb (as much more as the world's
// velocities say), none in free fall, and an upward jolt when the ground stops
// the fall.
TEST_F(StartedServer, AccelerometerReadsTheBodysAccelerationLessGravity) {
    constexpr float kG = 9.81f;
    constexpr int kThrottle = 2, kArm = 4, kAngle = 5;
    server.loadStaticSurfaces(groundSquare(100));
    server.spawn(preset, {0, 0, 0}, Quat{}, Vec3{});
    channels.disconnected = 0;
    channels.frame.channels[kAngle] = 1.0f;

    // Steps for `seconds` with the throttle stick the function gives; the
    // readings in g along the body's up axis over the steps after `skip`
    // seconds.
    struct Readings {
        float least = 1e9f, most = -1e9f, sum = 0;
        int count = 0;
        float mean() const { return count ? sum / count : 0; }
    };
    const auto fly = [&](double seconds, double skip, const std::function<float()>& stick) {
        Readings r;
        const int steps = static_cast<int>(std::lround(seconds / kStep));
        for (int i = 0; i < steps; ++i) {
            channels.frame.channels[kThrottle] = stick();
            server.advance(kStep);
            if (i < skip / kStep) continue;
            const float g = simTargetState().accelerometer.y / kG;
            r.least = std::min(r.least, g);
            r.most = std::max(r.most, g);
            r.sum += g;
            ++r.count;
        }
        return r;
    };
    const auto idle = [] { return -1.0f; };

    const Readings resting = fly(1.0, 0.2, idle);
    EXPECT_NEAR(resting.least, 1.0f, 0.02f);
    EXPECT_NEAR(resting.most, 1.0f, 0.02f);

    channels.frame.channels[kArm] = 1.0f;
    for (int i = 0; i < 3000 && !latest().armed; ++i) server.advance(kStep);
    ASSERT_EQ(latest().armed, 1) << "blockers " << latest().armingBlockers;
    EXPECT_NEAR(fly(0.3, 0.1, idle).mean(), 1.0f, 0.03f) << "armed on the ground";

    // About a third of the throttle: the climb's acceleration from the world's velocities.
    fly(0.3, 0.3, [] { return -0.3f; });
    const FlightSnapshot before = latest();
    const Readings climbing = fly(0.2, 0, [] { return -0.3f; });
    const float climb = (latest().velocity.y - before.velocity.y) / 0.2f;
    EXPECT_GT(latest().position.y, before.position.y + 0.05f);
    EXPECT_GT(climb, 2.0f);
    EXPECT_NEAR(climbing.mean(), 1.0f + climb / kG, 0.05f);

    // A hover at 3 m: the height asks for a climb rate, an integrator finds the hover.
    float integral = 0.2f;
    const auto hold = [&] {
        const FlightSnapshot s = latest();
        const float wanted = std::clamp(2.0f * (3.0f - s.position.y), -1.5f, 1.5f);
        const float error = wanted - s.velocity.y;
        integral = std::clamp(integral + 0.4f * error * kStep, 0.05f, 0.8f);
        return 2.0f * std::clamp(integral + 0.12f * error, 0.0f, 1.0f) - 1.0f;
    };
    const Readings hovering = fly(10.0, 8.0, hold);
    EXPECT_NEAR(latest().position.y, 3.0f, 0.05f);
    EXPECT_NEAR(latest().velocity.y, 0.0f, 0.05f);
    EXPECT_NEAR(hovering.least, 1.0f, 0.05f);
    EXPECT_NEAR(hovering.most, 1.0f, 0.05f);

    // Disarmed in the air: once the rotors have run down, it falls freely.
    channels.frame.channels[kArm] = -1.0f;
    const Readings falling = fly(0.4, 0.25, idle);
    EXPECT_EQ(latest().groundContact, 0);
    EXPECT_LT(latest().velocity.y, -3.0f);
    EXPECT_LT(falling.most, 0.05f);
    EXPECT_GT(falling.least, -0.05f);

    const Readings landing = fly(1.5, 0, idle);
    EXPECT_EQ(latest().groundContact, 1);
    EXPECT_GT(landing.most, 5.0f) << "the ground stops the fall";
    EXPECT_NEAR(fly(0.5, 0.3, idle).mean(), 1.0f, 0.02f) << "at rest again";
}

// The target steps with the preset's vibration and pack values, those that
// only the server's input carries included.
TEST_F(StartedServer, TheTargetStepsWithThePresetsInputValues) {
    preset.motorImbalance = {1.5f, 2.5f, 3.5f};
    preset.gyroBaseNoiseFreq = 123.5f;
    preset.frameHarmonic2Freq = 421.5f;
    preset.flightModel.batCellCount = 4;
    server.spawn(preset, {0, 5, 0}, Quat{}, Vec3{});
    server.advance(kStep);
    const SimInput& in = simTargetState().input;
    for (const Vec3& imbalance : in.motorImbalance) EXPECT_EQ(imbalance.y, 2.5f);
    EXPECT_EQ(in.gyroBaseNoiseFreq, 123.5f);
    EXPECT_EQ(in.frameHarmonic2Freq, 421.5f);
    EXPECT_EQ(in.fullPackVoltage, 4 * 4.2f);
    EXPECT_EQ(simTargetState().head.batCellCount, 4);
}

// A preset at the edge of what the reader takes (a milliohm motor on a pack
// that does not sag) draws more than any meter holds at full throttle. The
// game reads the pack current as the firmware's meter does: bounded, never
// the flight model's runaway value.
TEST_F(StartedServer, PackCurrentShownIsBoundedLikeTheFirmwaresMeter) {
    constexpr int kThrottle = 2, kArm = 4;
    FlightModelSpec& f = preset.flightModel;
    for (float& r : f.motorR) r = 0.001f;
    f.maxVoltageSag = 0;
    f.internalResistance = 0;
    f.batCellCount = 12;
    f.motorCth = 1e4f;  // the windings survive the surge
    server.loadStaticSurfaces(groundSquare(100));
    server.spawn(preset, {0, 0, 0}, Quat{}, Vec3{});
    channels.disconnected = 0;
    channels.frame.channels[kThrottle] = -1.0f;
    channels.frame.channels[kArm] = 1.0f;
    for (int i = 0; i < 3000 && !latest().armed; ++i) server.advance(kStep);
    ASSERT_EQ(latest().armed, 1) << "blockers " << latest().armingBlockers;

    channels.frame.channels[kThrottle] = 1.0f;
    double modelMost = 0;
    float shownMost = 0;
    for (int i = 0; i < 300; ++i) {
        server.advance(kStep);
        modelMost = std::max(modelMost, std::fabs(simTargetState().currentA));
        const float shown = latest().batteryCurrent;
        ASSERT_TRUE(std::isfinite(shown)) << "step " << i;
        shownMost = std::max(shownMost, std::fabs(shown));
    }
    EXPECT_GT(modelMost, 10000.0) << "the flight model ran past the meter's bound";
    EXPECT_LE(shownMost, 10000.0f);
    EXPECT_GT(shownMost, 1000.0f) << "the draw is shown up to the bound";
}

TEST_F(StartedServer, FirstStartCreatesThePresetsConfigurationFile) {
    const std::filesystem::path image = folder.path / (preset.id + ".eeprom");
    EXPECT_EQ(server.currentEepromPath(), image.string());
    EXPECT_TRUE(std::filesystem::exists(image));
    EXPECT_GT(server.simTime(), 0.49) << "warmed up";
}

// Preset ids that would leave the folder, and paths too long for the
// target's record, are refused rather than followed or cut.
TEST(ServerConfigurationFile, UnusablePathsAreRefused) {
    const std::string longFolder = "/tmp/" + std::string(600, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp", "../escape"}, {"/tmp", ""}, {"/tmp", ".."}, {longFolder, "builtin-default"}, {"", "a"}};
    for (const auto& [folderText, id] : cases) {
        test::LogCapture log;
        LocalChannels channels;
        SimServer server(&channels);
        StartConfig config = test::localStartConfig(folderText);
        config.preset.id = id;
        std::string error;
        ASSERT_TRUE(server.start(config, error));
        EXPECT_EQ(server.currentEepromPath(), "") << folderText.size() << " " << id;
        if (folderText == longFolder) {
            const size_t bytes = (folderText + "/" + id + ".eeprom").size();
            EXPECT_TRUE(log.has(kLogWarning, "configuration file path of " + std::to_string(bytes) +
                                                 " bytes is too long; the firmware's settings are not kept"));
        }
    }
}

}  // namespace
}  // namespace avq::drone_world_test
