#pragma once
// Sphere-against-world contact geometry (the query itself is a member of
// CollisionWorld).
#include "core/vec.h"

namespace avq {

// The point of triangle abc nearest to p.
Vec3 closestPointOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c);

}  // namespace avq
