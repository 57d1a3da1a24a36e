// The collision view's triangles: gathered around the view, split where they
// are large for their distance, the nearest kept, drawn far to near.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/collision_math.h"
#include "library/overlay/collision_classes.h"
#include "library/overlay/collision_view.h"
#include "library/overlay/view_camera.h"
#include "library/overlay/view_draw.h"
#include "library/overlay/view_simd.h"
#include "world/collision_world.h"
#include "world/sphere_contacts.h"

namespace avq {

namespace {

using namespace cm;

constexpr int kMaxSplitDepth = 9;  // the deepest level that may still split
constexpr float kMinSplitEdge = 0.25f;  // m

// For each set of kept lanes: where each lane goes when the kept ones are
// packed (in floats from the first), and how many are kept.
struct LaneSlots {
    ptrdiff_t at[4];
    size_t kept;
};
constexpr std::array<LaneSlots, 16> kLaneSlots = [] {
    std::array<LaneSlots, 16> slots{};
    for (int kept = 0; kept < 16; ++kept) {
        size_t count = 0;
        for (int lane = 0; lane < 4; ++lane) {
            slots[kept].at[lane] = static_cast<ptrdiff_t>(12 * count);
            count += kept >> lane & 1;
        }
        slots[kept].kept = count;
    }
    return slots;
}();
const Vec3 kLight{0.32152066f, 0.9186304f, 0.2296576f};

struct PieceLook {
    ClassColour base;
    TriangleClass cls;
    float shade;
};

PieceLook lookOf(const WorldTriangle& t, const CollisionWorld& world, const ViewCamera& camera) {
    PieceLook look;
    look.cls = triangleClass(world.materials()[t.material].flags, t.objectId);
    look.base = classColour(look.cls);
    Vec3 n = cross(t.b - t.a, t.c - t.a);
    const float len = length(n);
    n = len > 1e-12f ? n * (1.0f / len) : camera.up;
    look.shade = 0.35f + 0.35f * std::fabs(dot(camera.forward, n)) + 0.3f * std::fabs(dot(n, kLight));
    return look;
}

std::array<float, 3> distancesOf(const TrianglePiece& piece) {
    return {length(piece.corners[0]), length(piece.corners[1]), length(piece.corners[2])};
}

// The piece's fog, from its nearest corner.
float fogOf(const std::array<float, 3>& distances, float distance, const FogCurve& curve) {
    return curve(std::min({distances[0], distances[1], distances[2]}) / distance);
}

// c + f (bg - c), each component.
ClassColour fogged(ClassColour c, float f) {
    return {c.r + f * (kViewBackground[0] - c.r), c.g + f * (kViewBackground[1] - c.g),
            c.b + f * (kViewBackground[2] - c.b)};
}

ClassColour scaled(ClassColour c, float s) { return {c.r * s, c.g * s, c.b * s}; }

// Largest depth key first: a radix sort of (key, index) pairs on the key's
// bits (keys are at least the near distance, and positive floats order as
// their bits do), then the pieces moved into that order in place. Linear,
// and each 48-byte piece moves once instead of at every comparison sort step.
void sortFarToNear(PieceQueue& queue, std::vector<uint64_t>& keys, std::vector<uint64_t>& spare) {
    constexpr int kDigits = 3, kDigitBits = 11, kBuckets = 1 << kDigitBits;
    if (queue.differingKeyBits() == 0) return;  // one depth: the queue's order stands
    TrianglePiece* const pieces = queue.begin();
    const size_t n = queue.size();
    assert(n < (uint64_t{1} << 32));
    keys.resize(n);
    spare.resize(n);
    if (n == 0) return;
    uint32_t counts[kDigits][kBuckets] = {};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = ~std::bit_cast<uint32_t>(pieces[i].depthKey);  // ascending: far first
        keys[i] = uint64_t{key} << 32 | i;
        for (int d = 0; d < kDigits; ++d) ++counts[d][(key >> (d * kDigitBits)) & (kBuckets - 1)];
    }
    for (int d = 0; d < kDigits; ++d) {
        uint32_t* count = counts[d];
        const int shift = 32 + d * kDigitBits;
        if (count[(keys[0] >> shift) & (kBuckets - 1)] == n) continue;  // one bucket: already in order
        uint32_t start = 0;
        for (int b = 0; b < kBuckets; ++b) start += std::exchange(count[b], start);
        for (const uint64_t k : keys) spare[count[(k >> shift) & (kBuckets - 1)]++] = k;
        keys.swap(spare);
    }
    // Place i takes the piece the key names; each cycle of moves ends where it began.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t from = static_cast<uint32_t>(keys[i]);
        if (from == i) continue;
        const TrianglePiece first = pieces[i];
        uint32_t at = i;
        while (from != i) {
            pieces[at] = pieces[from];
            keys[at] = at;
            at = from;
            from = static_cast<uint32_t>(keys[at]);
        }
        pieces[at] = first;
        keys[at] = at;
    }
}

}  // namespace

void CollisionView::queueTrianglePiece(const ViewCamera& camera, int32_t source, Vec3 c0, Vec3 c1, Vec3 c2,
                                       uint32_t mask, int depth) {
    const float n = camera.near, d = passDistance_;
    if (c0.z < n && c1.z < n && c2.z < n) return;
    if (depth == 0 && c0.z > d && c1.z > d && c2.z > d) return;
    const float wx = 1.02f * camera.tanX, wy = 1.02f * camera.tanY;
    if ((c0.x > wx * c0.z && c1.x > wx * c1.z && c2.x > wx * c2.z) ||
        (c0.x < -wx * c0.z && c1.x < -wx * c1.z && c2.x < -wx * c2.z) ||
        (c0.y > wy * c0.z && c1.y > wy * c1.z && c2.y > wy * c2.z) ||
        (c0.y < -wy * c0.z && c1.y < -wy * c1.z && c2.y < -wy * c2.z))
        return;

    // The closest point only for triangles long enough to split at all.
    // The square root only where the edge may be long enough (sqrt is monotonic).
    const float e2 = std::max({lengthSq(c1 - c0), lengthSq(c2 - c1), lengthSq(c0 - c2)});
    const float e = e2 > kMinSplitEdge * kMinSplitEdge ? std::sqrt(e2) : 0;
    const bool mayFit = depth <= kMaxSplitDepth && e > kMinSplitEdge;
    const float c = mayFit ? length(closestPointOnTriangle(Vec3{0, 0, 0}, c0, c1, c2)) : 0;
    if (mayFit && e > c && c < d) {
        const Vec3 m01 = (c0 + c1) * 0.5f, m12 = (c1 + c2) * 0.5f, m20 = (c2 + c0) * 0.5f;
        queueTrianglePiece(camera, source, c0, m01, m20, mask & 5u, depth + 1);
        queueTrianglePiece(camera, source, m01, c1, m12, mask & 3u, depth + 1);
        queueTrianglePiece(camera, source, m20, m12, c2, mask & 6u, depth + 1);
        queueTrianglePiece(camera, source, m01, m12, m20, 0, depth + 1);
        return;
    }

    // The depths of the corners of the part in front of the near plane.
    TrianglePiece piece;
    if (c0.z >= n && c1.z >= n && c2.z >= n) {
        piece.depthKey = (c0.z + c1.z + c2.z) / 3.0f;
    } else {
        const Vec3 corners[3] = {c0, c1, c2};
        float sum = 0;
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const Vec3 a = corners[k], b = corners[(k + 1) % 3];
            if (a.z >= n) sum += a.z, ++count;
            if ((a.z >= n) != (b.z >= n)) sum += n, ++count;
        }
        piece.depthKey = sum / static_cast<float>(count);
    }
    piece.source = source;
    piece.corners[0] = c0;
    piece.corners[1] = c1;
    piece.corners[2] = c2;
    piece.edgeMask = mask;
    pieces_.push_back(piece);
}

void CollisionView::queueCopy(const ViewCamera& camera, size_t index, Vec3 a, Vec3 b, Vec3 c) {
    const size_t before = pieces_.size();
    queueTrianglePiece(camera, static_cast<int32_t>(index), a, b, c, 7u, 0);
    if (pieces_.size() - before >= 2) subdivided_.push_back(static_cast<uint32_t>(index));
}

#if defined(__SSE2__)
// Four copies at a time: into camera space, the drop tests, and the usual
// piece (small, wholly in front) written straight into the queue; the rest
// as queueCopy takes them, with the same corners, in the same order.
void CollisionView::queueCopyLanes(const ViewCamera& camera) {
    const __m128 position[3] = {_mm_set1_ps(camera.position.x), _mm_set1_ps(camera.position.y),
                                _mm_set1_ps(camera.position.z)};
    const Vec3 axes[3] = {camera.right, camera.up, camera.forward};
    __m128 axis[3][3];
    for (int a = 0; a < 3; ++a) axis[a][0] = _mm_set1_ps(axes[a].x), axis[a][1] = _mm_set1_ps(axes[a].y),
                                axis[a][2] = _mm_set1_ps(axes[a].z);
    const __m128 near = _mm_set1_ps(camera.near), far = _mm_set1_ps(passDistance_);
    const float wx = 1.02f * camera.tanX, wy = 1.02f * camera.tanY;
    const __m128 right = _mm_set1_ps(wx), left = _mm_set1_ps(-wx), top = _mm_set1_ps(wy), bottom = _mm_set1_ps(-wy);
    const __m128 splitEdge = _mm_set1_ps(kMinSplitEdge * kMinSplitEdge), third = _mm_set1_ps(3.0f);
    const __m128i ones = _mm_set1_epi32(-1);
    __m128i source = _mm_setr_epi32(0, 1, 2, 3);  // the copies' indices
    const __m128 edgeMask = _mm_castsi128_ps(_mm_set1_epi32(7));
    const auto all = [](__m128 a, __m128 b, __m128 c) { return _mm_and_ps(_mm_and_ps(a, b), c); };
    const auto lengthSq = [](const __m128* p, const __m128* q) {
        const __m128 x = _mm_sub_ps(q[0], p[0]), y = _mm_sub_ps(q[1], p[1]), z = _mm_sub_ps(q[2], p[2]);
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    };
    __m128i keysAnd = ones, keysOr = _mm_setzero_si128();
    WorldTriangle last[4];
    const size_t n = copies_.size();
    for (size_t first = 0; first < n; first += 4, source = _mm_add_epi32(source, _mm_set1_epi32(4))) {
        const int count = static_cast<int>(std::min<size_t>(4, n - first));
        TrianglePiece* const to = pieces_.room(4);  // first: growing keeps no lanes in registers
        const WorldTriangle* t = copies_.data() + first;
        if (count < 4) {  // the last copy stands in for the missing ones
            for (int lane = 0; lane < 4; ++lane) last[lane] = t[std::min(lane, count - 1)];
            t = last;
        }
        __m128 rows[3][4];
        for (int lane = 0; lane < 4; ++lane) {
            rows[0][lane] = _mm_loadu_ps(&t[lane].a.x);  // each row runs on into the next field
            rows[1][lane] = _mm_loadu_ps(&t[lane].b.x);
            rows[2][lane] = _mm_loadu_ps(&t[lane].c.x);
        }
        __m128 p[3][3];  // camera space, corner by axis
        for (int k = 0; k < 3; ++k) {
            __m128 w[3];
            lanes::transposeRows(rows[k], w[0], w[1], w[2]);
            for (int c = 0; c < 3; ++c) w[c] = _mm_sub_ps(w[c], position[c]);
            for (int a = 0; a < 3; ++a)
                p[k][a] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], axis[a][0]), _mm_mul_ps(w[1], axis[a][1])),
                                     _mm_mul_ps(w[2], axis[a][2]));
        }
        const auto every = [&](auto test) { return all(test(p[0]), test(p[1]), test(p[2])); };
        const __m128 dropped = _mm_or_ps(
            _mm_or_ps(_mm_or_ps(every([&](const __m128* c) { return _mm_cmplt_ps(c[2], near); }),
                                every([&](const __m128* c) { return _mm_cmpgt_ps(c[2], far); })),
                      _mm_or_ps(every([&](const __m128* c) { return _mm_cmpgt_ps(c[0], _mm_mul_ps(right, c[2])); }),
                                every([&](const __m128* c) { return _mm_cmplt_ps(c[0], _mm_mul_ps(left, c[2])); }))),
            _mm_or_ps(every([&](const __m128* c) { return _mm_cmpgt_ps(c[1], _mm_mul_ps(top, c[2])); }),
                      every([&](const __m128* c) { return _mm_cmplt_ps(c[1], _mm_mul_ps(bottom, c[2])); })));
        // Never split: the longest edge is not above the least that splits.
        const __m128 longest =
            _mm_max_ps(lengthSq(p[2], p[0]), _mm_max_ps(lengthSq(p[1], p[2]), lengthSq(p[0], p[1])));
        const __m128 whole = _mm_andnot_ps(_mm_cmpgt_ps(longest, splitEdge),
                                           every([&](const __m128* c) { return _mm_cmpge_ps(c[2], near); }));
        const __m128 kept = _mm_andnot_ps(dropped, whole);  // queued as they are
        const int live = (1 << count) - 1;
        const int direct = _mm_movemask_ps(kept) & live, other = ~_mm_movemask_ps(_mm_or_ps(dropped, whole)) & live;

        // The pieces' three rows: depth, source, x0, y0 | z0, x1, y1, z1 | x2, y2, z2, edges.
        const __m128 depth = _mm_div_ps(_mm_add_ps(_mm_add_ps(p[0][2], p[1][2]), p[2][2]), third);
        const __m128i keys = _mm_castps_si128(depth);
        keysAnd = _mm_and_si128(keysAnd, _mm_or_si128(keys, _mm_andnot_si128(_mm_castps_si128(kept), ones)));
        keysOr = _mm_or_si128(keysOr, _mm_and_si128(keys, _mm_castps_si128(kept)));
        __m128 a0 = depth, a1 = _mm_castsi128_ps(source);
        __m128 a2 = p[0][0], a3 = p[0][1];
        __m128 b0 = p[0][2], b1 = p[1][0], b2 = p[1][1], b3 = p[1][2];
        __m128 c0 = p[2][0], c1 = p[2][1], c2 = p[2][2], c3 = edgeMask;
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        // Each lane written where the kept lanes before it end: one not kept
        // is written over by the next, or lies past the end. With copies to
        // take one by one, all four are staged there instead.
        const LaneSlots& slot = kLaneSlots[other == 0 ? direct : 15];
        const auto put = [to, &slot](int row, __m128 v0, __m128 v1, __m128 v2, __m128 v3) {
            float* const at = reinterpret_cast<float*>(to) + row;
            _mm_storeu_ps(at, v0);
            _mm_storeu_ps(at + slot.at[1], v1);
            _mm_storeu_ps(at + slot.at[2], v2);
            _mm_storeu_ps(at + slot.at[3], v3);
        };
        put(0, a0, a1, a2, a3);
        put(4, b0, b1, b2, b3);
        put(8, c0, c1, c2, c3);
        if (other == 0) {
            pieces_.added(slot.kept);
            continue;
        }
        TrianglePiece staged[4];
        std::copy(to, to + 4, staged);
        for (int lane = 0; lane < count; ++lane) {
            const TrianglePiece& piece = staged[lane];
            if (direct >> lane & 1)
                pieces_.push_back(piece);
            else if (other >> lane & 1)
                queueCopy(camera, first + static_cast<size_t>(lane), piece.corners[0], piece.corners[1],
                          piece.corners[2]);
        }
    }
    alignas(16) uint32_t keyBits[2][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(keyBits[0]), keysAnd);
    _mm_store_si128(reinterpret_cast<__m128i*>(keyBits[1]), keysOr);
    for (int lane = 0; lane < 4; ++lane) pieces_.addedKeys(keyBits[0][lane], keyBits[1][lane]);
}
#endif

void CollisionView::drawTriangles(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene) {
    CollisionWorld& world = *scene.world;
    const float distance = std::max(drawDistance, 1.0f);
    passDistance_ = distance;

    const Vec3 p = camera.position;
    Vec3 lo = p, hi = p;
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
            const Vec3 corner =
                p + (camera.forward + camera.right * (sx * camera.tanX) + camera.up * (sy * camera.tanY)) * distance;
            lo = {std::min(lo.x, corner.x), std::min(lo.y, corner.y), std::min(lo.z, corner.z)};
            hi = {std::max(hi.x, corner.x), std::max(hi.y, corner.y), std::max(hi.z, corner.z)};
        }
    const Vec3 reach{distance, distance, distance};
    const Vec3 cubeLo = p - reach, cubeHi = p + reach;
    lo = {std::max(lo.x, cubeLo.x), std::max(lo.y, cubeLo.y), std::max(lo.z, cubeLo.z)};
    hi = {std::min(hi.x, cubeHi.x), std::min(hi.y, cubeHi.y), std::min(hi.z, cubeHi.z)};

    // Held until the last piece is drawn: the pieces read the world's materials.
    std::lock_guard<std::mutex> lock(world.mutex());
    copies_.clear();
    const double time = scene.frame ? scene.frame->time : 0;
    const bool complete = world.copyTrianglesInBox(lo, hi, time, kMaxCopies, copies_);
    const auto& statics = world.staticSurfaces();
    noTriangles = copies_.empty() && (!statics || statics->triangles.empty());

    pieces_.clear();
    subdivided_.clear();
#if defined(__SSE2__)
    if (batchPieces)
        queueCopyLanes(camera);
    else
#endif
        for (size_t i = 0; i < copies_.size(); ++i) {
            const WorldTriangle& t = copies_[i];
            queueCopy(camera, i, camera.toCamera(t.a), camera.toCamera(t.b), camera.toCamera(t.c));
        }
    piecesInRange = pieces_.size();
    limited = !complete;
    const size_t keep = static_cast<size_t>(std::max(1, maxTriangles));
    const auto nearer = [](const TrianglePiece& a, const TrianglePiece& b) { return a.depthKey < b.depthKey; };
    if (pieces_.size() > keep) {
        std::nth_element(pieces_.begin(), pieces_.begin() + static_cast<ptrdiff_t>(keep), pieces_.end(), nearer);
        pieces_.shrink(keep);
        limited = true;
    }
    sortFarToNear(pieces_, sortKeys_, sortSpare_);
    piecesDrawn = pieces_.size();

    // A filled piece with its three outlines is about 15 vertices and 21
    // indices without the lens: grown once here rather than step by step.
    // The painter reserves a block more than it writes.
    const int expected = static_cast<int>(std::min<size_t>(pieces_.size() + subdivided_.size(), 1u << 24));
    list->VtxBuffer.reserve(list->VtxBuffer.Size + expected * 15 + 2048);
    list->IdxBuffer.reserve(list->IdxBuffer.Size + expected * 21 + 3072);
    ViewPainter painter(list, camera, true);
    if (mode == CollisionViewMode::Solid)
        drawSolidPieces(painter, camera, scene, distance);
    else
        drawXRayPieces(painter, camera, scene, distance);
}

#if defined(__SSE2__)
namespace {

// What a class gives a piece in one mode: its colour B and fill alpha; its
// edge alpha, the edge's scale, and whether the edge fogs s B instead of B.
struct alignas(16) ClassLook {
    float r, g, b, fillAlpha;
    float edgeAlpha, edgeScale, shadedEdge, unused;
};

std::array<ClassLook, 5> classLooks(CollisionViewMode mode) {
    std::array<ClassLook, 5> looks{};
    for (int i = 0; i < 5; ++i) {
        const auto cls = static_cast<TriangleClass>(i);
        const ClassColour b = classColour(cls);
        ClassLook& look = looks[static_cast<size_t>(i)];
        look = {b.r, b.g, b.b, 0, 0.7f, 1, 0, 0};  // no collision: outlines only
        if (cls == TriangleClass::NoCollision) continue;
        const bool clear = cls == TriangleClass::VideoClear;
        if (mode == CollisionViewMode::Solid)
            look = {b.r, b.g, b.b, clear ? 0.5f : 1.0f, 0.35f, 0.55f, 1, 0};
        else
            look = {b.r, b.g, b.b, clear ? 0.11f : 0.22f, 0.85f, 1, 0, 0};
    }
    return looks;
}

// The lane passes' fixed numbers, made at run time: read from memory as
// operands, they are not built again in registers after every call out.
struct LaneNumbers {
    __m128 byteScale, half, one, tiny, ambient, facing, lit, absMask;
    __m128 light[3], background[3];
};

__attribute__((noinline)) LaneNumbers makeLaneNumbers() {
    LaneNumbers k;
    k.byteScale = _mm_set1_ps(255.0f);
    k.half = _mm_set1_ps(0.5f);
    k.one = _mm_set1_ps(1.0f);
    k.tiny = _mm_set1_ps(1e-12f);
    k.ambient = k.facing = _mm_set1_ps(0.35f);
    k.lit = _mm_set1_ps(0.3f);
    k.absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    k.light[0] = _mm_set1_ps(kLight.x);
    k.light[1] = _mm_set1_ps(kLight.y);
    k.light[2] = _mm_set1_ps(kLight.z);
    for (int c = 0; c < 3; ++c) k.background[c] = _mm_set1_ps(kViewBackground[c]);
    return k;
}

// packColor on each lane; clamped (NaN to 0) first, as packLanes needs.
__m128i packLaneColours(const LaneNumbers& k, __m128 r, __m128 g, __m128 b, __m128 a) {
    const __m128 scale = k.byteScale, half = k.half, zero = _mm_setzero_ps();
    const auto byte = [&](__m128 c) {
        return _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(c, scale), half), zero), scale);
    };
    return lanes::packLanes(byte(r), byte(g), byte(b), byte(a));
}

inline __m128 dotLanes(const __m128* a, const __m128* b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])), _mm_mul_ps(a[2], b[2]));
}

// lookOf's shade of four source triangles, from their edges from the first
// corner to the second and third, by axis, one per lane.
inline __m128 shadeLanes(const LaneNumbers& k, const __m128 (&e1)[3], const __m128 (&e2)[3],
                         const __m128 (&forward)[3], const __m128 (&up)[3]) {
    __m128 n[3];
    for (int c = 0; c < 3; ++c) {
        const int a = (c + 1) % 3, b = (c + 2) % 3;
        n[c] = _mm_sub_ps(_mm_mul_ps(e1[a], e2[b]), _mm_mul_ps(e1[b], e2[a]));
    }
    // Normalised, or the camera's up when degenerate.
    const __m128 len = _mm_sqrt_ps(dotLanes(n, n));
    const __m128 unit = _mm_cmpgt_ps(len, k.tiny);
    const __m128 inverse = _mm_div_ps(k.one, len);
    for (int c = 0; c < 3; ++c) n[c] = lanes::select(unit, _mm_mul_ps(n[c], inverse), up[c]);
    return _mm_add_ps(_mm_add_ps(k.ambient, _mm_mul_ps(k.facing, _mm_and_ps(k.absMask, dotLanes(forward, n)))),
                      _mm_mul_ps(k.lit, _mm_and_ps(k.absMask, dotLanes(n, k.light))));
}

}  // namespace

// Four pieces at a time: the looks, distances, fog and colours as the plain
// loops take them, then the painter's four-lane triangles.
void CollisionView::drawPieceLanes(ViewPainter& painter, const ViewCamera& camera, const CollisionWorld& world,
                                   float distance) {
    const std::array<ClassLook, 5> looks = classLooks(mode);
    // The look of each material, for the static surfaces and for objects.
    const ClassLook* lookOfMaterial[2][CollisionWorld::kMaterialCount];
    for (int m = 0; m < CollisionWorld::kMaterialCount; ++m)
        for (uint32_t object = 0; object < 2; ++object)
            lookOfMaterial[object][m] =
                &looks[static_cast<size_t>(triangleClass(world.materials()[m].flags, object))];
    const __m128 forward[3] = {_mm_set1_ps(camera.forward.x), _mm_set1_ps(camera.forward.y),
                               _mm_set1_ps(camera.forward.z)};
    const __m128 up[3] = {_mm_set1_ps(camera.up.x), _mm_set1_ps(camera.up.y), _mm_set1_ps(camera.up.z)};
    static const LaneNumbers numbers = makeLaneNumbers();
    const __m128 reach = _mm_set1_ps(distance);
    // Read once: the painter's calls could change any vector as far as the
    // compiler knows.
    const TrianglePiece* const pieces = pieces_.data();
    const size_t count = pieces_.size();
    TriangleLanes t;
    for (size_t first = 0; first < count; first += 4) {
        t.count = static_cast<int>(std::min<size_t>(4, count - first));
        // A last part of four repeats its last piece in the lanes left over.
        const TrianglePiece* const group = pieces + first;
        const TrianglePiece* piece[4] = {group, group, group, group};
        for (int lane = 1; lane < 4; ++lane) piece[lane] += t.count == 4 ? lane : std::min(lane, t.count - 1);
        const WorldTriangle* copy[4];
        const ClassLook* pieceLook[4];
        for (int lane = 0; lane < 4; ++lane) {
            copy[lane] = &copies_[static_cast<size_t>(piece[lane]->source)];
            pieceLook[lane] = lookOfMaterial[copy[lane]->objectId != 0][copy[lane]->material];
            t.mask[lane] = piece[lane]->edgeMask;
        }
        // Each field's four rows turned into lanes as soon as they are read,
        // so that few rows wait in registers. A row runs on into the next
        // field: its fourth lane is not used.
        __m128 rows[4];
        for (int k = 0; k < 3; ++k) {
            for (int lane = 0; lane < 4; ++lane) rows[lane] = _mm_loadu_ps(&piece[lane]->corners[k].x);
            lanes::transposeRows(rows, t.x[k], t.y[k], t.z[k]);
        }
        // The corners are read back from t where they are needed, rather
        // than held in registers through the shading and spilled there.
        asm volatile("" ::: "memory");
        // The source's two edges from its first corner, as shadeLanes takes them.
        __m128 e1[3], e2[3];
        for (int lane = 0; lane < 4; ++lane)
            rows[lane] = _mm_sub_ps(_mm_loadu_ps(&copy[lane]->b.x), _mm_loadu_ps(&copy[lane]->a.x));
        lanes::transposeRows(rows, e1[0], e1[1], e1[2]);
        for (int lane = 0; lane < 4; ++lane)
            rows[lane] = _mm_sub_ps(_mm_loadu_ps(&copy[lane]->c.x), _mm_loadu_ps(&copy[lane]->a.x));
        lanes::transposeRows(rows, e2[0], e2[1], e2[2]);
        __m128 base[4], edgeLook[4];
        for (int lane = 0; lane < 4; ++lane) base[lane] = _mm_load_ps(&pieceLook[lane]->r);
        _MM_TRANSPOSE4_PS(base[0], base[1], base[2], base[3]);
        for (int lane = 0; lane < 4; ++lane) edgeLook[lane] = _mm_load_ps(&pieceLook[lane]->edgeAlpha);
        _MM_TRANSPOSE4_PS(edgeLook[0], edgeLook[1], edgeLook[2], edgeLook[3]);
        const __m128 fillAlpha = base[3], edgeAlpha = edgeLook[0], edgeScale = edgeLook[1];
        const __m128 shadedEdge = _mm_cmpgt_ps(edgeLook[2], _mm_setzero_ps());

        const __m128 shade = shadeLanes(numbers, e1, e2, forward, up);

        // The piece's fog from its nearest corner.
        for (int k = 0; k < 3; ++k) {
            const __m128 p[3] = {t.x[k], t.y[k], t.z[k]};
            t.distance[k] = _mm_sqrt_ps(dotLanes(p, p));
        }
        const __m128 nearest = _mm_min_ps(t.distance[2], _mm_min_ps(t.distance[1], t.distance[0]));
        const __m128 f = painter.fog()(_mm_div_ps(nearest, reach));

        __m128 shaded[3], edge[3];
        for (int c = 0; c < 3; ++c) {
            shaded[c] = _mm_mul_ps(base[c], shade);
            const __m128 e = lanes::select(shadedEdge, shaded[c], base[c]);
            edge[c] = _mm_mul_ps(_mm_add_ps(e, _mm_mul_ps(f, _mm_sub_ps(numbers.background[c], e))), edgeScale);
        }
        const __m128 filled = _mm_cmpneq_ps(fillAlpha, _mm_setzero_ps());
        t.fill = _mm_and_si128(_mm_castps_si128(filled),
                               packLaneColours(numbers, shaded[0], shaded[1], shaded[2], fillAlpha));
        t.edge = packLaneColours(numbers, edge[0], edge[1], edge[2], _mm_mul_ps(_mm_sub_ps(numbers.one, f), edgeAlpha));
        painter.triangles(t, 1.0f, distance);
    }
}
#endif

void CollisionView::drawXRayPieces(ViewPainter& painter, const ViewCamera& camera, const CollisionScene& scene,
                                   float distance) {
    const CollisionWorld& world = *scene.world;
#if defined(__SSE2__)
    if (batchPieces) return drawPieceLanes(painter, camera, world, distance);
#endif
    for (const TrianglePiece& piece : pieces_) {
        const PieceLook look = lookOf(copies_[static_cast<size_t>(piece.source)], world, camera);
        const std::array<float, 3> distances = distancesOf(piece);
        const float f = fogOf(distances, distance, painter.fog());
        const ClassColour edge = fogged(look.base, f);
        uint32_t fill = 0, edgeColour = 0;
        if (look.cls == TriangleClass::NoCollision) {
            edgeColour = packColor(edge.r, edge.g, edge.b, (1 - f) * 0.7f);
        } else {
            const ClassColour s = scaled(look.base, look.shade);
            fill = packColor(s.r, s.g, s.b, look.cls == TriangleClass::VideoClear ? 0.11f : 0.22f);
            edgeColour = packColor(edge.r, edge.g, edge.b, (1 - f) * 0.85f);
        }
        painter.triangle(piece.corners[0], piece.corners[1], piece.corners[2], fill, edgeColour, 1.0f, piece.edgeMask,
                         distance, distances);
    }
}

void CollisionView::drawSolidPieces(ViewPainter& painter, const ViewCamera& camera, const CollisionScene& scene,
                                    float distance) {
    const CollisionWorld& world = *scene.world;
    // Split triangles get an opaque underlay, so their pieces show no seams.
    for (uint32_t index : subdivided_) {
        const WorldTriangle& t = copies_[index];
        const PieceLook look = lookOf(t, world, camera);
        if (look.cls == TriangleClass::NoCollision || look.cls == TriangleClass::VideoClear) continue;
        const ClassColour s = scaled(look.base, look.shade);
        painter.triangle(camera.toCamera(t.a), camera.toCamera(t.b), camera.toCamera(t.c),
                         packColorOpaque(s.r, s.g, s.b), 0, 1.0f, 0, distance);
    }
#if defined(__SSE2__)
    if (batchPieces) return drawPieceLanes(painter, camera, world, distance);
#endif
    for (const TrianglePiece& piece : pieces_) {
        const PieceLook look = lookOf(copies_[static_cast<size_t>(piece.source)], world, camera);
        const std::array<float, 3> distances = distancesOf(piece);
        const float f = fogOf(distances, distance, painter.fog());
        uint32_t fill = 0, edgeColour = 0;
        if (look.cls == TriangleClass::NoCollision) {
            const ClassColour edge = fogged(look.base, f);
            edgeColour = packColor(edge.r, edge.g, edge.b, (1 - f) * 0.7f);
        } else {
            const ClassColour s = scaled(look.base, look.shade);
            fill = packColor(s.r, s.g, s.b, look.cls == TriangleClass::VideoClear ? 0.5f : 1.0f);
            const ClassColour edge = scaled(fogged(s, f), 0.55f);
            edgeColour = packColor(edge.r, edge.g, edge.b, (1 - f) * 0.35f);
        }
        painter.triangle(piece.corners[0], piece.corners[1], piece.corners[2], fill, edgeColour, 1.0f, piece.edgeMask,
                         distance, distances);
    }
}

}  // namespace avq
