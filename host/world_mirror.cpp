/*
 * Mirrors the frame's objects into a SurfaceObjects world and keeps the frame's planes for ray
 * tests. Collision meshes arrive separately through storeMesh, one per vehicle id. mirrorObjects
 * matches each frame object to a Row by id. A match is moved when its mesh revision (and, for
 * boxes, its extents) is unchanged; otherwise it is recreated from the stored mesh or the unit
 * cube. Rows not seen in a frame are removed. Each Row holds a surface id created in objects_, so
 * rows_ and objects_ change together.
 */
#include "host/world_mirror.h"

#include <new>

#include "host/host_log.h"

namespace avq::host {

namespace {

// The unit box of objects without a mesh, scaled by their half extents.
constexpr float kCubePositions[8 * 3] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                         -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
// Twelve triangles, two per face of the cube, index the eight corners above.
constexpr uint32_t kCubeIndices[12 * 3] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                           2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 3, 0, 4, 3, 4, 7};

float dot(const Vec3& a, const float b[3]) { return a.x * b[0] + a.y * b[1] + a.z * b[2]; }

bool sameVec(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

WorldMirror::WorldMirror(SurfaceObjects& objects, HostLog& log) : objects_(objects), log_(log) {
    planes_.reserve(kMaxPlanes);
    rows_.reserve(kMaxSurfaceObjects);
}

void WorldMirror::setPlanes(const FrameView& frame) {
    planes_.clear();
    // The count is clamped to kMaxPlanes, so the reserved capacity is never exceeded.
    uint32_t n = frame.head.planeCount < kMaxPlanes ? frame.head.planeCount : kMaxPlanes;
    for (uint32_t i = 0; i < n; ++i) planes_.push_back(frame.plane(i));
}

// Only planes facing the ray (d.n < -1e-4) can be hit, at t = ((p - o).n) / (d.n). The hit point
// must lie within kPlaneReach of the plane's point, so each plane acts as a disc. The nearest hit
// is kept by shrinking best; NaN values fail every test.
bool WorldMirror::raycast(const float origin[3], const float direction[3], float maxDistance, RayHit& hit) const {
    float best = maxDistance;
    bool found = false;
    for (const FramePlane& pl : planes_) {
        float denom = dot(pl.normal, direction);
        if (!(denom < -1e-4f)) continue;
        Vec3 toPoint{pl.point.x - origin[0], pl.point.y - origin[1], pl.point.z - origin[2]};
        float t = (toPoint.x * pl.normal.x + toPoint.y * pl.normal.y + toPoint.z * pl.normal.z) / denom;
        if (!(t >= 0 && t <= best)) continue;
        float dx = origin[0] + t * direction[0] - pl.point.x;
        float dy = origin[1] + t * direction[1] - pl.point.y;
        float dz = origin[2] + t * direction[2] - pl.point.z;
        if (!(dx * dx + dy * dy + dz * dz <= kPlaneReach * kPlaneReach)) continue;
        hit.distance = t;
        hit.normal = pl.normal;
        best = t;
        found = true;
    }
    return found;
}

bool WorldMirror::storeMesh(const uint8_t* payload, size_t length) {
    try {
        MeshMsg mesh;
        // Decoding into a temporary leaves the stored mesh untouched when the payload is bad.
        if (!decodeMesh(payload, length, mesh)) return false;
        MeshMsg* row = nullptr;
        // A vehicle keeps only its latest mesh, so an object that still names an older revision
        // cannot be created again.
        for (MeshMsg& m : meshes_)
            if (m.vehicleId == mesh.vehicleId) row = &m;
        if (!row) {
            if (meshes_.size() >= kMaxVehicleMeshes) return false;
            row = &meshes_.emplace_back();
        }
        *row = std::move(mesh);
        log_.logf(LogLevel::Info, "vehicle %u: %u collision triangles (revision %u)", row->vehicleId,
                  row->triangleCount(), row->revision);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

const MeshMsg* WorldMirror::findMesh(uint32_t vehicleId, uint32_t revision) const {
    for (const MeshMsg& m : meshes_)
        if (m.vehicleId == vehicleId && m.revision == revision) return &m;
    return nullptr;
}

// The last row fills the gap, so removal costs O(1) but does not keep order.
void WorldMirror::removeRow(size_t i) {
    objects_.remove(rows_[i].surfaceId);
    rows_[i] = rows_.back();
    rows_.pop_back();
}

void WorldMirror::mirrorOne(const FrameObject& o) {
    bool box = o.meshRevision == 0;
    // Boxes scale the unit cube by their half extents; meshes keep unit scale.
    MirrorTransform t{o.position, o.orientation, box ? o.halfExtents : Vec3{1, 1, 1}};
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row& r = rows_[i];
        if (r.objectId != o.id) continue;
        // The scale of a box is fixed when it is created: new extents need a
        // new object.
        if (r.meshRevision == o.meshRevision && (!box || sameVec(r.halfExtents, o.halfExtents))) {
            objects_.move(r.surfaceId, t);
            r.seen = true;
            return;
        }
        removeRow(i);
        break;
    }
    // Objects beyond the cap are left out until a row frees up.
    if (rows_.size() >= kMaxSurfaceObjects) return;

    MirrorMesh mesh;
    if (box) {
        mesh.positions = kCubePositions;
        mesh.vertexCount = 8;
        mesh.indices = kCubeIndices;
        mesh.triangleCount = 12;
    } else {
        const MeshMsg* m = findMesh(o.id, o.meshRevision);
        if (!m) return;  // created once its mesh has arrived
        mesh.positions = m->positions.data();
        mesh.vertexCount = m->vertexCount();
        mesh.indices = m->indices.data();
        mesh.triangleCount = m->triangleCount();
    }
    uint32_t id = 0;
    // If creation fails, no row is added, and the next frame tries again.
    if (objects_.create(mesh, t, id)) rows_.push_back({o.id, id, o.meshRevision, o.halfExtents, true});
}

void WorldMirror::mirrorObjects(const FrameView& frame) {
    // Mark and sweep: every row starts unseen, and rows that no frame object claims are removed
    // below.
    for (Row& r : rows_) r.seen = false;
    for (uint32_t i = 0; i < frame.head.objectCount; ++i) mirrorOne(frame.object(i));
    for (size_t i = 0; i < rows_.size();) {
        if (rows_[i].seen)
            ++i;
        else
            removeRow(i);  // the last row moved here is examined next
    }
}

void WorldMirror::deleteObjects() {
    for (const Row& r : rows_) objects_.remove(r.surfaceId);
    rows_.clear();
}

}  // namespace avq::host
