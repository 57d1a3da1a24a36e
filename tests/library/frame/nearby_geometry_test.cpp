// The nearby-geometry probe against an exact scene of planes and boxes.
#include <gtest/gtest.h>

#include <cmath>

#include "core/collision_math.h"
#include "library/frame/nearby_geometry.h"
#include "library/preset_store.h"
#include "tests/library/frame/analytic_scene.h"
#include "tests/library/library_fixture.h"
#include "world/collision_spheres.h"

namespace avq::test {
namespace {

using namespace cm;

// Game axes equal to the simulation's: right +x, up +y, forward +z, metres.
const avq_coords kSimAxes{0, 2, 4, 1.0f};
// Right +y, up +z, forward +x, centimetres.
const avq_coords kZUpCentimetres{2, 4, 0, 100.0f};

SceneBox solid(SceneVec min, SceneVec max, uint8_t material) {
    SceneBox box;
    box.min = min;
    box.max = max;
    box.material = material;
    return box;
}

class Nearby : public LibraryTest {
protected:
    void start(const avq_coords& coords = kSimAxes, bool plain = false) {
        init(0, &coords);
        if (plain) {
            ASSERT_EQ(avq_world_set_raycast_callback(AnalyticScene::castPlain, &scene_), AVQ_OK);
        } else {
            ASSERT_EQ(avq_world_set_raycast_callback_ex(AnalyticScene::castEx, &scene_), AVQ_OK);
        }
        context().world.updateDynamicBodies({}, {});
        server().calls.clear();
    }
    // A drone at rest, level, at p.
    static FlightSnapshot at(Vec3 p, Vec3 velocity = {}) {
        FlightSnapshot s;
        s.present = 1;
        s.position = p;
        s.velocity = velocity;
        return s;
    }
    void probe(const FlightSnapshot& s) {
        scene_.rays.clear();
        probeNearbyGeometry(context(), s);
    }
    const std::vector<SurfaceContact>& bodies() { return server().bodies; }
    float reach() {
        std::vector<CollisionSphere> spheres;
        buildCollisionSpheres(currentPreset(context()), spheres);
        float r = 0;
        for (const CollisionSphere& s : spheres)
            if (s.kind != kSphereMarker) r = std::max(r, length(s.centre) + s.radius);
        return r;
    }
    // Spheres that cast their own rays when something is close.
    int raySpheres() {
        std::vector<CollisionSphere> spheres;
        buildCollisionSpheres(currentPreset(context()), spheres);
        int n = 0;
        for (const CollisionSphere& s : spheres) n += s.kind != kSphereMarker && length(s.centre) >= 0.01f ? 1 : 0;
        return n;
    }
    // Whether the library's world, with the probe's bodies, is hit straight down from (x, 1, z).
    bool localFloorBelow(float x, float z) {
        std::lock_guard<std::mutex> lock(context().world.mutex());
        float d = 0;
        Vec3 n;
        uint8_t m = 0;
        int32_t id = 0;
        return context().world.raycast({x, 1, z}, {0, -1, 0}, 5, server().simTimeValue, d, n, m, id, false);
    }

    AnalyticScene scene_;
};

TEST_F(Nearby, OpenSkySendsTwoEmptyListsAfterFourteenRaysOfTwoMetres) {
    start();
    SurfaceContact old;
    old.normal = Vec3{0, 1, 0};
    context().world.updateDynamicBodies({old}, {});
    probe(at({1, 50, 2}));
    ASSERT_EQ(scene_.rays.size(), 14u);
    for (const SceneRay& r : scene_.rays) {
        EXPECT_FLOAT_EQ(r.maxDistance, 2.0f);
        EXPECT_NEAR(sdot(r.direction, r.direction), 1.0f, 1e-6f);
        EXPECT_FLOAT_EQ(r.origin.y, 50.0f);
    }
    EXPECT_NEAR(scene_.rays[6].direction.x, 1 / std::sqrt(3.0f), 1e-6f);  // the first diagonal
    EXPECT_EQ(server().count("updateDynamicBodies"), 1);
    EXPECT_TRUE(server().bodies.empty());
    EXPECT_TRUE(server().bodyPoses.empty());
    EXPECT_TRUE(context().world.probeContacts().empty());
}

TEST_F(Nearby, NothingWithoutADroneOrACallback) {
    start();
    FlightSnapshot absent = at({0, 0, 0});
    absent.present = 0;
    probe(absent);
    EXPECT_TRUE(scene_.rays.empty());
    ASSERT_EQ(avq_world_set_raycast_callback(nullptr, nullptr), AVQ_OK);
    server().calls.clear();
    probe(at({0, 0, 0}));
    EXPECT_TRUE(scene_.rays.empty());
    EXPECT_FALSE(server().called("updateDynamicBodies"));
}

TEST_F(Nearby, SpeedWidensTheProbeAndAddsARayAlongTheFlight) {
    start();
    probe(at({0, 50, 0}, {0, 0, 10}));
    ASSERT_EQ(scene_.rays.size(), 15u);
    for (const SceneRay& r : scene_.rays) EXPECT_FLOAT_EQ(r.maxDistance, 3.0f);
    EXPECT_FLOAT_EQ(scene_.rays[14].direction.z, 1.0f);
    // Slower than 0.5 m/s: no ray of its own.
    probe(at({0, 50, 0}, {0.3f, 0, 0.3f}));
    EXPECT_EQ(scene_.rays.size(), 14u);
}

TEST_F(Nearby, OnlyAWallWithinReachCallsForSphereRays) {
    start();
    const float r = reach();
    ASSERT_GT(r, 0.05f);
    ASSERT_LT(r, 0.8f);
    scene_.planes.push_back({{r + 0.2f, 0, 0}, {-1, 0, 0}, 3});
    probe(at({0, 50, 0}));
    EXPECT_EQ(scene_.rays.size(), 14u);
    ASSERT_EQ(bodies().size(), 5u);  // +x first, then the four diagonals toward it
    EXPECT_NEAR(bodies()[0].point.x, r + 0.2f, 1e-5f);
    expectNear(bodies()[0].normal, Vec3{-1, 0, 0});
    EXPECT_EQ(bodies()[0].material, 3);

    scene_.planes[0].point.x = r + 0.1f;
    probe(at({0, 50, 0}));
    EXPECT_EQ(scene_.rays.size(), 14u + 6u * static_cast<size_t>(raySpheres()));
    // Tilted beyond 0.94 of up: one more ray per sphere, along the drone's down axis.
    const float a = 0.4f;
    FlightSnapshot tilted = at({0, 50, 0});
    tilted.orientation = Quat{std::sin(a / 2), 0, 0, std::cos(a / 2)};
    probe(tilted);
    EXPECT_EQ(scene_.rays.size(), 14u + 7u * static_cast<size_t>(raySpheres()));
    const SceneRay& last = scene_.rays.back();
    expectNear(Vec3{last.direction.x, last.direction.y, last.direction.z}, Vec3{0, -std::cos(a), -std::sin(a)});
}

// Patch points mark where the plane of a hit is known not to reach: the
// probed ledge holds up a ray over it and lets one past its edge through.
TEST_F(Nearby, ALedgeKeepsItsEdge) {
    start();
    scene_.boxes.push_back(solid({-0.05f, -3, -5}, {5, -0.2f, 5}, 1));
    probe(at({0, 0, 0}));
    EXPECT_GT(scene_.rays.size(), 14u);  // the floor is within reach: sphere rays ran
    const std::vector<SurfaceContact>& list = bodies();
    ASSERT_FALSE(list.empty());
    int withPoints = 0;
    for (const SurfaceContact& b : list) {
        EXPECT_NEAR(b.point.y, -0.2f, 1e-5f);
        EXPECT_LE(b.neighbourCount, 8);
        withPoints += b.neighbourCount > 0 ? 1 : 0;
        for (int i = 0; i < b.neighbourCount; ++i) {
            const Vec3 p = b.neighbours[i];
            EXPECT_NEAR(p.y, -0.2f, 1e-4f);  // on the plane
            EXPECT_LT(p.x, -0.05f);          // off the ledge
            EXPECT_LE(lengthSq(p - b.point), 0.5625f + 1e-5f);
        }
    }
    EXPECT_GT(withPoints, 0);
    EXPECT_TRUE(localFloorBelow(0.3f, 0));
    EXPECT_TRUE(localFloorBelow(0, 0.2f));
    EXPECT_FALSE(localFloorBelow(-0.4f, 0));
}

TEST_F(Nearby, TwoHitsOnOneObjectShareOnePose) {
    start();
    server().simTimeValue = 40.0;
    context().displayClock.publishedTime = 39.98;
    const float h = std::sqrt(0.5f);
    SceneBox box{{1, -1.1f, -1.1f}, {2, 1.1f, 1.1f}, 4, 9, true, {1, 0, 0}, {0, h, 0, h}};
    scene_.boxes.push_back(box);
    probe(at({0, 0, 0}));
    ASSERT_EQ(bodies().size(), 5u);  // +x and the four diagonals toward it
    ASSERT_EQ(server().bodyPoses.size(), 1u);
    const TimedSurfacePose& pose = server().bodyPoses[0];
    EXPECT_EQ(pose.trackId, 9u);
    expectNear(pose.pose.position, Vec3{1, 0, 0});
    expectSameRotation(pose.pose.orientation, Quat{0, h, 0, h});
    EXPECT_EQ(pose.time, 40.0);
    EXPECT_NEAR(pose.timeOffset, -0.02, 1e-9);
    for (const SurfaceContact& b : bodies()) {
        EXPECT_EQ(b.objectId, 9);
        EXPECT_EQ(b.trackId, 9u);
        EXPECT_EQ(b.material, 4);
        // The hit in the object's frame turns back into the hit.
        expectNear(rotate(pose.pose.orientation, b.localPoint) + pose.pose.position, b.point);
        expectNear(rotate(pose.pose.orientation, b.localNormal), b.normal);
    }
    // The library's world follows the object by its track.
    ASSERT_EQ(context().world.tracks().count(9), 1u);
}

TEST_F(Nearby, AHangingCargoIsProbedWithoutPatches) {
    start();
    scene_.boxes.push_back(solid({-5, -3, -5}, {5, -0.2f, 5}, 0));
    FlightSnapshot s = at({0, 3, 0});
    s.cargoAttached = 1;
    s.cargoHangs = 1;
    s.cargoPosition = Vec3{0, 0.5f, 0};
    probe(s);
    ASSERT_EQ(scene_.rays.size(), 28u);  // nothing near the drone
    for (size_t i = 14; i < 28; ++i) {
        EXPECT_FLOAT_EQ(scene_.rays[i].maxDistance, 1.5f);
        EXPECT_FLOAT_EQ(scene_.rays[i].origin.y, 0.5f);
    }
    ASSERT_EQ(bodies().size(), 5u);  // straight down and the four downward diagonals
    for (const SurfaceContact& b : bodies()) EXPECT_EQ(b.neighbourCount, 0);
    s.cargoVelocity = Vec3{10, 0, 0};
    probe(s);
    ASSERT_EQ(scene_.rays.size(), 29u);
    EXPECT_FLOAT_EQ(scene_.rays[28].maxDistance, 3.0f);
}

TEST_F(Nearby, GameUnitsAndAxesAreConvertedBothWays) {
    start(kZUpCentimetres, true);
    // A floor 1 m below the drone, in centimetres with z up.
    scene_.planes.push_back({{0, 0, 400}, {0, 0, 1}, 0});
    probe(at({0, 5, 0}));
    for (const SceneRay& r : scene_.rays) {
        EXPECT_FLOAT_EQ(r.maxDistance, 200.0f);
        EXPECT_FLOAT_EQ(r.origin.z, 500.0f);
    }
    EXPECT_FLOAT_EQ(scene_.rays[3].direction.z, -1.0f);  // simulation (0, -1, 0)
    ASSERT_FALSE(bodies().empty());
    expectNear(bodies()[0].point, Vec3{0, 4, 0});
    expectNear(bodies()[0].normal, Vec3{0, 1, 0});
    for (const SurfaceContact& b : bodies()) EXPECT_EQ(b.trackId, 0u);
}

// A normal the game turned away from the ray is turned back; none at all
// becomes the reversed ray.
TEST_F(Nearby, NormalsFaceTheProbe) {
    start();
    scene_.planes.push_back({{0, -1, 0}, {0, -1, 0}, 0});
    scene_.planes.push_back({{0, 0, 1}, {0, 0, 1}, 0, true});
    probe(at({0, 0, 0}));
    bool below = false, ahead = false;
    for (const SurfaceContact& b : bodies()) {
        if (std::fabs(b.point.y + 1) < 1e-5f && b.point.x == 0 && b.point.z == 0) {
            below = true;
            expectNear(b.normal, Vec3{0, 1, 0});
        }
        if (std::fabs(b.point.z - 1) < 1e-5f && b.point.x == 0 && b.point.y == 0) {
            ahead = true;
            expectNear(b.normal, Vec3{0, 0, -1});
        }
    }
    EXPECT_TRUE(below);
    EXPECT_TRUE(ahead);
}

// Portal A stands 1 m ahead (+z) facing the drone, its opening closed by the
// game's own geometry; B stands far away facing +x, with a wall 0.8 m beyond it.
class NearbyPortal : public Nearby {
protected:
    void SetUp() override {
        Nearby::SetUp();
        const float h = std::sqrt(0.5f);
        PortalLink link;
        link.a = PortalRect{{0, 0, 1}, Quat{0, 1, 0, 0}, 0.5f, 0.5f};   // facing -z, toward the drone
        link.b = PortalRect{{50, 0, 0}, Quat{0, h, 0, h}, 0.5f, 0.5f};  // facing +x
        context().portals = {link};
        scene_.planes.push_back({{0, 0, 1}, {0, 0, -1}, 0});
        scene_.planes.push_back({{50.8f, 0, 0}, {-1, 0, 0}, 6});
    }
};

TEST_F(NearbyPortal, ARayThroughAPortalLandsBeyondItsPartner) {
    start();
    probe(at({0, 0, 0}));
    const SurfaceContact* through = nullptr;
    for (const SurfaceContact& b : bodies())
        if (b.probe) through = &b;
    ASSERT_NE(through, nullptr);
    // 1 m to A, 0.002 m past B's plane, 0.798 m on to the wall: 1.8 m ahead.
    expectNear(through->point, Vec3{0, 0, 1.8f}, 1e-4f);
    expectNear(through->normal, Vec3{0, 0, -1}, 1e-5f);
    EXPECT_EQ(through->material, 6);
    EXPECT_EQ(through->trackId, 0u);
    // The leg beyond B asked for what the first leg left.
    bool secondLeg = false;
    for (const SceneRay& r : scene_.rays) {
        if (std::fabs(r.origin.x - 50.002f) < 1e-4f && r.direction.x > 0.99f) {
            secondLeg = true;
            EXPECT_NEAR(r.maxDistance, 1.0f, 1e-5f);
        }
    }
    EXPECT_TRUE(secondLeg);
    // Hits through a portal get no patch points.
    EXPECT_EQ(through->neighbourCount, 0);
}

TEST_F(NearbyPortal, FromBehindAPortalIsAnOrdinarySurface) {
    start();
    probe(at({0, 0, 2}));  // behind A, looking at its back along -z
    bool seen = false;
    for (const SurfaceContact& b : bodies()) {
        EXPECT_EQ(b.probe, 0u);
        if (std::fabs(b.point.z - 1) < 1e-5f && b.point.x == 0 && b.point.y == 0) {
            seen = true;
            expectNear(b.normal, Vec3{0, 0, 1});
        }
    }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace avq::test
