#pragma once
// A tiny collision scene shared by the world and sphere-contact tests: a
// ground quad, a wall and a unit box that moves at 1 m/s and spins.
#include <cmath>
#include <vector>

#include "world/collision_world.h"
#include "world/surface_motion.h"

namespace avq::scene {

constexpr uint8_t kGround = 1, kWall = 2, kBox = 3;

inline CollisionTriangle tri(Vec3 a, Vec3 b, Vec3 c, uint8_t material) {
    CollisionTriangle t;
    t.a = a, t.b = b, t.c = c, t.material = material;
    return t;
}

inline void quad(std::vector<CollisionTriangle>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, uint8_t material) {
    out.push_back(tri(a, b, c, material));
    out.push_back(tri(a, c, d, material));
}

// Ground: y = 0 over -20..20; wall: the plane x = 5 over y 0..4, z -10..10.
inline std::vector<CollisionTriangle> staticTriangles() {
    std::vector<CollisionTriangle> out;
    quad(out, {-20, 0, -20}, {-20, 0, 20}, {20, 0, 20}, {20, 0, -20}, kGround);
    quad(out, {5, 0, -10}, {5, 4, -10}, {5, 4, 10}, {5, 0, 10}, kWall);
    return out;
}

// Axis-aligned box of half size h around the local origin.
inline std::vector<CollisionTriangle> boxTriangles(float h, uint8_t material) {
    std::vector<CollisionTriangle> out;
    const Vec3 p[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                       {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int f[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
    for (const auto& q : f) quad(out, p[q[0]], p[q[1]], p[q[2]], p[q[3]], material);
    return out;
}

// The moving box: starts at (0, 1, 0) at time 10, moves at 1 m/s along x and
// spins at 2 rad/s about y.
struct MovingBox {
    double t0 = 10.0;
    Vec3 start{0, 1, 0};
    Vec3 velocity{1, 0, 0};
    float spin = 2.0f;
    float angleAt(double t) const { return spin * static_cast<float>(t - t0); }
    SurfacePose at(double t) const {
        const float dt = static_cast<float>(t - t0);
        return {{start.x + velocity.x * dt, start.y + velocity.y * dt, start.z + velocity.z * dt},
                quatFromRotationVector({0, angleAt(t), 0})};
    }
    // Creates it at t0 and streams poses every 0.02 s up to `until`.
    uint32_t create(CollisionWorld& world, double until, uint32_t requestedId = 0) const {
        const uint32_t id = world.createSurfaceObject(boxTriangles(0.5f, kBox), at(t0), t0, requestedId);
        for (int i = 1; t0 + 0.02 * i <= until + 1e-9; ++i)
            world.moveSurfaceObject(id, at(t0 + 0.02 * i), t0 + 0.02 * i, 0, 0);
        return id;
    }
};

}  // namespace avq::scene
