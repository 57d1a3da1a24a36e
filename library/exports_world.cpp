// The game's world: materials, collision meshes, movable surface objects, the
// game's raycasts and gravity. Geometry goes to the library's own collision
// world and to the server's, so that both answer the same questions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "include/aviqor.h"
#include "library/export_guard.h"
#include "library/preset_store.h"
#include "library/presentation_hooks.h"
#include "platform/memory.h"
#include "core/collision_math.h"

using namespace avq;

namespace {

constexpr uint32_t kPackedVertex = 12;

// Scale per game axis, applied before the conversion to the simulation frame.
struct MeshScale {
    float x = 1, y = 1, z = 1;
};

// Triangle j's three vertex indices.
void triangleIndices(const avq_mesh& mesh, uint32_t j, uint32_t i[3]) {
    const size_t first = static_cast<size_t>(j) * 3;
    for (int k = 0; k < 3; ++k) i[k] = mesh.indices ? mesh.indices[first + k] : static_cast<uint32_t>(first + k);
}

// False when an index lies outside the vertices, or triangles come without
// positions.
bool meshIsWhole(const avq_mesh& mesh) {
    if (!mesh.positions || mesh.vertex_count == 0) return mesh.triangle_count == 0;
    for (uint32_t j = 0; j < mesh.triangle_count; ++j) {
        uint32_t i[3];
        triangleIndices(mesh, j, i);
        if (std::max({i[0], i[1], i[2]}) >= mesh.vertex_count) return false;
    }
    return true;
}

// Appends triangles [first, end) of a whole mesh in the simulation frame.
void appendTriangles(const CoordTransform& t, const avq_mesh& mesh, MeshScale scale, uint32_t first, uint32_t end,
                     std::vector<CollisionTriangle>& out) {
    const auto* bytes = static_cast<const uint8_t*>(mesh.positions);
    const size_t stride = mesh.stride == 0 ? kPackedVertex : mesh.stride;
    auto corner = [&](uint32_t index) {
        float p[3];
        std::memcpy(p, bytes + static_cast<size_t>(index) * stride, sizeof p);
        p[0] *= scale.x;
        p[1] *= scale.y;
        p[2] *= scale.z;
        return t.positionToSim(p);
    };
    for (uint32_t j = first; j < end; ++j) {
        uint32_t i[3];
        triangleIndices(mesh, j, i);
        CollisionTriangle& tri = out.emplace_back();
        tri.a = corner(i[0]);
        tri.b = corner(i[1]);
        tri.c = corner(i[2]);
        tri.material = mesh.materials ? mesh.materials[j] : mesh.default_material;
    }
}

bool meshToTriangles(const CoordTransform& t, const avq_mesh& mesh, MeshScale scale,
                     std::vector<CollisionTriangle>& out) {
    if (!meshIsWhole(mesh)) return false;
    platform::reserveOnLargePages(out, out.size() + mesh.triangle_count);
    appendTriangles(t, mesh, scale, 0, mesh.triangle_count, out);
    return true;
}

// The triangles of whole meshes in order, converted a part at a time.
struct MeshParts {
    const CoordTransform& transform;
    const avq_mesh* meshes;
    unsigned count;
    unsigned mesh = 0;
    uint32_t next = 0;  // the mesh's next triangle

    // Appends the next part; nothing once all are there.
    void convertNext(std::vector<CollisionTriangle>& out) {
        constexpr uint32_t kPart = 16384;  // triangles: a part leaves while the next is converted
        while (mesh < count && next == meshes[mesh].triangle_count) ++mesh, next = 0;
        if (mesh == count) return;
        const uint32_t end = next + std::min(kPart, meshes[mesh].triangle_count - next);
        appendTriangles(transform, meshes[mesh], MeshScale{}, next, end, out);
        next = end;
    }
};

SurfacePose gamePoseToSim(const CoordTransform& t, const avq_transform* transform) {
    if (!transform) return SurfacePose{};
    SurfacePose pose;
    pose.position = t.positionToSim(transform->position);
    const float* q = transform->rotation;
    if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] >= 1e-12f) pose.orientation = t.rotationToSim(q);
    return pose;
}

// The flags pass through unchanged, so the header's names are the world's.
static_assert(AVQ_MATERIAL_BREAKS_PROPS == kMaterialBreaksProps && AVQ_MATERIAL_NO_COLLISION == kMaterialNoCollision &&
              AVQ_MATERIAL_VIDEO_CLEAR == kMaterialVideoClear);

int setMaterial(GlobalContext& context, unsigned id, const avq_material* given) {
    if (!given) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "material is NULL");
    SurfaceMaterial material;
    // A coefficient that is not a number counts as 0, like one below the range.
    material.restitution = given->restitution > 0 ? std::min(given->restitution, 1.0f) : 0.0f;
    material.friction = given->friction > 0 ? given->friction : 0.0f;
    material.flags = given->flags;
    const auto slot = static_cast<uint8_t>(id % CollisionWorld::kMaterialCount);
    context.world.setMaterial(slot, material);
    context.server->setMaterial(slot, material);
    return AVQ_OK;
}

int loadStaticSurfaces(GlobalContext& context, const avq_mesh* meshes, unsigned count) {
    if (count > 0 && !meshes) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "meshes is NULL");
    size_t n = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!meshIsWhole(meshes[i]))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "mesh %u: index out of range or no positions", i);
        n += meshes[i].triangle_count;
    }
    // The meshes are converted while the list leaves for the server.
    const double started = nowSeconds();
    std::vector<CollisionTriangle> triangles;
    platform::reserveOnLargePages(triangles, n);
    MeshParts parts{context.transform, meshes, count};
    context.server->loadStaticSurfacesAsWritten(triangles, n,
                                                [&](std::vector<CollisionTriangle>& list) { parts.convertNext(list); });
    context.world.setStaticSurfaces(std::move(triangles));
    logMessage(kLogInfo, "static collision: %lu triangles (%.0f ms)", static_cast<unsigned long>(n),
               (nowSeconds() - started) * 1000.0);
    return AVQ_OK;
}

int createSurfaceObject(GlobalContext& context, const avq_mesh* mesh, const avq_transform* transform, unsigned* outId) {
    if (!mesh || !outId) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "mesh and out_object_id are required");
    MeshScale scale;
    if (transform) {
        scale.x = transform->scale[0] == 0 ? 1 : transform->scale[0];
        scale.y = transform->scale[1] == 0 ? 1 : transform->scale[1];
        scale.z = transform->scale[2] == 0 ? 1 : transform->scale[2];
    }
    std::vector<CollisionTriangle> triangles;
    if (!meshToTriangles(context.transform, *mesh, scale, triangles))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "mesh: index out of range or no positions");
    const SurfacePose pose = gamePoseToSim(context.transform, transform);
    const double time = context.server->simTime();
    const uint32_t id = context.world.createSurfaceObject(triangles, pose, time, 0);
    *outId = id;
    context.server->createSurfaceObject(static_cast<int32_t>(id), std::move(triangles), pose, time);
    return AVQ_OK;
}

bool localObjectExists(GlobalContext& context, uint32_t id) {
    std::lock_guard<std::mutex> lock(context.world.mutex());
    return context.world.objects().count(id) != 0;
}

int moveSurfaceObject(GlobalContext& context, unsigned id, const avq_transform* transform) {
    if (!transform) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "transform is NULL");
    const SurfacePose pose = gamePoseToSim(context.transform, transform);
    if (!localObjectExists(context, id)) return reportError(AVQ_ERROR_NOT_FOUND, "no surface object %u", id);
    if (!context.threaded() || context.droneExists) {
        // Applied with the time window of the next step, so the server sees
        // the object move while the simulation moves.
        auto same = [id](const QueuedMove& m) { return m.id == id; };
        auto it = std::find_if(context.queuedMoves.begin(), context.queuedMoves.end(), same);
        if (it != context.queuedMoves.end()) {
            it->pose = pose;
        } else {
            context.queuedMoves.push_back(QueuedMove{id, pose});
        }
        return AVQ_OK;
    }
    const double time = context.server->simTime();
    context.world.moveSurfaceObject(id, pose, time, 0, 0);
    context.server->moveSurfaceObject(static_cast<int32_t>(id), pose, time, 0, 0);
    return AVQ_OK;
}

int deleteSurfaceObject(GlobalContext& context, unsigned id) {
    if (!context.world.deleteSurfaceObject(id)) return reportError(AVQ_ERROR_NOT_FOUND, "no surface object %u", id);
    auto& moves = context.queuedMoves;
    moves.erase(std::remove_if(moves.begin(), moves.end(), [id](const QueuedMove& m) { return m.id == id; }),
                moves.end());
    context.server->deleteSurfaceObject(static_cast<int32_t>(id));
    return AVQ_OK;
}

// With a drone in the world, the game's geometry around it is sent at once:
// around the newest snapshot when the simulation has moved since the drone
// was placed, else around the placement itself.
void setRaycastCallback(GlobalContext& context, avq_raycast_fn plain, avq_raycast_ex_fn extended, void* user) {
    context.raycast = plain;
    context.raycastEx = extended;
    context.raycastUser = user;
    if (plain || extended) {
        if (!context.droneExists) return;
        double latestTime = 0;
        const FlightSnapshot latest = latestSnapshot(context, &latestTime);
        if (latestTime != context.lastPose.time) {
            sendNearbyGeometry(context, latest);
        } else {
            probeSpawnPose(context, context.lastPose.position, context.lastPose.rotation);
        }
        return;
    }
    context.world.updateDynamicBodies({}, {});
    // Before initialisation there is no server to tell, and none is started for it.
    if (context.initialized.load()) context.server->updateDynamicBodies({}, {});
}

int setGravity(GlobalContext& context, const float given[3]) {
    Vec3 gravity{0, -9.81f, 0};
    if (given) {
        const CoordTransform& t = context.transform;
        gravity = t.positionToSim(given);
        if (!cm::isFinite(gravity)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "gravity is not finite");
    }
    context.gravity = gravity;
    context.server->setGravity(gravity);
    return AVQ_OK;
}

}  // namespace

extern "C" {

AVQ_API int avq_material_set(unsigned id, const avq_material* material) {
    return initializedExport([&](GlobalContext& c) -> int { return setMaterial(c, id, material); });
}

AVQ_API int avq_static_surfaces_load(const avq_mesh* meshes, unsigned count) {
    return initializedExport([&](GlobalContext& c) -> int { return loadStaticSurfaces(c, meshes, count); });
}

AVQ_API int avq_static_surfaces_clear(void) {
    return initializedExport([](GlobalContext& c) -> int {
        c.world.setStaticSurfaces({});
        c.server->loadStaticSurfaces({});
        return AVQ_OK;
    });
}

AVQ_API int avq_surface_object_create(const avq_mesh* mesh, const avq_transform* transform, unsigned* out_object_id) {
    return initializedExport(
        [&](GlobalContext& c) -> int { return createSurfaceObject(c, mesh, transform, out_object_id); });
}

AVQ_API int avq_surface_object_move(unsigned id, const avq_transform* transform) {
    return initializedExport([&](GlobalContext& c) -> int { return moveSurfaceObject(c, id, transform); });
}

AVQ_API int avq_surface_object_delete(unsigned id) {
    return initializedExport([&](GlobalContext& c) -> int { return deleteSurfaceObject(c, id); });
}

AVQ_API int avq_world_set_raycast_callback(avq_raycast_fn fn, void* user) {
    lockedExport([&](GlobalContext& c) { setRaycastCallback(c, fn, nullptr, user); });
    return AVQ_OK;
}

AVQ_API int avq_world_set_raycast_callback_ex(avq_raycast_ex_fn fn, void* user) {
    lockedExport([&](GlobalContext& c) { setRaycastCallback(c, nullptr, fn, user); });
    return AVQ_OK;
}

AVQ_API int avq_world_set_gravity(const float gravity[3]) {
    return initializedExport([&](GlobalContext& c) -> int { return setGravity(c, gravity); });
}

}  // extern "C"
