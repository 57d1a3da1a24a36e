// The radio and video links between pilot and drone: the line of sight
// measured in the world, the game's obstruction values, and with the
// firmware the RC link's frames and statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/sim_messages.h"
#include "server/drone_links.h"
#include "server/drone_sim.h"
#include "server/sim_server.h"
#include "tests/server/local_channels.h"
#include "tests/server/temp_folder.h"
#include "world/rc_link.h"

namespace avq::radio_links_test {
namespace {

using test::LocalChannels;

constexpr float kStep = 0.001f;
const ChannelFrame kRest{};

CollisionTriangle tri(Vec3 a, Vec3 b, Vec3 c) {
    CollisionTriangle t;
    t.a = a, t.b = b, t.c = c;
    return t;
}

// An axis-aligned box between two corners.
std::vector<CollisionTriangle> box(Vec3 lo, Vec3 hi) {
    const Vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int f[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
    std::vector<CollisionTriangle> out;
    for (const auto& q : f) {
        out.push_back(tri(p[q[0]], p[q[1]], p[q[2]]));
        out.push_back(tri(p[q[0]], p[q[2]], p[q[3]]));
    }
    return out;
}

// The world without the firmware: the drone stays where it is put.
struct Links : ::testing::Test {
    CollisionWorld collision;
    DroneSim world{&collision};

    void stepFor(double seconds) {
        const int steps = static_cast<int>(std::lround(seconds / kStep));
        for (int i = 0; i < steps; ++i) world.step(kStep, kRest, false);
    }
};

// Pilot at the origin, goggles at 1.7 m; the drone 30 m ahead at goggle
// height. A 10 m deep slab 0.4 m high blocks the direct path and the two
// side paths beside it, not the two above and below.
TEST_F(Links, BlockedPathWithTwoSidePaths) {
    collision.setStaticSurfaces(box({-5, 1.5f, 10}, {5, 1.9f, 20}));
    world.spawn(builtinDefaultPreset(), {0, 1.7f, 30}, Quat{}, Vec3{});
    stepFor(0.05);
    const LinkSight& s = world.linkSight();
    EXPECT_EQ(s.pathBlocked, 1);
    EXPECT_NEAR(s.hitDistance, 10.0f, 1e-3f);
    EXPECT_NEAR(s.backDistance, 10.0f, 1e-3f);
    EXPECT_EQ(s.sidePathsBlocked, 2);
    // c = 0.75, h = 12 + 0.6 * 10 = 18.
    EXPECT_NEAR(s.videoLossTarget, 13.5f, 1e-3f);
    EXPECT_NEAR(s.videoKTarget, 9.7f * 0.0625f + 0.3f, 1e-4f);
    EXPECT_NEAR(s.rcLossTarget, rcObstructionLossDb(0, true, 2, 10), 1e-4f);
    stepFor(2);
    EXPECT_NEAR(world.linkSight().videoLoss, 13.5f, 1e-3f);

    // The same drone in the open.
    collision.setStaticSurfaces({});
    stepFor(2);
    EXPECT_EQ(world.linkSight().pathBlocked, 0);
    EXPECT_EQ(world.linkSight().sidePathsBlocked, 0);
    EXPECT_NEAR(world.linkSight().videoLoss, 0.0f, 1e-3f);
    EXPECT_NEAR(world.snapshot().videoMultipathK, 10.0f, 1e-3f) << "no ground: the smoothed K as it is";
}

// The game's values set floors and a ceiling; next to the goggles nothing
// counts and the link settles at K 10 and no loss.
TEST_F(Links, GameObstructionAndTheCloseDrone) {
    world.spawn(builtinDefaultPreset(), {0, 1.7f, 40}, Quat{}, Vec3{});
    stepFor(0.5);
    const float clearPower = world.snapshot().videoReceivedPowerDbm;
    world.setRcLinkObstruction(20, 2, 30);
    stepFor(2);
    const LinkSight& s = world.linkSight();
    EXPECT_GE(s.videoLoss, 19.99f);
    EXPECT_LE(s.videoK, 2.01f);
    EXPECT_GE(s.rcLoss, 29.99f);
    EXPECT_NEAR(world.snapshot().videoReceivedPowerDbm, clearPower - 20, 0.05f);

    world.placeAt({0.3f, 1.8f, 0.2f}, Quat{});
    stepFor(2);
    EXPECT_NEAR(s.videoLoss, 0.0f, 1e-3f);
    EXPECT_NEAR(s.videoK, 10.0f, 1e-3f);
    EXPECT_NEAR(s.rcLoss, 0.0f, 1e-3f);
    EXPECT_NEAR(world.snapshot().videoMultipathK, 10.0f, 1e-3f);
    EXPECT_EQ(world.snapshot().videoQuality, 1.0f);
    EXPECT_EQ(world.snapshot().videoNoise, 0.0f);
}

TEST(VideoPicture, ByMargin) {
    struct Case {
        float margin, noise, breakup, quality;
    } cases[] = {
        {0, 20.0f / 26, 10.0f / 12, 6.0f / 26},  // an analog link at -104 dBm
        {-6, 1, 1, 0},
        {-7, 1, 1, 0},
        {10, 10.0f / 26, 0, 16.0f / 26},
        {20, 0, 0, 1},
        {21, 0, 0, 1},
        {NAN, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const VideoPicture p = videoPicture(c.margin);
        EXPECT_NEAR(p.noise, c.noise, 1e-6f) << c.margin;
        EXPECT_NEAR(p.breakup, c.breakup, 1e-6f) << c.margin;
        EXPECT_NEAR(p.quality, c.quality, 1e-6f) << c.margin;
    }
}

// Far away the analog picture is gone; a spawn clears the RC loss.
TEST_F(Links, DistantPictureIsLost) {
    world.spawn(builtinDefaultPreset(), {0, 50, 30000}, Quat{}, Vec3{});
    stepFor(0.1);
    const FlightSnapshot& s = world.snapshot();
    EXPECT_EQ(s.videoQuality, 0.0f);
    EXPECT_EQ(s.videoNoise, 1.0f);
    EXPECT_EQ(s.videoBreakup, 1.0f);
    EXPECT_LT(s.videoReceivedPowerDbm, -110.0f);
}

// With the firmware: the server started in manual timing.
struct LinkServer : ::testing::Test {
    test::TempFolder folder;
    LocalChannels channels;
    SimServer server{&channels};
    DronePreset preset = builtinDefaultPreset();

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(test::localStartConfig(folder.path.string()), error));
        channels.disconnected = 0;
    }
    void setLink(bool on, int mode = 1, int powerMw = 250) {
        RcLinkConfig link;
        link.enabled = on ? 1 : 0;
        link.mode = mode;
        link.maxPowerMw = powerMw;
        link.dynamicPower = 1;
        server.setSimOptions(true, true, link);
    }
    FirmwareLinkStats firmwareStats() {
        FirmwareLinkStats stats{};
        readFirmwareLinkStats(&stats);
        return stats;
    }
    // Arm switch off, then on until the firmware arms (at most 5 s).
    bool arm() {
        channels.frame.channels[4] = -1;
        advance(0.3);
        channels.frame.channels[4] = 1;
        for (int i = 0; i < 5000; ++i) {
            server.advance(kStep);
            if (server.droneWorld().snapshot().armed) return true;
        }
        return false;
    }
    void advance(double seconds) {
        const int steps = static_cast<int>(std::lround(seconds / kStep));
        for (int i = 0; i < steps; ++i) server.advance(kStep);
    }
};

TEST_F(LinkServer, FirmwareStatisticsFollowTheLinkWhileItIsOn) {
    const int ownSource = firmwareStats().rssiSource;
    server.spawn(preset, {0, 1.7f, 5}, Quat{}, Vec3{});
    setLink(true, 1);
    advance(0.5);
    const RcLinkState& link = server.droneWorld().rcLink();
    FirmwareLinkStats stats = firmwareStats();
    EXPECT_NE(stats.rssiSource, ownSource);
    EXPECT_EQ(stats.linkQuality, static_cast<int>(std::lround(link.linkQuality)));
    EXPECT_EQ(stats.rfMode, rcLinkPreset(1).rfModeCode);
    EXPECT_EQ(stats.txPower, link.txPowerMw);
    // The firmware smooths these two on its own.
    EXPECT_NEAR(stats.snr, link.snrDb, 6.0f);
    EXPECT_NEAR(stats.rssiDbm, link.rssiDbm, 6.0f);
    EXPECT_EQ(server.droneWorld().snapshot().rcLinkEnabled, 1);

    // Off: the firmware's own values come back, and stay its own.
    setLink(false);
    advance(0.01);
    stats = firmwareStats();
    EXPECT_EQ(stats.rssiSource, ownSource);
    EXPECT_EQ(stats.rfMode, 0);
    EXPECT_EQ(stats.txPower, 0);
    EXPECT_EQ(server.droneWorld().snapshot().rcLinkEnabled, 0);
    EXPECT_EQ(link.linkQuality, 100.0f) << "a link that is off reports a perfect link";
}

// A pilot far behind an obstruction: the firmware loses its frames and
// goes into failsafe once the placement's grace has run out.
TEST_F(LinkServer, LostLinkMeansFailsafe) {
    server.spawn(preset, {0, 1.7f, 5}, Quat{}, Vec3{});
    setLink(true, 0, 10);
    advance(1.2);
    ASSERT_TRUE(arm()) << server.droneWorld().snapshot().armingBlockers;
    ASSERT_FALSE(server.droneWorld().snapshot().failsafe);
    ASSERT_TRUE(server.droneWorld().rcLink().connected);

    // Flying away: the drone put farther and farther out, each time with its grace.
    bool failsafe = false;
    for (float z = 1000; z <= 20000 && !failsafe; z *= 2) {
        server.reset({0, 1.7f, z}, Quat{});
        for (int i = 0; i < 4000 && !failsafe; ++i) {
            server.advance(kStep);
            failsafe = server.droneWorld().snapshot().failsafe != 0;
        }
    }
    EXPECT_TRUE(failsafe);
    EXPECT_FALSE(server.droneWorld().rcLink().connected);
}

// A finished warhead kills the link: every packet is lost from then on.
TEST_F(LinkServer, FinishedWarheadLosesEveryPacket) {
    server.setWarhead(WarheadConfig{}, true, -1, -1);
    server.spawn(preset, {0, 1.7f, 5}, Quat{}, Vec3{});
    setLink(true, 1);
    advance(1.2);
    ASSERT_TRUE(server.detonate(true));
    advance(0.5);
    const RcLinkState& link = server.droneWorld().rcLink();
    EXPECT_EQ(link.linkQuality, 0.0f);
    EXPECT_GE(link.consecutiveLost, 200);
    advance(1);
    EXPECT_FALSE(link.connected) << "a second without a packet";
    EXPECT_GE(link.consecutiveLost, 700);
    EXPECT_EQ(link.rssiDbm, -130.0f);
}

}  // namespace
}  // namespace avq::radio_links_test
