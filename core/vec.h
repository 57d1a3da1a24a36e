#pragma once
// Plain vector and quaternion records shared by both programs; they travel raw.

namespace avq {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(Vec3) == 12);

// Unit quaternion, stored x, y, z, w; identity (0, 0, 0, 1).
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};
static_assert(sizeof(Quat) == 16);

}  // namespace avq
