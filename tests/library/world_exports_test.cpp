// The world exports against the fake server: what reaches the server and the
// library's own collision world, in the simulation frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "library/display_clock.h"
#include "library/presentation_hooks.h"
#include "tests/library/library_fixture.h"

namespace avq::test::world_exports_test {
namespace {

// Right +y, up +z, forward +x, centimetres: game (x, y, z) is simulation (y, z, x) / 100.
const avq_coords kZUpCentimetres{2, 4, 0, 100.0f};
// Game (300, 0, 100) cm becomes simulation (0, 1, 3): game y gives simulation x, game z gives y,
// and game x gives z, each divided by 100.
Vec3 zUpToSim(float x, float y, float z) { return {y / 100, z / 100, x / 100}; }

// Collects every log line with its level. take is the C callback: it casts the user pointer back
// to the sink, so the sink must outlive the library's use of it.
struct LogSink {
    std::vector<std::pair<int, std::string>> lines;
    static void take(void* user, int level, const char* text) {
        static_cast<LogSink*>(user)->lines.emplace_back(level, text);
    }
};

// Each test starts with no static surfaces, no dynamic bodies and gravity (0, -9.81, 0) in the
// library's world. TearDown installs empty presentation hooks, so a hook set by one test does not
// reach the next.
class WorldExports : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        context().world.setStaticSurfaces({});
        context().world.updateDynamicBodies({}, {});
        context().gravity = Vec3{0, -9.81f, 0};
    }
    void TearDown() override {
        registerPresentation(PresentationHooks{});
        LibraryTest::TearDown();
    }
    // A ray of 200 m into the library's own world.
    bool localHit(Vec3 origin, Vec3 direction, float& distance) {
        // The world's mutex is held for the whole raycast.
        std::lock_guard<std::mutex> lock(context().world.mutex());
        Vec3 n;
        uint8_t m = 0;
        int32_t id = 0;
        // The normal, material and object id the raycast writes are thrown away; only the hit and
        // its distance matter here. The query time is the fake server's simTimeValue.
        return context().world.raycast(origin, direction, 200, server().simTimeValue, distance, n, m, id, false);
    }
    // Straight down from high above (x, z).
    bool localHitBelow(float x, float z, float& height) {
        float d = 0;
        if (!localHit({x, 100, z}, {0, -1, 0}, d)) return false;
        // The ray starts at height 100 and goes straight down, so a hit 98 away is a surface at
        // height 2.
        height = 100 - d;
        return true;
    }
    // Returns 0 when the create fails, because EXPECT_EQ does not stop the test and id stays 0.
    unsigned createBox(const avq_transform* transform = nullptr) {
        unsigned id = 0;
        EXPECT_EQ(avq_surface_object_create(&quad_, transform, &id), AVQ_OK) << avq_last_error();
        return id;
    }
    // A 2 x 2 square in the game's x-y plane around the origin.
    const float square_[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    // Triangles (0, 1, 2) and (0, 2, 3) cover the whole square.
    const uint32_t squareIndices_[6] = {0, 1, 2, 0, 2, 3};
    // Packed positions with 4 vertices and 2 indexed triangles, no per-triangle materials, and
    // material 7 for the whole mesh, which the object test reads back.
    avq_mesh quad_{square_, 4, 0, squareIndices_, 2, 0, nullptr, 7, {}};
};

TEST_F(WorldExports, EveryExportNeedsInit) {
    unsigned id = 0;
    const float g[3] = {0, 0, -1};
    avq_material m{0.5f, 0.5f, 0};
    // All seven calls run before any avq_global_init.
    const int results[] = {avq_material_set(1, &m),
                           avq_static_surfaces_load(nullptr, 0),
                           avq_static_surfaces_clear(),
                           avq_surface_object_create(&quad_, nullptr, &id),
                           avq_surface_object_move(1, nullptr),
                           avq_surface_object_delete(1),
                           avq_world_set_gravity(g)};
    for (int rc : results) EXPECT_EQ(rc, AVQ_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(lastMessage(), "call avq_global_init first");
    // The callback setters store without initialisation and start no server.
    EXPECT_EQ(avq_world_set_raycast_callback(nullptr, nullptr), AVQ_OK);
    EXPECT_EQ(avq_world_set_raycast_callback_ex(nullptr, nullptr), AVQ_OK);
    // Setting the callbacks sent nothing to the fake server.
    EXPECT_TRUE(server().calls.empty());
}

// Each row gives an id, the material passed, the slot it must land in and the stored value. Id 300
// lands in slot 44 (300 - 256). Restitution and friction are clamped to [0, 1], so 3.0 becomes 1
// and -2.0 becomes 0, and NaN becomes 0. Flags pass through unchanged.
TEST_F(WorldExports, MaterialsAreClampedAndTakenModulo256) {
    init();
    const struct {
        unsigned id;
        avq_material given;
        uint8_t slot;
        SurfaceMaterial stored;
    } table[] = {
        {3, {0.3f, 0.8f, 1}, 3, {0.3f, 0.8f, 1}},
        {4, {3.0f, -2.0f, 6}, 4, {1.0f, 0.0f, 6}},
        {300, {-1.0f, 0.0f, 2}, 44, {0.0f, 0.0f, 2}},
        {255, {NAN, NAN, 0}, 255, {0.0f, 0.0f, 0}},
    };
    for (const auto& row : table) {
        // Cleared per row so that the size check counts only this call.
        server().materials.clear();
        ASSERT_EQ(avq_material_set(row.id, &row.given), AVQ_OK);
        ASSERT_EQ(server().materials.size(), 1u);
        EXPECT_EQ(server().materials[0].first, row.slot);
        // The server's copy and the library world's copy at that slot must both hold the stored
        // value.
        for (const SurfaceMaterial& m : {server().materials[0].second, context().world.materials()[row.slot]}) {
            EXPECT_EQ(m.restitution, row.stored.restitution) << row.id;
            EXPECT_EQ(m.friction, row.stored.friction) << row.id;
            EXPECT_EQ(m.flags, row.stored.flags) << row.id;
        }
    }
    EXPECT_EQ(avq_material_set(1, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "material is NULL");
}

TEST_F(WorldExports, StaticSurfacesConvertToTheSimulationFrame) {
    init(0, &kZUpCentimetres);
    // Vertices of 32 bytes: a position and five floats the library skips.
    float strided[4][8] = {};
    // Each vertex is 8 floats (32 bytes). The position sits in the first three, and the 9e9 in the
    // fourth shows that the rest are skipped.
    const float corners[4][3] = {{-500, -500, 200}, {500, -500, 200}, {500, 500, 200}, {-500, 500, 200}};
    for (int i = 0; i < 4; ++i) std::memcpy(strided[i], corners[i], sizeof corners[i]);
    for (int i = 0; i < 4; ++i) strided[i][3] = 9e9f;
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    const uint8_t materials[2] = {5, 6};
    // A packed triangle without indices.
    const float packed[9] = {0, 0, -100, 100, 0, -100, 0, 100, -100};
    // The strided quad gives two triangles with materials 5 and 6, the packed triangle takes the
    // mesh material 9, and the empty mesh adds nothing: 3 triangles in all.
    const avq_mesh meshes[3] = {{strided, 4, 32, indices, 2, 0, materials, 0, {}},
                                {packed, 3, 0, nullptr, 1, 0, nullptr, 9, {}},
                                {nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, {}}};
    ASSERT_EQ(avq_static_surfaces_load(meshes, 3), AVQ_OK) << avq_last_error();
    const std::vector<CollisionTriangle>& sent = server().staticTriangles;
    ASSERT_EQ(sent.size(), 3u);
    expectNear(sent[0].a, zUpToSim(-500, -500, 200));
    expectNear(sent[0].b, zUpToSim(500, -500, 200));
    expectNear(sent[1].c, zUpToSim(-500, 500, 200));
    EXPECT_EQ(sent[0].material, 5);
    EXPECT_EQ(sent[1].material, 6);
    // Game (100, 0, -100) cm is simulation (0, -1, 1).
    expectNear(sent[2].b, zUpToSim(100, 0, -100));
    EXPECT_EQ(sent[2].material, 9);
    float height = 0;
    // The quad's game z of 200 cm is simulation height 2, and the library's own world holds it
    // too.
    ASSERT_TRUE(localHitBelow(0, 0, height));
    EXPECT_NEAR(height, 2.0f, 1e-5f);

    // A clear empties both the server's list and the library's world.
    ASSERT_EQ(avq_static_surfaces_clear(), AVQ_OK);
    EXPECT_TRUE(server().staticTriangles.empty());
    EXPECT_FALSE(localHitBelow(0, 0, height));
}

// Meshes far larger than a part of the conversion, and empty ones between
// them, arrive whole and in order.
TEST_F(WorldExports, LargeMeshesArriveWholeAndInOrder) {
    // 40000 and 17001 triangles, with two empty meshes between them, give 57001 triangles in mesh
    // order.
    init(0, &kZUpCentimetres);
    auto packedMesh = [](std::vector<float>& positions, uint32_t triangles, float z, uint8_t material) {
        // Vertex v sits at game (v, v % 3, z), so vertex b of triangle j is (3j + 1, 1, z).
        for (uint32_t v = 0; v < 3 * triangles; ++v) positions.insert(positions.end(), {float(v), float(v % 3), z});
        return avq_mesh{positions.data(), 3 * triangles, 0, nullptr, triangles, 0, nullptr, material, {}};
    };
    std::vector<float> first, second;
    const avq_mesh empty{nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, {}};
    const avq_mesh meshes[4] = {packedMesh(first, 40000, 100, 3), empty, empty, packedMesh(second, 17001, 200, 4)};
    ASSERT_EQ(avq_static_surfaces_load(meshes, 4), AVQ_OK) << avq_last_error();
    const std::vector<CollisionTriangle>& sent = server().staticTriangles;
    ASSERT_EQ(sent.size(), 57001u);
    for (uint32_t k = 0; k < sent.size(); ++k) {
        const bool inFirst = k < 40000;
        const uint32_t j = inFirst ? k : k - 40000;
        // Triangle 5 of the first mesh gives b = game (16, 1, 100), which is simulation (0.01, 1,
        // 0.16).
        const Vec3 expected = zUpToSim(float(3 * j + 1), 1, inFirst ? 100 : 200);
        ASSERT_NEAR(sent[k].b.x, expected.x, 1e-6f) << k;
        // Simulation z reaches 1199.98 (vertex 119998 / 100), where float steps are coarser, hence
        // the looser tolerance. y is z / 100, which is exactly 1 or 2.
        ASSERT_NEAR(sent[k].b.z, expected.z, 1e-3f) << k;
        ASSERT_EQ(sent[k].b.y, expected.y) << k;
        ASSERT_EQ(sent[k].material, inFirst ? 3 : 4) << k;
    }
}

TEST_F(WorldExports, ABadMeshChangesNothing) {
    init();
    ASSERT_EQ(avq_static_surfaces_load(&quad_, 1), AVQ_OK);
    server().calls.clear();
    // Index 4 equals the vertex count of 4, so it is one past the last vertex.
    const uint32_t outOfRange[3] = {0, 1, 4};  // index equal to vertex_count
    // Mesh 0 is valid, but mesh 1 fails, so the whole load is refused and the message names mesh
    // 1.
    const avq_mesh bad[2] = {quad_, {square_, 4, 0, outOfRange, 1, 0, nullptr, 0, {}}};
    EXPECT_EQ(avq_static_surfaces_load(bad, 2), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "mesh 1: index out of range or no positions");
    // One triangle is declared, but there are no positions to read it from.
    const avq_mesh noPositions{nullptr, 0, 0, nullptr, 1, 0, nullptr, 0, {}};
    EXPECT_EQ(avq_static_surfaces_load(&noPositions, 1), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "mesh 0: index out of range or no positions");
    // Without indices, triangle 1 would need vertices 3, 4 and 5.
    const avq_mesh shortMesh{square_, 4, 0, nullptr, 2, 0, nullptr, 0, {}};
    EXPECT_EQ(avq_static_surfaces_load(&shortMesh, 1), AVQ_ERROR_INVALID_ARGUMENT);
    // A null meshes pointer with a count of 2 is an error; with a count of 0 it clears instead, as
    // the next test shows.
    EXPECT_EQ(avq_static_surfaces_load(nullptr, 2), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "meshes is NULL");
    unsigned id = 99;
    EXPECT_EQ(avq_surface_object_create(&bad[1], nullptr, &id), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "mesh: index out of range or no positions");
    EXPECT_EQ(avq_surface_object_create(nullptr, nullptr, &id), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "mesh and out_object_id are required");
    EXPECT_EQ(avq_surface_object_create(&quad_, nullptr, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    // A failed create leaves the caller's id untouched.
    EXPECT_EQ(id, 99u);
    EXPECT_TRUE(server().calls.empty());
    float distance = 0;
    // The ray passes through the square from the first load in the simulation frame, so that load
    // still stands in the library's world.
    EXPECT_TRUE(localHit({0.5f, -0.5f, 5}, {0, 0, -1}, distance));  // the first load stands
}

TEST_F(WorldExports, EmptyLoadClearsAndLogsNoTriangles) {
    LogSink sink;
    avq_global_config c = config();
    c.log_callback = LogSink::take;
    c.log_user = &sink;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK);
    ASSERT_EQ(avq_static_surfaces_load(&quad_, 1), AVQ_OK);
    ASSERT_EQ(avq_static_surfaces_load(nullptr, 0), AVQ_OK);
    EXPECT_TRUE(server().called("loadStaticSurfaces"));
    EXPECT_TRUE(server().staticTriangles.empty());
    int found = 0;
    for (const auto& [level, text] : sink.lines) {
        // Only lines that begin with the zero-triangle summary count; the earlier quad load would
        // report 2 triangles.
        if (text.rfind("static collision: 0 triangles (", 0) != 0) continue;
        ++found;
        EXPECT_EQ(level, 1);
        EXPECT_EQ(text.substr(text.size() - 4), " ms)");
    }
    EXPECT_EQ(found, 1);
    // The library stops logging before sink is destroyed at the end of the scope.
    avq_global_terminate();  // the sink goes out of scope
}

TEST_F(WorldExports, ObjectsTakeTheirScaleOnceAndAnIdBothWorldsShare) {
    init(0, &kZUpCentimetres);
    server().simTimeValue = 12.5;
    // Game up is z: a quarter turn about it, scale y by 2 (zero x and z count as 1).
    const float h = std::sqrt(0.5f);
    // Position (300, 0, 100) cm, a quarter turn about game z, and scale (0, 2, 0), in which the
    // zero x and z count as 1.
    const avq_transform t{{300, 0, 100}, {0, 0, h, h}, {0, 2, 0}};
    const unsigned id = createBox(&t);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(server().creates.size(), 1u);
    const CreateCall& call = server().creates[0];
    EXPECT_EQ(call.id, static_cast<int32_t>(id));
    // The create is stamped with the fake server's simulation time.
    EXPECT_EQ(call.time, 12.5);
    expectNear(call.pose.position, zUpToSim(300, 0, 100));
    // Turning game x toward game y is turning simulation z toward x: about +y.
    expectSameRotation(call.pose.orientation, Quat{0, h, 0, h});
    ASSERT_EQ(call.triangles.size(), 2u);
    // Scale is applied to the triangles themselves: vertex (1, -1, 0) becomes (1, -2, 0). Position
    // and rotation go only into the pose.
    expectNear(call.triangles[0].b, zUpToSim(1, -2, 0));
    EXPECT_EQ(call.triangles[0].material, 7);
    {
        std::lock_guard<std::mutex> lock(context().world.mutex());
        // The id returned to the game is the key in the library's own object map as well as the id
        // sent to the server.
        EXPECT_EQ(context().world.objects().count(id), 1u);
    }
    // With no transform, the pose is the origin with no rotation.
    const unsigned second = createBox();
    EXPECT_NE(second, id);
    EXPECT_EQ(server().creates[1].id, static_cast<int32_t>(second));
    expectNear(server().creates[1].pose.position, Vec3{});
    expectSameRotation(server().creates[1].pose.orientation, Quat{});
}

TEST_F(WorldExports, MovesWithoutADroneApplyAtOnceInThreadedTiming) {
    init();
    const unsigned id = createBox();
    server().simTimeValue = 3.25;
    // An all-zero rotation is sent as the identity, and the scale does not appear in the pose.
    const avq_transform t{{1, 2, 3}, {0, 0, 0, 0}, {5, 5, 5}};
    ASSERT_EQ(avq_surface_object_move(id, &t), AVQ_OK);
    ASSERT_EQ(server().moves.size(), 1u);
    const MoveCall& m = server().moves[0];
    EXPECT_EQ(m.id, static_cast<int32_t>(id));
    EXPECT_EQ(m.time, 3.25);
    EXPECT_EQ(m.offsetA, 0.0);
    EXPECT_EQ(m.offsetB, 0.0);
    // In the default frame game (1, 2, 3) is simulation (1, 2, -3).
    expectNear(m.pose.position, Vec3{1, 2, -3});  // the default game looks along -z
    expectSameRotation(m.pose.orientation, Quat{});

    server().calls.clear();
    // An unknown id and a null transform both fail before anything is sent.
    EXPECT_EQ(avq_surface_object_move(7777, &t), AVQ_ERROR_NOT_FOUND);
    EXPECT_EQ(lastMessage(), "no surface object 7777");
    EXPECT_EQ(avq_surface_object_move(id, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "transform is NULL");
    EXPECT_TRUE(server().calls.empty()) << ::testing::PrintToString(server().calls);
}

TEST_F(WorldExports, QueuedMovesKeepTheLastOfEachObjectUntilTheStep) {
    // Threaded timing with a drone and manual timing both hold moves until the next simulation
    // step.
    for (int timing : {0, AVQ_TIMING_MANUAL}) {
        SCOPED_TRACE(timing);
        init(timing);
        avq_drone* drone = nullptr;
        if (timing == 0) {
            ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK);
        }
        const unsigned a = createBox(), b = createBox(), gone = createBox();
        server().calls.clear();
        const avq_transform first{{1, 0, 0}, {0, 0, 0, 1}, {}}, second{{2, 0, 0}, {0, 0, 0, 1}, {}};
        ASSERT_EQ(avq_surface_object_move(a, &first), AVQ_OK);
        ASSERT_EQ(avq_surface_object_move(b, &first), AVQ_OK);
        ASSERT_EQ(avq_surface_object_move(gone, &first), AVQ_OK);
        ASSERT_EQ(avq_surface_object_move(a, &second), AVQ_OK);
        EXPECT_EQ(avq_surface_object_move(7777, &second), AVQ_ERROR_NOT_FOUND);
        // The delete reaches the server at once, while the moves still wait.
        ASSERT_EQ(avq_surface_object_delete(gone), AVQ_OK);
        EXPECT_EQ(server().deletes.back(), static_cast<int32_t>(gone));
        EXPECT_FALSE(server().called("moveSurfaceObject"));

        if (timing == 0) {
            // Threaded timing flushes at the clock sync, manual timing at avq_step.
            syncSimulationClock(context(), 0.016, true);
        } else {
            ASSERT_EQ(avq_step(0.01f), AVQ_OK);
        }
        // Only the last move of a, to (2, 0, 0), and the move of b remain; the move of the deleted
        // object is dropped.
        ASSERT_EQ(server().moves.size(), 2u);
        EXPECT_EQ(server().moves[0].id, static_cast<int32_t>(a));
        expectNear(server().moves[0].pose.position, Vec3{2, 0, 0});
        EXPECT_EQ(server().moves[1].id, static_cast<int32_t>(b));
        EXPECT_EQ(avq_surface_object_delete(gone), AVQ_ERROR_NOT_FOUND);
        EXPECT_EQ(lastMessage(), "no surface object " + std::to_string(gone));
        if (drone) {
            ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
        }
        // Terminated so that the next timing can init again; the moves are cleared by hand for the
        // next round.
        avq_global_terminate();
        server().moves.clear();
    }
}

TEST_F(WorldExports, GravityIsConvertedAndNullRestoresTheDefault) {
    init(0, &kZUpCentimetres);
    const float g[3] = {0, 0, -162};
    ASSERT_EQ(avq_world_set_gravity(g), AVQ_OK);
    // Game (0, 0, -162) cm/s² is simulation (0, -1.62, 0) m/s².
    expectNear(server().gravity, Vec3{0, -1.62f, 0});
    expectNear(context().gravity, Vec3{0, -1.62f, 0});
    const float sideways[3] = {981, 0, 0};
    ASSERT_EQ(avq_world_set_gravity(sideways), AVQ_OK);
    // Game x maps to simulation z, so 981 becomes z = 9.81.
    expectNear(context().gravity, Vec3{0, 0, 9.81f});
    const float bad[3] = {0, NAN, -981};
    server().calls.clear();
    // A non-finite component is refused, nothing is sent, and the gravity already set stays.
    EXPECT_EQ(avq_world_set_gravity(bad), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "gravity is not finite");
    EXPECT_TRUE(server().calls.empty());
    expectNear(context().gravity, Vec3{0, 0, 9.81f});
    // A null pointer restores (0, -9.81, 0) in both worlds.
    ASSERT_EQ(avq_world_set_gravity(nullptr), AVQ_OK);
    expectNear(server().gravity, Vec3{0, -9.81f, 0});
    expectNear(context().gravity, Vec3{0, -9.81f, 0});
}

// Callbacks that report no hit.
int plainMiss(void*, const float*, const float*, float, float*) { return 0; }
int extendedMiss(void*, const float*, const float*, float, avq_raycast_hit_ex*) { return 0; }

struct ProbeLog {
    std::vector<FlightSnapshot> probed;
};
ProbeLog gProbeLog;

TEST_F(WorldExports, InstallingACallbackProbesAroundTheMovedDrone) {
    PresentationHooks hooks;
    // The hook lambda captures nothing, so it records each probed snapshot in the global log.
    hooks.sendNearbyGeometry = [](GlobalContext&, const FlightSnapshot& s) { gProbeLog.probed.push_back(s); };
    registerPresentation(hooks);
    gProbeLog = {};
    init();
    int user = 0;
    ASSERT_EQ(avq_world_set_raycast_callback(plainMiss, &user), AVQ_OK);
    EXPECT_TRUE(gProbeLog.probed.empty());  // no drone yet
    EXPECT_EQ(context().raycast, plainMiss);
    EXPECT_EQ(context().raycastUser, &user);

    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK);
    gProbeLog.probed.clear();  // the resting-pose probe of the spawn
    server().latest.present = 1;
    server().latest.position = Vec3{4, 5, 6};
    // The server's pose is 1 later than the library's last pose, so the probe on installing the
    // callback uses its position (4, 5, 6).
    server().latestTime = context().lastPose.time + 1;
    ASSERT_EQ(avq_world_set_raycast_callback_ex(extendedMiss, nullptr), AVQ_OK);
    // Installing the extended callback clears the plain one.
    EXPECT_EQ(context().raycast, nullptr);
    EXPECT_EQ(context().raycastEx, extendedMiss);
    ASSERT_EQ(gProbeLog.probed.size(), 1u);
    expectNear(gProbeLog.probed[0].position, Vec3{4, 5, 6});

    // Removing both drops the game's bodies in both worlds.
    SurfaceContact body;
    body.normal = Vec3{0, 1, 0};
    // A body is put into the library's world so that its removal can be seen.
    context().world.updateDynamicBodies({body}, {});
    server().calls.clear();
    ASSERT_EQ(avq_world_set_raycast_callback(nullptr, nullptr), AVQ_OK);
    // A single update with empty lists clears the server's bodies and poses.
    EXPECT_EQ(server().count("updateDynamicBodies"), 1);
    EXPECT_TRUE(server().bodies.empty());
    EXPECT_TRUE(server().bodyPoses.empty());
    EXPECT_TRUE(context().world.probeContacts().empty());
    EXPECT_EQ(context().raycastEx, nullptr);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

}  // namespace
}  // namespace avq::test::world_exports_test
