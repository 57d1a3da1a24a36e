/*
 * Carries a simulation-frame ray into the game's axes and units, calls whichever game raycast
 * callback the context holds, and converts the reported hit back into metres and simulation axes.
 * hasGameRaycast tells whether either callback is set.
 */
#include "library/frame/game_raycast.h"

#include <cstring>

#include "core/collision_math.h"
#include "include/aviqor.h"
#include "library/global_context.h"

namespace avq {

bool hasGameRaycast(const GlobalContext& context) { return context.raycast || context.raycastEx; }

bool castGameRay(const GlobalContext& context, Vec3 origin, Vec3 direction, float maxDistance, GameRayHit& hit) {
    // Reset first, so every false return leaves a default hit with poseValid false.
    hit = GameRayHit{};
    if (!hasGameRaycast(context)) return false;
    const CoordTransform& t = context.transform;
    const Vec3 o = t.positionToGame(origin);
    const Vec3 d = t.directionToGame(direction);
    const float gameOrigin[3] = {o.x, o.y, o.z};
    const float gameDirection[3] = {d.x, d.y, d.z};
    avq_raycast_hit_ex record;
    std::memset(&record, 0, sizeof record);
    record.struct_size = sizeof record;
    int result = 0;
    if (context.raycastEx) {
        result =
            context.raycastEx(context.raycastUser, gameOrigin, gameDirection, maxDistance * t.unitsPerMeter, &record);
    } else {
        // The plain form fills distance and normal, which follow one another.
        result = context.raycast(context.raycastUser, gameOrigin, gameDirection, maxDistance * t.unitsPerMeter,
                                 &record.distance);
        // Zeroing from material_id to the end leaves material, object id, flags and pose at zero,
        // so the plain form never reports a pose.
        std::memset(&record.material_id, 0, sizeof record - offsetof(avq_raycast_hit_ex, material_id));
    }
    if (result == 0) return false;

    // For example, 250 game units at 100 units per metre gives 2.5 m.
    hit.distance = record.distance / t.unitsPerMeter;
    // A normal that cannot be normalised, such as an all-zero one, becomes the reversed ray
    // direction.
    hit.normal = cm::normalizedOr(t.directionToSim(record.normal), Vec3{-direction.x, -direction.y, -direction.z});
    hit.material = record.material_id;
    hit.objectId = record.object_id;
    // Bit 0 of flags marks the object pose; the pose fields are converted only when it is set.
    hit.poseValid = (record.flags & 1u) != 0;
    if (hit.poseValid) {
        hit.objectPosition = t.positionToSim(record.object_position);
        hit.objectOrientation = t.rotationToSim(record.object_rotation);
    }
    return true;
}

}  // namespace avq
