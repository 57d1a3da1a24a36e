// The server object behind the dispatcher: reply sizes, start settings and
// the operations it serves before a drone flies.
#include "server/sim_server.h"

#include <gtest/gtest.h>

#include "core/sim_messages.h"
#include "server/dispatcher.h"
#include "tests/server/local_channels.h"
#include "tests/server/log_capture.h"
#include "tests/server/temp_folder.h"

namespace avq {
namespace {

using test::LocalChannels;

// Sends messages through handleMessage to a SimServer fed by LocalChannels. The reply callback
// stores the latest payload, counts replies, and always reports that sending worked.
struct ServerObject : ::testing::Test {
    LocalChannels channels;
    SimServer server{&channels};
    std::string lastReply;
    int replies = 0;
    DispatchContext context{server, [this](MessageKind, const std::string& payload) {
                                lastReply = payload;
                                ++replies;
                                return true;
                            }};

    // Requires handleMessage to succeed and exactly one reply to be sent. Without the count check,
    // a message that sends no reply would return a stale lastReply from an earlier message.
    std::string ask(MessageKind id, const std::string& payload = {}) {
        const int before = replies;
        EXPECT_TRUE(handleMessage(context, id, payload));
        EXPECT_EQ(replies, before + 1) << "message " << id << " is always answered";
        return lastReply;
    }
};

TEST_F(ServerObject, ReplySizes) {
    const std::pair<MessageKind, size_t> sizes[] = {
        {kMsgStop, 0},     {kMsgStopForExit, 0},   {kMsgDebugValues, 20},       {kMsgConfiguratorPort, 8},
        {kMsgSimTime, 8},  {kMsgPausedState, 2},   {kMsgLatestSnapshots, 1840}, {kMsgPollDetonation, 65},
        {kMsgDetonate, 1}, {kMsgContactEvents, 4},
    };
    // Each listed message must get a reply of exactly this many bytes, even with no drone spawned.
    for (auto [id, size] : sizes) EXPECT_EQ(ask(id).size(), size) << id;

    // The firmware's 32 arming-blocker names, in bit order, and nothing after.
    const std::string reply = ask(kMsgArmingBlockerNames);
    // The reply is a u32 count followed by that many strings. ok stays true only if all 32 reads
    // fit in the payload, and remaining reaching 0 shows there are no trailing bytes.
    WireReader names(reply);
    EXPECT_EQ(names.readU32(), 32u);
    std::string first;
    names.readString(first);
    EXPECT_FALSE(first.empty());
    for (int i = 1; i < 32; ++i) {
        std::string name;
        names.readString(name);
    }
    EXPECT_TRUE(names.ok);
    EXPECT_EQ(names.remaining, 0u);
}

// Before any start or spawn, the snapshot reports no drone, w 1 orientation, link quality 100 and
// portal crossing -1. The detonation poll reports none, with part -1.
TEST_F(ServerObject, DefaultsBeforeTheWorldRuns) {
    SnapshotsReply snapshots;
    ASSERT_TRUE(decodeMessage(ask(kMsgLatestSnapshots), snapshots));
    EXPECT_EQ(snapshots.latest.present, 0);
    EXPECT_EQ(snapshots.latest.orientation.w, 1.0f);
    EXPECT_EQ(snapshots.latest.rcLinkQuality, 100.0f);
    EXPECT_EQ(snapshots.latest.lastPortalCrossing, -1);
    DetonationReply detonation;
    ASSERT_TRUE(decodeMessage(ask(kMsgPollDetonation), detonation));
    EXPECT_EQ(detonation.present, 0);
    EXPECT_EQ(detonation.detonation.part, -1);
    EXPECT_EQ(ask(kMsgConfiguratorPort), encodeMessage(U64Reply{5761}));
}

TEST_F(ServerObject, TimeControlsAndStartSettings) {
    test::TempFolder folder;
    StartConfig config = test::localStartConfig(folder.path.string());
    config.stepRateHz = 100;
    config.defaultDiff = "set a = 1";
    EXPECT_EQ(ask(kMsgStart, encodeMessage(StartRequest{config})), encodeMessage(OkTextReply{1, ""}));
    EXPECT_FALSE(server.isThreaded());
    // 100 Hz is raised to 200 Hz, giving a 5 ms step. The second start, at 10000 Hz, is lowered to
    // 8000 Hz, giving 0.125 ms.
    EXPECT_FLOAT_EQ(server.stepInterval(), 1.0f / 200) << "the rate is kept in 200..8000";
    config.stepRateHz = 10000;
    // start is called again directly, with no stop in between; lastReply only receives any error
    // text.
    server.start(config, lastReply);
    EXPECT_FLOAT_EQ(server.stepInterval(), 1.0f / 8000);

    // Calls handleMessage directly instead of ask, so these set messages are not required to
    // reply.
    handleMessage(context, kMsgSetDefaultDiff, encodeMessage(TextMessage{"set b = 2"}));
    EXPECT_EQ(server.startSettings().defaultDiff, "set b = 2");

    // Any nonzero byte pauses: 0x02 reads back as 1 in the first reply byte. The second byte is 0
    // both times.
    handleMessage(context, kMsgSetPaused, std::string(1, '\x02'));
    EXPECT_EQ(ask(kMsgPausedState), std::string("\x01\x00", 2));
    handleMessage(context, kMsgSetPaused, std::string(1, '\x00'));
    EXPECT_EQ(ask(kMsgPausedState), std::string("\x00\x00", 2));
}

// UART1 to UART8 listen on the configurator port and the seven above it: a
// port without room for them falls back to 5761.
TEST_F(ServerObject, ConfiguratorPortOutOfRangeFallsBack) {
    // Created before start so that it captures the warning start logs.
    test::LogCapture log;
    test::TempFolder folder;
    StartConfig config = test::localStartConfig(folder.path.string());
    // 65529 plus seven more ports would reach 65536, beyond the 16-bit range, so 65528 is the
    // highest accepted value.
    config.configuratorPort = 65529;
    server.start(config, lastReply);
    EXPECT_EQ(ask(kMsgConfiguratorPort), encodeMessage(U64Reply{5761}));
    EXPECT_EQ(server.startSettings().configuratorPort, 5761u);
    EXPECT_TRUE(log.has(kLogWarning, "configurator port 65529 is out of range (1..65528); using 5761"));
}

TEST_F(ServerObject, DevicesAndConfigurator) {
    // LocalChannels refuses startDevices with "no devices", which the reply carries with ok 0.
    // kMsgStop then calls stopDevices once.
    EXPECT_EQ(ask(kMsgStartInput), encodeMessage(OkTextReply{0, "no devices"}));
    EXPECT_EQ(channels.starts, 1);
    ask(kMsgStop);
    EXPECT_EQ(channels.stops, 1);

    // Both opening and closing the configurator return false.
    EXPECT_FALSE(server.setConfiguratorOpen(true));
    EXPECT_EQ(server.configuratorInfo().supported, false);
    EXPECT_FALSE(server.setConfiguratorOpen(false));
}

// Surfaces reach the collision world, unless the world is shared.
TEST_F(ServerObject, SurfacesReachTheCollisionWorld) {
    // The fourth field is material 3, which hitsFloor checks to confirm this triangle was the one
    // hit.
    CollisionTriangle floor{{-10, 0, -10}, {10, 0, -10}, {0, 0, 10}, 3};
    const std::string payload = encodeMessage(StaticSurfacesRequest{std::vector<CollisionTriangle>{floor}});
    handleMessage(context, kMsgLoadStaticSurfaces, payload);
    // Casts a ray 10 units straight down from 5 units above the origin while holding the world's
    // mutex. A hit at distance 5 with material 3 shows the floor was loaded.
    auto hitsFloor = [](CollisionWorld& world) {
        std::lock_guard<std::mutex> lock(world.mutex());
        float distance = 0;
        Vec3 normal;
        uint8_t material = 0;
        int32_t object = 0;
        bool hit = world.raycast({0, 5, 0}, {0, -1, 0}, 10, 0, distance, normal, material, object, false);
        return hit && material == 3 && std::abs(distance - 5) < 1e-4f;
    };
    EXPECT_TRUE(hitsFloor(server.collisionWorld()));

    CollisionWorld shared;
    // This server is given an outside collision world; loading surfaces through it leaves that
    // world empty, so the same ray misses.
    SimServer sharing(&channels, &shared);
    DispatchContext sharedContext{sharing, [](MessageKind, const std::string&) { return true; }};
    handleMessage(sharedContext, kMsgLoadStaticSurfaces, payload);
    EXPECT_FALSE(hitsFloor(shared));
}

}  // namespace
}  // namespace avq
