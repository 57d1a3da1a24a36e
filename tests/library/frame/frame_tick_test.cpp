// avq_drone_tick against the fake server: the checks, the size rules, the
// record with no server, and what each tick asks of the server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/clock.h"
#include "tests/library/frame/tick_fixture.h"

namespace avq::test::frame_tick_test {
namespace {

// Buffers are prefilled with this byte, so comparing them afterwards shows exactly which bytes a
// tick wrote.
constexpr unsigned char kUntouched = 0xCD;

// Reads sizeof(VideoFrameEffects) bytes out of the frame's video_link field to get the effects the
// tick stored there.
VideoFrameEffects effectsOf(const avq_frame& frame) {
    VideoFrameEffects effects;
    std::memcpy(&effects, frame.video_link, sizeof effects);
    return effects;
}

TEST_F(TickTest, ChecksComeFirstAndTouchNothing) {
    avq_frame frame;
    frame.struct_size = sizeof frame;
    // Before avq_global_init, even the frame's own address passed as a handle gets
    // NOT_INITIALIZED, so the init check runs before the handle is looked at.
    EXPECT_EQ(avq_drone_tick(reinterpret_cast<avq_drone*>(&frame), 0.01f, &frame), AVQ_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(lastMessage(), "call avq_global_init first");

    start();
    // After start, an address that was never handed out as a drone handle is refused with the
    // invalid-handle message.
    avq_drone* stranger = reinterpret_cast<avq_drone*>(&frame);
    EXPECT_EQ(avq_drone_tick(stranger, 0.01f, &frame), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "invalid or deleted drone handle");
    EXPECT_EQ(avq_drone_tick(drone_, 0.01f, nullptr), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_EQ(lastMessage(), "set frame->struct_size = sizeof(avq_frame)");

    // The record is one byte short of the minimum, and the buffer is full of kUntouched: the full
    // comparison below proves the failed tick wrote nothing, not even struct_size.
    std::vector<unsigned char> bytes(sizeof(avq_frame), kUntouched);
    auto* small = reinterpret_cast<avq_frame*>(bytes.data());
    small->struct_size = AVQ_FRAME_MIN_SIZE - 1;
    const std::vector<unsigned char> before = bytes;
    EXPECT_EQ(avq_drone_tick(drone_, 0.01f, small), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_EQ(bytes, before);
    // No server request is made until every argument check has passed.
    EXPECT_TRUE(server().calls.empty()) << "no message before the checks pass";

    // Once deleted, the same handle is refused just like a stranger's.
    ASSERT_EQ(avq_drone_delete(drone_), AVQ_OK);
    frame.struct_size = sizeof frame;
    EXPECT_EQ(avq_drone_tick(drone_, 0.01f, &frame), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "invalid or deleted drone handle");
}

// The caller's record receives min(size, 4632) bytes and never more.
TEST_F(TickTest, SizeRules) {
    start();
    place({1, 2, 3});
    const struct {
        uint32_t given, filled;
    } cases[] = {{AVQ_FRAME_MIN_SIZE, AVQ_FRAME_MIN_SIZE}, {2000, 2000}, {4632, 4632}, {5000, 4632}};
    for (const auto& c : cases) {
        // The buffer holds 5000 bytes so the oversized case has real memory behind it, and the
        // bytes past the filled count can be inspected.
        std::vector<unsigned char> bytes(5000, kUntouched);
        auto* frame = reinterpret_cast<avq_frame*>(bytes.data());
        frame->struct_size = c.given;
        ASSERT_EQ(avq_drone_tick(drone_, 0.01f, frame), AVQ_OK) << c.given;
        // struct_size comes back as the count actually written: for example, given 5000, it reads
        // 4632.
        EXPECT_EQ(frame->struct_size, c.filled);
        const avq_frame& kept = context().lastFrame;
        // The context keeps a full-size copy whatever size the caller gave.
        EXPECT_EQ(kept.struct_size, 4632u);
        // From offset 4 up to the filled length, the caller's bytes equal the kept record. For
        // example, given 2000, bytes 4 through 1999 are compared.
        EXPECT_EQ(std::memcmp(bytes.data() + 4, reinterpret_cast<const unsigned char*>(&kept) + 4, c.filled - 4), 0)
            << c.given;
        // Nothing at or past the filled count is written: in the 5000 case, bytes 4632 through
        // 4999 stay kUntouched.
        for (size_t i = c.filled; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], kUntouched) << c.given << " byte " << i;
    }
    EXPECT_TRUE(context().hasFrame);
}

TEST_F(TickTest, WithTheServerGoneTheRecordShowsNoDrone) {
    start(kZUpCentimetres);
    // The drone is placed armed, so the cleared flags below show the gone server's snapshot is not
    // used.
    place({5, 6, 7}).armed = 1;
    server().gone = true;
    const avq_frame frame = tick();
    EXPECT_EQ(frame.time, 0.0);
    EXPECT_EQ(frame.flags & (AVQ_FRAME_ARMED | AVQ_FRAME_PAUSED), 0u);
    expectNear(vec(frame.position), {0, 0, 0});
    expectSameRotation(quat(frame.rotation), Quat{});
    // ground_distance stays -1 even under centimetres, because the no-ground marker is not
    // multiplied by the units.
    EXPECT_EQ(frame.ground_distance, -1.0f) << "not scaled";
    EXPECT_STREQ(frame.arming_text, "");
    for (uint8_t cell : frame.osd) ASSERT_EQ(cell, 0);
    // The video link sees the empty snapshot's power and no "no signal".
    EXPECT_EQ(effectsOf(frame).signalDbm, -40.0f);
    // The wind the fake server holds stays disabled with a turbulence scale of 20.
    EXPECT_FALSE(server().wind.enabled);
    EXPECT_EQ(server().wind.turbulenceScale, 20.0f);
    // Views are still built, from the origin.
    expectView(kZUpCentimetres, frame.pilot_camera, {0, 1.6f, 0}, {0, -1.6f, 0}, {0, 0, 1}, 1e-3f);
}

TEST_F(TickTest, EachTickKeepsAliveAndSendsGravityAndWindOnce) {
    start();
    place({0, 1, 0});
    context().gravity = {0, -3.7f, 0};
    tick();
    FakeServer& s = server();
    for (const char* once :
         {"keepAlive", "latestSnapshots", "setGravity", "setWind", "takeContactEvents", "isPaused", "isStalled"})
        EXPECT_EQ(s.count(once), 1) << once;
    // Under threaded timing the display clock makes exactly one simTime query per tick.
    EXPECT_EQ(s.count("simTime"), 1) << "threaded timing: the display clock asks once";
    // The gravity sent is the context's gravity, passed through unchanged.
    expectNear(s.gravity, {0, -3.7f, 0});
    EXPECT_FALSE(s.called("advance")) << "the tick never steps the simulation";
}

// Raycast callback that reports no hit for every ray. Registering any callback adds a second
// simTime and an updateDynamicBodies request to the tick.
int missEverything(void*, const float*, const float*, float, float*) { return 0; }

// A tick's requests in their order, in one batch; the queries it sends ahead
// are the ones it makes next, so that on a link they keep that order while
// the tick waits only where a later request needs an earlier answer.
TEST_F(TickTest, RequestsKeepTheirOrderWhileQueriesGoAhead) {
    const std::vector<std::string> head = {"keepAlive", "isPaused", "isStalled"};
    const std::vector<std::string> tail = {"setGravity", "setWind", "takeContactEvents"};
    const struct {
        const char* name;
        int timing;
        bool stepped, moveQueued, raycasts;
        std::vector<std::string> middle;  // between head and tail
    } cases[] = {
        {"threaded", 0, false, false, false, {"simTime", "latestSnapshots"}},
        {"threaded, a move queued", 0, false, true, false, {"simTime", "moveSurfaceObject", "latestSnapshots"}},
        {"threaded, the game's raycasts",
         0,
         false,
         false,
         true,
         {"simTime", "latestSnapshots", "simTime", "updateDynamicBodies"}},
        {"manual, before a step", AVQ_TIMING_MANUAL, false, false, false, {"simTime", "latestSnapshots"}},
        {"manual, after a step", AVQ_TIMING_MANUAL, true, false, false, {"latestSnapshots"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(kDefaultAxes, c.timing);
        place({0, 1, 0});
        if (c.raycasts) {
            ASSERT_EQ(avq_world_set_raycast_callback(missEverything, nullptr), AVQ_OK);
        }
        if (c.stepped) {
            ASSERT_EQ(avq_step(0.01f), AVQ_OK);
        }
        if (c.moveQueued) context().queuedMoves.push_back(QueuedMove{7, SurfacePose{}});
        // The snapshot time advances so the tick sees a simulation that has moved since placement.
        server().latestTime += 1;  // the simulation moved since the drone was placed
        FakeServer& s = server();
        // Clearing the call and ahead logs leaves only this tick's requests to check.
        s.calls.clear();
        s.aheads.clear();
        const int batches = s.batches;
        tick();
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(s.calls, expected);
        // An empty fault string means the queries sent ahead arrived in the order the tick later
        // consumed them.
        EXPECT_EQ(s.aheadOrderFault(), "");
        EXPECT_GE(s.aheads.size(), 2u) << "the clock's queries and the contact events";
        EXPECT_GT(s.batches, batches);
        // Every batch the tick opened was closed again.
        EXPECT_EQ(s.batchDepth, 0);
        // Each case is torn down so the next start begins with no callback, drone or global state
        // left over.
        ASSERT_EQ(avq_world_set_raycast_callback(nullptr, nullptr), AVQ_OK);
        ASSERT_EQ(avq_drone_delete(drone_), AVQ_OK);
        avq_global_terminate();
    }
}

// dt that is not finite or negative counts as 0, more than 0.25 s as 0.25:
// seen in the chase camera's smoothing toward a target that moved 1 m.
TEST_F(TickTest, DtIsSanitised) {
    start();
    const struct {
        // NaN, infinity and -0.5 all give share 0, so the camera does not move. 1.0 is clamped to
        // 0.25 s, so it moves 0.777 of the way rather than all of it.
        float dt, share;
    } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 0},
                 {-0.5f, 0},
                 {0.1f, 0.45118836f},
                 {1.0f, 0.77686984f}};
    for (const auto& c : cases) {
        // Resetting the chase state makes every case smooth from the same fresh start.
        frameTickState().chase = ChaseCamera{};
        place({0, 0, 0});
        tick();
        // After one settling tick at the origin, the target jumps 1 m along x. position[0] is then
        // the share of that metre the camera covered in one tick.
        place({1, 0, 0});
        const avq_frame frame = tick(c.dt);
        EXPECT_NEAR(frame.chase_camera.position[0], c.share, 1e-5f) << c.dt;
    }
}

TEST_F(TickTest, ManualTimingTakesTheDisplayTimeFromTheStepClock) {
    start(kDefaultAxes, AVQ_TIMING_MANUAL);
    server().simTimeValue = 4;
    tick();
    // With no step taken yet, the published time is the server's simTime of 4.
    EXPECT_EQ(context().displayClock.publishedTime, 4.0) << "no step yet: the server's time";
    ASSERT_EQ(avq_step(0.5f), AVQ_OK);
    server().simTimeValue = 4.25;  // the step clock, not the server, says where the frame is
    tick();
    // The step clock gives 4 + 0.5 = 4.5, ignoring the server's 4.25.
    EXPECT_EQ(context().displayClock.publishedTime, 4.5);
}

TEST_F(TickTest, RecordKeepsTheLatestTimeAndTheLastFrame) {
    start();
    place({0, 0, 0}).time = 12.5;
    server().latestTime = 99;
    const avq_frame frame = tick();
    // The record's time is the latest snapshot's own time of 12.5, not the server's latestTime of
    // 99.
    EXPECT_EQ(frame.time, 12.5) << "the simulation time of the latest snapshot";
    // The returned record matches the context's lastFrame byte for byte.
    EXPECT_EQ(std::memcmp(&frame, &context().lastFrame, sizeof frame), 0);
}

}  // namespace
}  // namespace avq::test::frame_tick_test
