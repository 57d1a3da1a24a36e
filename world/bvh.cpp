/*
 * Builds a bounding volume hierarchy over collision triangles and answers ray and box queries on
 * it. Building first drops non-finite and near-zero-area triangles. TreeBuilder then splits ranges
 * at the middle index along the axis where centroids spread most, reordering the triangles so each
 * leaf is a contiguous range. Sibling nodes are allocated in adjacent pairs, which lets collapse
 * fold two binary levels into each four-wide node for lane-parallel slab tests. raycast walks the
 * wide nodes nearest first on a fixed stack, keeping the nearest hit, and collectInBox returns
 * every triangle of the leaves it meets, with its bounds and plane.
 */
#include "world/bvh.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/assert.h"
#include "core/collision_math.h"
#include "core/lanes.h"
#include "core/world_records.h"
#include "platform/memory.h"
#include "world/nth_select.h"

namespace avq {
using namespace cm;

namespace {

// Largest finite float; boxes start inverted at plus or minus this value, so the first grow sets
// them.
constexpr float kMaxFinite = 3.4028235e38f;

// Rejects any non-finite coordinate (NaN fails the <= test) and any triangle whose cross product
// has squared length under 1e-14, that is, area under 5e-8.
bool usable(const CollisionTriangle& t) {
    const float v[9] = {t.a.x, t.a.y, t.a.z, t.b.x, t.b.y, t.b.z, t.c.x, t.c.y, t.c.z};
    for (float f : v)
        if (!(std::fabs(f) <= kMaxFinite)) return false;
    return lengthSq(cross(t.b - t.a, t.c - t.a)) >= 1e-14f;
}

// The triangles that remain keep their order.
void dropUnusable(std::vector<CollisionTriangle>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const CollisionTriangle& t) { return !usable(t); }),
               list.end());
}

// Triangles and their centroids, moved together by the median selection so
// that the triangles end in leaf order without a copy. Keys are read along
// one axis.
template <int Axis>
struct TriangleRows {
    CollisionTriangle* triangles;
    Vec3* centroids;

    struct Value {
        CollisionTriangle triangle;
        Vec3 centroid;
    };
    // Axis selects x, y or z at compile time.
    static float key(const Vec3& c) { return Axis == 0 ? c.x : (Axis == 1 ? c.y : c.z); }
    bool less(nth::Index a, nth::Index b) const { return key(centroids[a]) < key(centroids[b]); }
    bool lessValue(const Value& v, nth::Index b) const { return key(v.centroid) < key(centroids[b]); }
    bool lessThanValue(nth::Index a, const Value& v) const { return key(centroids[a]) < key(v.centroid); }
    void swap(nth::Index a, nth::Index b) {
        std::swap(triangles[a], triangles[b]);
        std::swap(centroids[a], centroids[b]);
    }
    void move(nth::Index to, nth::Index from) {
        triangles[to] = triangles[from];
        centroids[to] = centroids[from];
    }
    Value take(nth::Index i) const { return {triangles[i], centroids[i]}; }
    void put(nth::Index i, const Value& v) {
        triangles[i] = v.triangle;
        centroids[i] = v.centroid;
    }
};

// Nodes of the trees over m and over m + 1 triangles when every range of 5 or
// more is split; a range whose centroids coincide only makes a tree smaller.
std::pair<size_t, size_t> nodeBound(size_t m) {
    const size_t half = m / 2;
    // A split of m or m + 1 yields children of size half or half + 1, so one recursive call on
    // half covers both; m = 10 gives 7 nodes (10 → 5, 5; each 5 → 2, 3).
    const std::pair<size_t, size_t> halves = m + 1 >= 5 ? nodeBound(half) : std::pair<size_t, size_t>{1, 1};
    auto over = [&](size_t size) -> size_t {
        if (size < 5) return 1;
        // Assumes p is half or half + 1, the only sizes a split can produce here.
        auto part = [&](size_t p) { return p == half ? halves.first : halves.second; };
        return 1 + part(size / 2) + part(size - size / 2);
    };
    return {over(m), over(m + 1)};
}

// The first of equal values stays, as with std::min and std::max: a bound of
// zero keeps the sign of the corner met first.
inline void grow(Vec3& lo, Vec3& hi, Vec3 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

// Recursive median builder writing into pre-sized nodes; nodesUsed starts at 1 because the root is
// node 0.
struct TreeBuilder {
    std::vector<BvhNode, PairLineAllocator<BvhNode>>& nodes;
    std::vector<CollisionTriangle>& triangles;  // reordered in place into leaf order
    std::vector<Vec3>& centroids;
    uint32_t nodesUsed = 1;
    uint32_t evenInner = 0;  // inner nodes at even depths: the four-wide nodes

    void build(uint32_t k, uint32_t start, uint32_t end, uint32_t depth);
};

void TreeBuilder::build(uint32_t k, uint32_t start, uint32_t end, uint32_t depth) {
    // The triangle bounds give the node box; the centroid bounds choose the split axis.
    Vec3 lo{kMaxFinite, kMaxFinite, kMaxFinite}, hi{-kMaxFinite, -kMaxFinite, -kMaxFinite};
    Vec3 clo = lo, chi = hi;
    for (uint32_t i = start; i < end; ++i) {
        const CollisionTriangle& t = triangles[i];
        grow(lo, hi, t.a);
        grow(lo, hi, t.b);
        grow(lo, hi, t.c);
        grow(clo, chi, centroids[i]);
    }
    BvhNode& node = nodes[k];
    node.minX = lo.x, node.minY = lo.y, node.minZ = lo.z;
    node.maxX = hi.x, node.maxY = hi.y, node.maxZ = hi.z;
    const Vec3 ext = chi - clo;
    int axis;
    // Picks the widest centroid axis; on ties z wins, and y wins over x.
    if (ext.x > ext.y)
        axis = ext.z >= ext.x ? 2 : 0;
    else
        axis = ext.z >= ext.y ? 2 : 1;

    // A range becomes a leaf when it has fewer than 5 triangles or no spread along its widest
    // axis, which means all centroids coincide; a leaf's first is its triangle start and its count
    // is nonzero.
    if (end - start < 5 || !((axis == 0 ? ext.x : (axis == 1 ? ext.y : ext.z)) > 0.0f)) {
        node.first = start;  // leaves come in range order
        node.count = end - start;
        return;
    }
    // The split is at the middle index, so 11 triangles give children of 5 and 6.
    const uint32_t mid = start + (end - start) / 2;
    if (axis == 0) {
        TriangleRows<0> rows{triangles.data(), centroids.data()};
        nth::selectNth(rows, start, mid, end);
    } else if (axis == 1) {
        TriangleRows<1> rows{triangles.data(), centroids.data()};
        nth::selectNth(rows, start, mid, end);
    } else {
        TriangleRows<2> rows{triangles.data(), centroids.data()};
        nth::selectNth(rows, start, mid, end);
    }
    // Children take the next two slots, so siblings are always first and first + 1, which collapse
    // relies on; an inner node has count 0 and first pointing at its left child.
    const uint32_t left = nodesUsed;
    nodesUsed += 2;
    AVQ_ASSERT(nodesUsed <= nodes.size());
    node.first = left;
    node.count = 0;
    // Every even-depth inner node gets its own wide node in collapse, so this count sizes wide_
    // exactly.
    if (depth % 2 == 0) ++evenInner;
    build(left, start, mid, depth + 1);
    build(left + 1, mid, end, depth + 1);
}

}  // namespace

// Filters the caller's vector itself, then builds over a copy, so input ends up without unusable
// triangles but otherwise keeps its order.
void TriangleBVH::build(std::vector<CollisionTriangle>& input) {
    dropUnusable(input);
    buildOver(std::vector<CollisionTriangle>(input));
}

// Taking the vector by value lets a moved-in vector be filtered and reordered without a copy.
void TriangleBVH::buildInPlace(std::vector<CollisionTriangle> input) {
    dropUnusable(input);
    buildOver(std::move(input));
}

void TriangleBVH::buildOver(std::vector<CollisionTriangle> usableTriangles) {
    // Rebuilds from scratch; with no usable triangles, nodes stays empty and raycast returns
    // false.
    nodes.clear();
    wide_.clear();
    triangles = std::move(usableTriangles);
    if (triangles.empty()) return;
    const uint32_t n = static_cast<uint32_t>(triangles.size());
    std::vector<Vec3> centroids;
    platform::reserveOnLargePages(centroids, n);
    for (const CollisionTriangle& t : triangles)
        centroids.push_back(
            {(t.a.x + t.b.x + t.c.x) / 3.0f, (t.a.y + t.b.y + t.c.y) / 3.0f, (t.a.z + t.b.z + t.c.z) / 3.0f});
    // Sized once for the whole tree; trimmed when coinciding centroids made it smaller.
    nodes.resize(nodeBound(n).first);
    TreeBuilder builder{nodes, triangles, centroids};
    builder.build(0, 0, n, 0);
    nodes.resize(builder.nodesUsed);
    // Spare capacity above a quarter of the used nodes is released.
    if (nodes.capacity() - nodes.size() > nodes.size() / 4) nodes.shrink_to_fit();
    // A root leaf gets no wide nodes, and raycast tests it directly.
    if (nodes[0].count == 0) {
        platform::reserveOnLargePages(wide_, builder.evenInner);
        collapse(0);
    }
}

// Builds a wide node for inner node k from its grandchildren, or from a child itself where that
// child is a leaf, so it holds 2 to 4 slots; numbering is preorder, so the root's wide node is 0.
uint32_t TriangleBVH::collapse(uint32_t k) {
    const uint32_t w = static_cast<uint32_t>(wide_.size());
    wide_.emplace_back();
    uint32_t slots[4];
    int used = 0;
    const BvhNode& n = nodes[k];
    for (uint32_t c : {n.first, n.first + 1}) {
        if (nodes[c].count == 0) {
            slots[used++] = nodes[c].first;
            slots[used++] = nodes[c].first + 1;
        } else {
            slots[used++] = c;
        }
    }
    for (int j = 0; j < 4; ++j) {
        WideNode& wn = wide_[w];
        // Unused slots get an empty box at the origin and count kNoChild, which the walk skips.
        if (j >= used) {
            wn.minX[j] = wn.minY[j] = wn.minZ[j] = 0;
            wn.maxX[j] = wn.maxY[j] = wn.maxZ[j] = 0;
            wn.first[j] = 0;
            wn.count[j] = kNoChild;
            continue;
        }
        const BvhNode& c = nodes[slots[j]];
        wn.minX[j] = c.minX, wn.minY[j] = c.minY, wn.minZ[j] = c.minZ;
        wn.maxX[j] = c.maxX, wn.maxY[j] = c.maxY, wn.maxZ[j] = c.maxZ;
        wn.count[j] = c.count;
        // For an inner slot (count 0) this is a binary node index until the loop below replaces it
        // with the slot's own wide node.
        wn.first[j] = c.first;
    }
    for (int j = 0; j < used; ++j) {
        if (nodes[slots[j]].count != 0) continue;
        const uint32_t child = collapse(slots[j]);  // may move wide_
        // wide_[w] is indexed again after the call instead of being held by reference, because the
        // recursion grows wide_.
        wide_[w].first[j] = child;
    }
    return w;
}

namespace {

// The nearest hit so far; equally distant hits go to the triangle that a
// right-first walk meets first: the one in the leaf stored last.
struct RayHit {
    // Starts at maxDistance and accepts only strictly closer hits, so a hit exactly at maxDistance
    // is not reported.
    float best;
    const CollisionTriangle* triangle = nullptr;
    uint32_t leaf = 0;
};

// The ray against a leaf's triangles (Moeller-Trumbore), skipping those
// whose material has a flag of skipMask.
inline void hitLeafTriangles(const CollisionTriangle* triangles, uint32_t first, uint32_t count, Vec3 origin, Vec3 dir,
                             uint32_t skipMask, const SurfaceMaterial* materials, RayHit& hit) {
    for (uint32_t i = first, end = first + count; i < end; ++i) {
        const CollisionTriangle& tri = triangles[i];
        const Vec3 e1 = tri.b - tri.a, e2 = tri.c - tri.a;
        const Vec3 p = cross(dir, e2);
        const float det = dot(e1, p);
        // A near-zero determinant means the ray is parallel to the triangle's plane.
        if (std::fabs(det) < 1e-14f) continue;
        const Vec3 s = origin - tri.a;
        const float u = dot(s, p) / det;
        // u and v are barycentric coordinates; the hit must lie inside the triangle.
        if (u < 0.0f || u > 1.0f) continue;
        const Vec3 q = cross(s, e1);
        const float v = dot(dir, q) / det;
        if (v < 0.0f || u + v > 1.0f) continue;
        const float t = dot(e2, q) / det;
        // Rejects hits behind the origin and NaN distances.
        if (!(t >= 0.0f)) continue;
        // At equal distance a later leaf wins, while within one leaf the earlier triangle stays.
        if (!(t < hit.best || (t == hit.best && hit.triangle && first > hit.leaf))) continue;
        // The material is looked up only for a hit that would win; with no material table nothing
        // is skipped.
        if (materials && (materials[tri.material].flags & skipMask)) continue;
        hit.best = t;
        hit.triangle = &tri;
        hit.leaf = first;
    }
}

// The ray's origin and inverse direction in every lane.
struct RayLanes {
    Lanes ox, oy, oz, ix, iy, iz;
};

// Slab tests of a wide node's four boxes: where the ray enters each, and the
// mask of those it misses (leaves before it enters, or enters beyond best).
inline LaneInts wideSlabs(const TriangleBVH::WideNode& wn, const RayLanes& r, float best, Lanes& entryOut) {
    const Lanes bestV = lanes::splat(best);
    Lanes t1 = (lanes::load(wn.minX) - r.ox) * r.ix, t2 = (lanes::load(wn.maxX) - r.ox) * r.ix;
    // Entry is clamped at 0, so a box around the origin is entered at once; exit is clamped at
    // best, so a box beyond the current hit counts as missed.
    Lanes entry = lanes::max(lanes::min(t1, t2), lanes::splat(0)), exit = lanes::min(lanes::max(t1, t2), bestV);
    t1 = (lanes::load(wn.minY) - r.oy) * r.iy, t2 = (lanes::load(wn.maxY) - r.oy) * r.iy;
    entry = lanes::max(entry, lanes::min(t1, t2)), exit = lanes::min(exit, lanes::max(t1, t2));
    t1 = (lanes::load(wn.minZ) - r.oz) * r.iz, t2 = (lanes::load(wn.maxZ) - r.oz) * r.iz;
    entry = lanes::max(entry, lanes::min(t1, t2)), exit = lanes::min(exit, lanes::max(t1, t2));
    entryOut = entry;
    return exit < entry;
}

// A node of the walk: a wide node (count 0) or a leaf, with the ray's entry.
struct WalkEntry {
    uint32_t first, count;
    float entry;
};

// Adds c to pass[0, np), kept farthest first.
inline void insertFarthestFirst(WalkEntry* pass, int& np, WalkEntry c) {
    int k = np++;
    // Equal entries keep insertion order, so among ties the later slot sits nearer the stack top
    // and pops first, matching the right-first rule of RayHit.
    while (k > 0 && pass[k - 1].entry < c.entry) {
        pass[k] = pass[k - 1];
        --k;
    }
    pass[k] = c;
}

}  // namespace

bool TriangleBVH::raycast(Vec3 origin, Vec3 dir, float maxDistance, float& distanceOut, Vec3& normalOut,
                          uint8_t& materialOut, uint32_t skipMask, const SurfaceMaterial* materials) const {
    if (nodes.empty()) return false;
    // A near-zero direction component is given the inverse 1e20 instead of being divided by.
    auto inverse = [](float d) { return std::fabs(d) > 1e-20f ? 1.0f / d : 1e20f; };
    const Vec3 inv{inverse(dir.x), inverse(dir.y), inverse(dir.z)};
    RayHit hit{maxDistance};

    // Slab test of the root box; entryOut is where the ray enters it.
    auto enters = [&](const BvhNode& n, float& entryOut) {
        float t1 = (n.minX - origin.x) * inv.x, t2 = (n.maxX - origin.x) * inv.x;
        float entry = std::max(std::min(t1, t2), 0.0f), exit = std::min(std::max(t1, t2), hit.best);
        t1 = (n.minY - origin.y) * inv.y, t2 = (n.maxY - origin.y) * inv.y;
        entry = std::max(entry, std::min(t1, t2)), exit = std::min(exit, std::max(t1, t2));
        t1 = (n.minZ - origin.z) * inv.z, t2 = (n.maxZ - origin.z) * inv.z;
        entry = std::max(entry, std::min(t1, t2)), exit = std::min(exit, std::max(t1, t2));
        entryOut = entry;
        return !(exit < entry);
    };

    float rootEntry;
    // A ray that misses the root box, or meets it only beyond maxDistance, hits nothing.
    if (!enters(nodes[0], rootEntry)) return false;
    if (nodes[0].count != 0) {
        hitLeafTriangles(triangles.data(), nodes[0].first, nodes[0].count, origin, dir, skipMask, materials, hit);
    } else {
        // Nearest child first; the stack holds wide nodes (count 0) and leaves.
        WalkEntry stack[3 * kBvhStackSize];
        int top = 0;
        stack[top++] = {0, 0, rootEntry};
        const RayLanes ray{lanes::splat(origin.x), lanes::splat(origin.y), lanes::splat(origin.z),
                           lanes::splat(inv.x),    lanes::splat(inv.y),    lanes::splat(inv.z)};
        while (top > 0) {
            const WalkEntry e = stack[--top];
            // An entry pushed before a closer hit was found is dropped once that hit is nearer
            // than its box.
            if (hit.best < e.entry) continue;
            if (e.count != 0) {
                hitLeafTriangles(triangles.data(), e.first, e.count, origin, dir, skipMask, materials, hit);
                continue;
            }
            // A wide node may push four children; with fewer than four free slots its children are
            // not visited.
            if (top > 3 * kBvhStackSize - 4) continue;
            const WideNode& wn = wide_[e.first];
            Lanes entry;
            const LaneInts miss = wideSlabs(wn, ray, hit.best, entry);
            // Push the passing children farthest first so the nearest pops next.
            WalkEntry pass[4];
            int np = 0;
            for (int j = 0; j < 4; ++j) {
                if (miss[j] || wn.count[j] == kNoChild) continue;
                const WalkEntry c{wn.first[j], wn.count[j], entry[j]};
                // Prefetches the data this child will read when it is popped.
                if (c.count != 0)
                    __builtin_prefetch(&triangles[c.first]);
                else
                    __builtin_prefetch(&wide_[c.first]);
                insertFarthestFirst(pass, np, c);
            }
            for (int j = 0; j < np; ++j) stack[top++] = pass[j];
        }
    }
    if (!hit.triangle) return false;
    const CollisionTriangle& tri = *hit.triangle;
    Vec3 normal = cross(tri.b - tri.a, tri.c - tri.a);
    const float len = length(normal);
    // Unit geometric normal from the winding, falling back to +y when its length is near zero.
    normal = len > 1e-12f ? normal * (1.0f / len) : Vec3{0, 1, 0};
    // Flipped to face against the ray.
    if (dot(dir, normal) > 0.0f) normal = -normal;
    distanceOut = hit.best;
    normalOut = normal;
    materialOut = tri.material;
    return true;
}

// Appends to out without clearing it; every triangle of each leaf passed to the callback is added,
// with no per-triangle box test.
void TriangleBVH::collectInBox(Vec3 boxMin, Vec3 boxMax, std::vector<TriangleCandidate>& out) const {
    forEachLeafInBox(boxMin, boxMax, [&](uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; ++i) {
            const CollisionTriangle& t = triangles[i];
            Vec3 nrm = cross(t.b - t.a, t.c - t.a);
            // usable kept the cross product's length at or above about 1e-7, so this divides by a
            // nonzero length.
            nrm = nrm * (1.0f / length(nrm));
            TriangleCandidate c;
            c.triangle = &t;
            c.minX = std::min({t.a.x, t.b.x, t.c.x});
            c.minY = std::min({t.a.y, t.b.y, t.c.y});
            c.minZ = std::min({t.a.z, t.b.z, t.c.z});
            c.maxX = std::max({t.a.x, t.b.x, t.c.x});
            c.maxY = std::max({t.a.y, t.b.y, t.c.y});
            c.maxZ = std::max({t.a.z, t.b.z, t.c.z});
            c.nx = nrm.x, c.ny = nrm.y, c.nz = nrm.z;
            // The triangle's plane is the set of points p with dot(normal, p) equal to
            // planeOffset.
            c.planeOffset = dot(nrm, t.a);
            out.push_back(c);
        }
    });
}

}  // namespace avq
