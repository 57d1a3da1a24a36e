/*
 * Tests CollisionWorld, which answers raycasts, box queries and sphere contacts over three kinds
 * of surface. Static triangles sit in one shared BVH reported as object 0. Surface objects have
 * ids and pose histories sampled at the query time. Probe contacts may ride a track's pose
 * history. Material flags decide which surfaces physics rays and video rays see, while probes
 * follow their own reach and neighbour rules. Queries here run with w.mutex() held, and mutators
 * wait while another thread holds it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "tests/world/collision_scene.h"
#include "tests/world/test_support.h"
#include "world/collision_world.h"

namespace avq {
namespace {
using namespace worldtest;
using namespace scene;

// The defaults are sentinels, so a test can see that a miss leaves every output unchanged.
struct Hit {
    bool hit = false;
    float distance = -1;
    Vec3 normal{9, 9, 9};
    uint8_t material = 255;
    int32_t object = -1;
};

// The lock is held only for the raycast. time picks the moment at which objects and tracks are
// placed, and video switches to the video-ray material rules.
Hit cast(CollisionWorld& w, Vec3 o, Vec3 d, float maxD = 100, double time = 10.0, bool video = false) {
    Hit h;
    std::lock_guard<std::mutex> lock(w.mutex());
    h.hit = w.raycast(o, d, maxD, time, h.distance, h.normal, h.material, h.object, video);
    return h;
}

TEST(CollisionWorld, FreshWorldHasDefaultMaterialsAndFindsNothing) {
    CollisionWorld w;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(w.materials()[i].restitution, 0.2f);
        EXPECT_EQ(w.materials()[i].friction, 0.55f);
        EXPECT_EQ(w.materials()[i].flags, 0u);
    }
    const Hit h = cast(w, {0, 1, 0}, {0, -1, 0});
    EXPECT_FALSE(h.hit);
    EXPECT_EQ(h.distance, -1);  // outputs untouched
    EXPECT_EQ(h.object, -1);
    std::lock_guard<std::mutex> lock(w.mutex());
    std::vector<TriangleCandidate> cands(3);
    // The three prefilled candidates disappear: the call clears its output before filling it.
    w.collectTrianglesInBox({-100, -100, -100}, {100, 100, 100}, cands);
    EXPECT_TRUE(cands.empty());
    std::vector<WorldTriangle> tris;
    // true means the copy is complete, which holds when nothing lies in the box.
    EXPECT_TRUE(w.copyTrianglesInBox({-100, -100, -100}, {100, 100, 100}, 0, 10, tris));
    EXPECT_TRUE(tris.empty());
    std::vector<SurfaceContact> contacts;
    EXPECT_EQ(w.sphereContacts({0, 0, 0}, 1, 0, contacts), 0u);
}

TEST(CollisionWorld, StaticSceneRaycasts) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    struct Case {
        const char* name;
        Vec3 origin, dir;
        float maxD;
        bool hit;
        float distance;
        Vec3 normal;
        uint8_t material;
    } cases[] = {
        {"groundFromAbove", {1, 2, 3}, {0, -1, 0}, 100, true, 2, {0, 1, 0}, kGround},
        {"groundFromBelowFacesRay", {1, -2, 3}, {0, 1, 0}, 100, true, 2, {0, -1, 0}, kGround},
        {"wallAhead", {0, 1, 0}, {1, 0, 0}, 100, true, 5, {-1, 0, 0}, kWall},
        {"wallBeyondReach", {0, 1, 0}, {1, 0, 0}, 4.5f, false, 0, {}, 0},
        {"wallDiagonal", {2, 1, 0}, {0.6f, 0, 0.8f}, 100, true, 5, {-1, 0, 0}, kWall},
        {"overTheWall", {0, 5, 0}, {1, 0, 0}, 100, false, 0, {}, 0},
        {"skyward", {0, 1, 0}, {0, 1, 0}, 100, false, 0, {}, 0},
        {"offTheGroundEdge", {30, 1, 0}, {0, -1, 0}, 100, false, 0, {}, 0},
    };
    // The wall stands at x = 5. The diagonal ray from x = 2, with x component 0.6, meets it at 3 /
    // 0.6 = 5, and a reach of 4.5 falls short. Static hits report object 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hit h = cast(w, c.origin, c.dir, c.maxD);
        ASSERT_EQ(h.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_NEAR(h.distance, c.distance, 1e-5f);
        expectVecNear(h.normal, c.normal, 1e-6f);
        EXPECT_EQ(h.material, c.material);
        EXPECT_EQ(h.object, 0);
    }
    // Replacing the surfaces by nothing removes them.
    w.setStaticSurfaces({});
    EXPECT_FALSE(cast(w, {1, 2, 3}, {0, -1, 0}).hit);
    EXPECT_EQ(w.staticSurfaces(), nullptr);
    // A list whose only triangle is collinear also leaves no static tree.
    w.setStaticSurfaces({tri({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 1)});  // nothing usable
    EXPECT_EQ(w.staticSurfaces(), nullptr);
}

TEST(CollisionWorld, MaterialFlagsSelectPhysicsAndVideoRays) {
    struct Case {
        uint32_t wallFlags;
        bool video;
        uint8_t expect;  // first surface met
    } cases[] = {{0, false, kWall}, {0, true, kWall}, {2, false, 9},    {2, true, kWall},
                 {4, false, kWall}, {4, true, 9},     {1, false, kWall}};
    // A second wall of material 9 at x = 8 stands behind the scene wall at x = 5. Flag 2 hides the
    // wall from physics rays, flag 4 from video rays, and flag 1 from neither, so material 9 is
    // expected exactly when the ray's kind is hidden.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wallFlags << " video " << c.video);
        CollisionWorld w;
        auto tris = staticTriangles();
        quad(tris, {8, 0, -10}, {8, 4, -10}, {8, 4, 10}, {8, 0, 10}, 9);  // a second wall behind
        w.setStaticSurfaces(tris);
        w.setMaterial(kWall, SurfaceMaterial{5.0f, -1.0f, c.wallFlags});  // stored unclamped
        EXPECT_EQ(w.materials()[kWall].restitution, 5.0f);
        const Hit h = cast(w, {0, 1, 0}, {1, 0, 0}, 100, 10, c.video);
        ASSERT_TRUE(h.hit);
        EXPECT_EQ(h.material, c.expect);
    }
}

TEST(CollisionWorld, MovingSpinningBoxIsWhereItsPosesSayAtChosenTimes) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    MovingBox box;
    const uint32_t id = box.create(w, 10.2);
    // Automatic ids start at 1, since 0 stands for the static surfaces.
    EXPECT_EQ(id, 1u);
    for (double t : {10.2, 10.25, 10.28}) {
        SCOPED_TRACE(t);
        const SurfacePose p = box.at(t);
        // From above: the top face (spin keeps it level).
        Hit h = cast(w, {p.position.x, 5, p.position.z}, {0, -1, 0}, 100, t);
        ASSERT_TRUE(h.hit);
        // The top face lies 3.5 below y = 5, at y = 1.5.
        EXPECT_NEAR(h.distance, 3.5f, 1e-3f);
        expectVecNear(h.normal, {0, 1, 0}, 1e-4f);
        EXPECT_EQ(h.material, kBox);
        EXPECT_EQ(h.object, static_cast<int32_t>(id));
        // From the side: the +x face turned by the spin angle.
        const float a = box.angleAt(t);
        h = cast(w, {p.position.x + 3, 1.2f, p.position.z}, {-1, 0, 0}, 100, t);
        ASSERT_TRUE(h.hit);
        // A ray along -x through the centre meets the +x face, turned by a about y, at 0.5 /
        // cos(a) from the centre, which is 3 - 0.5 / cos(a) from an origin 3 away.
        EXPECT_NEAR(h.distance, 3 - 0.5f / std::cos(a), 1e-3f);
        expectVecNear(h.normal, {std::cos(a), 0, -std::sin(a)}, 1e-3f);
        EXPECT_EQ(h.object, static_cast<int32_t>(id));
        // The debug copy puts the box's corners in the world frame.
        std::lock_guard<std::mutex> lock(w.mutex());
        std::vector<WorldTriangle> tris;
        ASSERT_TRUE(w.copyTrianglesInBox({p.position.x - 1, 0.5f, -1}, {p.position.x + 1, 1.5f, 1}, t, 1000, tris));
        size_t boxTris = 0;
        for (const WorldTriangle& wt : tris) {
            if (wt.objectId != id) continue;
            ++boxTris;
            for (Vec3 c : {wt.a, wt.b, wt.c}) {
                const Vec3 d{c.x - p.position.x, c.y - p.position.y, c.z - p.position.z};
                // Each corner lies at squared distance 3 * 0.5^2 = 0.75 from the centre.
                EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 0.75f, 1e-3f);  // a corner of the unit box
            }
        }
        // Six faces of two triangles each.
        EXPECT_EQ(boxTris, 12u);
    }
    // Long after the last pose it holds where the model stopped: 0.1 s after the newest sample.
    const SurfacePose held = box.at(10.3);
    Hit h = cast(w, {held.position.x, 5, 0}, {0, -1, 0}, 100, 20.0);
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.object, static_cast<int32_t>(id));
    // A ray 0.8 to the side clears the box, whose reach is at most about 0.71 from its centre, and
    // falls to the ground.
    h = cast(w, {held.position.x + 0.8f, 5, 0}, {0, -1, 0}, 100, 20.0);
    EXPECT_EQ(h.object, 0);  // beside it: the ground
}

TEST(CollisionWorld, StaticWinsATieWithAnObject) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    std::vector<CollisionTriangle> panel;
    quad(panel, {0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}, 7);
    // The panel's local quad in the plane x = 0, placed at (5, 1, 0), coincides with the wall at x
    // = 5. At equal distance the static hit is reported.
    const uint32_t id = w.createSurfaceObject(panel, SurfacePose{{5, 1, 0}, {}}, 10, 0);
    Hit h = cast(w, {0, 1.5f, 0.25f}, {1, 0, 0});
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.distance, 5.0f);
    EXPECT_EQ(h.object, 0);
    EXPECT_EQ(h.material, kWall);
    // Slightly nearer, the object wins.
    ASSERT_TRUE(w.moveSurfaceObject(id, SurfacePose{{4.99f, 1, 0}, {}}, 10.02, 0, 0));
    h = cast(w, {0, 1.5f, 0.25f}, {1, 0, 0}, 100, 20);
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.object, static_cast<int32_t>(id));
    EXPECT_EQ(h.material, 7);
}

TEST(CollisionWorld, ObjectIds) {
    CollisionWorld w;
    const SurfacePose pose{{0, 1, 0}, {}};
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), pose, 0, 0), 1u);
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), pose, 0, 0), 2u);
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), pose, 0, 0), 3u);
    // A chosen id replaces the object there and leaves the counter alone.
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), SurfacePose{{30, 1, 0}, {}}, 0, 2), 2u);
    // Id 2 was replaced, not added, and now reports x = 30 at time 0.
    EXPECT_EQ(w.objects().size(), 3u);
    EXPECT_EQ(w.objects().at(2)->motion.stateAt(0).position.x, 30.0f);
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), pose, 0, 0), 4u);
    // An automatic id never takes over an object created with a chosen id.
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), SurfacePose{{40, 1, 0}, {}}, 0, 5), 5u);
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), SurfacePose{{50, 1, 0}, {}}, 0, 6), 6u);
    // Because ids 5 and 6 were chosen, the next automatic id is 7, and the counter then reads 8.
    EXPECT_EQ(w.createSurfaceObject(boxTriangles(0.5f, 1), pose, 0, 0), 7u);
    EXPECT_EQ(w.objects().at(5)->motion.stateAt(0).position.x, 40.0f);
    EXPECT_EQ(w.objects().at(6)->motion.stateAt(0).position.x, 50.0f);
    EXPECT_EQ(w.nextObjectId(), 8u);
    // Unknown ids.
    EXPECT_FALSE(w.moveSurfaceObject(99, pose, 0.02, 0, 0));
    EXPECT_FALSE(w.deleteSurfaceObject(99));
    // Deleting succeeds once; later moves and deletes of id 3 fail.
    EXPECT_TRUE(w.deleteSurfaceObject(3));
    EXPECT_FALSE(w.deleteSurfaceObject(3));
    EXPECT_FALSE(w.moveSurfaceObject(3, pose, 0.02, 0, 0));
    // Ids 1, 2, 4, 5, 6 and 7 remain.
    EXPECT_EQ(w.objects().size(), 6u);
}

TEST(CollisionWorld, ObjectBoundsAndRadiusCoverEveryCorner) {
    CollisionWorld w;
    std::vector<CollisionTriangle> tris = boxTriangles(0.5f, 1);
    tris.push_back(tri({0, 0, 0}, {3, 0, 0}, {6, 0, 0}, 1));  // degenerate: dropped from the mesh
    const uint32_t id = w.createSurfaceObject(tris, SurfacePose{{0, 1, 0}, {}}, 0, 0);
    const SurfaceObject& o = *w.objects().at(id);
    // The collinear triangle is dropped, leaving the box's 12. The bounds and radius still reach
    // its corner at (6, 0, 0): radius 6 is that corner's distance from the local origin.
    EXPECT_EQ(o.mesh.triangles.size(), 12u);
    EXPECT_EQ(o.localMax.x, 6.0f);
    EXPECT_EQ(o.localMin.y, -0.5f);
    EXPECT_EQ(o.radius, 6.0f);
}

TEST(CollisionWorld, ObjectWithNonFiniteFirstPoseStaysOutUntilAGoodPose) {
    CollisionWorld w;
    const uint32_t id = w.createSurfaceObject(boxTriangles(0.5f, kBox), SurfacePose{{NAN, 1, 0}, {}}, 10, 0);
    // With a NaN first pose the object takes part in no raycast. A finite pose brings it in, and
    // at 10.02 its top face at y = 1.5 lies 3.5 below the ray origin.
    EXPECT_FALSE(cast(w, {0, 5, 0}, {0, -1, 0}).hit);
    ASSERT_TRUE(w.moveSurfaceObject(id, SurfacePose{{0, 1, 0}, {}}, 10.02, 0, 0));
    const Hit h = cast(w, {0, 5, 0}, {0, -1, 0}, 100, 10.02);
    ASSERT_TRUE(h.hit);
    EXPECT_NEAR(h.distance, 3.5f, 1e-5f);
}

// Material 5 and object 77 by default make probe hits recognisable.
SurfaceContact probeAt(Vec3 point, Vec3 normal, uint8_t material = 5, int32_t objectId = 77) {
    SurfaceContact c;
    c.point = point;
    c.normal = normal;
    c.material = material;
    c.objectId = objectId;
    return c;
}

TEST(CollisionWorld, ProbeContactRaycasts) {
    // A probe of the plane y = 1 at (0, 1, 0) with a neighbour at (1, 1, 0).
    SurfaceContact probe = probeAt({0, 1, 0}, {0, 1, 0});
    probe.neighbourCount = 1;
    probe.neighbours[0] = {1, 1, 0};
    struct Case {
        const char* name;
        Vec3 origin, dir;
        bool video;
        uint32_t flags;
        bool hit;
        float distance;
    } cases[] = {
        {"onThePoint", {0, 3, 0}, {0, -1, 0}, false, 0, true, 2},
        {"withinReach", {0, 3, -0.7f}, {0, -1, 0}, false, 0, true, 2},
        {"beyond0.75", {0, 3, -0.8f}, {0, -1, 0}, false, 0, false, 0},
        {"nearerToNeighbour", {0.55f, 3, 0}, {0, -1, 0}, false, 0, false, 0},
        {"halfWayTies", {0.5f, 3, 0}, {0, -1, 0}, false, 0, true, 2},
        {"fromBehind", {0, -1, 0}, {0, 1, 0}, false, 0, false, 0},
        {"grazing", {-3, 1, 0}, {1, 0, 0}, false, 0, false, 0},
        {"videoIgnoresProbes", {0, 3, 0}, {0, -1, 0}, true, 0, false, 0},
        {"noCollisionFlagNotConsulted", {0, 3, 0}, {0, -1, 0}, false, 2, true, 2},
        {"tooShort", {0, 3, 0}, {0, -1, 0}, false, 0, false, 0},
    };
    // A probe answers rays within 0.75 of its point (0.7 hits, 0.8 misses) that land no nearer to
    // a neighbour than to the probe. At x = 0.55 the neighbour at x = 1 is nearer, while at x =
    // 0.5 the tie keeps the probe. Rays travelling along the normal or parallel to the plane miss,
    // video rays ignore probes, flag 2 does not hide them, and a hit exactly at maxD = 2 is
    // rejected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionWorld w;
        // Each case gets a fresh world because its material flags differ.
        w.setMaterial(5, SurfaceMaterial{0.2f, 0.55f, c.flags});
        w.updateDynamicBodies({probe}, {});
        const float maxD = std::string(c.name) == "tooShort" ? 2.0f : 100.0f;
        const Hit h = cast(w, c.origin, c.dir, maxD, 10, c.video);
        ASSERT_EQ(h.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_FLOAT_EQ(h.distance, c.distance);
        expectVecNear(h.normal, {0, 1, 0}, 0);
        EXPECT_EQ(h.material, 5);
        EXPECT_EQ(h.object, 77);
    }
}

TEST(CollisionWorld, ProbeNeighbourCountAboveEightUsesEight) {
    SurfaceContact probe = probeAt({0, 1, 0}, {0, 1, 0});
    // A count beyond the eight stored slots is read as eight. All eight neighbours lie at x = 5,
    // farther than the probe point, so the ray at the origin still hits.
    probe.neighbourCount = 200;
    for (int i = 0; i < 8; ++i) probe.neighbours[i] = {5, 1, static_cast<float>(i)};
    CollisionWorld w;
    w.updateDynamicBodies({probe}, {});
    EXPECT_TRUE(cast(w, {0, 3, 0}, {0, -1, 0}).hit);
}

TimedSurfacePose trackPose(uint32_t id, Vec3 pos, double time, double offset = 0) {
    TimedSurfacePose p;
    p.trackId = id;
    p.pose.position = pos;
    p.time = time;
    p.timeOffset = offset;
    return p;
}

TEST(CollisionWorld, TrackedProbeRidesItsTrack) {
    CollisionWorld w;
    // Track 7 moves at 1 m/s along x; its probe sits 0.5 m above its origin.
    SurfaceContact probe = probeAt({}, {}, 5, 42);
    probe.trackId = 7;
    probe.localPoint = {0, 0.5f, 0};
    probe.localNormal = {0, 1, 0};
    // Six poses 0.02 s apart move x by 0.02 each, which is 1 m/s; the newest is at 10.1 with x =
    // 0.1.
    for (int i = 0; i <= 5; ++i) w.updateDynamicBodies({probe}, {trackPose(7, {0.02f * i, 1, 0}, 10 + 0.02 * i)});
    ASSERT_EQ(w.tracks().size(), 1u);
    // Queried at 10.15, past the newest pose, the track is placed at x = 0.15. The probe point
    // becomes (0.15, 1.5, 0), which the ray from y = 5 meets after 3.5.
    const Hit h = cast(w, {0.15f, 5, 0}, {0, -1, 0}, 100, 10.15);
    ASSERT_TRUE(h.hit);
    EXPECT_NEAR(h.distance, 3.5f, 1e-4f);
    EXPECT_EQ(h.object, 42);
    // 0.75 m reach is measured from the moved point.
    EXPECT_TRUE(cast(w, {0.15f + 0.7f, 5, 0}, {0, -1, 0}, 100, 10.15).hit);
    EXPECT_FALSE(cast(w, {0.15f - 0.8f, 5, 0}, {0, -1, 0}, 100, 10.15).hit);
    std::lock_guard<std::mutex> lock(w.mutex());
    SurfaceContact eval;
    // probeContactAt gives the probe in world terms at a time, including the track's velocity.
    ASSERT_TRUE(w.probeContactAt(w.probeContacts()[0], 10.15, eval));
    expectVecNear(eval.point, {0.15f, 1.5f, 0}, 1e-4f);
    expectVecNear(eval.velocity, {1, 0, 0}, 1e-3f);
}

TEST(CollisionWorld, TrackedProbeVelocityIncludesSpin) {
    CollisionWorld w;
    SurfaceContact probe = probeAt({}, {}, 5, 42);
    probe.trackId = 3;
    probe.localPoint = {1, 0, 0};
    probe.localNormal = {1, 0, 0};
    // Track spinning at 1 rad/s about y, in place.
    for (int i = 0; i <= 5; ++i) {
        TimedSurfacePose p = trackPose(3, {0, 1, 0}, 10 + 0.02 * i);
        // Rotation vectors growing by 0.02 about y per 0.02 s give 1 rad/s, so the angle at 10.15
        // is 0.15.
        p.pose.orientation = quatFromRotationVector({0, 0.02f * i, 0});
        w.updateDynamicBodies({probe}, {p});
    }
    std::lock_guard<std::mutex> lock(w.mutex());
    SurfaceContact eval;
    // Asked once the blend of the last update is over.
    ASSERT_TRUE(w.probeContactAt(w.probeContacts()[0], 10.15, eval));
    // Point at angle 0.15 on the unit circle; velocity w x r = (0,1,0) x (cos, 0, -sin).
    expectVecNear(eval.point, {std::cos(0.15f), 1, -std::sin(0.15f)}, 1e-4f);
    expectVecNear(eval.normal, {std::cos(0.15f), 0, -std::sin(0.15f)}, 1e-4f);
    expectVecNear(eval.angularVelocity, {0, 1, 0}, 1e-3f);
    expectVecNear(eval.velocity, {-std::sin(0.15f), 0, -std::cos(0.15f)}, 1e-3f);
}

TEST(CollisionWorld, TracksExpireAndFollowTheUpdateRules) {
    CollisionWorld w;
    SurfaceContact probe = probeAt({}, {}, 5, 42);
    probe.trackId = 7;
    probe.localPoint = {0, 0, 0};
    probe.localNormal = {0, 1, 0};
    w.updateDynamicBodies({probe}, {trackPose(7, {0, 1, 0}, 10.0)});
    // With one pose at 10, the probe at y = 1 answers the default query time of 10.
    EXPECT_TRUE(cast(w, {0, 5, 0}, {0, -1, 0}).hit);
    // Poses whose ids are all 0 leave the tracks alone.
    w.updateDynamicBodies({probe}, {trackPose(0, {0, 1, 0}, 50.0)});
    EXPECT_EQ(w.tracks().size(), 1u);
    // Track 8 at 11.9 keeps 7 (1.9 s older); at 12.5 track 7 goes.
    w.updateDynamicBodies({probe}, {trackPose(8, {0, 1, 0}, 11.9)});
    EXPECT_EQ(w.tracks().count(7), 1u);
    w.updateDynamicBodies({probe}, {trackPose(8, {0, 1, 0}, 12.5)});
    EXPECT_EQ(w.tracks().count(7), 0u);
    EXPECT_EQ(w.tracks().count(8), 1u);
    // Probes naming the missing track are ignored by every query.
    EXPECT_FALSE(cast(w, {0, 5, 0}, {0, -1, 0}, 100, 12.5).hit);
    {
        std::lock_guard<std::mutex> lock(w.mutex());
        std::vector<SurfaceContact> out;
        EXPECT_EQ(w.sphereContacts({0, 1, 0}, 0.5f, 12.5, out), 0u);
    }
    // Probes alone keep the tracks; neither probes nor poses clears them.
    w.updateDynamicBodies({probe}, {});
    EXPECT_EQ(w.tracks().size(), 1u);
    w.updateDynamicBodies({}, {});
    EXPECT_TRUE(w.tracks().empty());
    EXPECT_TRUE(w.probeContacts().empty());
}

TEST(CollisionWorld, NonFiniteTrackPosesAreDroppedAndLoggedOnce) {
    LogCapture log;
    CollisionWorld w;
    SurfaceContact probe = probeAt({}, {}, 5, 42);
    probe.trackId = 6;
    probe.localNormal = {0, 1, 0};
    // Each frame sends one good pose for track 6 plus bad ones: a NaN position (4), an infinite
    // time (5), an infinite y for 6 slightly later, a NaN time offset (8) and a NaN quaternion
    // (7). Only track 6 survives, with one history entry per frame, and the log gets a single line
    // over all five frames.
    for (int frame = 0; frame < 5; ++frame) {
        const double t = 10.0 + 0.02 * frame;
        TimedSurfacePose badQuat = trackPose(7, {0, 1, 0}, t);
        badQuat.pose.orientation.x = NAN;
        w.updateDynamicBodies(
            {probe}, {trackPose(4, {NAN, 1, 0}, t), trackPose(5, {0, 1, 0}, INFINITY), trackPose(6, {0, 1, 0}, t),
                      trackPose(6, {0, INFINITY, 0}, t + 0.01), trackPose(8, {0, 1, 0}, t, NAN), badQuat});
    }
    EXPECT_EQ(w.tracks().size(), 1u);
    ASSERT_EQ(w.tracks().count(6), 1u);
    EXPECT_EQ(w.tracks().at(6)->motion.history.size(), 5u);
    const Hit h = cast(w, {0, 5, 0}, {0, -1, 0}, 100, 10.1);
    ASSERT_TRUE(h.hit);
    // The hit 4 below y = 5 lies at y = 1, the height of track 6's good poses.
    EXPECT_NEAR(h.distance, 4.0f, 1e-5f);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(CollisionWorld, BoxQueries) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    MovingBox box;
    box.create(w, 10.0);
    std::lock_guard<std::mutex> lock(w.mutex());
    std::vector<TriangleCandidate> cands(5);
    w.collectTrianglesInBox({-1, -0.1f, -1}, {1, 0.1f, 1}, cands);  // cleared, static only
    EXPECT_EQ(cands.size(), 4u);                                    // the whole scene is a single leaf
    for (const TriangleCandidate& c : cands) EXPECT_NE(c.triangle->material, kBox);

    std::vector<WorldTriangle> tris;
    EXPECT_TRUE(w.copyTrianglesInBox({-1, 0, -1}, {1, 2, 1}, 10, 100, tris));
    EXPECT_EQ(tris.size(), 16u);  // 4 static + 12 of the box
    // Bound reached: false, nothing beyond the bound.
    tris.clear();
    EXPECT_FALSE(w.copyTrianglesInBox({-1, 0, -1}, {1, 2, 1}, 10, 6, tris));
    EXPECT_EQ(tris.size(), 6u);
    // A second call on the already full vector leaves it at six and still reports incomplete.
    EXPECT_FALSE(w.copyTrianglesInBox({-1, 0, -1}, {1, 2, 1}, 10, 6, tris));
    EXPECT_EQ(tris.size(), 6u);
    tris.clear();
    // A bound of 0 with triangles in the box copies nothing and reports incomplete.
    EXPECT_FALSE(w.copyTrianglesInBox({-1, 0, -1}, {1, 2, 1}, 10, 0, tris));
    EXPECT_TRUE(tris.empty());
    // Nothing in the box: true even with a bound of 0.
    EXPECT_TRUE(w.copyTrianglesInBox({100, 100, 100}, {101, 101, 101}, 10, 0, tris));
}

// Nodes wholly inside the box are copied as one range of the tree's
// triangles: the copies must be exactly the triangles of the overlapping leaves.
TEST(CollisionWorld, BoxCopiesMatchTheOverlappingLeaves) {
    // A 50 by 40 grid of triangles slanting up to y = 0.5, with materials cycling through seven
    // values. Query boxes cover whole subtrees, parts of leaves and a single corner cell.
    std::vector<CollisionTriangle> grid;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 50; ++c) {
            const float x = static_cast<float>(c), z = static_cast<float>(r);
            CollisionTriangle t;
            t.a = {x, 0, z}, t.b = {x + 1, 0, z}, t.c = {x, 0.5f, z + 1};
            t.material = static_cast<uint8_t>((r * 50 + c) % 7);
            grid.push_back(t);
        }
    CollisionWorld w;
    w.setStaticSurfaces(grid);
    std::lock_guard<std::mutex> lock(w.mutex());
    // a.x and a.z identify each grid cell, so the key tells triangles apart; multisets still count
    // duplicates.
    const auto key = [](Vec3 a, Vec3 b, Vec3 c, uint8_t m) {
        return std::to_string(a.x) + "," + std::to_string(a.z) + "," + std::to_string(b.x) + "," + std::to_string(c.y) +
               "," + std::to_string(m);
    };
    struct Case {
        Vec3 lo, hi;
    };
    for (const Case& box : {Case{{-1, -1, -1}, {60, 1, 60}}, Case{{10.5f, -1, 3.2f}, {33.7f, 1, 21}},
                            Case{{0, 0.2f, 0}, {5, 0.3f, 5}}, Case{{49.5f, 0, 39.5f}, {49.6f, 0, 39.6f}}}) {
        std::vector<TriangleCandidate> cands;
        w.collectTrianglesInBox(box.lo, box.hi, cands);
        std::multiset<std::string> want, got;
        for (const TriangleCandidate& c : cands)
            want.insert(key(c.triangle->a, c.triangle->b, c.triangle->c, c.triangle->material));
        std::vector<WorldTriangle> tris;
        // The bound 400000 exceeds the grid's 2000 triangles, so the copy must be complete and
        // match the collected leaves as a multiset.
        EXPECT_TRUE(w.copyTrianglesInBox(box.lo, box.hi, 0, 400000, tris));
        for (const WorldTriangle& t : tris) {
            EXPECT_EQ(t.objectId, 0u);
            got.insert(key(t.a, t.b, t.c, t.material));
        }
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want);
        // A bound inside a range: that many, and incomplete.
        tris.clear();
        EXPECT_FALSE(w.copyTrianglesInBox(box.lo, box.hi, 0, want.size() / 2, tris));
        EXPECT_EQ(tris.size(), want.size() / 2);
    }
}

TEST(CollisionWorld, MutatorsWaitForTheQueryHolder) {
    CollisionWorld w;
    std::atomic<bool> done{false};
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(w.mutex());
        writer = std::thread([&] {
            w.setStaticSurfaces(staticTriangles());
            done = true;
        });
        // While this thread holds the mutex, setStaticSurfaces on the writer thread waits: after
        // 50 ms it has not returned and no static tree is visible.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
        EXPECT_EQ(w.staticSurfaces(), nullptr);
    }
    writer.join();
    EXPECT_TRUE(done.load());
    // Once the lock is released the write completes and the ground is hit.
    EXPECT_TRUE(cast(w, {1, 2, 3}, {0, -1, 0}).hit);
}

TEST(CollisionWorld, ReleasedStaticTreeLivesWhileSomeoneHoldsIt) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    std::shared_ptr<const TriangleBVH> held = w.staticSurfaces();
    // staticSurfaces hands out shared ownership, so the old tree with its four triangles outlives
    // its replacement.
    w.setStaticSurfaces({});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->triangles.size(), 4u);
}

}  // namespace
}  // namespace avq
