#pragma once
// Samples the game's geometry around the drone (and a hanging cargo) with the
// game's raycasts and hands each hit to both collision worlds as a small
// planar patch, with the pose of the game object that was hit, so that the
// drone collides with what only the game can see.
#include <cstdint>
#include <vector>

#include "core/sim_records.h"
#include "core/vec.h"
#include "core/world_records.h"

namespace avq {

struct GlobalContext;

// One ray of a run. Its length starts as the maximum and becomes the first
// hit's distance.
struct ProbeRay {
    Vec3 origin;
    Vec3 direction;  // unit
    float length = 0;
    int32_t body = -1;  // index of the body made from this ray
};
static_assert(sizeof(ProbeRay) == 32);

// One run's lists; empty at the start of every run.
struct NearbyProbe {
    GlobalContext* context = nullptr;
    std::vector<ProbeRay> rays;
    std::vector<SurfaceContact> bodies;
    std::vector<TimedSurfacePose> poses;
    std::vector<SurfacePose> bodyPoses;  // per body; identity without a known object

    // Casts one ray (simulation frame) through the game's callback, following
    // portals for up to three legs; a hit appends one body.
    void castRay(Vec3 origin, Vec3 direction, float length);
    // Adds to each direct hit the points of its plane where other rays show
    // that its surface does not reach.
    void addPatchPoints();
};

// Probes around the snapshot (unblended) and sends the bodies to the server
// and the library's world. Does nothing without a raycast callback or a drone.
// The library core reaches it as its sendNearbyGeometry hook.
void probeNearbyGeometry(GlobalContext& context, const FlightSnapshot& snapshot);

}  // namespace avq
