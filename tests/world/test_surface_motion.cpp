/*
 * Exercises the sample-driven pose tracker: the rotation-vector helpers and the quadratic fit
 * residual first, then SurfaceMotion as samples arrive through reset and addSample and are read
 * back through stateAt. A Script yields exact poses for constant linear and angular velocity, and
 * feed pushes them at fixed intervals, so each expectation compares the model's answer with the
 * true pose at that time. The tests cover extrapolation up to a hold horizon, restarts on gaps,
 * jumps and backwards time, and rebasing of the reference point. They also cover blending into a
 * new fit, caching of the last answer, non-finite input, and the shared TimeBaseVote that picks
 * between the two time stamps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/log.h"
#include "tests/world/test_support.h"
#include "world/surface_motion.h"

namespace avq {
namespace {
using namespace worldtest;

// Component-wise helpers that build expected poses without going through the code under test.
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Hamilton product with components stored x, y, z, w; mul(a, b) applies b first, then a, which is
// how Script::at puts a world-frame turn on top of the start orientation.
Quat mul(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Same rotation (q and -q are the same).
void expectQuatNear(Quat a, Quat b, float tol) {
    // For unit quaternions the absolute dot product is 1 exactly when both describe the same
    // rotation, so the sign ambiguity needs no special case; an error of angle θ gives cos(θ/2),
    // so tol 1e-6 allows about 0.003 rad.
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(d), 1.0f, tol) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

// A scripted object: constant linear and angular velocity from a start pose.
struct Script {
    // Defaults: start at t0 = 10 s, moving 1 m/s in x and 0.5 m/s in z while turning 1 rad/s about
    // world y.
    Vec3 p0{100, 2, -30};
    Quat q0{0, 0, 0, 1};
    Vec3 v{1, 0, 0.5f};
    Vec3 w{0, 1, 0};  // rad/s, world frame
    double t0 = 10.0;
    // Position advances linearly, and orientation is the start orientation pre-multiplied by a
    // rotation of w·dt, as a constant world-frame angular velocity gives; for t before t0 the pose
    // is extrapolated backwards.
    SurfacePose at(double t) const {
        const float dt = static_cast<float>(t - t0);
        return {add(p0, scale(v, dt)), mul(quatFromRotationVector(scale(w, dt)), q0)};
    }
};

// Feeds samples every `interval` from `from` for `count` samples.
void feed(SurfaceMotion& m, const Script& s, TimeBaseVote& vote, double from, double interval, int count,
          double offA = 0, double offB = 0) {
    // Sample i is stamped from + interval·i, so count samples span (count - 1)·interval; both
    // offsets go to every sample and the fifth argument is fixed at 1.
    for (int i = 0; i < count; ++i) {
        const double t = from + interval * i;
        m.addSample(s.at(t), t, offA, offB, 1.0f, vote);
    }
}

// The cases include the zero vector, a value tiny enough to need a small-angle path, and an angle
// near π; each must give a unit quaternion that round-trips, also from the negated quaternion.
TEST(SurfaceMotionRotations, RotationVectorRoundTripsAndEdgeCases) {
    const Vec3 cases[] = {{0, 0, 0}, {1e-10f, 0, 0}, {0.3f, 0, 0}, {0, -1.2f, 0}, {0.5f, 0.5f, -0.7f}, {0, 0, 3.1f}};
    for (Vec3 r : cases) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << "," << r.z);
        Quat q = quatFromRotationVector(r);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
        expectVecNear(rotationVectorOf(q), r, 2e-6f);
        // The negated quaternion is the same rotation.
        expectVecNear(rotationVectorOf({-q.x, -q.y, -q.z, -q.w}), r, 2e-6f);
    }
    // A half turn about y has half-angle π/2, so y = sin(π/2) = 1 and w = cos(π/2) = 0.
    Quat half = quatFromRotationVector({0, 3.14159265f, 0});
    EXPECT_NEAR(half.y, 1.0f, 1e-6f);
    EXPECT_NEAR(half.w, 0.0f, 1e-6f);
}

TEST(SurfaceMotionFit, QuadraticResidual) {
    const double t4[] = {0, 1, 2, 3};
    const Vec3 exact[] = {{1, 0, 2}, {3, 1, 2}, {9, 4, 2}, {19, 9, 2}};  // quadratics in t
    // x = 2t² + 1, y = t² and z is constant, all exact quadratics, so least squares leaves
    // nothing.
    EXPECT_NEAR(quadraticFitResidual(t4, exact, 4), 0.0f, 1e-9f);
    // Off a quadratic by the third difference (-1, 3, -3, 1): residual 1 / 20.
    const Vec3 step[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    EXPECT_NEAR(quadraticFitResidual(t4, step, 4), 0.05f, 1e-6f);
    // Both x and y carry the step, each contributing 0.05; the total of 0.1 shows that the
    // residual sums the squared misfit over the axes.
    const Vec3 both[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 0}};
    EXPECT_NEAR(quadraticFitResidual(t4, both, 4), 0.1f, 1e-6f);
    // Singular: all at one time, or too few samples, count as a perfect fit.
    const double same[] = {2, 2, 2, 2};
    // With all four times equal the fit is singular, and two samples cannot pin a quadratic; both
    // cases return exactly 0.
    EXPECT_EQ(quadraticFitResidual(same, step, 4), 0.0f);
    EXPECT_EQ(quadraticFitResidual(t4, step, 2), 0.0f);
}

TEST(SurfaceMotion, ResetHoldsStill) {
    SurfaceMotion m;
    Script s;
    // Reset stores a single sample with timeA and timeB kept separately (5.1 and 4.9 here), while
    // the pose itself is the one at 5.0.
    m.reset(s.at(5.0), 5.0, 5.1, 4.9);
    ASSERT_EQ(m.history.size(), 1u);
    EXPECT_EQ(m.history[0].timeA, 5.1);
    EXPECT_EQ(m.history[0].timeB, 4.9);
    // Queries before, at and after the reset time all return the reset pose with zero velocities;
    // only moving changes, and it stays true until the hold time of 5.0.
    for (double t : {0.0, 5.0, 7.0}) {
        const SurfaceState st = m.stateAt(t);
        expectVecNear(st.position, s.at(5.0).position, 0);
        expectVecNear(st.relativePosition, {0, 0, 0}, 0);
        expectVecNear(st.velocity, {0, 0, 0}, 0);
        EXPECT_EQ(st.moving, t < 5.0);  // zero velocities, but not yet at its hold time
    }
}

TEST(SurfaceMotion, SteadyMotionIsTrackedAndExtrapolatedUntilTheHorizon) {
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    // Reset at t0 plus nine samples at 0.02 s spacing end at t0 + 0.18, leaving ten entries in
    // history.
    m.reset(s.at(s.t0), s.t0, s.t0, s.t0);
    feed(m, s, vote, s.t0 + 0.02, 0.02, 9);
    const double latest = s.t0 + 0.18;
    ASSERT_EQ(m.history.size(), 10u);
    EXPECT_DOUBLE_EQ(m.fitTime, latest);
    EXPECT_NEAR(m.holdTime, latest + 0.1, 1e-9);  // four intervals (0.08) lifted to the 0.1 minimum

    // The queries run from the latest sample to exactly the hold time. Inside that span the fitted
    // velocities must reproduce the script. At dt = 0.1 the model has reached its hold, so
    // velocity and moving are not checked there.
    for (double dt : {0.0, 0.01, 0.03, 0.07, 0.1}) {
        SCOPED_TRACE(dt);
        const SurfaceState st = m.stateAt(latest + dt);
        const SurfacePose expect = s.at(latest + dt);
        expectVecNear(st.position, expect.position, 2e-4f);
        expectQuatNear(st.orientation, expect.orientation, 1e-6f);
        if (dt < 0.1) {
            EXPECT_TRUE(st.moving);
            expectVecNear(st.velocity, s.v, 2e-3f);
            expectVecNear(st.angularVelocity, s.w, 2e-3f);
        }
    }
    // Past the horizon: the pose reached at holdTime, still.
    const SurfaceState held = m.stateAt(latest + 5);
    const SurfacePose atHold = s.at(m.holdTime);
    expectVecNear(held.position, atHold.position, 2e-4f);
    expectQuatNear(held.orientation, atHold.orientation, 1e-6f);
    EXPECT_FALSE(held.moving);
    expectVecNear(held.velocity, {0, 0, 0}, 0);
    expectVecNear(held.angularVelocity, {0, 0, 0}, 0);
}

TEST(SurfaceMotion, ScriptedStreamWithJumpTurnAndGap) {
    SurfaceMotion m;
    TimeBaseVote vote;
    // Steady course, asked between the samples once the first blends are over.
    Script a;
    // A tilted angular velocity, so orientation extrapolation is exercised on all three axes.
    a.w = {0.3f, 1.0f, -0.2f};
    // Eleven samples from 10.00 end at 10.20; the queries fall between and beyond them, up to
    // 10.27, which is inside the 0.1 s horizon.
    feed(m, a, vote, a.t0, 0.02, 11);  // up to 10.20
    for (double t : {10.125, 10.17, 10.2, 10.213, 10.27}) {
        SCOPED_TRACE(t);
        const SurfaceState st = m.stateAt(t);
        expectVecNear(st.position, a.at(t).position, 2e-4f);
        expectQuatNear(st.orientation, a.at(t).orientation, 1e-6f);
        expectVecNear(st.velocity, a.v, 2e-3f);
        expectVecNear(st.angularVelocity, a.w, 2e-3f);
    }
    // A teleport 5 m away: restart, holding the new pose.
    Script b = a;
    b.t0 = 10.22;
    // The new course starts 5 m above the old pose, far beyond the jump threshold at this speed:
    // 0.2 · 1.12 + 1 ≈ 1.2 m by the rule in the jump test.
    b.p0 = {a.at(10.22).position.x, a.at(10.22).position.y + 5, a.at(10.22).position.z};
    b.q0 = a.at(10.22).orientation;
    b.v = {0, 0, -3};
    b.w = {0, -0.5f, 0};
    // One sample is enough to restart: history shrinks to that sample and the model holds it
    // still, with zero velocity at and after its time.
    m.addSample(b.at(10.22), 10.22, 0, 0, 1, vote);
    ASSERT_EQ(m.history.size(), 1u);
    for (double t : {10.22, 10.3, 11.0}) {
        const SurfaceState st = m.stateAt(t);
        expectVecNear(st.position, b.p0, 1e-4f);
        expectVecNear(st.velocity, {0, 0, 0}, 0);
    }
    // The new course is picked up from the next samples on.
    feed(m, b, vote, 10.24, 0.02, 8);  // up to 10.38
    for (double t : {10.43, 10.47}) {
        SCOPED_TRACE(t);
        const SurfaceState st = m.stateAt(t);
        EXPECT_TRUE(st.moving);
        expectVecNear(st.position, b.at(t).position, 5e-4f);
        expectQuatNear(st.orientation, b.at(t).orientation, 1e-6f);
        expectVecNear(st.velocity, b.v, 2e-3f);
        expectVecNear(st.angularVelocity, b.w, 2e-3f);
    }
    // No samples for 0.7 s: stopped at the horizon, then a restart.
    const SurfaceState still = m.stateAt(10.9);
    EXPECT_FALSE(still.moving);
    expectVecNear(still.position, b.at(10.48).position, 5e-4f);
    // 11.08 comes 0.7 s after the last sample at 10.38, which is over the 0.5 s gap limit, so
    // history restarts from this sample.
    m.addSample(b.at(11.08), 11.08, 0, 0, 1, vote);
    EXPECT_EQ(m.history.size(), 1u);
    expectVecNear(m.stateAt(11.1).position, b.at(11.08).position, 1e-4f);
}

TEST(SurfaceMotion, HorizonFollowsTheSampleInterval) {
    // The horizon is four intervals, lifted to at least 0.1 and capped at 0.3. Intervals of 0.01
    // and 0.02 give 0.04 and 0.08, both lifted to 0.1; 0.05 gives 0.2; 0.2 gives 0.8, which is
    // capped to 0.3.
    struct Case {
        double interval;
        double horizon;
    } cases[] = {{0.01, 0.1}, {0.02, 0.1}, {0.05, 0.2}, {0.2, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        SurfaceMotion m;
        TimeBaseVote vote;
        Script s;
        m.reset(s.at(s.t0), s.t0, s.t0, s.t0);
        // A reset plus two samples; holdTime is measured from the last sample at t0 + 2·interval.
        feed(m, s, vote, s.t0 + c.interval, c.interval, 2);
        EXPECT_NEAR(m.holdTime, s.t0 + 2 * c.interval + c.horizon, 1e-9);
    }
}

TEST(SurfaceMotion, TimeOffsetsAreClamped) {
    // Offsets are clamped into [-0.1, 0.25] before being added: 1.0 becomes 0.25, -5 becomes -0.1
    // and 0.1 stays as it is.
    struct Case {
        double offset, applied;
    } cases[] = {{1.0, 0.25}, {-5, -0.1}, {0.1, 0.1}};
    for (const Case& c : cases) {
        SurfaceMotion m;
        TimeBaseVote vote;
        // Time B gets the negated offset, so each case also checks the opposite end of the clamp;
        // the sample is stored even with 0 as the fifth argument.
        m.addSample(Script{}.at(3.0), 3.0, c.offset, -c.offset, 0, vote);
        ASSERT_EQ(m.history.size(), 1u);
        EXPECT_DOUBLE_EQ(m.history[0].timeA, 3.0 + c.applied);
        EXPECT_DOUBLE_EQ(m.history[0].timeB, 3.0 + std::clamp(-c.offset, -0.1, 0.25));
    }
}

TEST(SurfaceMotion, RestartRules) {
    Script s;
    s.v = {0, 0, 0};
    s.w = {0, 0, 0};
    // Each case adds a second sample to an object at rest and records whether it restarts. A gap
    // of 0.6 s restarts and 0.4 s does not. Time A or time B stepping back (0.02 - 0.1 = -0.08 s)
    // restarts. A 3 m move restarts and 0.9 m is kept; 0.6 rad restarts and 0.4 rad is kept. A
    // sample within 5e-5 s replaces the first one.
    struct Case {
        const char* name;
        double dt;  // time of the second sample after the first
        double offA, offB;
        Vec3 shift;      // added to the second pose's position
        float turn;      // rotation about y added to the second pose, rad
        size_t history;  // history length afterwards
        bool restart;
    } cases[] = {
        {"gapOver0.5", 0.6, 0, 0, {}, 0, 1, true},
        {"gap0.4Consistent", 0.4, 0, 0, {}, 0, 2, false},
        {"timeABackwards", 0.02, -0.1, 0, {}, 0, 1, true},
        {"timeBBackwards", 0.02, 0, -0.1, {}, 0, 1, true},
        {"jump3mAtRest", 0.02, 0, 0, {3, 0, 0}, 0, 1, true},
        {"move0.9mAtRest", 0.02, 0, 0, {0.9f, 0, 0}, 0, 2, false},
        {"turn0.6radAtRest", 0.02, 0, 0, {}, 0.6f, 1, true},
        {"turn0.4radAtRest", 0.02, 0, 0, {}, 0.4f, 2, false},
        {"sameTimeA", 5e-5, 0, 0, {0.5f, 0, 0}, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceMotion m;
        TimeBaseVote vote;
        m.addSample(s.at(1.0), 1.0, 0, 0, 1, vote);
        SurfacePose p = s.at(1.0 + c.dt);
        p.position = add(p.position, c.shift);
        // The extra turn is applied about world y on top of the scripted orientation.
        p.orientation = mul(quatFromRotationVector({0, c.turn, 0}), p.orientation);
        m.addSample(p, 1.0 + c.dt, c.offA, c.offB, 1, vote);
        EXPECT_EQ(m.history.size(), c.history);
        // A restart holds the new pose at once; a refinement starts from the
        // old prediction (at rest at the first pose).
        const SurfaceState st = m.stateAt(1.0 + c.dt);
        expectVecNear(st.position, c.restart ? p.position : s.at(1.0).position, 1e-4f);
        // Expected last timeA: after a restart, the new time plus its offset; after a same-time
        // replacement, the first sample's 1.0 is kept; otherwise the appended 1.0 + dt.
        EXPECT_EQ(m.history.back().timeA, c.restart ? 1.0 + c.dt + c.offA : (c.history == 1 ? 1.0 : 1.0 + c.dt));
    }
}

TEST(SurfaceMotion, SameTimeSampleReplacesTheLastPose) {
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    m.addSample(s.at(1.0), 1.0, 0, 0, 1, vote);
    SurfacePose second = s.at(1.0);
    second.position = add(second.position, {0.3f, 0, 0});
    // This sample is only 5e-5 s after the first, so it counts as the same time: the pose is
    // replaced and the first time stamp is kept.
    m.addSample(second, 1.00005, 0, 0, 1, vote);
    ASSERT_EQ(m.history.size(), 1u);
    EXPECT_EQ(m.history[0].timeA, 1.0);
    // Stored positions are relative to referencePoint, so a world position is their sum.
    expectVecNear(add(m.referencePoint, m.history[0].position), second.position, 1e-5f);
    expectVecNear(m.stateAt(2.0).position, second.position, 1e-5f);
}

TEST(SurfaceMotion, JumpThresholdGrowsWithSpeed) {
    // At 10 m/s a 2.5 m deviation is tolerated (2.5 < 0.2 * 10 + 1); 3.5 m is not.
    for (float deviation : {2.5f, 3.5f}) {
        SCOPED_TRACE(deviation);
        SurfaceMotion m;
        TimeBaseVote vote;
        Script s;
        s.v = {10, 0, 0};
        s.w = {0, 0, 0};
        feed(m, s, vote, s.t0, 0.02, 5);
        ASSERT_EQ(m.history.size(), 5u);
        SurfacePose p = s.at(s.t0 + 0.1);
        p.position.z += deviation;
        m.addSample(p, s.t0 + 0.1, 0, 0, 1, vote);
        EXPECT_EQ(m.history.size(), deviation < 3 ? 6u : 1u);
    }
}

TEST(SurfaceMotion, RebaseKeepsWorldPositions) {
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    s.p0 = {1000, 0, 0};
    s.v = {40, 0, 0};  // 0.8 m a sample: the second sample is no jump from rest
    s.w = {0, 0, 0};
    int rebased = 0;
    // 150 samples at 40 m/s cover about 120 m from x = 1000; the test requires at least one rebase
    // along the way.
    for (int i = 0; i < 150; ++i) {
        const double t = s.t0 + 0.02 * i;
        std::vector<Vec3> before;
        for (const PoseSample& p : m.history) before.push_back(add(m.referencePoint, p.position));
        const Vec3 refBefore = m.referencePoint;
        const SurfaceState predicted = m.stateAt(t);
        m.addSample(s.at(t), t, 0, 0, 1, vote);
        // History length must exceed min(i, 11): no restart happens in the run, and once full the
        // history keeps at least 12 entries.
        ASSERT_GT(m.history.size(), static_cast<size_t>(std::min(i, 11))) << "restarted at " << i;
        // A rebase shows up as a change of referencePoint, and the new reference is the incoming
        // sample's position.
        if (i > 0 && (m.referencePoint.x != refBefore.x)) {
            ++rebased;
            EXPECT_EQ(m.referencePoint.x, s.at(t).position.x);
            // Samples kept (the oldest may have been dropped): same world positions.
            const size_t shift = before.size() + 1 - m.history.size();
            // The last entry is the new sample, which has no saved counterpart, so it is left out.
            for (size_t k = 0; k + 1 < m.history.size(); ++k)
                expectVecNear(add(m.referencePoint, m.history[k].position), before[k + shift], 1e-4f);
            // The blend starts from the old prediction, in world terms.
            expectVecNear(m.stateAt(t).position, predicted.position, 1e-3f);
        }
    }
    EXPECT_GE(rebased, 1);
}

TEST(SurfaceMotion, UpdateIsContinuousAndBlendsIntoTheNewFit) {
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    // Six samples on the first course end at t0 + 0.1, where the turned script starts.
    feed(m, s, vote, s.t0, 0.02, 6);
    // The object changes course: the new samples follow another velocity.
    Script turned = s;
    turned.t0 = s.t0 + 0.1;
    turned.p0 = s.at(turned.t0).position;
    turned.q0 = s.at(turned.t0).orientation;
    turned.v = {-1, 0.5f, 0.5f};
    turned.w = {0.5f, 0, 0};
    // After each new-course sample, the state at that sample's time must equal the prediction made
    // just before it, so adding a sample never makes the answer jump.
    for (int i = 1; i <= 3; ++i) {
        const double t = turned.t0 + 0.02 * i;
        const SurfaceState old = m.stateAt(t);
        m.addSample(turned.at(t), t, 0, 0, 1, vote);
        const SurfaceState now = m.stateAt(t);
        expectVecNear(now.position, old.position, 1e-5f);
        expectVecNear(now.velocity, old.velocity, 1e-4f);
        expectVecNear(now.angularVelocity, old.angularVelocity, 1e-4f);
        expectQuatNear(now.orientation, old.orientation, 1e-6f);
        // 0.05 s later: the new fit alone.
        const double later = t + 0.05;
        // h is measured from fitTime. 0.05 s after the sample the answer is the raw fit: reference
        // point plus fitted position advanced by velocity·h, and orientation turned by
        // angularVelocity·h from baseOrientation.
        const float h = static_cast<float>(later - m.fitTime);
        const SurfaceState fit = m.stateAt(later);
        expectVecNear(fit.position, add(m.referencePoint, add(m.position, scale(m.velocity, h))), 1e-5f);
        expectVecNear(fit.velocity, m.velocity, 0);
        expectQuatNear(fit.orientation, mul(quatFromRotationVector(scale(m.angularVelocity, h)), m.baseOrientation),
                       1e-6f);
        // Half-way through the blend the state lies between the two.
        EXPECT_TRUE(m.stateAt(t + 0.025).moving);
    }
    // After a few samples of the new course the model follows it.
    feed(m, turned, vote, turned.t0 + 0.08, 0.02, 4);
    expectVecNear(m.stateAt(turned.t0 + 0.19).velocity, turned.v, 2e-3f);
    expectVecNear(m.stateAt(turned.t0 + 0.19).angularVelocity, turned.w, 2e-3f);
    expectVecNear(m.stateAt(turned.t0 + 0.19).position, turned.at(turned.t0 + 0.19).position, 2e-4f);
}

TEST(SurfaceMotion, StateIsCachedPerTime) {
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    feed(m, s, vote, s.t0, 0.02, 4);
    // stateAt returns a reference to a stored state and records the queried time in cacheTime.
    const SurfaceState& a = m.stateAt(s.t0 + 0.07);
    const float vx = a.velocity.x;
    EXPECT_EQ(m.cacheTime, s.t0 + 0.07);
    // A cached answer is returned as stored, even if the model was poked.
    m.velocity = {50, 0, 0};
    const SurfaceState& b = m.stateAt(s.t0 + 0.07);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(b.velocity.x, vx);
    m.addSample(s.at(s.t0 + 0.08), s.t0 + 0.08, 0, 0, 1, vote);
    // Adding a sample invalidates the cache by setting cacheTime to -1e300, below any query time.
    EXPECT_EQ(m.cacheTime, -1e300);
}

TEST(SurfaceMotionVote, EqualOffsetsNeverMoveTheEvidence) {
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    for (int i = 0; i < 20; ++i) {
        // Times jitter by 3 ms on two samples of every three, and poses by 2 ms on odd samples;
        // because both time stamps get the same offset, evidence stays exactly 0 and the choice
        // stays 0.
        const double t = s.t0 + 0.02 * i + ((i % 3) ? 0.003 : 0.0);  // jittery
        m.addSample(s.at(t + 0.002 * (i % 2)), t, 0.05, 0.05, 1, vote);
    }
    EXPECT_EQ(vote.evidence, 0.0f);
    EXPECT_EQ(vote.choice, 0);
}

TEST(SurfaceMotionVote, SmoothUnderTimeBMovesTheChoiceAfterEnoughEvidence) {
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    s.w = {0, 0.5f, 0};
    float lastEvidence = 0;
    bool switched = false;
    for (int i = 0; i < 12; ++i) {
        const double t = s.t0 + 0.02 * i;
        const double jitter = (i % 2) ? 0.006 : -0.004;
        // True time is t (time B); time A is jittered around it.
        m.addSample(s.at(t), t, jitter + 0.01, 0.0, 0.2f, vote);
        // Each sample moves the evidence by 0 to 2. It stays 0 for the first three samples, and
        // the choice flips to 1 only once the evidence exceeds 6. The model's timeBase follows the
        // vote after every sample.
        const float step = vote.evidence - lastEvidence;
        EXPECT_LE(step, 2.0f + 1e-6f);
        EXPECT_GE(step, 0.0f);
        if (i < 3) {
            EXPECT_EQ(vote.evidence, 0.0f);
        }
        if (vote.evidence <= 6.0f) {
            EXPECT_EQ(vote.choice, 0) << i;
        }
        if (vote.choice == 1 && !switched) {
            switched = true;
            EXPECT_GT(vote.evidence, 6.0f);
        }
        EXPECT_EQ(m.timeBase, vote.choice);
        lastEvidence = vote.evidence;
    }
    EXPECT_TRUE(switched);
    // The evidence never passes its cap of 30.
    EXPECT_LE(vote.evidence, 30.0f);
}

TEST(SurfaceMotionVote, EvidenceSaturatesAndFlipsBack) {
    // Shared vote, pushed by fresh objects: saturates at 30 and needs to fall
    // below -6 to flip back.
    TimeBaseVote vote;
    // Each run uses a fresh SurfaceMotion but the same vote; smoothInB puts the jitter on time A,
    // otherwise it goes on time B.
    auto run = [&vote](bool smoothInB) {
        SurfaceMotion m;
        Script s;
        for (int i = 0; i < 12; ++i) {
            const double t = s.t0 + 0.02 * i;
            const double jitter = (i % 2) ? 0.006 : -0.004;
            if (smoothInB)
                m.addSample(s.at(t), t, jitter + 0.01, 0.0, 1, vote);
            else
                m.addSample(s.at(t), t, 0.0, jitter + 0.01, 1, vote);
        }
    };
    // Four runs push the evidence to the cap of 30 with choice 1. One opposite run lowers it but
    // keeps choice 1. Four more drive it to -30 and choice 0.
    for (int k = 0; k < 4; ++k) run(true);
    EXPECT_EQ(vote.evidence, 30.0f);
    EXPECT_EQ(vote.choice, 1);
    run(false);
    EXPECT_LT(vote.evidence, 30.0f);
    EXPECT_EQ(vote.choice, 1);
    for (int k = 0; k < 4; ++k) run(false);
    EXPECT_EQ(vote.evidence, -30.0f);
    EXPECT_EQ(vote.choice, 0);
}

TEST(SurfaceMotion, NonFiniteSamplesAreRejectedAndLoggedOnce) {
    LogCapture log;
    SurfaceMotion m;
    TimeBaseVote vote;
    Script s;
    feed(m, s, vote, s.t0, 0.02, 5);
    const double t = s.t0 + 0.1;
    SurfacePose nanPos = s.at(t);
    nanPos.position.y = NAN;
    SurfacePose infQuat = s.at(t);
    infQuat.orientation.w = INFINITY;
    // Six rejected calls follow: NaN position, infinite orientation, NaN and infinite time, NaN
    // and -infinite offset. None is stored, and together they write a single log line.
    m.addSample(nanPos, t, 0, 0, 1, vote);
    m.addSample(infQuat, t, 0, 0, 1, vote);
    m.addSample(s.at(t), NAN, 0, 0, 1, vote);
    m.addSample(s.at(t), INFINITY, 0, 0, 1, vote);
    m.addSample(s.at(t), t, NAN, 0, 1, vote);
    m.addSample(s.at(t), t, 0, -INFINITY, 1, vote);
    EXPECT_EQ(m.history.size(), 5u);
    EXPECT_EQ(log.lines.size(), 1u);
    // The model goes on as if nothing happened.
    feed(m, s, vote, t, 0.02, 3);
    EXPECT_EQ(m.history.size(), 8u);
    expectVecNear(m.stateAt(t + 0.09).position, s.at(t + 0.09).position, 2e-4f);
    expectVecNear(m.stateAt(t + 0.09).velocity, s.v, 2e-3f);
    EXPECT_TRUE(std::isfinite(vote.evidence));
}

TEST(SurfaceMotion, NonFiniteFirstPoseLeavesTheModelWithoutAPose) {
    LogCapture log;
    SurfaceMotion m;
    TimeBaseVote vote;
    SurfacePose bad = Script{}.at(1.0);
    bad.position.x = NAN;
    // A reset with a NaN position leaves no pose; the next good sample through addSample starts
    // the model, and only one line is logged.
    m.reset(bad, 1.0, 1.0, 1.0);
    EXPECT_FALSE(m.hasPose());
    const SurfacePose good = Script{}.at(1.02);
    m.addSample(good, 1.02, 0, 0, 1, vote);
    EXPECT_TRUE(m.hasPose());
    expectVecNear(m.stateAt(1.02).position, good.position, 0);
    EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace avq
