// The collision debug view through the overlay with a fake library: a world
// in front of the onboard camera, the triangle pass, the legend, the Solid
// fills and the impacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "library/overlay/collision_classes.h"
#include "library/overlay/view_camera.h"
#include "library/overlay/view_draw.h"
#include "tests/library/overlay/overlay_test_support.h"
#include "world/video_link.h"

namespace avq::overlaytest {
namespace {

// The onboard camera at the origin looking along +z, 90 degrees high.
void lookAlongZ(avq_frame& frame) {
    avq_camera& view = frame.onboard_camera;
    // Resets the whole camera first, so leftover lens or basis values from the fixture cannot leak
    // in; forward is +z, up is +y and right is +x.
    view = avq_camera{};
    view.forward[2] = 1;
    view.up[1] = 1;
    view.right[0] = 1;
    view.fov_deg = 90;
    // The 0.05 near plane is the depth that a clipped corner gets in the near-plane test below.
    view.near_plane = 0.05f;
    view.lens[2] = 1;
    // A non-zero frame time gives the frame a record that the impact test can tell apart from
    // later ones.
    frame.time = 1;
}

CollisionTriangle triangle(Vec3 a, Vec3 b, Vec3 c, uint8_t material = 0) {
    CollisionTriangle t;
    t.a = a;
    t.b = b;
    t.c = c;
    t.material = material;
    return t;
}

// A small triangle facing the camera at depth z, x to the side.
CollisionTriangle smallAt(float x, float y, float z, float size = 0.1f) {
    // The legs run along +x and +y at a single depth, so every corner has z equal to the depth and
    // the whole triangle faces the camera.
    return triangle({x, y, z}, {x + size, y, z}, {x, y + size, z});
}

class CollisionViewTest : public ::testing::Test {
protected:
    CollisionViewTest() {
        // Every test starts with a frame present, seen from the camera set up above.
        lookAlongZ(h.host.frame);
        h.host.hasFrame = true;
    }
    CollisionView& view() { return h.overlay.collisionView(); }
    void world(std::vector<CollisionTriangle> triangles) { h.host.world.setStaticSurfaces(std::move(triangles)); }
    // Switches to Solid, then draws one frame and returns its draw data.
    const DrawData* solid() {
        view().mode = CollisionViewMode::Solid;
        return h.frame();
    }
    std::vector<TextRun> shown() { return h.text(); }

    OverlayHarness h;
};

// Only the exact lowercase words or the digits 1 and 2 turn the view on; a capital letter, a
// trailing space, "0", an empty string or null all give Off.
TEST(CollisionViewMode, OnlyTheExactWordsOrDigitsSwitchItOn) {
    const struct {
        const char* text;
        CollisionViewMode mode;
    } cases[] = {
        {"1", CollisionViewMode::Solid},   {"solid", CollisionViewMode::Solid}, {"2", CollisionViewMode::XRay},
        {"xray", CollisionViewMode::XRay}, {"Solid", CollisionViewMode::Off},   {"solid ", CollisionViewMode::Off},
        {"0", CollisionViewMode::Off},     {"", CollisionViewMode::Off},        {nullptr, CollisionViewMode::Off}};
    for (const auto& c : cases) EXPECT_EQ(collisionViewModeFromText(c.text), c.mode) << (c.text ? c.text : "null");
}

// Precedence is BreaksProps, then NoCollision, then VideoClear, and a flag class also beats Moving
// (object 3 with NoCollision gives NoCollision). With no flags, object 0 is Surface and any other
// object is Moving.
TEST(CollisionViewClass, BreakingThePropsWinsOverNoCollisionAndThatOverVideoClear) {
    const struct {
        uint32_t flags, object;
        TriangleClass cls;
    } cases[] = {{0, 0, TriangleClass::Surface},
                 {0, 3, TriangleClass::Moving},
                 {kMaterialBreaksProps | kMaterialNoCollision, 0, TriangleClass::BreaksProps},
                 {kMaterialNoCollision | kMaterialVideoClear, 3, TriangleClass::NoCollision},
                 {kMaterialVideoClear, 3, TriangleClass::VideoClear}};
    for (const auto& c : cases) EXPECT_EQ(triangleClass(c.flags, c.object), c.cls) << c.flags;
}

TEST_F(CollisionViewTest, ALargeNearTriangleIsSplitAndUnderlaidAFarOneIsDropped) {
    // A 10 x 6 m triangle at 1 m, large on screen, next to a 1 m triangle 200 m away.
    world({triangle({-5, -3, 1}, {5, -3, 1}, {0, 3, 1}), smallAt(0, 0, 200, 1)});
    solid();
    // Only source 0 is subdivided; the far triangle yields no pieces at all, as the loop on the
    // pieces confirms.
    EXPECT_EQ(view().subdivided(), std::vector<uint32_t>{0});
    EXPECT_GT(view().piecesInRange, 4u);
    EXPECT_FALSE(view().limited);
    EXPECT_FALSE(view().noTriangles);
    for (const TrianglePiece& piece : view().pieces()) EXPECT_EQ(piece.source, 0);
    // The pieces lie on the triangle's plane and are drawn far to near.
    for (size_t i = 1; i < view().pieces().size(); ++i)
        EXPECT_GE(view().pieces()[i - 1].depthKey, view().pieces()[i].depthKey);
    // The status line reports the number of pieces actually drawn.
    EXPECT_NE(findRun(shown(), std::to_string(view().piecesDrawn) + " triangles"), nullptr) << screenText(h.last);
}

TEST_F(CollisionViewTest, TheNearestPiecesAreKeptAtTheLimitAndDrawnFarToNear) {
    std::vector<CollisionTriangle> triangles;
    // The depths run from 2 m up to 2 + 0.01 x 2499 = 26.99 m.
    for (int i = 0; i < 2500; ++i) triangles.push_back(smallAt(0, 0, 2 + 0.01f * static_cast<float>(i)));
    world(std::move(triangles));
    // With a limit of 2000, the nearest 2000 are kept, from 2 m to 2 + 0.01 x 1999 = 21.99 m.
    // Drawn far to near, the front piece is the 21.99 m one and the back piece the 2 m one.
    view().maxTriangles = 2000;
    view().mode = CollisionViewMode::XRay;
    shown();
    EXPECT_EQ(view().piecesInRange, 2500u);
    EXPECT_EQ(view().piecesDrawn, 2000u);
    EXPECT_TRUE(view().limited);
    const auto& pieces = view().pieces();
    EXPECT_NEAR(pieces.front().depthKey, 2 + 0.01f * 1999, 1e-3f);
    EXPECT_NEAR(pieces.back().depthKey, 2, 1e-3f);
    EXPECT_TRUE(std::is_sorted(pieces.begin(), pieces.end(),
                               [](const TrianglePiece& a, const TrianglePiece& b) { return a.depthKey > b.depthKey; }));
    EXPECT_NE(findRun(h.last, "2000 triangles, the nearest (of 2500+ in range)"), nullptr) << screenText(h.last);
}

TEST_F(CollisionViewTest, PiecesOfScatteredDepthsAreEachDrawnOnceFarToNear) {
    // Small triangles at depths 2 to 120 m in a scrambled order.
    std::vector<CollisionTriangle> triangles;
    uint32_t seed = 12345;
    // A linear congruential generator; dropping the low 8 bits avoids its least random bits.
    const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 3000; ++i) {
        // z is in [2, 120) m, and x/z stays within about ±0.15, well inside the 90 degree frustum
        // (±1). Each 0.05 m triangle is small enough not to be split, so each one gives exactly
        // one piece.
        const float z = 2 + static_cast<float>(next() % 118000) / 1000.0f;
        triangles.push_back(smallAt(0.3f * z * static_cast<float>(next() % 100) / 100.0f - 0.15f * z, 0, z, 0.05f));
    }
    world(std::move(triangles));
    // A limit far above 3000, so nothing is dropped and the count must be exact.
    view().maxTriangles = 300000;
    view().mode = CollisionViewMode::XRay;
    shown();
    const auto& pieces = view().pieces();
    ASSERT_EQ(pieces.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(pieces.begin(), pieces.end(),
                               [](const TrianglePiece& a, const TrianglePiece& b) { return a.depthKey > b.depthKey; }));
    std::vector<int> seen(3000, 0);
    for (const TrianglePiece& piece : pieces) {
        // Counts the pieces per source; each of the 3000 sources must show up exactly once.
        ++seen[static_cast<size_t>(piece.source)];
        // Each piece still carries its own triangle's corners.
        EXPECT_NEAR(piece.corners[0].z, piece.depthKey, 1e-3f);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 3000);
}

TEST_F(CollisionViewTest, PiecesAtOneDepthKeepTheirOrderAndOthersAreSortedAroundThem) {
    // Small triangles at 5 m, kept in copy order; then with two large ones,
    // nearer and farther, split into pieces of their own depths.
    std::vector<CollisionTriangle> oneDepth;
    // Nine triangles all at 5 m, from x = -1 to x = 0.6.
    for (int i = 0; i < 9; ++i) oneDepth.push_back(smallAt(-1 + 0.2f * static_cast<float>(i), 0, 5));
    std::vector<CollisionTriangle> mixed = oneDepth;
    // A 40 x 24 m triangle at 8 m is put in at index 3 and the 10 x 6 m one at 1 m is appended;
    // both are split, so their pieces sort around the 5 m group.
    mixed.insert(mixed.begin() + 3, triangle({-20, -12, 8}, {20, -12, 8}, {0, 12, 8}));
    mixed.push_back(triangle({-5, -3, 1}, {5, -3, 1}, {0, 3, 1}));
    view().mode = CollisionViewMode::XRay;
    // Both piece paths must give the same ordering, on both worlds.
    for (const bool batch : {true, false})
        for (const auto* triangles : {&oneDepth, &mixed}) {
            world(*triangles);
            view().batchPieces = batch;
            shown();
            const auto& pieces = view().pieces();
            ASSERT_GE(pieces.size(), triangles->size()) << batch;
            for (size_t i = 1; i < pieces.size(); ++i) {
                const TrianglePiece &a = pieces[i - 1], &b = pieces[i];
                EXPECT_GE(a.depthKey, b.depthKey) << batch << " " << i;
                // Among equal keys, pieces from different sources keep ascending source order, so
                // the sort is stable.
                if (a.depthKey == b.depthKey && a.source != b.source) {
                    EXPECT_LT(a.source, b.source) << batch << " " << i;
                }
            }
            EXPECT_FLOAT_EQ(pieces.front().depthKey, triangles == &mixed ? 8 : 5) << batch;
            EXPECT_FLOAT_EQ(pieces.back().depthKey, triangles == &mixed ? 1 : 5) << batch;
        }
}

TEST_F(CollisionViewTest, ATriangleAcrossTheNearPlaneTakesItsKeyFromItsFrontPart) {
    ViewCamera camera;
    // The view camera for a 1280 x 720 display, built from the scene of the fixture's frame.
    ASSERT_TRUE(buildViewCamera(h.host.collisionScene(), 1280, 720, camera));
    // Depth 10 splits no more: one piece.
    view().queueTrianglePiece(camera, 0, {0, 0, -1}, {0.1f, 0, 1}, {0, 0.1f, 1}, 7, 10);
    ASSERT_EQ(view().pieces().size(), 1u);
    EXPECT_FLOAT_EQ(view().pieces()[0].depthKey, (1 + 1 + 0.05f + 0.05f) / 4);
    // Wholly behind, or wholly beside the frustum: nothing.
    view().queueTrianglePiece(camera, 0, {0, 0, -1}, {1, 0, -1}, {0, 1, -2}, 7, 0);
    // With x from 10 to 11 at z = 1, the triangle is far outside the 90 degree frustum, where
    // |x/z| must stay at most 1.
    view().queueTrianglePiece(camera, 0, {10, 0, 1}, {11, 0, 1}, {10, 1, 1}, 7, 0);
    EXPECT_EQ(view().pieces().size(), 1u);
}

TEST_F(CollisionViewTest, StatusLinesSayWhatTheGameSupplied) {
    view().mode = CollisionViewMode::XRay;
    // The three statuses in turn: no frame, a frame without geometry, and then only a
    // raycast-callback plane.
    h.host.hasFrame = false;
    EXPECT_NE(findRun(shown(), "no drone flying"), nullptr) << screenText(h.last);
    h.host.hasFrame = true;
    EXPECT_NE(findRun(shown(), "no collision geometry from the game"), nullptr) << screenText(h.last);
    SurfaceContact plane;
    plane.point = {0, -1, 3};
    plane.normal = {0, 1, 0};
    // A plane 1 m below the camera facing up, given as a dynamic contact with no triangles.
    h.host.world.updateDynamicBodies({plane}, {});
    EXPECT_NE(findRun(shown(), "no triangles: the game uses the raycast callback"), nullptr) << screenText(h.last);
}

TEST_F(CollisionViewTest, TheLegendListsItsRowsForTenSeconds) {
    view().mode = CollisionViewMode::XRay;
    // The base legend has 6 rows; the drone adds 3 and the contacts add 2 more, so each case
    // checks its count and its last row.
    const struct {
        bool drone, contacts;
        size_t rows;
        const char* last;
    } cases[] = {{false, false, 6, "raycast callback plane"},
                 {true, false, 9, "prop discs, prop strikes"},
                 {true, true, 11, "hit that damages the VTX"}};
    for (const auto& c : cases) {
        view().showDrone = c.drone;
        view().showContacts = c.contacts;
        const std::vector<LegendRow> rows = view().legendRows();
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_STREQ(rows.back().label, c.last);
        EXPECT_NE(findRun(shown(), c.last), nullptr);
    }
    EXPECT_NE(findRun(h.last, "Collision view (F8 > Camera & sound)"), nullptr);
    // Thirty-nine quarter-second frames (9.75 s) still leave the legend on screen; two more take
    // it past ten seconds and hide it.
    for (int i = 0; i < 39; ++i) h.frame(0.25f);
    EXPECT_NE(findRun(shown(), "surface"), nullptr);
    for (int i = 0; i < 2; ++i) h.frame(0.25f);
    EXPECT_EQ(findRun(shown(), "surface"), nullptr);
    EXPECT_FALSE(view().legendVisible);
}

TEST_F(CollisionViewTest, SolidFillsTheDisplayBlackAndThePictureWithTheBackground) {
    const uint32_t flags = kVideoFlagResolution;
    const float aspect = 4.0f / 3;
    // The resolution flag and a 4:3 camera aspect are written straight into the frame's video link
    // bytes at the VideoFrameEffects offsets.
    std::memcpy(h.host.frame.video_link + offsetof(VideoFrameEffects, flags), &flags, 4);
    std::memcpy(h.host.frame.video_link + offsetof(VideoFrameEffects, cameraAspect), &aspect, 4);
    const DrawData* data = solid();
    ASSERT_NE(data, nullptr);
    ASSERT_GE(data->listCount, 1);
    const DrawList& list = data->lists[0];
    ASSERT_GE(list.vertexCount, 8);
    // The picture quad is filled with this background; the display quad is opaque black.
    const uint32_t background = packColorOpaque(0.075f, 0.085f, 0.105f);
    const struct {
        int first;
        float x0, y0, x1, y1;
        uint32_t colour;
    } rects[] = {{0, 0, 0, 1280, 720, 0xFF000000u}, {4, 160, 0, 1120, 720, background}};
    for (const auto& r : rects) {
        // Each quad is four vertices starting at first, with v[0] the top-left and v[2] the
        // bottom-right corner.
        const DrawVertex* v = list.vertices + r.first;
        EXPECT_EQ(v[0].x, r.x0);
        EXPECT_EQ(v[0].y, r.y0);
        EXPECT_EQ(v[2].x, r.x1);
        EXPECT_EQ(v[2].y, r.y1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k].color, r.colour);
    }
    // Without a frame the whole display is still black, the picture 1 x 1.
    h.host.hasFrame = false;
    data = h.frame();
    // Vertex 6 is the third corner of the picture quad, at x = 1 for the 1 x 1 picture.
    EXPECT_EQ(data->lists[0].vertices[6].x, 1);
    EXPECT_EQ(data->lists[0].vertices[0].color, 0xFF000000u);
}

TEST_F(CollisionViewTest, ImpactsAreTakenOncePerFrameRecordAndFadeOverTwoSeconds) {
    avq_frame& frame = h.host.frame;
    // Two contacts 3 m ahead at x = -0.5 and 0.5, both at 6 m/s, with parts 1 and -2.
    frame.contact_count = 2;
    const struct {
        float z, speed;
        int32_t part;
    } contacts[] = {{3, 6, 1}, {3, 6, -2}};
    for (int i = 0; i < 2; ++i) {
        avq_contact& c = frame.contacts[i];
        c.point[0] = static_cast<float>(i) - 0.5f;
        c.point[2] = contacts[i].z;
        c.normal[1] = 1;
        c.impact_speed = contacts[i].speed;
        c.part = contacts[i].part;
    }
    const CollisionScene scene = h.host.collisionScene();
    view().collectImpacts(scene, 10.0);
    // frame.time has not changed, so this is the same record and adds nothing.
    view().collectImpacts(scene, 10.5);  // the same record again
    ASSERT_EQ(view().markers().size(), 2u);
    EXPECT_EQ(view().markers()[0].time, 10.0);
    // At 12.0 the markers are exactly 2 s old and are kept; at 12.01 they are past two seconds and
    // gone.
    view().collectImpacts(scene, 12.0);
    EXPECT_EQ(view().markers().size(), 2u);
    view().collectImpacts(scene, 12.01);
    EXPECT_TRUE(view().markers().empty());
    // A new frame time is a new record, so the markers come back at 13.0, and the later call with
    // an earlier clock then clears them.
    frame.time = 2;
    view().collectImpacts(scene, 13.0);
    view().collectImpacts(scene, 12.5);  // a clock that went back drops them
    EXPECT_TRUE(view().markers().empty());

    // Drawn: a motor part over 5 m/s damages the VTX; the propeller pass's
    // hit is labelled with its speed alone.
    frame.time = 3;
    view().mode = CollisionViewMode::XRay;
    shown();
    const TextRun* motor = findRun(h.last, "6.0 m/s prop VTX");
    ASSERT_NE(motor, nullptr) << screenText(h.last);
    EXPECT_EQ(motor->colour, packColor(0.95f, 0.35f, 1.0f, 1.0f));
    const TextRun* pass = findRun(h.last, "6.0 m/s");
    // The loop takes the last run whose text is exactly the speed, not the motor's label, which
    // also starts with it.
    for (const TextRun& run : h.last)
        if (run.text == "6.0 m/s") pass = &run;
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->text, "6.0 m/s");
    EXPECT_EQ(pass->colour, packColor(0.95f, 0.95f, 0.95f, 1.0f));
}

TEST_F(CollisionViewTest, PropDiscsTakeTheirDamageColour) {
    h.host.drone = true;
    // The drone 1 m ahead, level.
    h.host.frame.position[2] = 1;
    h.host.frame.rotation[3] = 1;
    // Motor 0 is half damaged and motor 1 fully damaged.
    h.host.frame.motors[0].prop_damage = 0.5f;
    h.host.frame.motors[1].prop_damage = 1.0f;
    view().mode = CollisionViewMode::XRay;
    // Contacts are off, so only the discs can use these colours.
    view().showContacts = false;
    const DrawData* data = h.frame();
    ASSERT_NE(data, nullptr);
    const uint32_t half = packColor(0.975f, 0.42f, 0.165f, 0.16f), broken = packColor(0.95f, 0.22f, 0.18f, 0.06f);
    int halfVertices = 0, brokenVertices = 0;
    const DrawList& list = data->lists[0];
    for (int i = 0; i < list.vertexCount; ++i) {
        halfVertices += list.vertices[i].color == half;
        brokenVertices += list.vertices[i].color == broken;
    }
    // Each colour must cover at least 32 triangles' worth of vertices (96).
    EXPECT_GE(halfVertices, 32 * 3);
    EXPECT_GE(brokenVertices, 32 * 3);
}

// The draw data of one frame, byte for byte.
std::vector<std::vector<uint8_t>> drawBytes(const DrawData* data) {
    // One byte block per array of each list (vertices, indices, commands), so two frames compare
    // exactly.
    std::vector<std::vector<uint8_t>> out;
    const auto add = [&out](const void* p, size_t bytes) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.emplace_back(b, b + bytes);
    };
    for (int i = 0; i < data->listCount; ++i) {
        const DrawList& list = data->lists[i];
        add(list.vertices, sizeof(DrawVertex) * static_cast<size_t>(list.vertexCount));
        add(list.indices, sizeof(uint32_t) * static_cast<size_t>(list.indexCount));
        add(list.commands, sizeof(DrawCmd) * static_cast<size_t>(list.commandCount));
    }
    return out;
}

TEST_F(CollisionViewTest, PiecesDrawnFourAtATimeMatchThemDrawnOneByOne) {
    // Every class, moving pieces, pieces across the near plane, beside and
    // beyond the picture, degenerate, large on screen, split near the camera,
    // beyond the fog distance, and a count that leaves a part of four.
    const uint32_t flags[] = {kMaterialBreaksProps, kMaterialNoCollision, kMaterialVideoClear,
                              kMaterialNoCollision | kMaterialVideoClear};
    for (uint8_t m = 0; m < 4; ++m) {
        SurfaceMaterial material;
        material.flags = flags[m];
        h.host.world.setMaterial(static_cast<uint8_t>(m + 1), material);
    }
    std::vector<CollisionTriangle> triangles;
    uint32_t seed = 99;
    // Returns a float in [0, range], taken from 16 bits of the generator.
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8 & 0xffff) / 65535.0f * static_cast<float>(range);
    };
    for (int i = 0; i < 1001; ++i) {
        // Every 50th triangle lies at z from -0.4 to 0.6, so it can cross the near plane or lie
        // behind it; the rest lie 0.3 to 170.3 m ahead.
        const float z = i % 50 == 0 ? next(1) - 0.4f : 0.3f + next(170);
        // x spans ±1.3z and y spans ±1.1z, so some triangles fall beside the ±1 frustum of the 90
        // degree view.
        const float x = (next(2) - 1) * 1.3f * z, y = (next(2) - 1) * 1.1f * z, size = 0.02f + next(1) * 0.05f * z;
        // b sits up to 1 m deeper and c 0.1 m nearer, so the triangles are tilted and not flat to
        // the camera; i % 5 cycles through materials 0 to 4.
        CollisionTriangle t = triangle({x, y, z}, {x + size, y + 0.3f * size, z + next(1)}, {x, y + size, z - 0.1f},
                                       static_cast<uint8_t>(i % 5));
        // c is moved onto the midpoint of a and b, which makes the three corners collinear.
        if (i % 97 == 0) t.c = {0.5f * (t.a.x + t.b.x), 0.5f * (t.a.y + t.b.y), 0.5f * (t.a.z + t.b.z)};  // no area
        triangles.push_back(t);
    }
    triangles.push_back(triangle({-5, -3, 1}, {5, -3, 1}, {0, 3, 1}));     // split
    triangles.push_back(triangle({-1, -1, 6}, {2, -1, 7}, {0, 2, 6}, 3));  // large on screen
    world(std::move(triangles));
    SurfacePose pose;
    pose.position = {0.5f, 0, 4};
    pose.orientation = Quat{0, 0, 0, 1};
    // Two triangles on a posed object 4 m ahead, drawn as moving pieces.
    h.host.world.createSurfaceObject({smallAt(0, 0, 0, 0.4f), smallAt(-1, 0.5f, 1, 0.3f)}, pose, 1, 7);
    view().maxTriangles = 300000;

    for (const bool lens : {true, false})
        for (const CollisionViewMode mode : {CollisionViewMode::Solid, CollisionViewMode::XRay}) {
            avq_camera& camera = h.host.frame.onboard_camera;
            // Both runs, with and without these lens values, must give identical bytes.
            camera.lens[0] = lens ? 0.55f : 0;
            camera.lens[1] = lens ? 0.25f : 0;
            camera.lens[2] = lens ? 1.8f : 1;
            view().mode = mode;
            view().batchPieces = false;
            // The same scene is drawn one piece at a time and then four at a time, and every byte
            // block must match.
            const auto one = drawBytes(h.frame());
            view().batchPieces = true;
            const auto four = drawBytes(h.frame());
            // Checks that the comparison really covered most of the 1005 triangles.
            EXPECT_GT(view().piecesDrawn, 900u);
            ASSERT_EQ(one.size(), four.size());
            for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(one[i] == four[i]) << "lens " << lens << " part " << i;
        }
}

TEST_F(CollisionViewTest, AViewOf300000PiecesSplitsItsListsPast65535Vertices) {
    // 500 x 300 cells of two 0.1 m triangles, 20 m ahead.
    std::vector<CollisionTriangle> triangles;
    // 500 x 300 cells x 2 = 300000 triangles, spanning x from -25 to 25 and y from -15 to 15 at 20
    // m.
    triangles.reserve(300000);
    for (int row = 0; row < 300; ++row)
        for (int col = 0; col < 500; ++col) {
            const float x = -25 + 0.1f * static_cast<float>(col), y = -15 + 0.1f * static_cast<float>(row);
            triangles.push_back(triangle({x, y, 20}, {x + 0.1f, y, 20}, {x, y + 0.1f, 20}));
            triangles.push_back(triangle({x + 0.1f, y, 20}, {x + 0.1f, y + 0.1f, 20}, {x, y + 0.1f, 20}));
        }
    world(std::move(triangles));
    // The limit equals the count, so none are dropped and limited stays false.
    view().maxTriangles = 300000;
    const DrawData* data = solid();  // checked by the harness
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(view().piecesDrawn, 300000u);
    EXPECT_FALSE(view().limited);
    // More than 900000 vertices, three per piece plus the fill quads, so a 16-bit index could not
    // reach them.
    EXPECT_GT(data->lists[0].vertexCount, 300000 * 3);
    // Indices reach past 16 bits once the vertex offsets are folded in.
    const DrawList& list = data->lists[0];
    EXPECT_GT(*std::max_element(list.indices, list.indices + list.indexCount), 65535u);
}

}  // namespace
}  // namespace avq::overlaytest
