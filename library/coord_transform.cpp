/*
 * Converts positions, directions and rotations between a game's axis convention and the simulation
 * frame. makeCoordTransform builds toSim from the three axis codes, and toGame as its transpose,
 * which is also its inverse because each row is a signed unit axis. Callers should check
 * coordsValid first, since a code above 5 or a repeated axis breaks the matrix. Positions are also
 * scaled by unitsPerMeter, and rotations pass through a matrix and come back as a quaternion from
 * rotationMatrixToQuat.
 */
#include "library/coord_transform.h"

#include <cmath>

namespace avq {

namespace {

Vec3 multiply(const Matrix3& m, float x, float y, float z) {
    return {m[0][0] * x + m[0][1] * y + m[0][2] * z, m[1][0] * x + m[1][1] * y + m[1][2] * z,
            m[2][0] * x + m[2][1] * y + m[2][2] * z};
}

void axisVector(uint32_t code, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    // code >> 1 picks the axis and the low bit flips the sign, so code 3 gives (0, -1, 0).
    out[code >> 1] = (code & 1) ? -1.0f : 1.0f;
}

float determinant(const Matrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Row-major rotation matrix of a unit quaternion.
void quatToMatrix(float x, float y, float z, float w, Matrix3& r) {
    r[0][0] = 1 - 2 * (y * y + z * z);
    r[0][1] = 2 * (x * y - z * w);
    r[0][2] = 2 * (x * z + y * w);
    r[1][0] = 2 * (x * y + z * w);
    r[1][1] = 1 - 2 * (x * x + z * z);
    r[1][2] = 2 * (y * z - x * w);
    r[2][0] = 2 * (x * z - y * w);
    r[2][1] = 2 * (y * z + x * w);
    r[2][2] = 1 - 2 * (x * x + y * y);
}

void matrixProduct(const Matrix3& a, const Matrix3& b, Matrix3& out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    }
}

// The rotation of the normalised quaternion; the identity when it has no
// length or is not finite.
void unitRotationMatrix(float x, float y, float z, float w, Matrix3& r) {
    // quatToMatrix assumes unit length: (1, 0, 0, 1) unscaled would give r[1][1] = -1, while
    // normalised to (0.707, 0, 0, 0.707) it yields a 90-degree turn about x.
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    if (n > 1e-12f && std::isfinite(n)) {
        quatToMatrix(x / n, y / n, z / n, w / n, r);
    } else {
        r[0][0] = r[1][1] = r[2][2] = 1;
        r[0][1] = r[0][2] = r[1][0] = r[1][2] = r[2][0] = r[2][1] = 0;
    }
}

// a r b as a quaternion.
Quat changeBasis(const Matrix3& a, const Matrix3& r, const Matrix3& b) {
    Matrix3 ar, turned;
    matrixProduct(a, r, ar);
    matrixProduct(ar, b, turned);
    return rotationMatrixToQuat(turned);
}

}  // namespace

Vec3 CoordTransform::positionToSim(const float p[3]) const {
    Vec3 v = multiply(toSim, p[0], p[1], p[2]);
    // Divides game units into metres: with 100 units per metre, 250 units become 2.5.
    return {v.x / unitsPerMeter, v.y / unitsPerMeter, v.z / unitsPerMeter};
}

Vec3 CoordTransform::directionToSim(const float d[3]) const { return multiply(toSim, d[0], d[1], d[2]); }

Vec3 CoordTransform::positionToGame(Vec3 p) const {
    Vec3 v = multiply(toGame, p.x, p.y, p.z);
    return {v.x * unitsPerMeter, v.y * unitsPerMeter, v.z * unitsPerMeter};
}

Vec3 CoordTransform::directionToGame(Vec3 d) const { return multiply(toGame, d.x, d.y, d.z); }

Quat CoordTransform::rotationToSim(const float q[4]) const {
    Matrix3 r;
    unitRotationMatrix(q[0], q[1], q[2], q[3], r);
    // Conjugating by M keeps the result a proper rotation even when M is mirrored, since det(M)
    // squared is 1.
    return changeBasis(toSim, r, toGame);
}

Quat CoordTransform::matrixToGame(const Matrix3& r) const { return changeBasis(toGame, r, toSim); }

Quat CoordTransform::rotationToGame(Quat q) const {
    Matrix3 r;
    unitRotationMatrix(q.x, q.y, q.z, q.w, r);
    return changeBasis(toGame, r, toSim);
}

bool coordsValid(const avq_coords& c) {
    // Codes above 5 would make axisVector write past its three entries.
    if (c.right > 5 || c.up > 5 || c.forward > 5) return false;
    const uint32_t a = c.right >> 1, b = c.up >> 1, f = c.forward >> 1;
    // Comparing code >> 1 rejects one axis named twice with either sign, such as 0 and 1 (+x and
    // -x).
    if (a == b || a == f || b == f) return false;
    return std::isfinite(c.units_per_meter) && c.units_per_meter > 0;
}

CoordTransform makeCoordTransform(const avq_coords& c) {
    CoordTransform t;
    axisVector(c.right, t.toSim[0]);
    axisVector(c.up, t.toSim[1]);
    axisVector(c.forward, t.toSim[2]);
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) t.toGame[r][col] = t.toSim[col][r];
    }
    // Left-handed axes, such as right +x, up +y and forward -z (codes 0, 2, 5), give -1 here.
    t.mirrored = determinant(t.toSim) < 0;
    t.unitsPerMeter = c.units_per_meter;
    return t;
}

Quat rotationMatrixToQuat(const Matrix3& m) {
    float x, y, z, w;
    // Branching on the trace, then on the largest diagonal entry, keeps s well away from zero; the
    // identity takes the first branch with s = 4, giving w = 1.
    const float t = m[0][0] + m[1][1] + m[2][2];
    if (t > 0) {
        const float s = 2 * std::sqrt(t + 1);
        w = s / 4;
        x = (m[2][1] - m[1][2]) / s;
        y = (m[0][2] - m[2][0]) / s;
        z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const float s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        x = s / 4;
        w = (m[2][1] - m[1][2]) / s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const float s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        y = s / 4;
        w = (m[0][2] - m[2][0]) / s;
        x = (m[0][1] + m[1][0]) / s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        const float s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        z = s / 4;
        w = (m[1][0] - m[0][1]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
    }
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    // Renormalising absorbs rounding in a matrix that is not quite orthonormal; a zero or
    // non-finite length returns a default Quat rather than dividing.
    if (!(n > 1e-12f) || !std::isfinite(n)) return {};
    return {x / n, y / n, z / n, w / n};
}

}  // namespace avq
