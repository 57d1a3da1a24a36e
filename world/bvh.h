#pragma once
// Bounding-volume tree over a static triangle mesh: ray casts and box queries.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/vec.h"
#include "core/world_records.h"
#include "platform/memory.h"

namespace avq {

struct BvhNode {
    float minX, minY, minZ;
    float maxX, maxY, maxZ;
    uint32_t first;  // leaf: first triangle; inner: left child (right is first + 1)
    uint32_t count;  // triangles of a leaf; 0 marks an inner node
};
static_assert(sizeof(BvhNode) == 32);

struct TriangleCandidate {
    const CollisionTriangle* triangle;
    float minX, minY, minZ;
    float maxX, maxY, maxZ;
    float nx, ny, nz;
    float planeOffset;
};

// Node storage whose pairs of children (which start at odd indices) each fill
// exactly one 64-byte cache line: the array starts 32 bytes into a line.
template <class T>
struct PairLineAllocator {
    using value_type = T;
    PairLineAllocator() = default;
    template <class U>
    PairLineAllocator(const PairLineAllocator<U>&) {}
    T* allocate(std::size_t n) {
        auto* base = static_cast<char*>(::operator new(n * sizeof(T) + 64, std::align_val_t(64)));
        platform::adviseLargePages(base, n * sizeof(T) + 64);
        return reinterpret_cast<T*>(base + 32);
    }
    void deallocate(T* p, std::size_t) { ::operator delete(reinterpret_cast<char*>(p) - 32, std::align_val_t(64)); }
    template <class U>
    bool operator==(const PairLineAllocator<U>&) const {
        return true;
    }
};

// Depth of the explicit traversal stack; deeper subtrees are skipped.
constexpr int kBvhStackSize = 64;

class TriangleBVH {
public:
    // Drops unusable triangles from `triangles` (in place, order kept) and
    // builds over the rest; previous content is discarded.
    void build(std::vector<CollisionTriangle>& triangles);
    // The same tree, kept in the list's own storage: for owners that give the
    // list away (no second copy of a large mesh).
    void buildInPlace(std::vector<CollisionTriangle> triangles);

    bool raycast(Vec3 origin, Vec3 direction, float maxDistance, float& distanceOut, Vec3& normalOut,
                 uint8_t& materialOut, uint32_t skipMask, const SurfaceMaterial* materials) const;

    // Appends a candidate per triangle of every leaf whose box overlaps the query box.
    void collectInBox(Vec3 boxMin, Vec3 boxMax, std::vector<TriangleCandidate>& out) const;

    // Calls leaf(firstTriangle, count) for every leaf whose box overlaps the box
    // (touching included), in the shared traversal order.
    template <class Leaf>
    void forEachLeafInBox(Vec3 boxMin, Vec3 boxMax, Leaf&& leaf) const;

    // Calls visit(nodeIndex, node) for every node whose box overlaps the box
    // (touching included), the right child first unless leftFirst; the walk
    // enters an inner node's children when visit returns true.
    template <class Visit>
    void walkBox(Vec3 boxMin, Vec3 boxMax, bool leftFirst, Visit&& visit) const;

    bool empty() const { return nodes.empty(); }

    std::vector<BvhNode, PairLineAllocator<BvhNode>> nodes;
    std::vector<CollisionTriangle> triangles;

    // Ray casts walk a four-wide copy of the tree's top (two binary levels per
    // node, same boxes and leaves): half the dependent memory loads per ray.
    struct alignas(64) WideNode {
        float minX[4], minY[4], minZ[4];
        float maxX[4], maxY[4], maxZ[4];
        uint32_t first[4];  // wide node index (count 0) or the leaf's first triangle
        uint32_t count[4];  // leaf triangle count; 0 = wide node; kNoChild = unused slot
    };
    static constexpr uint32_t kNoChild = 0xFFFFFFFFu;

private:
    void buildOver(std::vector<CollisionTriangle> usableTriangles);
    uint32_t collapse(uint32_t binaryNode);
    std::vector<WideNode> wide_;
};

inline bool boxesOverlap(const BvhNode& n, Vec3 lo, Vec3 hi) {
    return !(lo.x > n.maxX || n.minX > hi.x || lo.y > n.maxY || n.minY > hi.y || lo.z > n.maxZ || n.minZ > hi.z);
}

template <class Visit>
void TriangleBVH::walkBox(Vec3 boxMin, Vec3 boxMax, bool leftFirst, Visit&& visit) const {
    if (nodes.empty()) return;
    uint32_t stack[kBvhStackSize];
    int top = 0;
    stack[top++] = 0;
    const uint32_t second = leftFirst ? 0 : 1;  // pushed last, so visited first
    while (top > 0) {
        const uint32_t k = stack[--top];
        const BvhNode& n = nodes[k];
        if (!boxesOverlap(n, boxMin, boxMax)) continue;
        if (visit(k, n) && n.count == 0 && top < kBvhStackSize - 2) {
            stack[top++] = n.first + (1 - second);
            stack[top++] = n.first + second;
        }
    }
}

template <class Leaf>
void TriangleBVH::forEachLeafInBox(Vec3 boxMin, Vec3 boxMax, Leaf&& leaf) const {
    walkBox(boxMin, boxMax, false, [&](uint32_t, const BvhNode& n) {
        if (n.count > 0) leaf(n.first, n.count);
        return true;
    });
}

}  // namespace avq
