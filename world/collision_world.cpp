/*
 * Implements the world's mutations, which lock mutex_, and its queries, which run under the
 * caller's lock. A ray tests the static tree, then each posed surface object in its own frame,
 * then, unless it is a video ray, the game's probe contacts as planes. Each stage gets the best
 * distance so far as its limit, so only nearer hits replace earlier ones. Box copies take static
 * triangles through the tree walk, then the whole transformed meshes of nearby objects, all capped
 * by maxCount.
 */
#include "world/collision_world.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>

#include "core/collision_math.h"
#include "core/log.h"

namespace avq {
using namespace cm;

namespace {
// Seeds the bounds so that the first vertex replaces them.
constexpr float kMaxFinite = 3.4028235e38f;
// Kept squared so the test can use lengthSq without a square root.
constexpr float kProbeReachSq = 0.5625f;  // 0.75 m

// A stored count above kMaxContactNeighbours is capped, so the loops stay within the neighbours
// array.
uint32_t neighbourCountOf(const SurfaceContact& c) {
    return std::min<uint32_t>(c.neighbourCount, kMaxContactNeighbours);
}
}  // namespace

// A point counts as covered when it is within reach and no neighbour is strictly nearer; ties
// count as covered. Example: a point 0.5 m away (d2 0.25) with a neighbour 0.4 m away (0.16) is
// rejected. With no neighbours, only the reach test applies.
bool CollisionWorld::probeCovers(const SurfaceContact& c, Vec3 p) {
    const float d2 = lengthSq(p - c.point);
    if (d2 > kProbeReachSq) return false;
    for (uint32_t i = 0, n = neighbourCountOf(c); i < n; ++i)
        if (d2 > lengthSq(p - c.neighbours[i])) return false;
    return true;
}

// The id is a uint8_t and the array holds 256 entries, so every id is in range.
void CollisionWorld::setMaterial(uint8_t id, const SurfaceMaterial& material) {
    std::lock_guard<std::mutex> lock(mutex_);
    materials_[id] = material;
}

void CollisionWorld::setStaticSurfaces(std::vector<CollisionTriangle> triangles) {
    // Build outside the lock: large meshes take a while.
    auto tree = std::make_shared<TriangleBVH>();
    tree->buildInPlace(std::move(triangles));
    // The previous tree moves into old, which outlives the scoped lock, so it is released only
    // after the lock is dropped. An empty tree is stored as null, so queries skip it with one
    // check.
    std::shared_ptr<const TriangleBVH> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(staticSurfaces_);
        staticSurfaces_ = tree->empty() ? nullptr : std::move(tree);
    }
}

uint32_t CollisionWorld::createSurfaceObject(std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                                             double time, uint32_t requestedId) {
    // Bounds and radius come from every given vertex before the build consumes the list; the
    // radius is the farthest vertex from the local origin. With no triangles, radius stays 0.
    auto object = std::make_unique<SurfaceObject>();
    object->localMin = {kMaxFinite, kMaxFinite, kMaxFinite};
    object->localMax = {-kMaxFinite, -kMaxFinite, -kMaxFinite};
    for (const CollisionTriangle& t : triangles) {
        for (Vec3 p : {t.a, t.b, t.c}) {
            object->localMin = {std::min(object->localMin.x, p.x), std::min(object->localMin.y, p.y),
                                std::min(object->localMin.z, p.z)};
            object->localMax = {std::max(object->localMax.x, p.x), std::max(object->localMax.y, p.y),
                                std::max(object->localMax.z, p.z)};
            object->radius = std::max(object->radius, length(p));
        }
    }
    object->mesh.buildInPlace(std::move(triangles));
    // The motion history starts from the creation pose.
    object->motion.reset(pose, time, time, time);

    // replaced is declared before the lock, so an object overwritten under a reused id is
    // destroyed after the lock is released.
    std::unique_ptr<SurfaceObject> replaced;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t id = requestedId;
    // Id 0 asks for an automatic id. Automatic ids wrap from 0xFFFFFFFF back to 1, skipping 0, and
    // skip ids already taken: with nextObjectId_ = 5 and 5 held, the object gets 6. A requested id
    // that is already in use replaces that object.
    if (id == 0) {
        // Never hand out an id that an object created with a chosen id holds.
        while (objects_.count(nextObjectId_)) nextObjectId_ = nextObjectId_ == 0xFFFFFFFFu ? 1 : nextObjectId_ + 1;
        id = nextObjectId_;
        nextObjectId_ = nextObjectId_ == 0xFFFFFFFFu ? 1 : nextObjectId_ + 1;
    }
    std::unique_ptr<SurfaceObject>& slot = objects_[id];
    replaced = std::move(slot);
    slot = std::move(object);
    return id;
}

bool CollisionWorld::moveSurfaceObject(uint32_t id, const SurfacePose& pose, double time, double offsetA,
                                       double offsetB) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(id);
    if (it == objects_.end()) return false;
    // Returns false for an unknown id. Otherwise the sample is recorded with the object's radius
    // and the world's shared time-base vote.
    it->second->motion.addSample(pose, time, offsetA, offsetB, it->second->radius, timeBaseVote_);
    return true;
}

bool CollisionWorld::deleteSurfaceObject(uint32_t id) {
    // As in createSurfaceObject, the removed object is freed after the lock is released.
    std::unique_ptr<SurfaceObject> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(id);
    if (it == objects_.end()) return false;
    gone = std::move(it->second);
    objects_.erase(it);
    return true;
}

void CollisionWorld::updateDynamicBodies(std::vector<SurfaceContact> contacts,
                                         const std::vector<TimedSurfacePose>& poses) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool anyId = false;
    // Records with track id 0 are skipped. Valid records create their track on first use. A
    // non-finite record is logged once per world, and only valid records move newest.
    double newest = -INFINITY;
    for (const TimedSurfacePose& rec : poses) {
        if (rec.trackId == 0) continue;
        anyId = true;
        if (!isFinite(rec.pose.position) || !isFinite(rec.pose.orientation) || !std::isfinite(rec.time) ||
            !std::isfinite(rec.timeOffset)) {
            // Dropped before it can make a track; the game may send it every frame.
            if (!loggedBadTrackPose_) {
                loggedBadTrackPose_ = true;
                logMessage(kLogWarning, "collision world: ignoring a tracked pose with a non-finite value (track %u)",
                           rec.trackId);
            }
            continue;
        }
        newest = std::max(newest, rec.time);
        std::unique_ptr<SurfaceObject>& track = tracks_[rec.trackId];
        if (!track) track = std::make_unique<SurfaceObject>();
        track->motion.addSample(rec.pose, rec.time, rec.timeOffset, rec.timeOffset, 0.0f, timeBaseVote_);
    }
    // Pruning runs only when some record carried a track id. It drops tracks whose last sample is
    // more than 2 s older than the newest record: with newest 10.0, a track last sampled at 7.5
    // goes. If every such record was non-finite, newest stays at minus infinity and only tracks
    // with no history go. Tracks are cleared only when both input lists are empty.
    if (anyId) {
        for (auto it = tracks_.begin(); it != tracks_.end();) {
            const SurfaceMotion& m = it->second->motion;
            if (m.history.empty() || m.history.back().timeA < newest - 2.0)
                it = tracks_.erase(it);
            else
                ++it;
        }
    } else if (poses.empty() && contacts.empty()) {
        tracks_.clear();
    }
    // Each call replaces the whole probe set.
    probeContacts_ = std::move(contacts);
}

bool CollisionWorld::probeContactAt(const SurfaceContact& record, double time, SurfaceContact& out) {
    out = record;
    // A record with track id 0 is already in world frame and is copied unchanged.
    if (record.trackId == 0) return true;
    auto it = tracks_.find(record.trackId);
    if (it == tracks_.end() || !it->second->motion.hasPose()) return false;
    // The local point, normal and neighbours are carried by the track's pose at the given time.
    // The point's velocity is the rigid-body value v + ω × r, with r taken from the track
    // position.
    const SurfaceState& s = it->second->motion.stateAt(time);
    out.point = rotate(s.orientation, record.localPoint) + s.position;
    out.normal = rotate(s.orientation, record.localNormal);
    for (uint32_t i = 0, n = neighbourCountOf(record); i < n; ++i)
        out.neighbours[i] = rotate(s.orientation, record.neighbours[i]) + s.position;
    out.angularVelocity = s.angularVelocity;
    out.velocity = s.velocity + cross(s.angularVelocity, out.point - s.position);
    return true;
}

bool CollisionWorld::raycast(Vec3 origin, Vec3 dir, float maxDistance, double time, float& distanceOut, Vec3& normalOut,
                             uint8_t& materialOut, int32_t& objectIdOut, bool videoRay) {
    // Video rays skip video-clear materials; other rays skip no-collision ones.
    const uint32_t skipMask = videoRay ? kMaterialVideoClear : kMaterialNoCollision;
    float best = maxDistance;
    bool found = false;
    Vec3 normal;
    uint8_t material = 0;
    int32_t objectId = 0;

    if (staticSurfaces_) {
        float d;
        if (staticSurfaces_->raycast(origin, dir, best, d, normal, material, skipMask, materials_)) {
            best = d;
            objectId = 0;
            found = true;
        }
    }
    for (auto& [id, object] : objects_) {
        if (object->mesh.empty() || !object->motion.hasPose()) continue;
        const SurfaceState& st = object->motion.stateAt(time);
        // s is the parameter along dir nearest the object's position, clamped to [0, best]. If
        // even that point lies outside the object's radius, the mesh cannot give a nearer hit.
        const float s = std::clamp(dot(dir, st.position - origin), 0.0f, best);
        if (length(origin + dir * s - st.position) > object->radius) continue;
        // The ray moves into the object's frame by rotation alone, so local distances equal world
        // distances. Only the normal needs rotating back.
        const Vec3 lo = rotateInverse(st.orientation, origin - st.position);
        const Vec3 ld = rotateInverse(st.orientation, dir);
        float d;
        Vec3 n;
        uint8_t m;
        if (object->mesh.raycast(lo, ld, best, d, n, m, skipMask, materials_)) {
            best = d;
            normal = rotate(st.orientation, n);
            material = m;
            objectId = static_cast<int32_t>(id);
            found = true;
        }
    }
    if (!videoRay) {
        SurfaceContact c;
        for (const SurfaceContact& rec : probeContacts_) {
            if (!probeContactAt(rec, time, c)) continue;
            // Only rays against the normal count; k below -1e-6 also keeps the division away from
            // zero. Because t must be below best, ties go to the earlier stages. probeCovers
            // limits the plane to the probe's patch.
            const float k = dot(dir, c.normal);
            if (k >= -1e-6f) continue;
            const float t = dot(c.point - origin, c.normal) / k;
            if (t < 0.0f || t >= best) continue;
            if (!probeCovers(c, origin + dir * t)) continue;
            best = t;
            normal = c.normal;
            material = c.material;
            objectId = c.objectId;
            found = true;
        }
    }
    // On a miss the output arguments are left untouched.
    if (!found) return false;
    distanceOut = best;
    normalOut = normal;
    materialOut = material;
    objectIdOut = objectId;
    return true;
}

void CollisionWorld::collectTrianglesInBox(Vec3 boxMin, Vec3 boxMax, std::vector<TriangleCandidate>& out) const {
    // Gathers only static candidates and clears out first.
    out.clear();
    if (staticSurfaces_) staticSurfaces_->collectInBox(boxMin, boxMax, out);
}

namespace {

// A run of static triangles read as their copies, so that one insert builds
// each copy in place, without a check of the room per copy.
struct StaticCopyReader {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = WorldTriangle;
    using difference_type = std::ptrdiff_t;
    using pointer = const WorldTriangle*;
    using reference = WorldTriangle;

    const CollisionTriangle* at = nullptr;

    // Each step yields a WorldTriangle by value, with object id 0 marking it static. The
    // random-access category lets insert measure the run and size the vector once.
    WorldTriangle operator*() const { return {at->a, at->b, at->c, at->material, 0}; }
    StaticCopyReader& operator++() {
        ++at;
        return *this;
    }
    StaticCopyReader operator++(int) { return {at++}; }
    StaticCopyReader& operator--() {
        --at;
        return *this;
    }
    StaticCopyReader operator--(int) { return {at--}; }
    StaticCopyReader& operator+=(difference_type n) {
        at += n;
        return *this;
    }
    StaticCopyReader& operator-=(difference_type n) {
        at -= n;
        return *this;
    }
    StaticCopyReader operator+(difference_type n) const { return {at + n}; }
    StaticCopyReader operator-(difference_type n) const { return {at - n}; }
    friend StaticCopyReader operator+(difference_type n, const StaticCopyReader& i) { return {i.at + n}; }
    difference_type operator-(const StaticCopyReader& other) const { return at - other.at; }
    WorldTriangle operator[](difference_type n) const { return *(*this + n); }
    bool operator==(const StaticCopyReader& other) const = default;
    auto operator<=>(const StaticCopyReader& other) const = default;
};

// Copies the tree's triangles [first, end) as static copies, up to maxCount in all.
void appendStaticCopies(const TriangleBVH& tree, uint32_t first, uint32_t end, uint64_t maxCount,
                        std::vector<WorldTriangle>& out, bool& complete) {
    // room is the number of slots left under maxCount, or 0 when out is already full. Example:
    // maxCount 100, 95 held and 10 asked for gives 5 copied, and complete becomes false.
    const uint64_t room = maxCount > out.size() ? maxCount - out.size() : 0;
    if (end - first > room) {
        complete = false;
        end = first + static_cast<uint32_t>(room);
    }
    const size_t want = out.size() + (end - first);
    // Growing to at least double the capacity keeps many small leaf appends amortised.
    if (want > out.capacity()) out.reserve(std::max(want, 2 * out.capacity()));
    const CollisionTriangle* const triangles = tree.triangles.data();
    out.insert(out.end(), StaticCopyReader{triangles + first}, StaticCopyReader{triangles + end});
}

// The triangles under a node: leaves store theirs in depth-first order, left
// child first, so a subtree's lie between its leftmost and rightmost leaves.
std::pair<uint32_t, uint32_t> subtreeTriangles(const TriangleBVH& tree, uint32_t k) {
    // Follows the leftmost children (first) and the rightmost children (first + 1) down to the two
    // leaves that bound the subtree's triangle range.
    uint32_t left = k, right = k;
    while (tree.nodes[left].count == 0) left = tree.nodes[left].first;
    while (tree.nodes[right].count == 0) right = tree.nodes[right].first + 1;
    return {tree.nodes[left].first, tree.nodes[right].first + tree.nodes[right].count};
}

// Bounds are inclusive, so a node touching the query box's faces counts as inside.
bool boxHolds(const BvhNode& n, Vec3 lo, Vec3 hi) {
    return n.minX >= lo.x && n.minY >= lo.y && n.minZ >= lo.z && n.maxX <= hi.x && n.maxY <= hi.y && n.maxZ <= hi.z;
}

// Every static triangle of a leaf overlapping the box. A node wholly inside
// the box is copied as one range without walking its subtree: the walk is
// bound by the latency of each node's load, the range copy by bandwidth.
void copyStaticInBox(const TriangleBVH& tree, Vec3 lo, Vec3 hi, uint64_t maxCount, std::vector<WorldTriangle>& out,
                     bool& complete) {
    // Walking left child first appends leaves in stored triangle order. The callback returns true
    // only for an inner node that overlaps the box without lying inside it. Leaves and
    // whole-subtree copies stop the descent. A partly overlapping leaf is copied whole.
    tree.walkBox(lo, hi, true, [&](uint32_t k, const BvhNode& n) {
        if (n.count > 0) {
            appendStaticCopies(tree, n.first, n.first + n.count, maxCount, out, complete);
        } else if (boxHolds(n, lo, hi)) {
            const auto [first, end] = subtreeTriangles(tree, k);
            appendStaticCopies(tree, first, end, maxCount, out, complete);
        } else {
            return true;
        }
        return false;
    });
}

}  // namespace

// out is not cleared, and its existing entries count against maxCount. The result is false when
// any triangle was left out.
bool CollisionWorld::copyTrianglesInBox(Vec3 boxMin, Vec3 boxMax, double time, uint64_t maxCount,
                                        std::vector<WorldTriangle>& out) {
    bool complete = true;
    if (staticSurfaces_) copyStaticInBox(*staticSurfaces_, boxMin, boxMax, maxCount, out, complete);
    auto append = [&](const WorldTriangle& w) {
        if (out.size() >= maxCount) {
            complete = false;
            return;
        }
        out.push_back(w);
    };
    // The box is culled as the sphere around it: box (0,0,0)-(2,2,2) has centre (1,1,1) and radius
    // about 1.732. An object within reach is copied whole, transformed to world frame and tagged
    // with its id.
    const Vec3 centre = (boxMin + boxMax) * 0.5f;
    const float boxRadius = length(boxMax - boxMin) * 0.5f;
    for (auto& [id, object] : objects_) {
        if (object->mesh.empty() || !object->motion.hasPose()) continue;
        const SurfaceState& st = object->motion.stateAt(time);
        if (length(centre - st.position) > object->radius + boxRadius) continue;
        for (const CollisionTriangle& t : object->mesh.triangles)
            append(WorldTriangle{rotate(st.orientation, t.a) + st.position, rotate(st.orientation, t.b) + st.position,
                                 rotate(st.orientation, t.c) + st.position, t.material, id});
    }
    return complete;
}

}  // namespace avq
