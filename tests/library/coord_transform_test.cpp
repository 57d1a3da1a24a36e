// The game's axes against the simulation frame.
#include <gtest/gtest.h>

#include <cmath>

#include "library/coord_transform.h"
#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// Row-major rotation matrix of a unit quaternion, for checking.
void toMatrix(Quat q, float m[3][3]) {
    // Standard rotation matrix of a unit quaternion with w as the scalar part; a quaternion that
    // is not unit length gives a matrix that also scales, so callers pass unit quaternions.
    m[0][0] = 1 - 2 * (q.y * q.y + q.z * q.z);
    m[0][1] = 2 * (q.x * q.y - q.z * q.w);
    m[0][2] = 2 * (q.x * q.z + q.y * q.w);
    m[1][0] = 2 * (q.x * q.y + q.z * q.w);
    m[1][1] = 1 - 2 * (q.x * q.x + q.z * q.z);
    m[1][2] = 2 * (q.y * q.z - q.x * q.w);
    m[2][0] = 2 * (q.x * q.z - q.y * q.w);
    m[2][1] = 2 * (q.y * q.z + q.x * q.w);
    m[2][2] = 1 - 2 * (q.x * q.x + q.y * q.y);
}

// Turns v through toMatrix alone, so the expected values below come from a second route to the
// rotation and not from the conversions being tested.
Vec3 apply(Quat q, Vec3 v) {
    float m[3][3];
    toMatrix(q, m);
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

// Takes a unit axis and turns through the half angle; for example (0, 0, 1, pi/2) gives (0, 0,
// 0.7071, 0.7071).
Quat axisAngle(float x, float y, float z, float angle) {
    const float s = std::sin(angle / 2);
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

TEST(CoordTransform, DefaultConventionIsMirrored) {
    // Preset 0 at one unit per metre negates only the game's z, so the determinant is -1 and the
    // transform reports itself mirrored; preset 1 keeps z as it is.
    const CoordTransform t = makeCoordTransform(avq_coords_preset(0, 1));
    const float expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t.toSim[r][c], expected[r][c]);
    EXPECT_TRUE(t.mirrored);
    const CoordTransform identity = makeCoordTransform(avq_coords_preset(1, 1));
    EXPECT_FALSE(identity.mirrored);
    EXPECT_EQ(identity.toSim[2][2], 1.0f);
}

TEST(CoordTransform, PositionsScaleDirectionsOnlyTurn) {
    // z-up, x-forward game in centimetres.
    const CoordTransform t = makeCoordTransform(avq_coords_preset(2, 100));
    // Preset 2 sends game (forward, right, up) to simulation (x, y, z) = (right, up, forward), so
    // positions also divide by 100: (100, 200, 300) becomes (2, 3, 1).
    const float p[3] = {100, 200, 300};  // forward 1 m, right 2 m, up 3 m
    expectNear(t.positionToSim(p), {2, 3, 1});
    expectNear(t.directionToSim(p), {200, 300, 100});
    // The wider tolerance absorbs the float rounding of dividing by 100 and then multiplying back.
    expectNear(t.positionToGame({2, 3, 1}), {100, 200, 300}, 1e-3f);
    expectNear(t.directionToGame({2, 3, 1}), {1, 2, 3});
}

TEST(CoordTransform, ValidityOfTheAxes) {
    const struct {
        avq_coords coords;
        bool valid;
    } table[] = {
        {{0, 2, 4, 1}, true},   {{1, 3, 5, 0.01f}, true},     {{0, 1, 4, 1}, false},
        {{0, 2, 6, 1}, false},  {{4, 2, 5, 1}, false},        {{0, 2, 4, 0}, false},
        {{0, 2, 4, -1}, false}, {{0, 2, 4, INFINITY}, false}, {{0, 2, 4, NAN}, false},
    };
    // The rows reject a right of 0 with an up of 1, a forward of 6, and a right of 4 with a
    // forward of 5, as well as a scale that is zero, negative, infinite or NaN; a scale as small
    // as 0.01 is accepted.
    for (const auto& row : table) EXPECT_EQ(coordsValid(row.coords), row.valid) << row.coords.right << row.coords.up;
}

TEST(CoordTransform, GameRotationsTurnGameVectorsAsSimRotationsTurnSimVectors) {
    for (int preset : {0, 1, 2, 3}) {
        const CoordTransform t = makeCoordTransform(avq_coords_preset(preset, 1));
        for (Quat q : {axisAngle(1, 0, 0, 0.7f), axisAngle(0, 1, 0, -2.5f), axisAngle(0, 0, 1, 3.1f),
                       axisAngle(0.6f, 0.8f, 0, 1.2f), Quat{}}) {
            const float game[4] = {q.x, q.y, q.z, q.w};
            const Quat sim = t.rotationToSim(game);
            const float v[3] = {0.3f, -0.5f, 0.8f};
            const Vec3 turnedInGame = apply(q, {v[0], v[1], v[2]});
            const float turned[3] = {turnedInGame.x, turnedInGame.y, turnedInGame.z};
            // Turning in the game and then converting must match converting and then applying the
            // converted rotation, for each preset including the mirrored one.
            expectNear(apply(sim, t.directionToSim(v)), t.directionToSim(turned));
        }
    }
}

TEST(CoordTransform, DegenerateAndUnnormalisedRotations) {
    const CoordTransform t = makeCoordTransform(avq_coords_preset(0, 1));
    const float zero[4] = {0, 0, 0, 0};
    // A zero quaternion or one holding NaN has no rotation to normalise, so it falls back to
    // Quat{}.
    expectSameRotation(t.rotationToSim(zero), Quat{});
    const float nan[4] = {NAN, 0, 0, 1};
    expectSameRotation(t.rotationToSim(nan), Quat{});
    const Quat q = axisAngle(0, 0.6f, 0.8f, 1.0f);
    const float unit[4] = {q.x, q.y, q.z, q.w};
    const float doubled[4] = {2 * q.x, 2 * q.y, 2 * q.z, 2 * q.w};
    // Doubling every component must give the same rotation, which shows the input is normalised
    // before it is converted.
    expectSameRotation(t.rotationToSim(doubled), t.rotationToSim(unit));
}

TEST(CoordTransform, MatrixToQuatCoversEveryBranch) {
    // Half turns about each axis reach the three branches without a positive trace.
    for (Quat q : {axisAngle(1, 0, 0, 3.14159265f), axisAngle(0, 1, 0, 3.14159265f), axisAngle(0, 0, 1, 3.14159265f),
                   axisAngle(0.36f, 0.48f, 0.8f, 2.0f), axisAngle(1, 0, 0, 0.1f)}) {
        float m[3][3];
        toMatrix(q, m);
        // A half turn gives a trace of 1 + 2cos(pi) = -1, so these inputs must be resolved by the
        // branches that pick the largest diagonal element; the small 0.1 turn has a positive trace
        // and covers the remaining branch.
        expectSameRotation(rotationMatrixToQuat(m), q);
    }
    const float broken[3][3] = {{NAN, 0, 0}, {0, NAN, 0}, {0, 0, NAN}};
    // A matrix of NaN gives no usable branch and must fall back to Quat{}.
    expectSameRotation(rotationMatrixToQuat(broken), Quat{});
}

}  // namespace
}  // namespace avq::test
