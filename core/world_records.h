#pragma once
// Raw records of the collision world and the radio link, shared by the world
// models of both programs and the server link (sent as they lie in memory,
// little-endian).
#include <cstddef>
#include <cstdint>

#include "core/vec.h"

namespace avq {

// Material flag bits.
constexpr uint32_t kMaterialBreaksProps = 1;
constexpr uint32_t kMaterialNoCollision = 2;  // still blocks the video signal
constexpr uint32_t kMaterialVideoClear = 4;

struct SurfaceMaterial {
    float restitution = 0.2f;
    float friction = 0.55f;
    uint32_t flags = 0;
};
static_assert(sizeof(SurfaceMaterial) == 12);
static_assert(offsetof(SurfaceMaterial, friction) == 4 && offsetof(SurfaceMaterial, flags) == 8);

// One triangle of a collision mesh.
struct CollisionTriangle {
    Vec3 a, b, c;
    uint8_t material = 0;
    uint8_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(CollisionTriangle) == 40);
static_assert(offsetof(CollisionTriangle, material) == 36);

struct SurfacePose {
    Vec3 position;
    Quat orientation;
};
static_assert(sizeof(SurfacePose) == 28);
static_assert(offsetof(SurfacePose, orientation) == 12);

struct TimedSurfacePose {
    uint32_t trackId = 0;  // 0: ignore the record
    SurfacePose pose;
    double time = 0;
    double timeOffset = 0;
};
static_assert(sizeof(TimedSurfacePose) == 48);
static_assert(offsetof(TimedSurfacePose, pose) == 4);
static_assert(offsetof(TimedSurfacePose, time) == 32);
static_assert(offsetof(TimedSurfacePose, timeOffset) == 40);

constexpr int kMaxContactNeighbours = 8;

struct SurfaceContact {
    Vec3 point;
    Vec3 normal;
    float depth = 0;
    Vec3 velocity;
    Vec3 angularVelocity;
    uint8_t material = 0;
    uint8_t pad0[3] = {0, 0, 0};
    int32_t objectId = 0;
    uint32_t probe = 0;
    uint32_t trackId = 0;  // 0: fixed in world coordinates
    Vec3 localPoint;
    Vec3 localNormal;
    uint8_t neighbourCount = 0;
    uint8_t pad1[3] = {0, 0, 0};
    Vec3 neighbours[kMaxContactNeighbours];
};
static_assert(sizeof(SurfaceContact) == 192);
static_assert(offsetof(SurfaceContact, normal) == 12);
static_assert(offsetof(SurfaceContact, depth) == 24);
static_assert(offsetof(SurfaceContact, velocity) == 28);
static_assert(offsetof(SurfaceContact, angularVelocity) == 40);
static_assert(offsetof(SurfaceContact, material) == 52);
static_assert(offsetof(SurfaceContact, objectId) == 56);
static_assert(offsetof(SurfaceContact, probe) == 60);
static_assert(offsetof(SurfaceContact, trackId) == 64);
static_assert(offsetof(SurfaceContact, localPoint) == 68);
static_assert(offsetof(SurfaceContact, localNormal) == 80);
static_assert(offsetof(SurfaceContact, neighbourCount) == 92);
static_assert(offsetof(SurfaceContact, neighbours) == 96);

// The radio link's settings; only the first 13 bytes carry meaning.
struct RcLinkConfig {
    uint8_t enabled = 0;
    uint8_t padding0[3] = {0, 0, 0};
    int32_t mode = 0;  // clamped to 0..8 wherever it is used
    int32_t maxPowerMw = 0;
    uint8_t dynamicPower = 0;
    uint8_t padding1[3] = {0, 0, 0};
};
static_assert(sizeof(RcLinkConfig) == 16);
static_assert(offsetof(RcLinkConfig, mode) == 4);
static_assert(offsetof(RcLinkConfig, maxPowerMw) == 8);
static_assert(offsetof(RcLinkConfig, dynamicPower) == 12);

// A triangle in world coordinates, for the collision debug view.
struct WorldTriangle {
    Vec3 a, b, c;
    uint8_t material = 0;
    uint32_t objectId = 0;
};

}  // namespace avq
