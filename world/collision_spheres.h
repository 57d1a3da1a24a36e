#pragma once
// The set of spheres a drone collides as, in its body frame.
#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace avq {

struct DronePreset;

struct CollisionSphere {
    Vec3 centre;  // body frame: x and z horizontal, y up
    float radius = 0;
    int32_t motor = -1;  // 0..3, or -1 for the body and the canopy
    uint8_t kind = 0;    // 0 volume, 1 marker on a prop tip circle or duct rim
};

constexpr uint8_t kSphereVolume = 0;
constexpr uint8_t kSphereMarker = 1;

// Clears out and fills it: body, then each motor's spheres, then the canopy.
void buildCollisionSpheres(const DronePreset& preset, std::vector<CollisionSphere>& out);

}  // namespace avq
