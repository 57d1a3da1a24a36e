/*
 * Tests WorldMirror, which keeps the frame's planes in a table for ray casts and keeps library
 * surface objects in step with the frame's boxes and vehicles. FakeSurfaces stands in for the
 * library, recording each create, move and remove along with the mesh data and transforms it
 * received. The Mirror fixture encodes frames and meshes with the real encoders and decodes them
 * before handing them over, so the message format is exercised as well. The tests cover plane hits
 * and caps, object lifetime across frames, mesh storage rules and the library-facing callback.
 */
#include "host/world_mirror.h"
#include "host/host_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

// Records the surface-object calls as the library would see them.
struct FakeSurfaces : SurfaceObjects {
    struct Object {
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        uint8_t material;
        MirrorTransform created, last;
        int moves = 0;
    };
    std::map<uint32_t, Object> live;
    uint32_t nextId = 1;
    int creates = 0, removes = 0;
    bool failCreates = false;

    // With failCreates set, it returns false without handing out an id, so the tests can check
    // that creation is retried. Positions hold 3 floats per vertex and indices 3 per triangle.
    bool create(const MirrorMesh& mesh, const MirrorTransform& t, uint32_t& id) override {
        if (failCreates) return false;
        ++creates;
        id = nextId++;
        live[id] = {std::vector<float>(mesh.positions, mesh.positions + 3 * mesh.vertexCount),
                    std::vector<uint32_t>(mesh.indices, mesh.indices + 3 * mesh.triangleCount),
                    mesh.defaultMaterial,
                    t,
                    t,
                    0};
        return true;
    }
    void move(uint32_t id, const MirrorTransform& t) override {
        // move and remove assert that the id is live, so touching an unknown or already removed
        // object fails the test.
        ASSERT_TRUE(live.count(id));
        live[id].last = t;
        ++live[id].moves;
    }
    void remove(uint32_t id) override {
        ASSERT_EQ(live.erase(id), 1u);
        ++removes;
    }
};

struct Mirror {
    FakeSurfaces surfaces;
    test::CapturedLog log;
    WorldMirror mirror{surfaces, log.log};
    Bytes payload;

    // The header counts are set from the vectors, and decoding is expected to succeed, since its
    // result is dereferenced.
    FrameView frame(const std::vector<FramePlane>& planes, const std::vector<FrameObject>& objects) {
        FrameMsg head;
        head.planeCount = static_cast<uint32_t>(planes.size());
        head.objectCount = static_cast<uint32_t>(objects.size());
        payload.clear();
        encodeFrame(head, planes, objects, payload);
        return *decodeFrame(payload.data(), payload.size());
    }
    void planes(const std::vector<FramePlane>& p) { mirror.setPlanes(frame(p, {})); }
    void objects(const std::vector<FrameObject>& o) { mirror.mirrorObjects(frame({}, o)); }
    // Builds one triangle {0, 1, lastIndex} over `vertices` points, every coordinate 0.5, with
    // material 1. Passing lastIndex equal to vertices gives an out-of-range index.
    bool mesh(uint32_t vehicle, uint32_t revision, uint32_t vertices = 3, uint32_t lastIndex = 2) {
        std::vector<float> pos(3 * size_t{vertices}, 0.5f);
        std::vector<uint32_t> idx = {0, 1, lastIndex};
        Bytes b;
        encodeMesh(vehicle, revision, vertices, pos.data(), 1, idx.data(), b);
        return mirror.storeMesh(b.data(), b.size());
    }
};

FrameObject box(uint32_t id, Vec3 half = {1, 2, 3}, Vec3 pos = {}) {
    FrameObject o;
    o.id = id;
    o.position = pos;
    o.halfExtents = half;
    return o;
}

// Sets meshRevision, so the mirror builds this object from the stored mesh for its id rather than
// from a box.
FrameObject vehicle(uint32_t id, uint32_t revision) {
    FrameObject o;
    o.id = id;
    o.halfExtents = {9, 9, 9};
    o.meshRevision = revision;
    return o;
}

// A hit needs a ray that heads into the front of the plane within the maximum distance. A start
// 1.4 m from the plane's point hits while 2 m misses, so only a limited area around the point
// answers. A ray starting on the plane hits at 0, and a NaN direction misses.
TEST(WorldMirror, RaysAgainstPlanes) {
    Mirror m;
    const FramePlane ground{{0, 0, 0}, {0, 0, 1}};
    m.planes({ground});
    struct Case {
        const char* what;
        float origin[3], dir[3], max;
        bool hit;
        float distance;
    } cases[] = {
        {"straight down", {0, 0, 5}, {0, 0, -1}, 100, true, 5},
        {"parallel", {0, 0, 5}, {1, 0, 0}, 100, false, 0},
        {"from the back", {0, 0, -5}, {0, 0, 1}, 100, false, 0},
        {"along the normal from above", {0, 0, 5}, {0, 0, 1}, 100, false, 0},
        {"1.4 m from the point", {1.4f, 0, 5}, {0, 0, -1}, 100, true, 5},
        {"2 m from the point", {2, 0, 5}, {0, 0, -1}, 100, false, 0},
        {"beyond the maximum", {0, 0, 5}, {0, 0, -1}, 4.9f, false, 0},
        {"starting on the plane", {0, 0, 0}, {0, 0, -1}, 1, true, 0},
        {"nan direction", {0, 0, 5}, {NAN, 0, -1}, 100, false, 0},
    };
    for (const Case& c : cases) {
        RayHit hit;
        EXPECT_EQ(m.mirror.raycast(c.origin, c.dir, c.max, hit), c.hit) << c.what;
        if (c.hit) {
            EXPECT_FLOAT_EQ(hit.distance, c.distance) << c.what;
            EXPECT_EQ(hit.normal.z, 1) << c.what;
        }
    }
}

TEST(WorldMirror, NearerPlaneWinsAndOnlyTheFirst256Answer) {
    Mirror m;
    // The farther plane comes first.
    m.planes({{{0, 0, 1}, {0, 0, 1}}, {{0, 0, 3}, {0, 0.6f, 0.8f}}});
    float origin[3] = {0, 0, 10}, down[3] = {0, 0, -1};
    RayHit hit;
    ASSERT_TRUE(m.mirror.raycast(origin, down, 100, hit));
    // The second plane sits at z = 3 with normal (0, 0.6, 0.8); the downward ray reaches it at 7,
    // before the first plane at 9.
    EXPECT_FLOAT_EQ(hit.distance, 7);
    EXPECT_FLOAT_EQ(hit.normal.y, 0.6f);

    // 300 planes: the nearest one sits at index 299 and must not answer.
    std::vector<FramePlane> many(300, FramePlane{{50, 50, 1}, {0, 0, 1}});
    many[0] = {{0, 0, 1}, {0, 0, 1}};
    many[299] = {{0, 0, 8}, {0, 0, 1}};
    m.planes(many);
    EXPECT_EQ(m.mirror.planeCount(), 256u);
    ASSERT_TRUE(m.mirror.raycast(origin, down, 100, hit));
    EXPECT_FLOAT_EQ(hit.distance, 9);

    // An empty list clears the table.
    m.planes({});
    EXPECT_FALSE(m.mirror.raycast(origin, down, 100, hit));
}

// Only the first 128 objects are mirrored. A box has 8 vertices (24 floats) and 12 triangles (36
// indices) and is created with its half extents as scale (z = 3). A box that moves gets move()
// rather than a new create.
TEST(WorldMirror, BoxesAreCreatedMovedAndCapped) {
    Mirror m;
    std::vector<FrameObject> boxes;
    for (uint32_t i = 0; i < 130; ++i) boxes.push_back(box(1000 + i));
    m.objects(boxes);
    EXPECT_EQ(m.mirror.objectCount(), 128u);
    EXPECT_EQ(m.surfaces.live.size(), 128u);
    const auto& first = m.surfaces.live.begin()->second;
    EXPECT_EQ(first.positions.size(), 24u);
    EXPECT_EQ(first.indices.size(), 36u);
    EXPECT_EQ(first.material, kObjectMaterial);
    EXPECT_EQ(first.created.scale.z, 3);

    boxes[0].position = {5, 6, 7};
    m.objects(boxes);
    EXPECT_EQ(m.surfaces.creates, 128);
    // The fake numbers its ids from 1, so live[1] is box 1000.
    EXPECT_EQ(m.surfaces.live[1].moves, 1);
    EXPECT_EQ(m.surfaces.live[1].last.position.y, 6);
}

// An object missing from a frame is removed in that frame, and an empty frame removes all of them.
TEST(WorldMirror, AnObjectMissingFromAFrameIsDeletedInThatFrame) {
    Mirror m;
    m.objects({box(1), box(2), box(3)});
    ASSERT_EQ(m.surfaces.live.size(), 3u);
    m.objects({box(3), box(1)});
    EXPECT_EQ(m.mirror.objectCount(), 2u);
    EXPECT_EQ(m.surfaces.removes, 1);
    EXPECT_FALSE(m.surfaces.live.count(2));
    m.objects({});
    EXPECT_TRUE(m.surfaces.live.empty());
    EXPECT_EQ(m.mirror.objectCount(), 0u);
}

// Changed extents cannot be expressed by a move, so the box is removed and created again.
TEST(WorldMirror, ABoxWithNewExtentsIsRebuilt) {
    Mirror m;
    m.objects({box(5, {1, 1, 1})});
    m.objects({box(5, {1, 1, 2})});
    EXPECT_EQ(m.surfaces.creates, 2);
    EXPECT_EQ(m.surfaces.removes, 1);
    ASSERT_EQ(m.surfaces.live.size(), 1u);
    EXPECT_EQ(m.surfaces.live.begin()->second.created.scale.z, 2);
}

// A vehicle without a stored mesh creates nothing. Once a mesh with the matching revision is
// stored, the object is created unscaled from it. A newer revision replaces the stored mesh (one
// per vehicle), and the object is rebuilt when the frame names that revision.
TEST(WorldMirror, VehiclesWaitForTheirMeshAndFollowItsRevision) {
    Mirror m;
    m.objects({vehicle(7, 3)});
    EXPECT_TRUE(m.surfaces.live.empty());
    ASSERT_TRUE(m.mesh(7, 3));
    EXPECT_NE(m.log.text().find("I vehicle 7: 1 collision triangles (revision 3)"), std::string::npos);
    m.objects({vehicle(7, 3)});
    ASSERT_EQ(m.surfaces.live.size(), 1u);
    const auto& obj = m.surfaces.live.begin()->second;
    EXPECT_EQ(obj.positions, std::vector<float>(9, 0.5f));
    EXPECT_EQ(obj.created.scale.x, 1);  // a mesh is not scaled by the half extents

    ASSERT_TRUE(m.mesh(7, 4, 4));
    EXPECT_EQ(m.mirror.meshCount(), 1u);
    m.objects({vehicle(7, 4)});
    EXPECT_EQ(m.surfaces.removes, 1);
    ASSERT_EQ(m.surfaces.live.size(), 1u);
    EXPECT_EQ(m.surfaces.live.begin()->second.positions.size(), 12u);
}

// An out-of-range index, revision 0 and a null buffer are refused, and none of them disturbs the
// stored mesh. The table holds kMaxVehicleMeshes vehicles: a new vehicle beyond that is refused,
// while a known one may still replace its mesh.
TEST(WorldMirror, BadMeshesAndAFullTableAreRefused) {
    Mirror m;
    ASSERT_TRUE(m.mesh(1, 1));
    EXPECT_FALSE(m.mesh(1, 2, 3, 3));  // index equal to the vertex count
    EXPECT_FALSE(m.mesh(1, 0));
    EXPECT_FALSE(m.mirror.storeMesh(nullptr, 0));
    m.objects({vehicle(1, 1)});
    EXPECT_EQ(m.surfaces.live.size(), 1u);  // the stored mesh survived the refusals

    for (uint32_t v = 2; v <= kMaxVehicleMeshes; ++v) ASSERT_TRUE(m.mesh(v, 1));
    EXPECT_FALSE(m.mesh(500, 1));
    EXPECT_TRUE(m.mesh(3, 2));  // a known vehicle may still replace its mesh
    m.mirror.clearMeshes();
    EXPECT_EQ(m.mirror.meshCount(), 0u);
}

// Objects whose create failed are not counted, so the next frame creates them again. deleteObjects
// removes every live object.
TEST(WorldMirror, FailedCreatesAreTriedAgainAndDeleteObjectsEmptiesAll) {
    Mirror m;
    m.surfaces.failCreates = true;
    m.objects({box(1), box(2)});
    EXPECT_EQ(m.mirror.objectCount(), 0u);
    m.surfaces.failCreates = false;
    m.objects({box(1), box(2)});
    EXPECT_EQ(m.mirror.objectCount(), 2u);
    m.mirror.deleteObjects();
    EXPECT_TRUE(m.surfaces.live.empty());
    EXPECT_EQ(m.mirror.objectCount(), 0u);
}

// The form the library calls: the distance, then the normal.
TEST(WorldMirror, LibraryCallbackWritesDistanceThenNormal) {
    Mirror m;
    m.planes({{{0, 0, 1}, {0, 0.6f, 0.8f}}, {{0, 0, 0}, {0, 0, 1}}});
    float origin[3] = {0, 0, 5}, down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
    float out[4] = {-1, -1, -1, -1};
    // The ray from z = 5 reaches the tilted plane at z = 1 first, at distance 4; out receives the
    // distance and then the normal.
    ASSERT_EQ(mirrorRaycast(&m.mirror, origin, down, 100, out), 1);
    EXPECT_FLOAT_EQ(out[0], 4);
    EXPECT_FLOAT_EQ(out[1], 0);
    EXPECT_FLOAT_EQ(out[2], 0.6f);
    EXPECT_FLOAT_EQ(out[3], 0.8f);
    // A miss returns 0, and so does a null mirror or a null output.
    EXPECT_EQ(mirrorRaycast(&m.mirror, origin, up, 100, out), 0);
    EXPECT_EQ(mirrorRaycast(nullptr, origin, down, 100, out), 0);
    EXPECT_EQ(mirrorRaycast(&m.mirror, origin, down, 100, nullptr), 0);
}

}  // namespace
}  // namespace avq::host
