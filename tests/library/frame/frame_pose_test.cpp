// The blended pose and the three views, each under the default convention
// and under a left-handed z-up one in centimetres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/clock.h"
#include "core/drone_preset.h"
#include "tests/library/frame/tick_fixture.h"

namespace avq::test {
namespace {

using namespace cm;

constexpr float kSin30 = 0.5f, kCos30 = 0.8660254f;

class FramePose : public TickTest, public ::testing::WithParamInterface<GameAxes> {
protected:
    const GameAxes& axes() const { return GetParam(); }

    // Previous and latest snapshots whose times put the display instant at
    // the given share between them (the span is long, so the test's own
    // running time does not count).
    void twoSnapshots(Vec3 p0, Quat q0, Vec3 p1, Quat q1, double share) {
        FakeServer& s = server();
        s.havePrevious = true;
        s.previous = FlightSnapshot{};
        s.previous.present = 1;
        s.previous.position = p0;
        s.previous.orientation = q0;
        s.previous.poseRevision = 1;
        place(p1, q1, 1);
        const double behind = nowSeconds() - s.stepIntervalValue;
        s.previousTime = behind - 1000 * share;
        s.latestTime = s.previousTime + 1000;
    }
    // The game direction that the simulation's forward turns to under q.
    Vec3 gameNose(Quat q) const { return axes().direction(rotate(q, Vec3{0, 0, 1})); }
};

TEST_P(FramePose, BlendsTheTwoLatestSnapshots) {
    start(axes());
    twoSnapshots({0, 1, 0}, Quat{}, {2, 3, -4}, yaw(90), 0.5);
    FakeServer& s = server();
    s.previous.velocity = {0, 0, 2};
    s.latest.velocity = {0, 0, 4};
    s.latest.angularRate = {0.5f, -1, 2};
    s.previous.angularRate = {9, 9, 9};
    s.latest.groundDistance = 2.5f;
    const avq_frame frame = tick();
    const float u = axes().units();
    expectNear(vec(frame.position), axes().position({1, 2, -2}), 1e-3f * u);
    expectNear(vec(frame.velocity), axes().position({0, 0, 3}), 1e-3f * u);
    EXPECT_NEAR(frame.speed_kmh, 3 * 3.6f, 1e-3f) << "independent of units";
    EXPECT_NEAR(frame.ground_distance, 2.5f * u, 1e-4f * u);
    // Halfway between straight ahead and a quarter turn to the right.
    expectNear(rotate(quat(frame.rotation), axes().forward), gameNose(yaw(45)), 1e-4f);
    // The latest rate alone, only turned (and mirrored with the game).
    const Vec3 rate = axes().direction({0.5f, -1, 2});
    const float sign = axes().mirrored ? -1.0f : 1.0f;
    expectNear(vec(frame.angular_velocity), {rate.x * sign, rate.y * sign, rate.z * sign});
}

TEST_P(FramePose, BlendGoesTheShortWayAndClamps) {
    start(axes());
    const Quat q1 = yaw(90);
    const Quat flipped{-q1.x, -q1.y, -q1.z, -q1.w};
    twoSnapshots({0, 0, 0}, Quat{}, {4, 0, 0}, flipped, 0.5);
    expectNear(rotate(quat(tick().rotation), axes().forward), gameNose(yaw(45)), 1e-4f);

    const struct {
        double share;
        float x;
    } cases[] = {{-3, 0}, {0, 0}, {0.25, 1}, {1, 4}, {7, 4}};
    for (const auto& c : cases) {
        twoSnapshots({0, 0, 0}, Quat{}, {4, 0, 0}, q1, c.share);
        EXPECT_NEAR(tick().position[axes().coords.right >> 1], c.x * axes().units(), 1e-3f * axes().units()) << c.share;
    }
}

TEST_P(FramePose, NoBlendAcrossAGenerationOrWithoutAPreviousDrone) {
    start(axes());
    twoSnapshots({0, 0, 0}, Quat{}, {4, 0, 0}, yaw(90), 0.5);
    server().latest.poseRevision = 2;
    avq_frame frame = tick();
    expectNear(vec(frame.position), axes().position({4, 0, 0}), 1e-4f * axes().units());
    expectNear(rotate(quat(frame.rotation), axes().forward), gameNose(yaw(90)), 1e-4f);

    twoSnapshots({0, 0, 0}, Quat{}, {4, 0, 0}, Quat{}, 0.5);
    server().previous.present = 0;
    expectNear(vec(tick().position), axes().position({4, 0, 0}), 1e-4f * axes().units());
}

TEST_P(FramePose, ManualTimingShowsTheLatest) {
    start(axes(), AVQ_TIMING_MANUAL);
    twoSnapshots({0, 0, 0}, Quat{}, {4, 0, 0}, Quat{}, 0.5);
    expectNear(vec(tick().position), axes().position({4, 0, 0}), 1e-4f * axes().units());
}

TEST_P(FramePose, OnboardCameraLooksUpByTheUptiltFromItsMount) {
    start(axes());
    DronePreset& p = preset();
    p.camera.offset = {0, 0.02f, 0.03f};
    p.camera.aspect = 1.5f;
    context().settings.cameraUptilt = 30;
    context().settings.cameraFov = 90;
    context().settings.cameraFisheye = 0;
    const Vec3 at{10, 2, -5};
    place(at, yaw(90));
    const avq_frame frame = tick();
    // A quarter turn sends the body's +z to +x and its +x to -z.
    const Vec3 mount = at + Vec3{0.03f, 0.02f, 0};
    expectView(axes(), frame.onboard_camera, mount, {kCos30, kSin30, 0}, {-kSin30, kCos30, 0});
    EXPECT_EQ(frame.onboard_camera.fov_deg, 90.0f);
    EXPECT_EQ(frame.onboard_camera.aspect, 1.5f);
    EXPECT_NEAR(frame.onboard_camera.near_plane, 0.01f * axes().units(), 1e-6f * axes().units());

    // Settings below their thresholds give the camera's own values.
    p.camera.uptiltDeg = 0;
    p.camera.fovYDeg = 120;
    context().settings.cameraUptilt = -1;
    context().settings.cameraFov = 0;
    const avq_frame own = tick();
    expectView(axes(), own.onboard_camera, at + Vec3{0.03f, 0.02f, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(own.onboard_camera.fov_deg, 120.0f);
}

TEST_P(FramePose, OnboardCameraLooksThroughAPortalItHasJustPassed) {
    start(axes());
    DronePreset& p = preset();
    p.camera.offset = {0, 0.02f, 0.03f};
    context().settings.cameraUptilt = 0;
    // End A faces -z just ahead of the drone: the camera is past it, the drone is not.
    PortalLink link;
    link.a.centre = {0, 0, 0.01f};
    link.a.rotation = {0, 1, 0, 0};
    link.a.extentX = link.a.extentY = 1;
    link.b.centre = {20, 5, 0};
    link.b.rotation = yaw(90);
    link.b.extentX = link.b.extentY = 1;
    context().portals = {link};
    place({0, 0, 0});
    const avq_frame frame = tick();
    // Out of B's face, which looks along +x: 0.02 m out and 0.02 m up.
    expectView(axes(), frame.onboard_camera, {20.02f, 5.02f, 0}, {1, 0, 0}, {0, 1, 0});

    place({0, 0, 0.02f});  // the drone is through as well: no look-through
    expectView(axes(), tick().onboard_camera, {0, 0.02f, 0.05f}, {0, 0, 1}, {0, 1, 0});
}

TEST_P(FramePose, ChaseCameraStaysShortOfWalls) {
    start(axes());
    context().settings.chaseSmoothing = false;
    const struct {
        float wallZ, along;  // the wall's z; where the camera sits along the way, m
        const char* what;
    } cases[] = {{-5, 1.37568f, "no wall in reach: at the target"},
                 {-0.5f, 0.52911f - 0.1f, "0.1 m in front of the wall"},
                 {-0.05f, 0.05f, "never closer than 0.05 m"}};
    const Vec3 target{0, 0.45f, -1.3f};
    const Vec3 way = target * (1 / length(target));
    for (const auto& c : cases) {
        const float z = c.wallZ;
        context().world.setStaticSurfaces({CollisionTriangle{{-50, -50, z}, {50, -50, z}, {0, 50, z}}});
        place({0, 0, 0});
        const avq_frame frame = tick();
        const Vec3 eye = way * c.along;
        expectView(axes(), frame.chase_camera, eye, Vec3{} - eye, {0, 1, 0}, 2e-4f);
        EXPECT_EQ(frame.chase_camera.fov_deg, 75.0f) << c.what;
        EXPECT_NEAR(frame.chase_camera.aspect, 16.0f / 9.0f, 1e-6f);
        EXPECT_NEAR(frame.chase_camera.near_plane, 0.05f * axes().units(), 1e-6f * axes().units());
    }
}

TEST_P(FramePose, ChaseFollowsTheHeadingAndJumpsOnANewGeneration) {
    start(axes());
    const float u = axes().units();
    // Nose straight down (body +z to -y): the belly, turned to -z, gives the
    // heading, so the camera sits on the +z side.
    const float h = 0.70710678f;
    place({0, 3, 0}, Quat{h, 0, 0, h}, 1);
    expectNear(vec(tick().chase_camera.position), axes().position({0, 3.45f, 1.3f}), 1e-4f * u);

    place({0, 3, 0}, Quat{}, 1);
    tick();
    place({10, 3, 0}, Quat{}, 1);
    const avq_frame lagging = tick(0.016f);
    EXPECT_LT(std::fabs(lagging.chase_camera.position[axes().coords.right >> 1]), 1.0f * u);
    place({10, 3, 0}, Quat{}, 2);
    const avq_frame jumped = tick(0.016f);
    expectNear(vec(jumped.chase_camera.position), axes().position({10, 3.45f, -1.3f}), 1e-4f * u);
}

// Pitched about straight down or up (a drone hanging nose-first on a wall)
// the nose gives no heading: the camera keeps the one it had and stays behind
// the drone rather than swinging round to the wall's side. A new drone has
// none to keep and takes its belly's, which for a nose-down drone is the
// wall's side.
TEST_P(FramePose, ChaseKeepsTheLastHeadingWhileTheNoseIsStraightDownOrUp) {
    start(axes());
    context().settings.chaseSmoothing = false;
    const float u = axes().units();
    const auto pitched = [](float yawDegrees, float noseDownDegrees) {
        const float h = noseDownDegrees * 3.14159265f / 360.0f;
        return yaw(yawDegrees) * Quat{std::sin(h), 0, 0, std::cos(h)};
    };
    const struct {
        float yaw, before, hanging;  // degrees
        float newDroneSide;          // where a new drone's camera sits along the heading
    } cases[] = {{0, 80, 90, 1},       {0, 80, 89.7f, 1},  {0, 80, 90.3f, 1},    {30, 80, 90, 1},
                 {-120, 85, 90.2f, 1}, {30, -80, -90, -1}, {30, -80, -89.8f, -1}};
    const Vec3 at{1, 3, -2};
    uint32_t generation = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "yaw " << c.yaw << ", pitched " << c.before << " then " << c.hanging);
        const float a = c.yaw * 3.14159265f / 180.0f;
        const Vec3 heading{std::sin(a), 0, std::cos(a)};
        const Vec3 lift{0, 0.45f, 0};
        place(at, pitched(c.yaw, c.before), ++generation);
        expectNear(vec(tick().chase_camera.position), axes().position(at - heading * 1.3f + lift), 1e-3f * u);
        place(at, pitched(c.yaw, c.hanging), generation);
        expectNear(vec(tick().chase_camera.position), axes().position(at - heading * 1.3f + lift), 1e-3f * u);
        place(at, pitched(c.yaw, c.hanging), ++generation);
        expectNear(vec(tick().chase_camera.position), axes().position(at + heading * (1.3f * c.newDroneSide) + lift),
                   1e-3f * u);
    }
}

TEST_P(FramePose, PilotLooksAtTheDroneFromEyeHeight) {
    start(axes());
    context().pilotPosition = {0, 0, -10};
    place({0, 1.6f, 10});
    avq_frame frame = tick();
    expectView(axes(), frame.pilot_camera, {0, 1.6f, -10}, {0, 0, 1}, {0, 1, 0});
    EXPECT_EQ(frame.pilot_camera.fov_deg, 50.0f);
    EXPECT_NEAR(frame.pilot_camera.near_plane, 0.1f * axes().units(), 1e-6f * axes().units());
    for (float v : {frame.pilot_camera.lens[0], frame.pilot_camera.lens[1], frame.chase_camera.lens[0]})
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(frame.pilot_camera.lens[2], 1.0f);

    // Without gravity up is still +y; with gravity along +x, up is -x.
    context().gravity = {0, 0, 0};
    frame = tick();
    expectView(axes(), frame.pilot_camera, {0, 1.6f, -10}, {0, 0, 1}, {0, 1, 0});
    context().gravity = {9.81f, 0, 0};
    place({-1.6f, 1.6f, 10});
    frame = tick();
    expectView(axes(), frame.pilot_camera, {-1.6f, 0, -10}, {0, 1.6f, 20}, {-1, 0, 0});
}

// The turn about the view axis from one view to the next, in degrees.
float rollBetween(const avq_camera& before, const avq_camera& after) {
    const Vec3 f = vec(after.forward);
    const Vec3 carried = vec(before.right) - f * dot(vec(before.right), f);
    const Vec3 right = vec(after.right);
    return std::fabs(std::atan2(dot(f, cross(carried, right)), dot(carried, right))) * 180 / 3.14159265f;
}

// Looking (nearly) straight up or down, as at a hover over the take-off spot,
// the pilot's view keeps its basis while the drone drifts by millimetres round
// the spot straight above or below the eye. A new drone starts over from the
// usual basis.
TEST_P(FramePose, PilotViewHoldsItsBasisWhileTheDroneDriftsAboveOrBelowTheEye) {
    start(axes());
    context().pilotPosition = {2, 0, -1};
    const Vec3 eye{2, 1.6f, -1};
    const struct {
        const char* what;
        float height;  // above the eye, m
    } cases[] = {{"20 m above", 20}, {"3 m above", 3}, {"on the ground below", -1.55f}};
    uint32_t generation = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        place(eye + Vec3{0.003f, c.height, 0}, Quat{}, ++generation);
        const avq_camera first = tick().pilot_camera;
        Vec3 drifted;
        for (int k = 1; k <= 9; ++k) {
            const float a = static_cast<float>(k) * 3.14159265f / 6;
            drifted = eye + Vec3{0.003f * std::cos(a), c.height + 0.001f * std::sin(3 * a), 0.004f * std::sin(a)};
            place(drifted, Quat{}, generation);
            EXPECT_LT(rollBetween(first, tick().pilot_camera), 0.05f) << "drifted " << k;
        }
        place(drifted, Quat{}, ++generation);
        // Millimetres off straight up, the usual basis is known only so well.
        expectView(axes(), tick().pilot_camera, eye, drifted - eye, {0, 1, 0}, 1e-3f);
    }
}

// Leaving that cone the view turns over to the usual basis without a jump,
// however the drone goes: over the pilot's head, round and round just inside
// the cone's edge, away from straight above or below; beyond the edge the
// basis is the usual one.
TEST_P(FramePose, PilotViewTurnsOverWithoutAJumpAtTheConeEdge) {
    start(axes());
    context().pilotPosition = {0, 0, 0};
    const Vec3 eye{0, 1.6f, 0};
    const auto line = [](Vec3 from, Vec3 to, int steps, std::vector<Vec3>& path) {
        for (int i = 0; i <= steps; ++i) path.push_back(from + (to - from) * (static_cast<float>(i) / steps));
    };
    const float inside = 20 * std::tan(4.5f * 3.14159265f / 180);  // m out at 20 m
    std::vector<Vec3> overhead, circling, away, below;
    line({-4, 21.6f, 0.005f}, {4, 21.6f, 0.005f}, 400, overhead);
    line({4, 21.6f, 0}, {inside, 21.6f, 0}, 100, circling);
    for (int i = 1; i <= 720; ++i) {
        const float a = static_cast<float>(i) * 3.14159265f / 180;
        circling.push_back({inside * std::cos(a), 21.6f, inside * std::sin(a)});
    }
    line({inside, 21.6f, 0}, {4, 21.6f, 0}, 100, circling);
    line({0.001f, 21.6f, 0.002f}, {-2.6f, 21.6f, 3}, 300, away);
    line({0.002f, 0.1f, -0.001f}, {0.3f, 0.1f, 0.4f}, 200, below);
    const struct {
        const char* what;
        const std::vector<Vec3>& path;
    } cases[] = {{"over the pilot's head", overhead},
                 {"circling inside the edge", circling},
                 {"away from straight above", away},
                 {"away from straight below", below}};
    uint32_t generation = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        place(c.path.front(), Quat{}, ++generation);
        avq_camera last = tick().pilot_camera;
        float largest = 0;
        for (const Vec3& p : c.path) {
            place(p, Quat{}, generation);
            const avq_camera view = tick().pilot_camera;
            largest = std::max(largest, rollBetween(last, view));
            last = view;
        }
        EXPECT_LT(largest, 8.0f) << "degrees in one step";
        expectView(axes(), last, eye, c.path.back() - eye, {0, 1, 0});
    }
}

INSTANTIATE_TEST_SUITE_P(Axes, FramePose, ::testing::Values(kDefaultAxes, kZUpCentimetres),
                         [](const auto& info) { return std::string(info.param.name); });

// The lens of the onboard camera: our fisheye, the camera's own, or none.
TEST_F(TickTest, LensTable) {
    const struct {
        float fisheye, fov;
        uint32_t flags;
        float k1, k2, scale, shownFov;
    } cases[] = {
        {2, 90, 0, 0.55f, 0.25f, 1.8f, 111.29045f},  // above 1 counts as 1
        {1, 90, 0, 0.55f, 0.25f, 1.8f, 111.29045f},
        {0.5f, 90, 0, 0.275f, 0.125f, 1.4f, 102.92035f},
        {1, 168, 0, 0.55f, 0.25f, 1.8f, 170},  // widened at most to 170
        {0, 90, 0, 0.1f, 0.05f, 1.2f, 90},     // the camera's own lens
        {-1, 90, 0, 0.1f, 0.05f, 1.2f, 90},
        {0.5f, 90, AVQ_CONFIG_NO_LENS, 0, 0, 1, 90},  // the game draws no lens
        {0, 90, AVQ_CONFIG_NO_LENS, 0, 0, 1, 90},
    };
    for (const auto& c : cases) {
        avq_global_terminate();
        start(kDefaultAxes, 0, c.flags);
        DronePreset& p = preset();
        p.camera.aspect = 4.0f / 3.0f;
        p.camera.k1 = 0.1f;
        p.camera.k2 = 0.05f;
        p.camera.zoom = 1.2f;
        context().settings.cameraFov = c.fov;
        context().settings.cameraFisheye = c.fisheye;
        place({0, 0, 0});
        const avq_camera cam = tick().onboard_camera;
        EXPECT_NEAR(cam.lens[0], c.k1, 1e-6f) << c.fisheye << " " << c.flags;
        EXPECT_NEAR(cam.lens[1], c.k2, 1e-6f) << c.fisheye << " " << c.flags;
        EXPECT_NEAR(cam.lens[2], c.scale, 1e-6f) << c.fisheye << " " << c.flags;
        EXPECT_NEAR(cam.fov_deg, c.shownFov, 1e-3f) << c.fisheye << " " << c.flags << " " << c.fov;
    }
}

}  // namespace
}  // namespace avq::test
