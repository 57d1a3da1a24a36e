/*
 * Turns the ray results for the pilot-to-drone line into link losses. The caller casts the direct
 * ray and the four side rays through the points from linkSidePathPoint, then passes the blocked
 * counts and obstacle distances to linkObstruction for video loss, multipath factor and RC loss.
 */
#include "world/link_sight.h"

#include <algorithm>
#include <cmath>

#include "core/assert.h"
#include "core/collision_math.h"
#include "world/rc_link.h"
#include "world/video_link.h"

namespace avq {

using namespace cm;

namespace {

constexpr float kBaseObstructionDb = 12.0f;
constexpr float kMaxObstructionDb = 45.0f;

}  // namespace

Vec3 linkSidePathPoint(Vec3 from, Vec3 to, int path) {
    AVQ_ASSERT(path >= 0 && path < kLinkSidePaths);
    const Vec3 d = to - from;
    const float v = length(d);
    const Vec3 along = d * (1.0f / v);
    // This is the first Fresnel zone radius at the midpoint, sqrt(wavelength * d1 * d2 / v) with
    // d1 = d2 = v/2, taken at 0.6.
    const float offset = 0.6f * std::sqrt(kVideoWavelengthM * v / 4.0f);
    const Vec3 s1 = normalizedOr(cross(along, Vec3{0, 1, 0}), Vec3{1, 0, 0});
    // s1 and the path are unit and perpendicular: so is s2.
    const Vec3 s2 = cross(s1, along);
    const Vec3 side = path < 2 ? s1 : s2;
    const float sign = path % 2 == 0 ? 1.0f : -1.0f;
    return from + d * 0.5f + side * (sign * offset);
}

LinkObstruction linkObstruction(int rcBand, bool directBlocked, int blockedSidePaths, float pathLength,
                                float firstObstacle, float lastObstacle) {
    // c weights each blocked side path 0.125 and the direct path 0.5, so five blocked paths give
    // 1. For example, direct blocked 10 m deep gives width 18 dB; with two side paths also
    // blocked, c = 0.75, video loss is 13.5 dB and videoK is 9.7 * 0.0625 + 0.3 = 0.906.
    float c = 0.125f * static_cast<float>(blockedSidePaths), width = kBaseObstructionDb, depth = 0;
    if (directBlocked) {
        c += 0.5f;
        depth = pathLength - firstObstacle - lastObstacle;
        if (depth > 0) {
            width = std::min(kMaxObstructionDb, kBaseObstructionDb + 0.6f * depth);
        } else {
            // Obstacle distances that overlap give a negative depth, which is clamped so the RC
            // loss uses its base factor.
            depth = 0;
        }
    }
    return {c * width, 9.7f * (1 - c) * (1 - c) + 0.3f,
            rcObstructionLossDb(rcBand, directBlocked, blockedSidePaths, depth)};
}

}  // namespace avq
