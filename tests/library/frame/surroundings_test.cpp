// The tick's ray probes against an exact scene of planes and boxes: the scene
// ray bridge and the radio line of sight between the pilot and the drone.
#include <gtest/gtest.h>

#include <cmath>

#include "library/frame/audio_engine.h"
#include "library/frame/surroundings.h"
#include "tests/library/frame/analytic_scene.h"
#include "tests/library/library_fixture.h"
#include "world/rc_link.h"

namespace avq::test::surroundings_test {
namespace {

// Game axes equal to the simulation's: right +x, up +y, forward +z, metres.
const avq_coords kSimAxes{0, 2, 4, 1.0f};

SceneBox solid(SceneVec min, SceneVec max) {
    SceneBox box;
    box.min = min;
    box.max = max;
    return box;
}

class Surroundings : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        init(0, &kSimAxes);
        ASSERT_EQ(avq_world_set_raycast_callback_ex(AnalyticScene::castEx, &scene_), AVQ_OK);
        context().world.setStaticSurfaces({});
        context().world.updateDynamicBodies({}, {});
        context().pilotPosition = Vec3{0, 0, 0};
        server().calls.clear();
    }
    static FlightSnapshot droneAt(Vec3 p) {
        FlightSnapshot s;
        s.present = 1;
        s.position = p;
        return s;
    }
    // One whole cycle of seven ticks; the number of reports it made.
    int cycle(const FlightSnapshot& s) {
        const size_t before = server().calls.size();
        for (int i = 0; i < 7; ++i) updateRcLinkLineOfSight(context(), sight_, s);
        int reports = 0;
        for (size_t i = before; i < server().calls.size(); ++i) reports += server().calls[i] == "setRcLinkObstruction";
        return reports;
    }
    void expectReport(float a, float b, float c) {
        EXPECT_NEAR(server().obstruction[0], a, 1e-4f);
        EXPECT_NEAR(server().obstruction[1], b, 1e-4f);
        EXPECT_NEAR(server().obstruction[2], c, 1e-4f);
    }
    int band() { return rcLinkPreset(context().settings.rcLinkMode).band; }

    AnalyticScene scene_;
    RcLineOfSight sight_;
};

TEST_F(Surroundings, PilotCloseToTheDroneIsAClearPathOncePerCycle) {
    EXPECT_EQ(cycle(droneAt({0.3f, 1.7f, 0.5f})), 1);
    expectReport(0, 10, 0);
    EXPECT_TRUE(scene_.rays.empty());
    EXPECT_EQ(cycle(droneAt({0.3f, 1.7f, 0.5f})), 1);
}

// A 2 m wall across the whole path: every Fresnel path blocked too.
TEST_F(Surroundings, ThickWallBlocksEveryPath) {
    scene_.boxes.push_back(solid({-50, -50, 9}, {50, 50, 11}));
    EXPECT_EQ(cycle(droneAt({0, 1.7f, 20})), 1);
    expectReport(13.2f, 0.3f, rcObstructionLossDb(band(), true, 4, 2.0f));
    EXPECT_TRUE(sight_.blocked);
    EXPECT_NEAR(sight_.firstObstacle, 9.0f, 1e-4f);
    EXPECT_NEAR(sight_.lastObstacle, 9.0f, 1e-4f);
    // At most two game rays a tick: the direct path and its far side, or one path in two legs.
    EXPECT_LE(scene_.rays.size(), 7u * 2);
}

// A post beside the midpoint blocks the Fresnel path on its side only.
TEST_F(Surroundings, ClearPathWithOneFresnelPathBlocked) {
    scene_.boxes.push_back(solid({-0.5f, 1.5f, 9.5f}, {-0.2f, 1.9f, 10.5f}));
    EXPECT_EQ(cycle(droneAt({0, 1.7f, 20})), 1);
    EXPECT_FALSE(sight_.blocked);
    EXPECT_EQ(sight_.blockedPaths, 1u);
    expectReport(1.5f, 9.7f * 0.875f * 0.875f + 0.3f, rcObstructionLossDb(band(), false, 1, 0));
    // Every ray stays 0.15 m short of its end.
    for (const SceneRay& ray : scene_.rays) EXPECT_LE(ray.maxDistance, 20.0f - 0.15f + 1e-4f);
}

TEST_F(Surroundings, LosingTheCallbackOrTheDroneDropsTheGamesFigureOnce) {
    EXPECT_EQ(cycle(droneAt({0, 1.7f, 20})), 1);
    ASSERT_EQ(avq_world_set_raycast_callback_ex(nullptr, nullptr), AVQ_OK);
    server().calls.clear();
    updateRcLinkLineOfSight(context(), sight_, droneAt({0, 1.7f, 20}));
    ASSERT_EQ(server().calls.size(), 1u);
    expectReport(-1, 10, -1);
    EXPECT_EQ(cycle(droneAt({0, 1.7f, 20})), 0) << "said once";

    ASSERT_EQ(avq_world_set_raycast_callback_ex(AnalyticScene::castEx, &scene_), AVQ_OK);
    EXPECT_EQ(cycle(droneAt({0, 1.7f, 20})), 1);
    EXPECT_EQ(cycle(FlightSnapshot{}), 1) << "no drone";
    expectReport(-1, 10, -1);
}

// The library's own world first; the game may only answer nearer.
TEST_F(Surroundings, SceneRayTakesTheNearerOfTheLocalAndTheGamesHit) {
    const float h = 10;
    context().world.setStaticSurfaces({CollisionTriangle{{-h, -h, 5}, {h, -h, 5}, {h, h, 5}, 0},
                                       CollisionTriangle{{-h, -h, 5}, {h, h, 5}, {-h, h, 5}, 0}});
    float distance = 0;
    Vec3 normal;
    ASSERT_TRUE(castSceneRay(context(), 0, {0, 0, 0}, {0, 0, 1}, 20, distance, normal));
    EXPECT_NEAR(distance, 5.0f, 1e-5f) << "the game sees nothing";
    ASSERT_EQ(scene_.rays.size(), 1u);
    EXPECT_NEAR(scene_.rays[0].maxDistance, 5.0f, 1e-5f) << "asked no farther than the local hit";

    scene_.boxes.push_back(solid({-1, -1, 3}, {1, 1, 4}));
    ASSERT_TRUE(castSceneRay(context(), 0, {0, 0, 0}, {0, 0, 1}, 20, distance, normal));
    EXPECT_NEAR(distance, 3.0f, 1e-5f);
    EXPECT_NEAR(normal.z, -1.0f, 1e-5f);

    scene_.planes.push_back(ScenePlane{{0, 0, 2}, {0, 0, 1}, 0, true});  // reported without a normal
    ASSERT_TRUE(castSceneRay(context(), 0, {0, 0, 0}, {0, 0, 1}, 20, distance, normal));
    EXPECT_NEAR(distance, 2.0f, 1e-5f);
    EXPECT_NEAR(normal.z, -1.0f, 1e-5f) << "the reversed ray";

    context().world.setStaticSurfaces({});
    scene_.planes.clear();
    scene_.boxes.clear();
    EXPECT_FALSE(castSceneRay(context(), 0, {0, 0, 0}, {0, 0, 1}, 20, distance, normal));
}

// Heard at the drone behind a wide wall under a ceiling: one obstacle on the
// way from the pilot, three of six room rays and the ray up hit.
TEST_F(Surroundings, RoomAroundTheDroneAndObstaclesOnTheWay) {
    AudioProbe probe;
    const Vec3 drone{0, 1.6f, 10};
    FlightSnapshot s = droneAt(drone);
    if (!audioWasRead()) {
        probeAudioSurroundings(context(), probe, s, drone, 0.016f);
        EXPECT_FALSE(probe.values.valid) << "nobody listens yet";
    }
    float sound[64];
    avq_audio_read(sound, 4);
    ASSERT_TRUE(audioWasRead());

    context().settings.hearFrom = 1;  // the drone
    scene_.boxes.push_back(solid({-50, -50, 5}, {50, 50, 5.2f}));
    scene_.planes.push_back(ScenePlane{{0, 5, 0}, {0, -1, 0}});
    probeAudioSurroundings(context(), probe, s, drone, 0.016f);
    const AudioSurroundings& v = probe.values;
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(v.obstacles, 1.0f);
    EXPECT_NEAR(v.hitFraction, 0.5f, 1e-6f);
    EXPECT_NEAR(v.enclosure, 0.7f, 1e-5f);
    EXPECT_NEAR(v.meanHitDistance, (9.6f + 4.8f + 9.6f) / 3, 1e-3f);
    EXPECT_NEAR(v.meanDistance, (24.0f + 3 * 40 + 3.4f) / 7, 1e-3f);

    // Within 0.1 s nothing is probed; then the values move by 0.35.
    scene_.boxes.clear();
    scene_.rays.clear();
    probeAudioSurroundings(context(), probe, s, drone, 0.05f);
    EXPECT_TRUE(scene_.rays.empty());
    probeAudioSurroundings(context(), probe, s, drone, 0.06f);
    EXPECT_NEAR(v.obstacles, 0.65f, 1e-5f);
    EXPECT_NEAR(v.hitFraction, 0.325f, 1e-5f);
    EXPECT_LE(scene_.rays.size(), 11u);

    probeAudioSurroundings(context(), probe, FlightSnapshot{}, drone, 0.2f);
    EXPECT_FALSE(v.valid) << "no drone";
}

TEST_F(Surroundings, ListenerIsTheGamesOrAboveThePilot) {
    context().pilotPosition = Vec3{1, 2, 3};
    const Vec3 p = listenerPosition(context());
    EXPECT_NEAR(p.y, 3.6f, 1e-6f);
    const float at[3] = {5, 6, 7};
    avq_audio_set_listener(at, nullptr);
    const Vec3 q = listenerPosition(context());
    EXPECT_NEAR(q.x, 5.0f, 1e-6f);
    EXPECT_NEAR(q.z, 7.0f, 1e-6f);
}

}  // namespace
}  // namespace avq::test::surroundings_test
