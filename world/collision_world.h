#pragma once
// Everything the drone can touch or see through: materials, static surfaces,
// moving surface objects and the game's probed contacts.
//
// One mutex guards the world. Mutating operations lock it themselves; queries
// do not, because they also refresh the objects' cached states: the caller
// holds mutex() across a whole batch of queries.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/vec.h"
#include "world/bvh.h"
#include "core/world_records.h"
#include "world/surface_motion.h"

namespace avq {

struct SurfaceObject {
    TriangleBVH mesh;  // local frame; empty for a motion track
    Vec3 localMin, localMax;
    float radius = 0;
    SurfaceMotion motion;
};

class CollisionWorld {
public:
    static constexpr int kMaterialCount = 256;

    CollisionWorld() = default;
    CollisionWorld(const CollisionWorld&) = delete;
    CollisionWorld& operator=(const CollisionWorld&) = delete;

    std::mutex& mutex() { return mutex_; }

    // Mutating operations (lock the world themselves).
    void setMaterial(uint8_t id, const SurfaceMaterial& material);
    void setStaticSurfaces(std::vector<CollisionTriangle> triangles);
    uint32_t createSurfaceObject(std::vector<CollisionTriangle> triangles, const SurfacePose& pose, double time,
                                 uint32_t requestedId);
    bool moveSurfaceObject(uint32_t id, const SurfacePose& pose, double time, double offsetA, double offsetB);
    bool deleteSurfaceObject(uint32_t id);
    void updateDynamicBodies(std::vector<SurfaceContact> contacts, const std::vector<TimedSurfacePose>& poses);

    // Queries (caller holds mutex()).
    bool raycast(Vec3 origin, Vec3 direction, float maxDistance, double time, float& distanceOut, Vec3& normalOut,
                 uint8_t& materialOut, int32_t& objectIdOut, bool videoRay);
    void collectTrianglesInBox(Vec3 boxMin, Vec3 boxMax, std::vector<TriangleCandidate>& out) const;
    bool copyTrianglesInBox(Vec3 boxMin, Vec3 boxMax, double time, uint64_t maxCount, std::vector<WorldTriangle>& out);
    uint64_t sphereContacts(Vec3 centre, float radius, double time, std::vector<SurfaceContact>& out);
    uint64_t sphereContactsInSet(Vec3 centre, float radius, double time,
                                 const std::vector<TriangleCandidate>& candidates, std::vector<SurfaceContact>& out);
    uint64_t collectSphereContacts(Vec3 centre, float radius, double time,
                                   const std::vector<TriangleCandidate>* candidates, std::vector<SurfaceContact>& out);
    // A probe record evaluated at a time; false when its track is missing.
    bool probeContactAt(const SurfaceContact& record, double time, SurfaceContact& out);

    // Read access (caller holds mutex()).
    const SurfaceMaterial* materials() const { return materials_; }
    const std::shared_ptr<const TriangleBVH>& staticSurfaces() const { return staticSurfaces_; }
    const std::unordered_map<uint32_t, std::unique_ptr<SurfaceObject>>& objects() const { return objects_; }
    const std::unordered_map<uint32_t, std::unique_ptr<SurfaceObject>>& tracks() const { return tracks_; }
    const std::vector<SurfaceContact>& probeContacts() const { return probeContacts_; }
    const TimeBaseVote& timeBaseVote() const { return timeBaseVote_; }
    uint32_t nextObjectId() const { return nextObjectId_; }

private:
    // Whether a probe's patch reaches a point on its plane: within 0.75 m and
    // no nearer to one of its neighbours.
    static bool probeCovers(const SurfaceContact& probe, Vec3 point);

    std::mutex mutex_;
    SurfaceMaterial materials_[kMaterialCount];
    std::shared_ptr<const TriangleBVH> staticSurfaces_;
    std::unordered_map<uint32_t, std::unique_ptr<SurfaceObject>> objects_;
    uint32_t nextObjectId_ = 1;
    std::vector<SurfaceContact> probeContacts_;
    std::unordered_map<uint32_t, std::unique_ptr<SurfaceObject>> tracks_;
    TimeBaseVote timeBaseVote_;
    bool loggedBadTrackPose_ = false;
};

}  // namespace avq
