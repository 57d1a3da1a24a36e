#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "host/host_protocol.h"

// The game's world as the host mirrors it: the frame's planes answer the
// library's raycasts, and the frame's solid objects (boxes, or vehicles with
// their collision meshes) become the library's surface objects.
namespace avq::host {

class HostLog;

constexpr uint32_t kMaxPlanes = 256;
constexpr uint32_t kMaxSurfaceObjects = 128;
constexpr uint32_t kMaxVehicleMeshes = 128;
// A plane answers only near its point: it stands for a patch of the game's
// surface, not an endless plane.
constexpr float kPlaneReach = 1.5f;
constexpr uint8_t kObjectMaterial = 1;

struct RayHit {
    float distance = 0;
    Vec3 normal;
};

// What the library's surface-object calls take, in game axes and units.
struct MirrorMesh {
    const float* positions = nullptr;  // 3 per vertex, packed
    uint32_t vertexCount = 0;
    const uint32_t* indices = nullptr;  // 3 per triangle
    uint32_t triangleCount = 0;
    uint8_t defaultMaterial = kObjectMaterial;
};
struct MirrorTransform {
    Vec3 position;
    Quat rotation;
    Vec3 scale{1, 1, 1};  // used only when an object is created
};

// The library's surface objects; the program forwards to the avq_ calls.
class SurfaceObjects {
public:
    virtual ~SurfaceObjects() = default;
    virtual bool create(const MirrorMesh& mesh, const MirrorTransform& transform, uint32_t& id) = 0;
    virtual void move(uint32_t id, const MirrorTransform& transform) = 0;
    virtual void remove(uint32_t id) = 0;
};

class WorldMirror {
public:
    WorldMirror(SurfaceObjects& objects, HostLog& log);

    // Keeps the first 256 planes of the frame (replacing the last frame's).
    void setPlanes(const FrameView& frame);
    void clearPlanes() { planes_.clear(); }
    size_t planeCount() const { return planes_.size(); }
    // The nearest plane hit within maxDistance, against the plane's normal.
    bool raycast(const float origin[3], const float direction[3], float maxDistance, RayHit& hit) const;

    // A vehicle mesh message; false means "bad mesh" (a broken limit, a full
    // table or no memory), and the stored meshes stay as they were.
    bool storeMesh(const uint8_t* payload, size_t length);
    void clearMeshes() { meshes_.clear(); }
    size_t meshCount() const { return meshes_.size(); }

    // Once per frame while a drone exists: creates, moves, rebuilds and
    // deletes surface objects so that they match the frame's objects.
    void mirrorObjects(const FrameView& frame);
    void deleteObjects();
    size_t objectCount() const { return rows_.size(); }

private:
    struct Row {
        uint32_t objectId;
        uint32_t surfaceId;
        uint32_t meshRevision;  // 0: a box
        Vec3 halfExtents;
        bool seen;
    };
    void mirrorOne(const FrameObject& o);
    void removeRow(size_t i);
    const MeshMsg* findMesh(uint32_t vehicleId, uint32_t revision) const;

    SurfaceObjects& objects_;
    HostLog& log_;
    std::vector<FramePlane> planes_;
    std::vector<MeshMsg> meshes_;
    std::vector<Row> rows_;
};

}  // namespace avq::host
