/*
 * Tests TriangleBVH. The build must drop unusable triangles from the caller's list in place, keep
 * the survivors in order, and produce exactly the tree of a plain median-split build. Raycast must
 * agree with a brute-force Möller–Trumbore test over every triangle and, on equal distances, with
 * a walk that visits the right child first. collectInBox hands out whole leaves. checkInvariants
 * runs after builds: each inner node must name two adjacent children whose boxes it contains, each
 * leaf box must equal its triangles' corner bounds, and each stored triangle must belong to
 * exactly one leaf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "world/bvh.h"
#include "core/world_records.h"

namespace avq {
namespace {

CollisionTriangle tri(Vec3 a, Vec3 b, Vec3 c, uint8_t material = 0) {
    CollisionTriangle t;
    t.a = a, t.b = b, t.c = c, t.material = material;
    return t;
}

// A small upward-facing triangle centred at (x, 0, z).
CollisionTriangle floorTri(float x, float z, uint8_t material = 0) {
    // With b - a = (0, 0, 0.2) and c - a = (0.2, 0, 0.1), the cross product is (0, 0.04, 0), so
    // the triangle faces +y and is far above the build's drop threshold. Its centroid x is x - 0.1
    // / 3, so a row of these sorts by x.
    return tri({x - 0.1f, 0, z - 0.1f}, {x - 0.1f, 0, z + 0.1f}, {x + 0.1f, 0, z}, material);
}

// Brute-force reference: nearest strictly-better hit over all triangles.
bool bruteRaycast(const std::vector<CollisionTriangle>& tris, Vec3 o, Vec3 d, float maxD, float& tOut) {
    // best starts at maxD and only a strictly smaller t replaces it. A hit exactly at maxD is
    // therefore not reported, and among triangles at equal distance the first in the list is kept.
    float best = maxD;
    bool hit = false;
    for (const CollisionTriangle& t : tris) {
        Vec3 e1{t.b.x - t.a.x, t.b.y - t.a.y, t.b.z - t.a.z}, e2{t.c.x - t.a.x, t.c.y - t.a.y, t.c.z - t.a.z};
        Vec3 p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
        float det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
        // A determinant this close to zero means the ray runs parallel to the triangle's plane or
        // the triangle is degenerate, so it is skipped rather than divided by.
        if (std::fabs(det) < 1e-14f) continue;
        Vec3 s{o.x - t.a.x, o.y - t.a.y, o.z - t.a.z};
        float u = (s.x * p.x + s.y * p.y + s.z * p.z) / det;
        // u and v are barycentric coordinates with inclusive bounds, so a ray through an edge or
        // corner still hits; the grazesHypotenuse case relies on this.
        if (u < 0 || u > 1) continue;
        Vec3 q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
        float v = (d.x * q.x + d.y * q.y + d.z * q.z) / det;
        if (v < 0 || u + v > 1) continue;
        float t2 = (e2.x * q.x + e2.y * q.y + e2.z * q.z) / det;
        // t2 >= 0 accepts a hit at the origin itself and ignores hits behind it.
        if (t2 >= 0 && t2 < best) best = t2, hit = true;
    }
    // tOut is written even on a miss, where it equals maxD, so callers must check the return
    // value.
    tOut = best;
    return hit;
}

void checkInvariants(const TriangleBVH& bvh) {
    ASSERT_FALSE(bvh.nodes.empty());
    std::vector<int> seen(bvh.triangles.size(), 0);
    for (size_t k = 0; k < bvh.nodes.size(); ++k) {
        const BvhNode& n = bvh.nodes[k];
        // count == 0 marks an inner node whose children are the pair at first and first + 1. Any
        // other count makes a leaf over triangles [first, first + count).
        if (n.count == 0) {
            ASSERT_LT(n.first + 1, bvh.nodes.size());
            for (uint32_t c : {n.first, n.first + 1}) {
                const BvhNode& ch = bvh.nodes[c];
                EXPECT_LE(n.minX, ch.minX);
                EXPECT_LE(n.minY, ch.minY);
                EXPECT_LE(n.minZ, ch.minZ);
                EXPECT_GE(n.maxX, ch.maxX);
                EXPECT_GE(n.maxY, ch.maxY);
                EXPECT_GE(n.maxZ, ch.maxZ);
            }
        } else {
            // A leaf box must equal the min and max of its triangles' corners exactly, not merely
            // contain them.
            float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
            for (uint32_t i = n.first; i < n.first + n.count; ++i) {
                // at() throws for a leaf range reaching past the triangle array, which gtest
                // reports as a failure.
                ++seen.at(i);
                const CollisionTriangle& t = bvh.triangles[i];
                for (Vec3 p : {t.a, t.b, t.c}) {
                    float v[3] = {p.x, p.y, p.z};
                    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
                }
            }
            EXPECT_EQ(lo[0], n.minX);
            EXPECT_EQ(lo[1], n.minY);
            EXPECT_EQ(lo[2], n.minZ);
            EXPECT_EQ(hi[0], n.maxX);
            EXPECT_EQ(hi[1], n.maxY);
            EXPECT_EQ(hi[2], n.maxZ);
        }
    }
    // A count of 0 means a triangle no leaf reaches, and a count of 2 means leaves overlap.
    for (int s : seen) EXPECT_EQ(s, 1);
}

// Materials 100 to 102 mark three bad triangles: a NaN corner inserted after triangle 3, a
// collinear one after 6, and an infinite corner after 8. The build must remove them from the
// caller's list itself and keep the ten good ones in order, so material i ends up at index i.
TEST(TriangleBvhBuild, DropsUnusableTrianglesInPlaceKeepingOrder) {
    std::vector<CollisionTriangle> list;
    for (int i = 0; i < 10; ++i) {
        list.push_back(floorTri(static_cast<float>(i), 0, static_cast<uint8_t>(i)));
        if (i == 3) list.push_back(tri({0, std::nanf(""), 0}, {1, 0, 0}, {0, 0, 1}, 100));
        if (i == 6) list.push_back(tri({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 101));  // zero area
        if (i == 8) list.push_back(tri({0, 0, 0}, {INFINITY, 0, 0}, {0, 0, 1}, 102));
    }
    TriangleBVH bvh;
    bvh.build(list);
    ASSERT_EQ(list.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(list[i].material, i);
    EXPECT_EQ(bvh.triangles.size(), 10u);
    checkInvariants(bvh);
}

TEST(TriangleBvhBuild, RejectsTinyCrossProductAndKeepsJustLargeEnough) {
    // |(b-a) x (c-a)|^2 = (1e-7)^2 = 1e-14 is kept; (0.9e-7)^2 is dropped.
    std::vector<CollisionTriangle> list = {tri({0, 0, 0}, {1e-7f, 0, 0}, {0, 0, 1}),
                                           tri({0, 0, 0}, {0.9e-7f, 0, 0}, {0, 0, 1})};
    TriangleBVH bvh;
    bvh.build(list);
    // Only the size is checked: a squared cross length of 1e-14 survives, 0.81e-14 does not.
    EXPECT_EQ(list.size(), 1u);
}

// A leaf forms below five triangles, or when the centroids do not spread along the split axis. The
// nine triangles here all have centroid (0, 0, 0): the x corners -1 - i, 1 + i and 0 cancel, and
// so do the z corners. They therefore stay in one leaf although there are nine.
TEST(TriangleBvhBuild, LeafShapes) {
    struct Case {
        const char* name;
        std::vector<CollisionTriangle> tris;
        size_t nodes;
    };
    std::vector<CollisionTriangle> four, five, nineSame;
    for (int i = 0; i < 4; ++i) four.push_back(floorTri(i * 2.0f, 0));
    for (int i = 0; i < 5; ++i) five.push_back(floorTri(i * 2.0f, 0, static_cast<uint8_t>(i)));
    for (int i = 0; i < 9; ++i)  // same centroid, different shapes
        nineSame.push_back(tri({-1.0f - i, 0, 0}, {1.0f + i, 0, 0.5f}, {0, 0, -0.5f}));
    const Case cases[] = {{"four", four, 1}, {"five", five, 3}, {"nineSameCentroid", nineSame, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CollisionTriangle> list = c.tris;
        TriangleBVH bvh;
        bvh.build(list);
        ASSERT_EQ(bvh.nodes.size(), c.nodes);
        if (c.nodes == 1) {
            EXPECT_EQ(bvh.nodes[0].count, list.size());
            EXPECT_EQ(bvh.nodes[0].first, 0u);
        }
        checkInvariants(bvh);
    }
    std::vector<CollisionTriangle> list = five;
    TriangleBVH bvh;
    bvh.build(list);
    // Five triangles split at mid = 5 / 2 = 2. The root becomes an inner node with children at
    // nodes 1 and 2; the left leaf takes triangles 0 and 1, the right leaf 2 to 4. The axis is x,
    // the only one along which these centroids (about 0, 2, 4, 6, 8) spread.
    EXPECT_EQ(bvh.nodes[0].count, 0u);
    EXPECT_EQ(bvh.nodes[0].first, 1u);
    EXPECT_EQ(bvh.nodes[1].count, 2u);
    EXPECT_EQ(bvh.nodes[2].count, 3u);
    EXPECT_EQ(bvh.nodes[1].first, 0u);
    EXPECT_EQ(bvh.nodes[2].first, 2u);
    // The two smallest x go left.
    EXPECT_LT(bvh.triangles[0].a.x, 3.0f);
    EXPECT_LT(bvh.triangles[1].a.x, 3.0f);
    // The first right triangle is floorTri(4), whose a.x is 3.9; the left ones have -0.1 and 1.9.
    EXPECT_GT(bvh.triangles[2].a.x, 3.0f);
}

// The plain build: an index array reordered by nth_element over a separate
// centroid array, nodes appended as they come.
struct ReferenceTree {
    std::vector<BvhNode> nodes;
    std::vector<CollisionTriangle> triangles;
};

// Fills node k from index[start, end). It first takes the box over all corners and the box over
// the centroids, then makes either a leaf or a median split on the axis of widest centroid extent.
// The node is stored with first = count = 0 and patched after.
void referenceNode(ReferenceTree& tree, uint32_t k, uint32_t start, uint32_t end, std::vector<uint32_t>& index,
                   const std::vector<Vec3>& centroids, const std::vector<CollisionTriangle>& input) {
    const float big = 3.4028235e38f;
    float lo[3] = {big, big, big}, hi[3] = {-big, -big, -big}, clo[3] = {big, big, big}, chi[3] = {-big, -big, -big};
    for (uint32_t i = start; i < end; ++i) {
        const CollisionTriangle& t = input[index[i]];
        for (Vec3 p : {t.a, t.b, t.c}) {
            const float v[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
        }
        const Vec3 c = centroids[index[i]];
        const float v[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) clo[a] = std::min(clo[a], v[a]), chi[a] = std::max(chi[a], v[a]);
    }
    tree.nodes[k] = BvhNode{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], 0, 0};
    const float ext[3] = {chi[0] - clo[0], chi[1] - clo[1], chi[2] - clo[2]};
    // Ties go to the later axis: extents (1, 1, 0) choose y, and (2, 1, 2) choose z.
    const int axis = ext[0] > ext[1] ? (ext[2] >= ext[0] ? 2 : 0) : (ext[2] >= ext[1] ? 2 : 1);
    // Fewer than five triangles make a leaf, and so does zero extent on the chosen axis; the
    // negated comparison also sends a NaN extent to a leaf.
    if (end - start < 5 || !(ext[axis] > 0)) {
        // Leaves append their triangles in the current index order, so first is the output size
        // before the copy.
        tree.nodes[k].first = static_cast<uint32_t>(tree.triangles.size());
        tree.nodes[k].count = end - start;
        for (uint32_t i = start; i < end; ++i) tree.triangles.push_back(input[index[i]]);
        return;
    }
    // The left half gets the floor of half, so five triangles split 2 and 3.
    const uint32_t mid = start + (end - start) / 2;
    auto key = [&](uint32_t i) { return axis == 0 ? centroids[i].x : axis == 1 ? centroids[i].y : centroids[i].z; };
    // nth_element puts the median key at mid, with no larger keys before it and no smaller ones
    // after. The order inside each half, equal keys included, is whatever the library leaves. The
    // byte-for-byte test below needs the tree under test to end up with the same arrangement.
    std::nth_element(index.begin() + start, index.begin() + mid, index.begin() + end,
                     [&](uint32_t l, uint32_t r) { return key(l) < key(r); });
    // Both children are reserved before recursing so they sit side by side, and the whole left
    // subtree is appended before any of the right. Writing through the index k rather than a held
    // reference stays valid when resize moves the array.
    const uint32_t left = static_cast<uint32_t>(tree.nodes.size());
    tree.nodes.resize(tree.nodes.size() + 2);
    tree.nodes[k].first = left;
    referenceNode(tree, left, start, mid, index, centroids, input);
    referenceNode(tree, left + 1, mid, end, index, centroids, input);
}

// Built over a list that holds usable triangles only.
ReferenceTree referenceBuild(const std::vector<CollisionTriangle>& input) {
    ReferenceTree tree;
    if (input.empty()) return tree;
    std::vector<uint32_t> index(input.size());
    std::vector<Vec3> centroids(input.size());
    for (uint32_t i = 0; i < input.size(); ++i) {
        index[i] = i;
        const CollisionTriangle& t = input[i];
        // Centroids are computed once, as corner sums over three, and reused as sort keys at every
        // level.
        centroids[i] = {(t.a.x + t.b.x + t.c.x) / 3.0f, (t.a.y + t.b.y + t.c.y) / 3.0f, (t.a.z + t.b.z + t.c.z) / 3.0f};
    }
    tree.nodes.resize(1);
    referenceNode(tree, 0, 0, static_cast<uint32_t>(input.size()), index, centroids, input);
    return tree;
}

// Meshes full of ties: corners on a coarse grid (many equal centroid
// coordinates and equal bounds, zeros of both signs), copies of triangles,
// and clusters that share one centroid exactly.
std::vector<CollisionTriangle> tiedMesh(uint32_t seed, size_t count) {
    // Coordinates are multiples of 0.5 from -3 to 3, and a drawn zero becomes -0.0 half the time.
    // +0 and -0 compare equal but differ in bytes, which the memcmp comparison below detects.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(-6, 6), pick(0, 9);
    auto coord = [&] {
        const int v = cell(rng);
        return v == 0 && pick(rng) < 5 ? -0.0f : 0.5f * static_cast<float>(v);
    };
    std::vector<CollisionTriangle> list;
    while (list.size() < count) {
        const int kind = pick(rng);
        // kind 0 (one draw in ten) copies an earlier triangle to make exact duplicates. On an
        // empty list it falls through to the random branch.
        if (kind == 0 && !list.empty()) {
            list.push_back(list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)]);
        } else if (kind == 1) {
            // Mirror pairs about one point share its centroid.
            const Vec3 c{coord(), coord(), coord()};
            // For scales s = 0.25 to 1.75 the x corners c.x - s, c.x + s, c.x sum to 3 c.x, and
            // the z corners likewise sum to 3 c.z.
            for (int j = 1; j <= 7 && list.size() < count; ++j) {
                const float s = 0.25f * static_cast<float>(j);
                list.push_back(tri({c.x - s, c.y, c.z - s}, {c.x + s, c.y, c.z}, {c.x, c.y, c.z + s}));
            }
        } else {
            // Materials number triangles by position and wrap past 255.
            const CollisionTriangle t = tri({coord(), coord(), coord()}, {coord(), coord(), coord()},
                                            {coord(), coord(), coord()}, static_cast<uint8_t>(list.size()));
            const Vec3 e1{t.b.x - t.a.x, t.b.y - t.a.y, t.b.z - t.a.z}, e2{t.c.x - t.a.x, t.c.y - t.a.y, t.c.z - t.a.z};
            const Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            // Only triangles reaching the build's 1e-14 threshold are kept, so the build has
            // nothing to remove.
            if (n.x * n.x + n.y * n.y + n.z * n.z >= 1e-14f) list.push_back(t);
        }
    }
    return list;
}

// Size 1 and 4 give single leaves, 5 the first split, and 40000 a deep tree. Every node and
// triangle must match the reference byte for byte.
TEST(TriangleBvhBuild, SameTreeAsThePlainBuildNodeForNode) {
    struct Case {
        uint32_t seed;
        size_t triangles;
    };
    const Case cases[] = {{1, 1}, {2, 4}, {3, 5}, {4, 9}, {5, 64}, {6, 1000}, {7, 5003}, {8, 40000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const std::vector<CollisionTriangle> input = tiedMesh(c.seed, c.triangles);
        const ReferenceTree expected = referenceBuild(input);
        std::vector<CollisionTriangle> list = input;
        TriangleBVH bvh;
        bvh.build(list);
        ASSERT_EQ(list.size(), input.size());
        ASSERT_EQ(bvh.nodes.size(), expected.nodes.size());
        ASSERT_EQ(bvh.triangles.size(), expected.triangles.size());
        for (size_t k = 0; k < expected.nodes.size(); ++k)
            ASSERT_EQ(std::memcmp(&bvh.nodes[k], &expected.nodes[k], sizeof(BvhNode)), 0) << "node " << k;
        for (size_t i = 0; i < expected.triangles.size(); ++i)
            ASSERT_EQ(std::memcmp(&bvh.triangles[i], &expected.triangles[i], sizeof(CollisionTriangle)), 0)
                << "triangle " << i;
    }
}

// The second build replaces the first tree entirely. Its only triangle has all corners at the
// origin and is dropped, which leaves an empty tree on which raycast and collectInBox find
// nothing.
TEST(TriangleBvhBuild, RebuildDiscardsAndEmptyBuildGivesEmptyTree) {
    std::vector<CollisionTriangle> list = {floorTri(0, 0)};
    TriangleBVH bvh;
    bvh.build(list);
    EXPECT_FALSE(bvh.empty());
    std::vector<CollisionTriangle> none = {tri({0, 0, 0}, {0, 0, 0}, {0, 0, 0})};
    bvh.build(none);
    EXPECT_TRUE(bvh.empty());
    EXPECT_TRUE(bvh.triangles.empty());
    float d;
    Vec3 n;
    uint8_t m;
    EXPECT_FALSE(bvh.raycast({0, 1, 0}, {0, -1, 0}, 10, d, n, m, 0, nullptr));
    std::vector<TriangleCandidate> out;
    bvh.collectInBox({-10, -10, -10}, {10, 10, 10}, out);
    EXPECT_TRUE(out.empty());
}

// One raycast expectation; distance and normal matter only when hit is true.
struct RayCase {
    const char* name;
    Vec3 origin, dir;
    float maxDistance;
    bool hit;
    float distance;
    Vec3 normal;
};

TEST(TriangleBvhRaycast, SingleTriangleCases) {
    // Unit right triangle in the y = 0 plane, wound so its normal points down.
    std::vector<CollisionTriangle> list = {tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 7)};
    TriangleBVH bvh;
    bvh.build(list);
    // Reported normals face the ray whatever the winding: (0, 1, 0) from above, (0, -1, 0) from
    // below. The slanted ray (0, -0.6, 0.8) starting at height 0.6 reaches y = 0 after 1 unit, at
    // (0.2, 0, 0.2), inside the triangle. A hit exactly at maxDistance is rejected.
    const RayCase cases[] = {
        {"downAxisParallel", {0.25f, 2, 0.25f}, {0, -1, 0}, 10, true, 2, {0, 1, 0}},
        {"upFromBelow", {0.25f, -3, 0.25f}, {0, 1, 0}, 10, true, 3, {0, -1, 0}},
        {"grazesHypotenuse", {0.5f, 1, 0.5f}, {0, -1, 0}, 10, true, 1, {0, 1, 0}},
        {"outsideHypotenuse", {0.51f, 1, 0.5f}, {0, -1, 0}, 10, false, 0, {}},
        {"behindOrigin", {0.25f, -1, 0.25f}, {0, -1, 0}, 10, false, 0, {}},
        {"tooFar", {0.25f, 2, 0.25f}, {0, -1, 0}, 1.5f, false, 0, {}},
        {"exactlyAtMaxDistance", {0.25f, 2, 0.25f}, {0, -1, 0}, 2, false, 0, {}},
        {"maxDistanceZero", {0.25f, 0, 0.25f}, {0, -1, 0}, 0, false, 0, {}},
        {"parallelToPlane", {-1, 0, 0.25f}, {1, 0, 0}, 10, false, 0, {}},
        {"slanted", {0.2f, 0.6f, -0.6f}, {0, -0.6f, 0.8f}, 10, true, 1, {0, 1, 0}},
    };
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinel values show that a miss writes none of the outputs.
        float d = -1;
        Vec3 n{9, 9, 9};
        uint8_t m = 0;
        ASSERT_EQ(bvh.raycast(c.origin, c.dir, c.maxDistance, d, n, m, 0, nullptr), c.hit);
        if (!c.hit) {
            EXPECT_EQ(d, -1);  // outputs untouched
            continue;
        }
        EXPECT_NEAR(d, c.distance, 1e-5f);
        EXPECT_FLOAT_EQ(n.x, c.normal.x);
        EXPECT_FLOAT_EQ(n.y, c.normal.y);
        EXPECT_FLOAT_EQ(n.z, c.normal.z);
        EXPECT_EQ(m, 7);
    }
}

// Material 3 lies at y = 0 and material 4 at y = -1. Skip mask 2 matches material 3's flags, so
// the ray passes it and hits material 4 at distance 2. Mask 4 does not match, so the ray stops at
// material 3. Without a material table the mask has no flags to test and the nearest triangle
// wins.
TEST(TriangleBvhRaycast, SkipMaskNeedsMaterialTable) {
    std::vector<CollisionTriangle> list = {tri({-1, 0, -1}, {-1, 0, 1}, {1, 0, 0}, 3),
                                           tri({-1, -1, -1}, {-1, -1, 1}, {1, -1, 0}, 4)};
    TriangleBVH bvh;
    bvh.build(list);
    SurfaceMaterial materials[256];
    materials[3].flags = 2;
    float d;
    Vec3 n;
    uint8_t m;
    ASSERT_TRUE(bvh.raycast({0, 1, 0}, {0, -1, 0}, 10, d, n, m, 2, materials));
    EXPECT_EQ(m, 4);
    EXPECT_FLOAT_EQ(d, 2);
    ASSERT_TRUE(bvh.raycast({0, 1, 0}, {0, -1, 0}, 10, d, n, m, 4, materials));
    EXPECT_EQ(m, 3);
    ASSERT_TRUE(bvh.raycast({0, 1, 0}, {0, -1, 0}, 10, d, n, m, 2, nullptr));
    EXPECT_EQ(m, 3);
}

TEST(TriangleBvhRaycast, EqualDistanceGoesToTheRightSubtreeFirst) {
    // Five spread triangles give leaves {0,1} (left) and {2,3,4} (right); two
    // coplanar triangles at x = 0.4 and x = 2.6 both cover the ray's point.
    // The left leaf also holds a standing triangle, so the ray enters the left
    // box first although the right subtree decides the tie.
    std::vector<CollisionTriangle> list = {tri({-4.1f, 0, -0.1f}, {-4.1f, 1.5f, 0}, {-3.9f, 0, 0.1f}, 1),
                                           tri({-3, 0, -3}, {-3, 0, 3}, {3.8f, 0, 0}, 2),   // centroid x ~ -0.73
                                           tri({-2, 0, -3}, {-2, 0, 3}, {11.8f, 0, 0}, 3),  // centroid x ~ 2.6
                                           floorTri(6, 0, 4), floorTri(8, 0, 5)};
    TriangleBVH bvh;
    bvh.build(list);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    ASSERT_EQ(bvh.nodes[2].count, 3u);
    float d;
    Vec3 n;
    uint8_t m;
    ASSERT_EQ(bvh.nodes[1].maxY, 1.5f);
    // The ray enters the left box, whose top is y = 1.5, at distance 0.5, but enters the right
    // box, whose top is y = 0, only at 2. Both covering triangles lie at distance 2, and the
    // result must be material 3 from the right leaf.
    ASSERT_TRUE(bvh.raycast({0.5f, 2, 0}, {0, -1, 0}, 10, d, n, m, 0, nullptr));
    EXPECT_EQ(m, 3);
    EXPECT_FLOAT_EQ(d, 2);
}

TEST(TriangleBvhRaycast, MatchesBruteForceOnARandomSoup) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pos(-10, 10), off(-1, 1);
    std::vector<CollisionTriangle> list;
    for (int i = 0; i < 3000; ++i) {
        Vec3 c{pos(rng), pos(rng), pos(rng)};
        list.push_back(tri({c.x + off(rng), c.y + off(rng), c.z + off(rng)},
                           {c.x + off(rng), c.y + off(rng), c.z + off(rng)},
                           {c.x + off(rng), c.y + off(rng), c.z + off(rng)}));
    }
    TriangleBVH bvh;
    bvh.build(list);
    checkInvariants(bvh);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        Vec3 o{pos(rng), pos(rng), pos(rng)};
        Vec3 d{off(rng), off(rng), off(rng)};
        if (i % 7 == 0) d.y = 0;  // some axis-parallel components
        float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / len, d.y / len, d.z / len};
        float expect;
        // The brute force runs over list as the build left it, so both sides see the same
        // triangles. Distances must match exactly, not within a tolerance.
        bool expectHit = bruteRaycast(list, o, d, 15, expect);
        float got;
        Vec3 n;
        uint8_t m;
        ASSERT_EQ(bvh.raycast(o, d, 15, got, n, m, 0, nullptr), expectHit) << i;
        if (expectHit) {
            ++hits;
            EXPECT_EQ(got, expect);
            // The returned normal never points along the ray.
            EXPECT_LE(n.x * d.x + n.y * d.y + n.z * d.z, 0.0f);
        }
    }
    // At least 500 of the 2000 rays must hit, so agreement cannot come from both sides only
    // missing.
    EXPECT_GT(hits, 500);
}

// The plain walk: right child first, nearest strictly-better hit wins.
bool referenceWalk(const TriangleBVH& bvh, Vec3 o, Vec3 d, float maxD, float& tOut, uint8_t& mOut) {
    // Slab test per node. entry starts at 0, which cuts boxes behind the origin; exit starts at
    // the best distance so far, which skips boxes beyond a found hit. exit equal to entry still
    // counts, so touching boxes are entered.
    if (bvh.nodes.empty()) return false;
    // A near-zero component gets 1e20 in place of an infinite inverse. On that axis t1 and t2 then
    // have opposite signs when the origin lies inside the slab, leaving the interval open, and the
    // same sign otherwise, which excludes the box.
    auto inverse = [](float x) { return std::fabs(x) > 1e-20f ? 1.0f / x : 1e20f; };
    const float inv[3] = {inverse(d.x), inverse(d.y), inverse(d.z)};
    const float org[3] = {o.x, o.y, o.z};
    float best = maxD;
    const CollisionTriangle* hit = nullptr;
    std::vector<uint32_t> stack = {0};
    while (!stack.empty()) {
        const BvhNode& n = bvh.nodes[stack.back()];
        stack.pop_back();
        const float lo[3] = {n.minX, n.minY, n.minZ}, hi[3] = {n.maxX, n.maxY, n.maxZ};
        float entry = 0, exit = best;
        for (int a = 0; a < 3; ++a) {
            float t1 = (lo[a] - org[a]) * inv[a], t2 = (hi[a] - org[a]) * inv[a];
            entry = std::max(entry, std::min(t1, t2));
            exit = std::min(exit, std::max(t1, t2));
        }
        if (exit < entry) continue;
        if (n.count == 0) {
            // The right child is pushed last, so it is popped first. Since only strictly nearer
            // hits replace best, a right-subtree hit keeps a tie against the left.
            stack.push_back(n.first);
            stack.push_back(n.first + 1);
            continue;
        }
        for (uint32_t i = n.first; i < n.first + n.count; ++i) {
            // Each leaf triangle goes through the brute force alone, bounded by best, so within a
            // leaf the earlier triangle keeps a tie.
            std::vector<CollisionTriangle> one = {bvh.triangles[i]};
            float t;
            if (bruteRaycast(one, o, d, best, t)) {
                best = t;
                hit = &bvh.triangles[i];
            }
        }
    }
    if (!hit) return false;
    tOut = best;
    mOut = hit->material;
    return true;
}

TEST(TriangleBvhRaycast, EqualDistancesResolveLikeTheRightFirstWalk) {
    // A floor of 30 x 30 unit cells, every triangle stored three times with
    // different materials: ties everywhere, within and across leaves; rays on
    // cell corners and edges tie between neighbouring triangles too.
    std::vector<CollisionTriangle> list;
    for (int i = 0; i < 30; ++i)
        for (int k = 0; k < 30; ++k) {
            const float x = static_cast<float>(i), z = static_cast<float>(k);
            for (uint8_t copy = 0; copy < 3; ++copy) {
                // A cell's two triangles share the diagonal from (x, z) to (x + 1, z + 1). The
                // three copies carry materials 0 to 5, so only the visiting order decides which
                // material a ray reports.
                list.push_back(tri({x, 0, z}, {x, 0, z + 1}, {x + 1, 0, z + 1}, static_cast<uint8_t>(copy * 2)));
                list.push_back(tri({x, 0, z}, {x + 1, 0, z + 1}, {x + 1, 0, z}, static_cast<uint8_t>(copy * 2 + 1)));
            }
            // Posts of varied height make the ray enter sibling boxes at
            // different distances.
            if ((i * 7 + k * 3) % 5 == 0) {
                const float h = 0.2f + static_cast<float>((i + k) % 9) * 0.2f;
                list.push_back(tri({x + 0.45f, 0, z + 0.5f}, {x + 0.5f, h, z + 0.5f}, {x + 0.55f, 0, z + 0.5f}, 9));
            }
        }
    TriangleBVH bvh;
    bvh.build(list);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> cell(1, 28);
    std::uniform_real_distribution<float> frac(0, 1);
    int checked = 0;
    for (int i = 0; i < 3000; ++i) {
        // Origins lie in cells 1 to 28 at height 2, so straight rays meet the floor at distance 2.
        // Slanted rays (0.6, -0.8, 0) meet it after 2 / 0.8 = 2.5, having moved 1.5 in x.
        Vec3 o{static_cast<float>(cell(rng)), 2, static_cast<float>(cell(rng))};
        if (i % 3 == 1) o.x += 0.5f;  // on a cell edge
        if (i % 3 == 2) o.x += frac(rng), o.z += frac(rng);
        Vec3 d{0, -1, 0};
        if (i % 2) d = {0.6f, -0.8f, 0};
        float tr, tg;
        uint8_t mr, mg;
        Vec3 n;
        const bool hr = referenceWalk(bvh, o, d, 10, tr, mr);
        ASSERT_EQ(bvh.raycast(o, d, 10, tg, n, mg, 0, nullptr), hr);
        if (!hr) continue;
        ++checked;
        EXPECT_EQ(tg, tr);
        EXPECT_EQ(mg, mr) << "ray " << i;
    }
    // Only slanted rays starting beyond x = 28.5 can land past the floor's edge at x = 30, so
    // nearly all rays must hit.
    EXPECT_GT(checked, 2900);
}

TEST(TriangleBvhCollect, LeavesOverlappingTheBoxGiveAllTheirTriangles) {
    std::vector<CollisionTriangle> list;
    // Eight triangles at x = 0, 2, ..., 14 split into two leaves of four.
    for (int i = 0; i < 8; ++i) list.push_back(floorTri(i * 2.0f, 0, static_cast<uint8_t>(i)));
    TriangleBVH bvh;
    bvh.build(list);
    std::vector<TriangleCandidate> out;
    // Box touching triangle 0's right corner (x = 0.1) exactly.
    bvh.collectInBox({0.1f, -1, -1}, {0.5f, 1, 1}, out);
    // A box that only touches a corner still selects the leaf.
    ASSERT_FALSE(out.empty());
    bool hasZero = false;
    for (const TriangleCandidate& c : out) {
        hasZero |= c.triangle->material == 0;
        EXPECT_FLOAT_EQ(c.ny, 1.0f);  // (b - a) x (c - a) of floorTri points up
        // The floor plane y = 0 has offset 0. minX and maxX are the x bounds a.x = x - 0.1 and c.x
        // = x + 0.1.
        EXPECT_FLOAT_EQ(c.planeOffset, 0.0f);
        EXPECT_FLOAT_EQ(c.minX, c.triangle->a.x);
        EXPECT_FLOAT_EQ(c.maxX, c.triangle->c.x);
    }
    EXPECT_TRUE(hasZero);
    // Leaf granularity: every triangle of a passing leaf comes, even outside the box.
    EXPECT_EQ(out.size() % 2, 0u);
    size_t before = out.size();
    // collectInBox appends rather than clears: a box missing every leaf leaves earlier results in
    // place.
    bvh.collectInBox({100, 100, 100}, {101, 101, 101}, out);
    EXPECT_EQ(out.size(), before);
}

}  // namespace
}  // namespace avq
