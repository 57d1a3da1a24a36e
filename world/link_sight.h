#pragma once
// The line of sight between the pilot and the drone, measured by whoever has
// the rays: where its side paths bend, and what the blocked paths cost the
// video and RC links.
#include "core/vec.h"

namespace avq {

constexpr int kLinkSidePaths = 4;

// The bend of side path 0..3: beside the midpoint of from-to, 0.6 of the
// video's first Fresnel zone out, to either side and then above and below.
Vec3 linkSidePathPoint(Vec3 from, Vec3 to, int path);

struct LinkObstruction {
    float videoLossDb;
    float videoK;  // multipath factor
    float rcLossDb;
};

// pathLength less both obstacle distances (from either end) is how deep the
// direct path runs through what blocks it.
LinkObstruction linkObstruction(int rcBand, bool directBlocked, int blockedSidePaths, float pathLength,
                                float firstObstacle, float lastObstacle);

}  // namespace avq
