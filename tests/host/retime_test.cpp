/*
 * Tests for retiming. retimeStep compares each frame's arrival with a game clock advanced by dt
 * and returns a shift bounded by kRetimeMaxShift. It resynchronises on jumps past 50 ms and resets
 * on bad dt, pauses, stalls, the off marker or non-finite clocks. retimeApply moves the drone, its
 * cameras and flagged cargo along their velocities for that shift and turns them by the angular
 * velocity, and retimeFrame joins the two steps. The quaternion helpers and the once-a-second
 * marker check are tested last.
 */
#include "host/retime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "host/bytes.h"
#include "host/frame_layout.h"
#include "tests/host/host_test_util.h"

namespace avq::host::retime_test {
namespace {

using namespace frame_field;

constexpr double kDt = 1.0 / 60;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A retime that has run steadily for a second; returns the next on-time arrival.
double steady(Retime& r, double start = 100.0) {
    double now = start;
    EXPECT_EQ(retimeStep(r, float(kDt), false, 0, now), 0);  // the first frame only sets the clock
    for (int i = 1; i <= 60; ++i) {
        // Arrivals step by the float dt that the retime adds, not by the double, so no error
        // builds up over the second.
        now = start + i * double(float(kDt));
        EXPECT_NEAR(retimeStep(r, float(kDt), false, 0, now), 0, 1e-6);
    }
    // The arrival one frame later; callers offset it to make a frame late or early.
    return now + double(float(kDt));
}

TEST(Retime, FirstFrameAfterAResetOnlySetsTheClock) {
    Retime r;
    steady(r);
    retimeReset(r);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(retimeStep(r, float(kDt), false, 0, 500.0), 0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.gameClock, 500.0);
    EXPECT_EQ(r.offset, 0);
}

TEST(Retime, LateFramesAreMovedBackUpToEightMilliseconds) {
    Retime r;
    double next = steady(r);
    // A frame 5 ms late is moved back by almost the whole 5 ms.
    EXPECT_NEAR(retimeStep(r, float(kDt), false, 0, next + 0.005), -0.0049, 1e-5);

    Retime q;
    next = steady(q);
    // 30 ms late or early is clamped to the bound, with a sign opposite to the error.
    EXPECT_EQ(retimeStep(q, float(kDt), false, 0, next + 0.030), -kRetimeMaxShift);
    Retime e;
    next = steady(e);
    EXPECT_EQ(retimeStep(e, float(kDt), false, 0, next - 0.030), kRetimeMaxShift);
}

TEST(Retime, AJumpOfMoreThan50MillisecondsResynchronises) {
    Retime r;
    double next = steady(r);
    double late = next + 0.060;
    EXPECT_EQ(retimeStep(r, float(kDt), false, 0, late), 0);
    // The clock takes the late arrival, net of the offset, as its new time and returns no shift.
    EXPECT_EQ(r.gameClock, late - r.offset);
    // On time after the jump: no shift worth the name.
    EXPECT_NEAR(retimeStep(r, float(kDt), false, 0, late + double(float(kDt))), 0, 1e-6);
}

TEST(Retime, ShiftStaysWithinItsBoundUnderJitter) {
    Retime r;
    std::mt19937 rng(7);
    // Jitter of up to 45 ms stays under the 50 ms resync, so the clamp alone must keep each shift
    // in bound.
    std::uniform_real_distribution<double> jitter(-0.045, 0.045);
    double base = 50.0;
    for (int i = 0; i < 5000; ++i) {
        base += kDt;
        double s = retimeStep(r, float(kDt), false, 0, base + jitter(rng));
        ASSERT_LE(std::fabs(s), kRetimeMaxShift) << i;
    }
}

TEST(Retime, SkippedFramesStartOver) {
    struct Case {
        const char* what;
        float dt;
        bool paused;
        uint32_t flags;
        bool off;
    } cases[] = {
        {"NaN dt", kNaN, false, 0, false},           {"infinite dt", kInf, false, 0, false},
        {"negative dt", -0.01f, false, 0, false},    {"zero dt", 0, false, 0, false},
        {"game paused", float(kDt), true, 0, false}, {"stalled", float(kDt), false, kFlagPausedOrStalled, false},
        {"marker", float(kDt), false, 0, true},
    };
    for (const Case& c : cases) {
        Retime r;
        double next = steady(r);
        r.off = c.off;
        // Each case starts from a steady clock and a frame 5 ms late, which would otherwise give a
        // shift.
        EXPECT_EQ(retimeStep(r, c.dt, c.paused, c.flags, next + 0.005), 0) << c.what;
        EXPECT_FALSE(r.valid) << c.what;
        EXPECT_EQ(r.shift, 0) << c.what;
    }
    EXPECT_EQ(sanitizeDt(kNaN), 0);
    EXPECT_EQ(sanitizeDt(-kInf), 0);
    EXPECT_EQ(sanitizeDt(-1), 0);
    // NaN, -inf and negative values become zero, while a finite positive dt passes unchanged.
    EXPECT_EQ(sanitizeDt(0.25f), 0.25f);
}

TEST(Retime, ANonFiniteClockResets) {
    for (double bad : {double(kNaN), double(kInf)}) {
        Retime r;
        double next = steady(r);
        r.gameClock = bad;
        // A non-finite game clock is restarted from the arrival, valid again, with no shift.
        EXPECT_EQ(retimeStep(r, float(kDt), false, 0, next), 0);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.gameClock, next);
        Retime q;
        next = steady(q);
        q.offset = bad;
        EXPECT_EQ(retimeStep(q, float(kDt), false, 0, next), 0);
        EXPECT_EQ(q.offset, 0);
        // A NaN arrival leaves the retime invalid.
        EXPECT_EQ(retimeStep(q, float(kDt), false, 0, double(kNaN)), 0);
        EXPECT_FALSE(q.valid);
    }
}

struct Frame {
    // One zeroed frame record, read and written at the frame_field offsets.
    Bytes b = Bytes(kRecordSize, 0);
    uint8_t* p() { return b.data(); }
    Vec3 vec(size_t at) const { return loadVec3(b.data() + at); }
    Quat quat(size_t at) const { return loadQuat(b.data() + at); }
};

Frame movingFrame(Vec3 w) {
    Frame f;
    storeVec3(f.p() + kPosition, {10, 20, 30});
    storeQuat(f.p() + kRotation, {0, 0, 0, 1});
    storeVec3(f.p() + kVelocity, {2, 0, -1});
    storeVec3(f.p() + kAngularVelocity, w);
    // The onboard camera sits 1 m along x from the drone, facing x with z up.
    uint8_t* cam = f.p() + kOnboardCamera;
    storeVec3(cam + kCameraPosition, {11, 20, 30});
    storeQuat(cam + kCameraRotation, {0, 0, 0, 1});
    storeVec3(cam + kCameraForward, {1, 0, 0});
    storeVec3(cam + kCameraUp, {0, 0, 1});
    storeVec3(cam + kCameraRight, {0, -1, 0});
    storeVec3(f.p() + kChaseCamera + kCameraPosition, {5, 5, 5});
    storeVec3(f.p() + kPilotCamera + kCameraPosition, {1, 1, 1});
    storeVec3(f.p() + kCargoPosition, {3, 3, 3});
    storeVec3(f.p() + kCargoVelocity, {0, 0, 10});
    return f;
}

void expectVec(const Vec3& got, const Vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-5) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5) << what;
}

TEST(Retime, WithoutRotationThePosesOnlyTranslate) {
    Frame f = movingFrame({0, 0, 0});
    retimeApply(f.p(), -0.005);
    // A shift of -0.005 s times the velocity (2, 0, -1) moves x by -0.01 and z by +0.005.
    expectVec(f.vec(kPosition), {9.99f, 20, 30.005f}, "position");
    Quat q = f.quat(kRotation);
    EXPECT_EQ(q.w, 1);
    EXPECT_EQ(q.x, 0);
    expectVec(f.vec(kOnboardCamera + kCameraPosition), {10.99f, 20, 30.005f}, "camera");
    expectVec(f.vec(kOnboardCamera + kCameraForward), {1, 0, 0}, "forward");
    expectVec(f.vec(kChaseCamera + kCameraPosition), {4.99f, 5, 5.005f}, "chase");
    // The pilot camera and the unflagged cargo do not move.
    expectVec(f.vec(kPilotCamera + kCameraPosition), {1, 1, 1}, "pilot");
    expectVec(f.vec(kCargoPosition), {3, 3, 3}, "cargo without cargo_flags");

    Frame c = movingFrame({0, 0, 0});
    storeU32(c.p() + kCargoFlags, 1);
    retimeApply(c.p(), 0.004);
    // With cargo_flags set, the cargo moves by its own velocity: 10 x 0.004 = 0.04 on z.
    expectVec(c.vec(kCargoPosition), {3, 3, 3.04f}, "cargo");
}

TEST(Retime, RotationTurnsTheDroneAndItsCameraAboutTheDrone) {
    // 50 rad/s about z for 5 ms: a quarter of a radian.
    Frame f = movingFrame({0, 0, 50});
    // The velocity is zeroed so that only the turn moves the camera.
    storeVec3(f.p() + kVelocity, {0, 0, 0});
    retimeApply(f.p(), 0.005);
    Quat q = f.quat(kRotation);
    // A turn of 0.25 rad shows in the quaternion as the half-angle 0.125.
    EXPECT_NEAR(q.z, std::sin(0.125), 1e-6);
    EXPECT_NEAR(q.w, std::cos(0.125), 1e-6);
    Vec3 cam = f.vec(kOnboardCamera + kCameraPosition);
    // The camera's 1 m offset along x turns to (cos 0.25, sin 0.25, 0). Up lies on the axis of the
    // turn, so it stays.
    expectVec(cam, {10 + float(std::cos(0.25)), 20 + float(std::sin(0.25)), 30}, "camera about the drone");
    expectVec(f.vec(kOnboardCamera + kCameraForward), {float(std::cos(0.25)), float(std::sin(0.25)), 0}, "forward");
    expectVec(f.vec(kOnboardCamera + kCameraUp), {0, 0, 1}, "up");
    Quat cq = f.quat(kOnboardCamera + kCameraRotation);
    EXPECT_NEAR(cq.z, q.z, 1e-7);
}

TEST(Retime, NanDtKeepsThePosesFinite) {
    Retime r;
    double next = steady(r);
    Frame f = movingFrame({1, 2, 3});
    Bytes before = f.b;
    EXPECT_EQ(retimeFrame(r, f.p(), kNaN, false, next), 0);
    // A NaN dt leaves every byte of the frame as it was.
    EXPECT_EQ(f.b, before);
    Frame g = movingFrame({1, 2, 3});
    EXPECT_EQ(retimeFrame(r, g.p(), float(kDt), false, next), 0);  // restarts the clock
    // About 3 ms off on the next frame gives a shift, and with angular velocity (1, 2, 3) the
    // poses must stay finite.
    double s = retimeFrame(r, g.p(), float(kDt), false, next + kDt + 0.003);
    EXPECT_NE(s, 0);
    for (size_t at : {kPosition, kOnboardCamera + kCameraPosition}) {
        Vec3 v = g.vec(at);
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
}

TEST(Retime, QuaternionHelpers) {
    Quat z90{0, 0, float(std::sqrt(0.5)), float(std::sqrt(0.5))};
    // z90 is a quarter turn about z, taking x to y; applying it twice gives the half turn, z = 1
    // and w = 0.
    expectVec(quatRotate(z90, {1, 0, 0}), {0, 1, 0}, "rotate");
    Quat z180 = quatMul(z90, z90);
    EXPECT_NEAR(z180.z, 1, 1e-6);
    EXPECT_NEAR(z180.w, 0, 1e-6);
    Quat x90{float(std::sqrt(0.5)), 0, 0, float(std::sqrt(0.5))};
    // a (x) b applies b first.
    expectVec(quatRotate(quatMul(z90, x90), {0, 1, 0}), quatRotate(z90, quatRotate(x90, {0, 1, 0})), "order");
}

TEST(Retime, MarkerFileIsLookedAtOnceASecond) {
    test::TempDir dir;
    test::CapturedLog log;
    std::string marker = dir / kRetimeMarkerName;
    Retime r;
    retimeCheckMarker(r, 10000, marker, log.log);
    EXPECT_FALSE(r.off);
    test::writeText(marker, "");
    // The marker exists now, but less than a second has passed since 10000, so it is not checked
    // yet.
    retimeCheckMarker(r, 10999, marker, log.log);
    EXPECT_FALSE(r.off);
    // At 11001 the second has passed, the marker is seen and retime turns off.
    retimeCheckMarker(r, 11001, marker, log.log);
    EXPECT_TRUE(r.off);
    std::filesystem::remove(marker);
    retimeCheckMarker(r, 12002, marker, log.log);
    EXPECT_FALSE(r.off);
    std::string text = log.text();
    size_t off = text.find("I retime: off (bngavq_retime.off)\n");
    size_t on = text.find("I retime: on\n");
    EXPECT_NE(off, std::string::npos);
    EXPECT_NE(on, std::string::npos);
    // Off is logged before on, in the order the changes happened.
    EXPECT_LT(off, on);
}

}  // namespace
}  // namespace avq::host::retime_test
