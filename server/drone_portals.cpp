/*
 * Carries the drone through portal pairs: a path from the previous to the current position that
 * enters one rectangle of a pair from its front comes out of the other. crossPortals tries both
 * ends of each active link in order and, on the first crossing, maps the pose, velocities and any
 * hanging cargo through portalTurn, then returns.
 */
#include "server/drone_portals.h"

#include <cmath>

#include "core/collision_math.h"
#include "server/drone_sim.h"

namespace avq {

using namespace cm;

namespace {

// Whether the path p0 -> p1 entered the rectangle from its front.
bool crossesFromFront(const PortalRect& rect, Vec3 p0, Vec3 p1) {
    const Vec3 a = rotateInverse(rect.rotation, p0 - rect.centre);
    const Vec3 b = rotateInverse(rect.rotation, p1 - rect.centre);
    // Front is local +z: the path must start strictly in front and end on or behind the plane.
    // Example: z going from 0.3 to -0.1 gives t = 0.75.
    if (!(a.z > 0 && b.z <= 0)) return false;
    const float t = a.z / (a.z - b.z);
    const Vec3 at = a + (b - a) * t;
    // Extents are half-sizes, and a crossing exactly on an edge does not count.
    return std::fabs(at.x) < rect.extentX && std::fabs(at.y) < rect.extentY;
}

}  // namespace

Quat portalTurn(const PortalRect& from, const PortalRect& to) {
    const Quat halfTurnY{0, 1, 0, 0};
    return normalizedOrIdentity(to.rotation * halfTurnY * conjugate(from.rotation));
}

void DroneSim::crossPortals(Vec3 previousPosition) {
    for (size_t i = 0; i < activePortals_.size(); ++i) {
        const PortalLink& link = activePortals_[i];
        for (int end = 0; end < 2; ++end) {
            const PortalRect& from = end == 0 ? link.a : link.b;
            const PortalRect& to = end == 0 ? link.b : link.a;
            if (!crossesFromFront(from, previousPosition, position_)) continue;

            const Quat turn = portalTurn(from, to);
            position_ = to.centre + rotate(turn, position_ - from.centre);
            // The summation remainder belongs to the old position.
            positionCompensation_ = Vec3{};
            orientation_ = normalizedOrIdentity(turn * orientation_);
            velocity_ = rotate(turn, velocity_);
            angularRate_ = rotate(turn, angularRate_);
            // Link index times two plus the end: entering link 3 through b records 7.
            lastPortalCrossing_ = static_cast<int32_t>(i) * 2 + end;
            ++poseRevision_;
            ++teleportCount_;
            if (hangingCargo()) {
                cargoPosition_ = to.centre + rotate(turn, cargoPosition_ - from.centre);
                cargoVelocity_ = rotate(turn, cargoVelocity_);
            }
            return;
        }
    }
}

}  // namespace avq
