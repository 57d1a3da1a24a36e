#pragma once
// The game's raycast callback as the frame presentation calls it: rays in the
// simulation frame go out in game axes and units and come back converted.
#include <cstdint>

#include "core/vec.h"

namespace avq {

struct GlobalContext;

// One answer of the game, in the simulation frame.
struct GameRayHit {
    float distance = 0;  // m, as the game reported it: the caller checks its range
    Vec3 normal;         // unit; the reversed ray when the game gave none
    uint8_t material = 0;
    int32_t objectId = 0;  // 0 none
    bool poseValid = false;
    Vec3 objectPosition;  // m
    Quat objectOrientation;
};

bool hasGameRaycast(const GlobalContext& context);

// Calls the extended callback when there is one, else the plain one (which
// gives distance and normal only); true when the game reports a hit.
bool castGameRay(const GlobalContext& context, Vec3 origin, Vec3 direction, float maxDistance, GameRayHit& hit);

}  // namespace avq
