/*
 * Tests CollisionWorld's sphere-against-surface contact queries and the building of a drone's
 * collision spheres. First the closest point on a triangle is checked in each Voronoi region.
 * Contacts are then checked against static triangles, a surface object, a moving box and probe
 * contacts, covering point, normal, depth, material, ids and surface velocity. Direct queries run
 * while holding the world's mutex, which contactsOf takes itself. sphereContactsInSet over the
 * triangles from collectTrianglesInBox must agree with the full query. The last two tests check
 * the sphere layouts buildCollisionSpheres produces for open-propeller and ducted presets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "core/drone_preset.h"
#include "tests/world/collision_scene.h"
#include "tests/world/test_support.h"
#include "world/collision_spheres.h"
#include "world/collision_world.h"
#include "world/sphere_contacts.h"

namespace avq {
namespace {
using namespace worldtest;
using namespace scene;

TEST(ClosestPointOnTriangle, VoronoiRegions) {
    // The triangle lies in the y = 0 plane. Each point falls in a different region; for example,
    // besideBC projects to (2,0,2), whose nearest point on edge x + z = 2 is (1,0,1).
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 0, 2};
    struct Case {
        const char* name;
        Vec3 p, expect;
    } cases[] = {
        {"beyondA", {-1, 1, -1}, a},
        {"beyondB", {3, -1, -0.5f}, b},
        {"beyondC", {-0.5f, 2, 3}, c},
        {"besideAB", {1, 1, -1}, {1, 0, 0}},
        {"besideAC", {-1, -1, 1.5f}, {0, 0, 1.5f}},
        {"besideBC", {2, 1, 2}, {1, 0, 1}},
        {"aboveInterior", {0.5f, 3, 0.5f}, {0.5f, 0, 0.5f}},
        {"belowInterior", {0.25f, -3, 1}, {0.25f, 0, 1}},
        {"onTheTriangle", {0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        expectVecNear(closestPointOnTriangle(k.p, a, b, c), k.expect, 1e-6f);
    }
}

// Takes the world's lock around one query and returns its contacts; time defaults to 10 s.
std::vector<SurfaceContact> contactsOf(CollisionWorld& w, Vec3 s, float r, double time = 10.0) {
    std::lock_guard<std::mutex> lock(w.mutex());
    std::vector<SurfaceContact> out;
    w.sphereContacts(s, r, time, out);
    return out;
}

TEST(SphereContacts, StaticContactFields) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    // The centre is 0.05 above the ground and the radius is 0.1, so the expected depth is 0.1 -
    // 0.05.
    auto out = contactsOf(w, {1, 0.05f, -3}, 0.1f);
    ASSERT_EQ(out.size(), 1u);
    const SurfaceContact& c = out[0];
    expectVecNear(c.point, {1, 0, -3}, 1e-5f);
    expectVecNear(c.normal, {0, 1, 0}, 1e-4f);
    EXPECT_NEAR(c.depth, 0.05f, 1e-6f);
    EXPECT_EQ(c.material, kGround);
    // Static contacts have object id 0, track id 0 and zero velocity.
    EXPECT_EQ(c.objectId, 0);
    EXPECT_EQ(c.trackId, 0u);
    expectVecNear(c.velocity, {0, 0, 0}, 0);
    // In the corner of ground and wall: one of each.
    out = contactsOf(w, {4.95f, 0.05f, -3}, 0.1f);
    ASSERT_EQ(out.size(), 2u);
    // Sorting by material puts the wall contact second, which the checks below rely on.
    std::sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.material < r.material; });
    EXPECT_EQ(out[1].material, kWall);
    expectVecNear(out[1].normal, {-1, 0, 0}, 1e-4f);
    EXPECT_NEAR(out[1].depth, 0.05f, 1e-5f);
}

TEST(SphereContacts, TouchingExactlyIsNoContact) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    // A distance exactly equal to the radius produces no contact.
    EXPECT_TRUE(contactsOf(w, {1, 0.1f, -3}, 0.1f).empty());
    auto out = contactsOf(w, {1, 0.099f, -3}, 0.1f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].depth, 0.001f, 1e-6f);
    // Near an edge the normal points from the edge to the centre.
    out = contactsOf(w, {5.05f, 4.05f, -3}, 0.1f);
    ASSERT_EQ(out.size(), 1u);
    expectVecNear(out[0].normal, {std::sqrt(0.5f), std::sqrt(0.5f), 0}, 1e-4f);
    expectVecNear(out[0].point, {5, 4, -3}, 1e-6f);
}

TEST(SphereContacts, CentreOnTheTriangleGivesTheFaceNormal) {
    // A floor wound to face down: the sphere sitting on it still gets "down".
    CollisionWorld w;
    // The winding (0,0,0), (1,0,0), (0,0,1) has face normal (0,-1,0).
    w.setStaticSurfaces({tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1)});
    // The centre lies on the triangle, so there is no direction to the centre, and the depth is
    // the whole radius.
    auto out = contactsOf(w, {0.25f, 0, 0.25f}, 0.1f);
    ASSERT_EQ(out.size(), 1u);
    expectVecNear(out[0].normal, {0, -1, 0}, 0);
    EXPECT_FLOAT_EQ(out[0].depth, 0.1f);
}

TEST(SphereContacts, NoCollisionFlagSkipsEverySourceAndVideoFlagDoesNot) {
    // Flags 2 and 6 carry bit 2 and must produce no contacts; flags 0 and 4 must produce one from
    // each source.
    for (uint32_t flags : {0u, 2u, 4u, 6u}) {
        SCOPED_TRACE(flags);
        CollisionWorld w;
        w.setStaticSurfaces(staticTriangles());
        std::vector<CollisionTriangle> panel;
        quad(panel, {-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, kGround);
        // A 2 × 2 ground panel posed 2 m up, hit by the second query.
        w.createSurfaceObject(panel, SurfacePose{{0, 2, 0}, {}}, 10, 0);
        SurfaceContact probe;
        probe.point = {-3, 1, 0};
        probe.normal = {0, 1, 0};
        probe.material = kGround;
        w.updateDynamicBodies({probe}, {});
        // The flags are set after the bodies are added, so the material is read when the query
        // runs.
        w.setMaterial(kGround, SurfaceMaterial{0.2f, 0.55f, flags});
        const size_t expect = (flags & 2) ? 0 : 1;
        EXPECT_EQ(contactsOf(w, {1, 0.05f, -3}, 0.1f).size(), expect);       // static
        EXPECT_EQ(contactsOf(w, {0.5f, 2.05f, 0.3f}, 0.1f).size(), expect);  // object
        EXPECT_EQ(contactsOf(w, {-3, 1.05f, 0}, 0.1f).size(), expect);       // probe
    }
}

TEST(SphereContacts, CandidateSetMatchesTheTreeWalk) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    // A bumpy terrain of 40 x 40 cells plus a few boxes.
    std::vector<CollisionTriangle> tris;
    auto h = [](float x, float z) { return 0.3f * std::sin(x * 1.3f) * std::cos(z * 0.7f); };
    for (int i = 0; i < 40; ++i)
        for (int k = 0; k < 40; ++k) {
            // Cells are 0.5 m, so the terrain covers 20 × 20 m and its materials cycle through 1
            // to 3.
            const float x = i * 0.5f, z = k * 0.5f;
            quad(tris, {x, h(x, z), z}, {x, h(x, z + 0.5f), z + 0.5f}, {x + 0.5f, h(x + 0.5f, z + 0.5f), z + 0.5f},
                 {x + 0.5f, h(x + 0.5f, z), z}, static_cast<uint8_t>(1 + (i + k) % 3));
        }
    CollisionWorld w;
    w.setStaticSurfaces(tris);
    // The lock is held for the whole loop, covering both query forms and the candidate collection.
    std::lock_guard<std::mutex> lock(w.mutex());
    std::vector<TriangleCandidate> cands;
    std::vector<SurfaceContact> a, b;
    int total = 0;
    for (int i = 0; i < 300; ++i) {
        const Vec3 centre{1 + 18 * u(rng), -0.3f + 0.6f * u(rng), 1 + 18 * u(rng)};
        const float r = 0.02f + 0.2f * u(rng);
        // The box's half-size of 0.3 exceeds the largest radius of 0.22, so it contains the whole
        // sphere.
        const Vec3 lo{centre.x - 0.3f, centre.y - 0.3f, centre.z - 0.3f},
            hi{centre.x + 0.3f, centre.y + 0.3f, centre.z + 0.3f};
        w.collectTrianglesInBox(lo, hi, cands);
        a.clear();
        b.clear();
        const uint64_t na = w.sphereContacts(centre, r, 0, a);
        const uint64_t nb = w.sphereContactsInSet(centre, r, 0, cands, b);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(a.size(), b.size());
        // The two queries may report contacts in different orders, so both lists are sorted by
        // point and depth first.
        auto key = [](const SurfaceContact& c) { return std::make_tuple(c.point.x, c.point.z, c.point.y, c.depth); };
        std::sort(a.begin(), a.end(), [&](const auto& l, const auto& r2) { return key(l) < key(r2); });
        std::sort(b.begin(), b.end(), [&](const auto& l, const auto& r2) { return key(l) < key(r2); });
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(key(a[k]), key(b[k]));
            EXPECT_EQ(a[k].material, b[k].material);
        }
        total += static_cast<int>(na);
    }
    // Makes sure many of the random spheres actually touched the terrain.
    EXPECT_GT(total, 100);
}

TEST(SphereContacts, MovingSpinningBoxGivesSurfaceVelocityWithSpin) {
    CollisionWorld w;
    MovingBox box;
    const uint32_t id = box.create(w, 10.2);
    // The box is created at 10.2 and queried at 10.26.
    const double t = 10.26;  // past the last update's blend, before the horizon
    const SurfacePose p = box.at(t);
    const float a = box.angleAt(t);
    // A sphere touching the +x face (turned by a) at the face centre.
    const Vec3 faceNormal{std::cos(a), 0, -std::sin(a)};
    // The centre sits 0.55 out along the turned face normal and the face lies 0.5 from the box
    // centre, so the depth is 0.05.
    const Vec3 centre{p.position.x + faceNormal.x * 0.55f, p.position.y, p.position.z + faceNormal.z * 0.55f};
    auto out = contactsOf(w, centre, 0.1f, t);
    ASSERT_EQ(out.size(), 2u);  // both triangles of the face meet at its centre
    for (const SurfaceContact& c : out) {
        EXPECT_EQ(c.objectId, static_cast<int32_t>(id));
        EXPECT_EQ(c.material, kBox);
        EXPECT_NEAR(c.depth, 0.05f, 1e-3f);
        expectVecNear(c.normal, faceNormal, 1e-3f);
        const Vec3 r{c.point.x - p.position.x, c.point.y - p.position.y, c.point.z - p.position.z};
        expectVecNear(r, {faceNormal.x * 0.5f, 0, faceNormal.z * 0.5f}, 1e-3f);
        expectVecNear(c.angularVelocity, {0, box.spin, 0}, 1e-3f);
        // 1 m/s along x plus spin x r: (0, 2, 0) x (0.5 cos a, 0, -0.5 sin a).
        expectVecNear(c.velocity, {1 - box.spin * 0.5f * std::sin(a), 0, -box.spin * 0.5f * std::cos(a)}, 2e-3f);
    }
    // Far from the box: rejected by its bounding sphere.
    EXPECT_TRUE(contactsOf(w, {p.position.x + 3, p.position.y, p.position.z}, 0.1f, t).empty());
}

TEST(SphereContacts, ProbeDepthAndReach) {
    SurfaceContact probe;
    probe.point = {0, 1, 0};
    probe.normal = {0, 1, 0};
    probe.material = 4;
    probe.objectId = 99;
    // A probe is a point and a normal (plane y = 1 facing up) with one neighbour at (1,1,0).
    probe.probe = 1;
    probe.neighbourCount = 1;
    probe.neighbours[0] = {1, 1, 0};
    CollisionWorld w;
    w.updateDynamicBodies({probe}, {});
    struct Case {
        const char* name;
        Vec3 centre;
        bool hit;
        float depth;
    } cases[] = {
        {"inFront0.05", {0, 1.05f, 0}, true, 0.05f},       {"behind0.05", {0, 0.95f, 0}, true, 0.15f},
        {"behind0.15", {0, 0.85f, 0}, false, 0},           {"inFront0.1", {0, 1.1f, 0}, false, 0},
        {"sideways0.7", {-0.7f, 1.05f, 0}, true, 0.05f},   {"sideways0.8", {-0.8f, 1.05f, 0}, false, 0},
        {"nearerToNeighbour", {0.6f, 1.05f, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = contactsOf(w, c.centre, 0.1f);
        ASSERT_EQ(out.size(), c.hit ? 1u : 0u);
        if (!c.hit) continue;
        EXPECT_NEAR(out[0].depth, c.depth, 1e-5f);
        // The contact point is the centre projected onto the probe's plane.
        expectVecNear(out[0].point, {c.centre.x, 1, c.centre.z}, 1e-6f);
        EXPECT_EQ(out[0].objectId, 99);
        EXPECT_EQ(out[0].probe, 1u);
        EXPECT_EQ(out[0].neighbourCount, 1);
    }
}

TEST(SphereContacts, TrackedProbeVelocityAtTheProjectedPoint) {
    CollisionWorld w;
    SurfaceContact probe;
    probe.trackId = 3;
    probe.localPoint = {1, 0, 0};
    probe.localNormal = {1, 0, 0};
    probe.material = 4;
    // Poses of track 3 at (0,1,0), turning 0.02 rad about y every 0.02 s (1 rad/s), at times 10.0
    // to 10.1.
    for (int i = 0; i <= 5; ++i) {
        TimedSurfacePose p;
        p.trackId = 3;
        p.pose.position = {0, 1, 0};
        p.pose.orientation = quatFromRotationVector({0, 0.02f * i, 0});
        p.time = 10 + 0.02 * i;
        w.updateDynamicBodies({probe}, {p});
    }
    // At query time 10.15 the turn is 0.15 rad, continuing the same rate; rotating (1,0,0) by a
    // about y gives n.
    const float a = 0.15f;
    const Vec3 n{std::cos(a), 0, -std::sin(a)};
    // A sphere in front of the spinning plane, 0.3 m up from the probe point.
    const Vec3 centre{n.x * 1.05f, 1.3f, n.z * 1.05f};
    auto out = contactsOf(w, centre, 0.1f, 10.15);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].depth, 0.05f, 1e-3f);
    expectVecNear(out[0].point, {n.x, 1.3f, n.z}, 1e-3f);
    // w x (pp - track origin), with w = (0, 1, 0) and pp - origin = (cos, 0.3, -sin).
    expectVecNear(out[0].velocity, {-std::sin(a), 0, -std::cos(a)}, 2e-3f);
}

TEST(SphereContacts, QueryAppendsAndCountsOnlyItsOwn) {
    CollisionWorld w;
    w.setStaticSurfaces(staticTriangles());
    std::lock_guard<std::mutex> lock(w.mutex());
    std::vector<SurfaceContact> out;
    // Each query appends to out and returns only its own count: 2, then 1, for 3 entries.
    EXPECT_EQ(w.sphereContacts({4.95f, 0.05f, -3}, 0.1f, 0, out), 2u);
    EXPECT_EQ(w.sphereContacts({1, 0.05f, -3}, 0.1f, 0, out), 1u);
    EXPECT_EQ(out.size(), 3u);
    std::vector<TriangleCandidate> cands;
    w.collectTrianglesInBox({0, -1, -4}, {2, 1, -2}, cands);
    // The in-set query likewise adds one contact, for 4 entries.
    EXPECT_EQ(w.sphereContactsInSet({1, 0.05f, -3}, 0.1f, 0, cands, out), 1u);
    EXPECT_EQ(out.size(), 4u);
}

TEST(CollisionSpheres, OpenPropellerDrone) {
    DronePreset preset;
    // A duct gain of 0 selects the open-propeller layout.
    preset.flightModel.ductThrustGain = 0;
    preset.collision.bodyRadius = 0.03f;
    preset.collision.motorRadius = 0.015f;
    preset.collision.propRadius = 0.06f;
    preset.collision.canopyOffset = {0, 0.02f, 0.03f};
    preset.collision.canopyRadius = 0.04f;
    preset.flightModel.motorPos[0] = {-0.08f, 0.005f, 0.08f};
    preset.flightModel.motorPos[1] = {0.08f, 0.005f, -0.08f};
    preset.flightModel.motorPos[2] = {0.08f, 0.02f, 0.08f};
    preset.flightModel.motorPos[3] = {-0.08f, 0.005f, -0.08f};
    // out starts with 5 entries, yet ends with 58, so earlier content is not kept.
    std::vector<CollisionSphere> out(5);
    buildCollisionSpheres(preset, out);
    // 1 body sphere, plus 4 motors of 14 spheres, plus 1 canopy sphere gives 58.
    ASSERT_EQ(out.size(), 58u);
    EXPECT_EQ(out[0].radius, 0.03f);
    EXPECT_EQ(out[0].motor, -1);
    // Motor 1 (index 1) starts after the body and motor 0's 14 spheres.
    const CollisionSphere* m1 = &out[1 + 14];
    EXPECT_EQ(m1[0].motor, 1);
    EXPECT_FLOAT_EQ(m1[0].centre.y, -0.015f);  // min(e - a, m.y)
    EXPECT_FLOAT_EQ(m1[1].centre.y, 0.015f);   // max(m.y + 0.018, a) - e
    EXPECT_EQ(m1[0].centre.x, 0.08f);
    EXPECT_EQ(m1[0].centre.z, -0.08f);
    EXPECT_EQ(m1[0].kind, kSphereVolume);
    // The twelve markers sit every 30° on a 0.056 m circle around the motor, at the motor's
    // height.
    for (int k = 0; k < 12; ++k) {
        const CollisionSphere& tip = m1[2 + k];
        EXPECT_EQ(tip.kind, kSphereMarker);
        EXPECT_EQ(tip.radius, 0.004f);
        EXPECT_EQ(tip.motor, 1);
        EXPECT_EQ(tip.centre.y, 0.005f);
        const float t = k * 30 * 3.14159265f / 180;
        EXPECT_NEAR(tip.centre.x, 0.08f + 0.056f * std::cos(t), 1e-6f);
        EXPECT_NEAR(tip.centre.z, -0.08f + 0.056f * std::sin(t), 1e-6f);
    }
    // Motor 2 sits high: its top is m.y + 0.018.
    EXPECT_FLOAT_EQ(out[1 + 28 + 1].centre.y, 0.038f - 0.015f);
    // The canopy sphere comes last, placed at the canopy offset.
    EXPECT_EQ(out[57].centre.z, 0.03f);
    EXPECT_EQ(out[57].radius, 0.04f);
    EXPECT_EQ(out[57].motor, -1);
}

TEST(CollisionSpheres, DuctedDrone) {
    DronePreset preset;
    // A nonzero duct gain selects the ducted layout.
    preset.flightModel.ductThrustGain = 0.5f;
    preset.collision.bodyRadius = 0.03f;
    preset.collision.motorRadius = 0.04f;
    for (int i = 0; i < 4; ++i) preset.flightModel.motorPos[i] = {i < 2 ? 0.1f : -0.1f, 0.01f, i % 2 ? 0.1f : -0.1f};
    std::vector<CollisionSphere> out;
    buildCollisionSpheres(preset, out);
    // Each motor has one volume sphere and 16 markers, 17 in all.
    ASSERT_EQ(out.size(), 70u);
    const CollisionSphere* m0 = &out[1];
    // Here g = max(0.01 + 0.018, 0.03) = 0.03, so the volume sphere centre is at height 0.
    const float g = std::max(0.01f + 0.012f + 0.006f, 0.03f);
    EXPECT_FLOAT_EQ(m0[0].centre.y, (g - 0.03f) / 2);
    EXPECT_EQ(m0[0].radius, 0.04f);
    for (int k = 0; k < 16; ++k) {
        const CollisionSphere& s = m0[1 + k];
        EXPECT_EQ(s.kind, kSphereMarker);
        // Eight markers ring the bottom at -0.026 and eight the top at 0.026, every 45° on a 0.036
        // m circle.
        EXPECT_FLOAT_EQ(s.centre.y, k < 8 ? 0.004f - 0.03f : g - 0.004f);
        const float t = (k % 8) * 45 * 3.14159265f / 180;
        EXPECT_NEAR(s.centre.x, 0.1f + 0.036f * std::cos(t), 1e-6f);
        EXPECT_NEAR(s.centre.z, -0.1f + 0.036f * std::sin(t), 1e-6f);
    }
    // Motor 1's spheres start after the body sphere and motor 0's 17.
    EXPECT_EQ(out[1 + 17].motor, 1);
}

}  // namespace
}  // namespace avq
