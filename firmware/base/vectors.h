/*
 * Declares the float Vector2 and 3x3 matrix types and the pointer-based helpers implemented in
 * vectors.cpp; 3D work uses Vec3 from core/vec.h. Results go through the first argument.
 * rotateVec2 and rotateVectorByMatrix are the exceptions: they overwrite the vector they are
 * given.
 */
#pragma once
#include <cstdint>

#include "core/vec.h"

namespace avq::fw {

struct Vector2 {
    float x, y;
};

// Row-major 3x3.
struct Matrix3x3 {
    // Indexed m[row][column]. multiplyMatrixVec3 reads it by rows and multiplyTransposedMatrixVec3
    // by columns.
    float m[3][3];
};

bool equalVec2(const Vector2* a, const Vector2* b);
void zeroVec2(Vector2* v);
void addVec2(Vector2* out, const Vector2* a, const Vector2* b);
void subtractVec2(Vector2* out, const Vector2* a, const Vector2* b);
void scaleVec2(Vector2* out, const Vector2* a, float s);
float dotVec2(const Vector2* a, const Vector2* b);
float crossVec2(const Vector2* a, const Vector2* b);
float squaredLengthOfVec2(const Vector2* v);
float lengthOfVec2(const Vector2* v);
void normalizeVec2(Vector2* out, const Vector2* v);
void rotateVec2(Vector2* v, float angle);

bool equalVec3(const Vec3* a, const Vec3* b);
void zeroVec3(Vec3* v);
void addVec3(Vec3* out, const Vec3* a, const Vec3* b);
void subtractVec3(Vec3* out, const Vec3* a, const Vec3* b);
void scaleVec3(Vec3* out, const Vec3* a, float s);
float dotVec3(const Vec3* a, const Vec3* b);
void crossVec3(Vec3* out, const Vec3* a, const Vec3* b);
float squaredLengthOfVec3(const Vec3* v);
float lengthOfVec3(const Vec3* v);
void normalizeVec3(Vec3* out, const Vec3* v);

void multiplyMatrixVec3(Vec3* out, const Matrix3x3* m, const Vec3* v);
void multiplyTransposedMatrixVec3(Vec3* out, const Matrix3x3* m, const Vec3* v);
// Applies the transpose of m to v, in place.
void rotateVectorByMatrix(Vec3* v, const Matrix3x3* m);
// Roll x, pitch y, yaw z in radians.
void rotationMatrixFromEuler(Matrix3x3* m, const Vec3* angles);
// Angles in decidegrees: roll, pitch, yaw.
void buildAlignmentMatrix(Matrix3x3* m, const int16_t* decidegrees);
// A rotation about z; the angle goes through the same approxCosine and approxSine as the Euler
// angles.
void yawRotationMatrix(Matrix3x3* m, float angle);

}  // namespace avq::fw
