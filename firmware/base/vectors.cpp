/*
 * Float helpers for 2D and 3D vectors and 3x3 matrices: arithmetic, dot and cross products,
 * lengths, normalization and rotation, with results written through an out pointer. Where a result
 * component needs an input that an earlier store would overwrite, the result is built in locals
 * first, so out may be the same object as an input. Rotations take their sines and cosines from
 * approxCosine and approxSine in maths.h.
 */
#include "firmware/base/vectors.h"

#include <cmath>

#include "firmware/base/maths.h"

namespace avq::fw {

bool equalVec2(const Vector2* a, const Vector2* b) { return a->x == b->x && a->y == b->y; }

void zeroVec2(Vector2* v) { v->x = v->y = 0; }

void addVec2(Vector2* out, const Vector2* a, const Vector2* b) {
    out->x = a->x + b->x;
    out->y = a->y + b->y;
}

void subtractVec2(Vector2* out, const Vector2* a, const Vector2* b) {
    out->x = a->x - b->x;
    out->y = a->y - b->y;
}

void scaleVec2(Vector2* out, const Vector2* a, float s) {
    out->x = a->x * s;
    out->y = a->y * s;
}

float dotVec2(const Vector2* a, const Vector2* b) { return a->x * b->x + a->y * b->y; }

// The z component of the 3D cross product. It is positive when b lies counterclockwise of a; for
// example, (1,0) cross (0,1) gives 1.
float crossVec2(const Vector2* a, const Vector2* b) { return a->x * b->y - a->y * b->x; }

float squaredLengthOfVec2(const Vector2* v) { return v->x * v->x + v->y * v->y; }

float lengthOfVec2(const Vector2* v) { return sqrtf(squaredLengthOfVec2(v)); }

// A zero-length input gives the zero vector instead of a division by zero. Otherwise the vector is
// scaled by its inverse length, so (3,4) becomes (0.6,0.8).
void normalizeVec2(Vector2* out, const Vector2* v) {
    float sq = squaredLengthOfVec2(v);
    if (sq > 0) {
        scaleVec2(out, v, 1.0f / sqrtf(sq));
    } else {
        zeroVec2(out);
    }
}

// Rotates counterclockwise by angle. x and y go into locals first because the new y still needs
// the old x.
void rotateVec2(Vector2* v, float angle) {
    float c = approxCosine(angle);
    float s = approxSine(angle);
    float x = v->x * c - v->y * s;
    float y = v->y * c + v->x * s;
    v->x = x;
    v->y = y;
}

bool equalVec3(const Vec3* a, const Vec3* b) { return a->x == b->x && a->y == b->y && a->z == b->z; }

void zeroVec3(Vec3* v) { v->x = v->y = v->z = 0; }

void addVec3(Vec3* out, const Vec3* a, const Vec3* b) {
    out->x = a->x + b->x;
    out->y = a->y + b->y;
    out->z = a->z + b->z;
}

void subtractVec3(Vec3* out, const Vec3* a, const Vec3* b) {
    out->x = a->x - b->x;
    out->y = a->y - b->y;
    out->z = a->z - b->z;
}

void scaleVec3(Vec3* out, const Vec3* a, float s) {
    out->x = a->x * s;
    out->y = a->y * s;
    out->z = a->z * s;
}

float dotVec3(const Vec3* a, const Vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Building the result in r lets out be a or b, as in crossVec3(&a, &a, &b).
void crossVec3(Vec3* out, const Vec3* a, const Vec3* b) {
    Vec3 r;
    r.x = a->y * b->z - a->z * b->y;
    r.y = a->z * b->x - a->x * b->z;
    r.z = a->x * b->y - a->y * b->x;
    *out = r;
}

float squaredLengthOfVec3(const Vec3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }

float lengthOfVec3(const Vec3* v) { return sqrtf(squaredLengthOfVec3(v)); }

void normalizeVec3(Vec3* out, const Vec3* v) {
    float sq = squaredLengthOfVec3(v);
    if (sq > 0) {
        scaleVec3(out, v, 1.0f / sqrtf(sq));
    } else {
        zeroVec3(out);
    }
}

void multiplyMatrixVec3(Vec3* out, const Matrix3x3* m, const Vec3* v) {
    Vec3 r;
    r.x = m->m[0][0] * v->x + m->m[0][1] * v->y + m->m[0][2] * v->z;
    r.y = m->m[1][0] * v->x + m->m[1][1] * v->y + m->m[1][2] * v->z;
    r.z = m->m[2][0] * v->x + m->m[2][1] * v->y + m->m[2][2] * v->z;
    *out = r;
}

// Multiplies by the transpose, reading m by columns. For a rotation matrix this is the inverse of
// the rotation multiplyMatrixVec3 applies.
void multiplyTransposedMatrixVec3(Vec3* out, const Matrix3x3* m, const Vec3* v) {
    Vec3 r;
    r.x = m->m[0][0] * v->x + m->m[1][0] * v->y + m->m[2][0] * v->z;
    r.y = m->m[0][1] * v->x + m->m[1][1] * v->y + m->m[2][1] * v->z;
    r.z = m->m[0][2] * v->x + m->m[1][2] * v->y + m->m[2][2] * v->z;
    *out = r;
}

// Working in place is allowed because multiplyTransposedMatrixVec3 builds its result in a local
// before writing out.
void rotateVectorByMatrix(Vec3* v, const Matrix3x3* m) { multiplyTransposedMatrixVec3(v, m, v); }

// Builds m as the product Rx·Ry·Rz of rotations about x, y and z, so multiplyMatrixVec3 applies
// the z rotation first, then y, then x.
void rotationMatrixFromEuler(Matrix3x3* m, const Vec3* angles) {
    float cx = approxCosine(angles->x), sx = approxSine(angles->x);
    float cy = approxCosine(angles->y), sy = approxSine(angles->y);
    float cz = approxCosine(angles->z), sz = approxSine(angles->z);
    m->m[0][0] = cz * cy;
    m->m[0][1] = -sz * cy;
    m->m[0][2] = sy;
    m->m[1][0] = sx * cz * sy + cx * sz;
    m->m[1][1] = cx * cz - sx * sz * sy;
    m->m[1][2] = -sx * cy;
    m->m[2][0] = sx * sz - cx * cz * sy;
    m->m[2][1] = cx * sz * sy + sx * cz;
    m->m[2][2] = cx * cy;
}

// Each angle is divided by 10 and then multiplied by kRadiansPerDegree, so 900 becomes 90.0 before
// that factor is applied.
void buildAlignmentMatrix(Matrix3x3* m, const int16_t* decidegrees) {
    Vec3 angles;
    angles.x = float(decidegrees[0]) / 10.0f * kRadiansPerDegree;
    angles.y = float(decidegrees[1]) / 10.0f * kRadiansPerDegree;
    angles.z = float(decidegrees[2]) / 10.0f * kRadiansPerDegree;
    rotationMatrixFromEuler(m, &angles);
}

// A rotation about z only, laid out like the z factor of rotationMatrixFromEuler and using the
// same approxCosine and approxSine.
void yawRotationMatrix(Matrix3x3* m, float angle) {
    float c = approxCosine(angle), s = approxSine(angle);
    m->m[0][0] = c;
    m->m[0][1] = -s;
    m->m[0][2] = 0;
    m->m[1][0] = s;
    m->m[1][1] = c;
    m->m[1][2] = 0;
    m->m[2][0] = 0;
    m->m[2][1] = 0;
    m->m[2][2] = 1;
}

}  // namespace avq::fw
