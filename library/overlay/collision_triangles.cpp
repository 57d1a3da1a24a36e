// The collision view's triangles: gathered around the view, split where they
// are large for their distance, the nearest kept, drawn far to near.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/assert.h"
#include "core/collision_math.h"
#include "core/lanes.h"
#include "library/overlay/collision_classes.h"
#include "library/overlay/collision_view.h"
#include "library/overlay/view_camera.h"
#include "library/overlay/view_draw.h"
#include "world/collision_world.h"
#include "world/sphere_contacts.h"

namespace avq {

namespace {

using namespace cm;

constexpr int kMaxSplitDepth = 9;       // the deepest level that may still split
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

// Rows of x, y, z (and a fourth value), one row per lane, into x, y and z by lane.
inline void transposeRows(const Lanes (&rows)[4], Lanes& x, Lanes& y, Lanes& z) {
    Lanes r0 = rows[0], r1 = rows[1], r2 = rows[2], r3 = rows[3];
    lanes::transpose(r0, r1, r2, r3);
    x = r0, y = r1, z = r2;
}

// The camera in every lane, with the bounds of the view a copy must reach.
struct CameraLanes {
    Lanes position[3];
    Lanes axis[3][3];  // right, up, forward; by component
    Lanes near, far, right, left, top, bottom;
};

CameraLanes cameraLanes(const ViewCamera& camera, float passDistance) {
    using lanes::splat;
    CameraLanes cam;
    cam.position[0] = splat(camera.position.x), cam.position[1] = splat(camera.position.y);
    cam.position[2] = splat(camera.position.z);
    const Vec3 axes[3] = {camera.right, camera.up, camera.forward};
    for (int a = 0; a < 3; ++a) {
        cam.axis[a][0] = splat(axes[a].x), cam.axis[a][1] = splat(axes[a].y), cam.axis[a][2] = splat(axes[a].z);
    }
    cam.near = splat(camera.near), cam.far = splat(passDistance);
    const float wx = 1.02f * camera.tanX, wy = 1.02f * camera.tanY;
    cam.right = splat(wx), cam.left = splat(-wx), cam.top = splat(wy), cam.bottom = splat(-wy);
    return cam;
}

// Four copies' corners in camera space, corner by axis.
inline void copiesToCamera(const WorldTriangle* t, const CameraLanes& cam, Lanes (&p)[3][3]) {
    Lanes rows[3][4];
    for (int lane = 0; lane < 4; ++lane) {
        rows[0][lane] = lanes::load(&t[lane].a.x);  // each row runs on into the next field
        rows[1][lane] = lanes::load(&t[lane].b.x);
        rows[2][lane] = lanes::load(&t[lane].c.x);
    }
    for (int k = 0; k < 3; ++k) {
        Lanes w[3];
        transposeRows(rows[k], w[0], w[1], w[2]);
        for (int c = 0; c < 3; ++c) w[c] -= cam.position[c];
        for (int a = 0; a < 3; ++a) p[k][a] = w[0] * cam.axis[a][0] + w[1] * cam.axis[a][1] + w[2] * cam.axis[a][2];
    }
}

// Of four copies in camera space: those wholly beyond one side of the view,
// and those that never split (no edge above the least that splits) and lie
// wholly in front of the near plane.
struct CopyFates {
    LaneInts dropped, whole;
};

inline CopyFates copyFates(const Lanes (&p)[3][3], const CameraLanes& cam) {
    const auto lengthSq = [](const Lanes* a, const Lanes* b) {
        const Lanes x = b[0] - a[0], y = b[1] - a[1], z = b[2] - a[2];
        return x * x + y * y + z * z;
    };
    const auto every = [&](auto test) { return test(p[0]) & test(p[1]) & test(p[2]); };
    CopyFates fates;
    fates.dropped = every([&](const Lanes* c) { return c[2] < cam.near; }) |
                    every([&](const Lanes* c) { return c[2] > cam.far; }) |
                    every([&](const Lanes* c) { return c[0] > cam.right * c[2]; }) |
                    every([&](const Lanes* c) { return c[0] < cam.left * c[2]; }) |
                    every([&](const Lanes* c) { return c[1] > cam.top * c[2]; }) |
                    every([&](const Lanes* c) { return c[1] < cam.bottom * c[2]; });
    const Lanes longest = lanes::max(lanes::max(lengthSq(p[0], p[1]), lengthSq(p[1], p[2])), lengthSq(p[2], p[0]));
    fates.whole = ~(longest > lanes::splat(kMinSplitEdge * kMinSplitEdge)) &
                  every([&](const Lanes* c) { return c[2] >= cam.near; });
    return fates;
}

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
    AVQ_ASSERT(n < (uint64_t{1} << 32));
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

// Four copies at a time: into camera space, the drop tests, and the usual
// piece (small, wholly in front) written straight into the queue; the rest
// as queueCopy takes them, with the same corners, in the same order.
void CollisionView::queueCopyLanes(const ViewCamera& camera) {
    const CameraLanes cam = cameraLanes(camera, passDistance_);
    const Lanes third = lanes::splat(3.0f);
    LaneInts source = {0, 1, 2, 3};  // the copies' indices
    const Lanes edgeMask = lanes::fromBits(lanes::splatInts(7));
    LaneInts keysAnd = lanes::splatInts(-1), keysOr = {};
    WorldTriangle last[4];
    const size_t n = copies_.size();
    for (size_t first = 0; first < n; first += 4, source += 4) {
        const int count = static_cast<int>(std::min<size_t>(4, n - first));
        TrianglePiece* const to = pieces_.room(4);  // first: growing keeps no lanes in registers
        const WorldTriangle* t = copies_.data() + first;
        if (count < 4) {  // the last copy stands in for the missing ones
            for (int lane = 0; lane < 4; ++lane) last[lane] = t[std::min(lane, count - 1)];
            t = last;
        }
        Lanes p[3][3];  // camera space, corner by axis
        copiesToCamera(t, cam, p);
        const CopyFates fates = copyFates(p, cam);
        const LaneInts kept = ~fates.dropped & fates.whole;  // queued as they are
        const int live = (1 << count) - 1;
        const int direct = lanes::signBits(kept) & live, other = ~lanes::signBits(fates.dropped | fates.whole) & live;

        // The pieces' three rows: depth, source, x0, y0 | z0, x1, y1, z1 | x2, y2, z2, edges.
        const Lanes depth = (p[0][2] + p[1][2] + p[2][2]) / third;
        const LaneInts keys = lanes::as<LaneInts>(depth);
        keysAnd &= keys | ~kept;
        keysOr |= keys & kept;
        Lanes a0 = depth, a1 = lanes::fromBits(source), a2 = p[0][0], a3 = p[0][1];
        Lanes b0 = p[0][2], b1 = p[1][0], b2 = p[1][1], b3 = p[1][2];
        Lanes c0 = p[2][0], c1 = p[2][1], c2 = p[2][2], c3 = edgeMask;
        lanes::transpose(a0, a1, a2, a3);
        lanes::transpose(b0, b1, b2, b3);
        lanes::transpose(c0, c1, c2, c3);
        // Each lane written where the kept lanes before it end: one not kept
        // is written over by the next, or lies past the end. With copies to
        // take one by one, all four are staged there instead.
        const LaneSlots& slot = kLaneSlots[other == 0 ? direct : 15];
        const auto put = [to, &slot](int row, Lanes v0, Lanes v1, Lanes v2, Lanes v3) {
            float* const at = reinterpret_cast<float*>(to) + row;
            lanes::store(at, v0);
            lanes::store(at + slot.at[1], v1);
            lanes::store(at + slot.at[2], v2);
            lanes::store(at + slot.at[3], v3);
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
    for (int lane = 0; lane < 4; ++lane)
        pieces_.addedKeys(static_cast<uint32_t>(keysAnd[lane]), static_cast<uint32_t>(keysOr[lane]));
}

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
    if (batchPieces)
        queueCopyLanes(camera);
    else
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
    Lanes byteScale, half, one, tiny, ambient, facing, lit;
    Lanes light[3], background[3];
};

__attribute__((noinline)) LaneNumbers makeLaneNumbers() {
    using lanes::splat;
    LaneNumbers k;
    k.byteScale = splat(255.0f);
    k.half = splat(0.5f);
    k.one = splat(1.0f);
    k.tiny = splat(1e-12f);
    k.ambient = k.facing = splat(0.35f);
    k.lit = splat(0.3f);
    k.light[0] = splat(kLight.x);
    k.light[1] = splat(kLight.y);
    k.light[2] = splat(kLight.z);
    for (int c = 0; c < 3; ++c) k.background[c] = splat(kViewBackground[c]);
    return k;
}

// packColor on each lane; clamped (NaN to 0) first, as packLanes needs.
LaneBits packLaneColours(const LaneNumbers& k, Lanes r, Lanes g, Lanes b, Lanes a) {
    const Lanes scale = k.byteScale, half = k.half;
    const auto byte = [&](Lanes c) { return lanes::min(scale, lanes::max(Lanes{}, c * scale + half)); };
    return packLanes(byte(r), byte(g), byte(b), byte(a));
}

inline Lanes dotLanes(const Lanes* a, const Lanes* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// lookOf's shade of four source triangles, from their edges from the first
// corner to the second and third, by axis, one per lane.
inline Lanes shadeLanes(const LaneNumbers& k, const Lanes (&e1)[3], const Lanes (&e2)[3], const Lanes (&forward)[3],
                        const Lanes (&up)[3]) {
    Lanes n[3];
    for (int c = 0; c < 3; ++c) {
        const int a = (c + 1) % 3, b = (c + 2) % 3;
        n[c] = e1[a] * e2[b] - e1[b] * e2[a];
    }
    // Normalised, or the camera's up when degenerate.
    const Lanes len = lanes::sqrt(dotLanes(n, n));
    const LaneInts unit = len > k.tiny;
    const Lanes inverse = k.one / len;
    for (int c = 0; c < 3; ++c) n[c] = lanes::select(unit, n[c] * inverse, up[c]);
    return k.ambient + k.facing * lanes::abs(dotLanes(forward, n)) + k.lit * lanes::abs(dotLanes(n, k.light));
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
            lookOfMaterial[object][m] = &looks[static_cast<size_t>(triangleClass(world.materials()[m].flags, object))];
    using lanes::splat;
    const Lanes forward[3] = {splat(camera.forward.x), splat(camera.forward.y), splat(camera.forward.z)};
    const Lanes up[3] = {splat(camera.up.x), splat(camera.up.y), splat(camera.up.z)};
    static const LaneNumbers numbers = makeLaneNumbers();
    const Lanes reach = splat(distance);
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
        Lanes rows[4];
        for (int k = 0; k < 3; ++k) {
            for (int lane = 0; lane < 4; ++lane) rows[lane] = lanes::load(&piece[lane]->corners[k].x);
            transposeRows(rows, t.x[k], t.y[k], t.z[k]);
        }
        // The corners are read back from t where they are needed, rather
        // than held in registers through the shading and spilled there.
        asm volatile("" ::: "memory");
        // The source's two edges from its first corner, as shadeLanes takes them.
        Lanes e1[3], e2[3];
        for (int lane = 0; lane < 4; ++lane) rows[lane] = lanes::load(&copy[lane]->b.x) - lanes::load(&copy[lane]->a.x);
        transposeRows(rows, e1[0], e1[1], e1[2]);
        for (int lane = 0; lane < 4; ++lane) rows[lane] = lanes::load(&copy[lane]->c.x) - lanes::load(&copy[lane]->a.x);
        transposeRows(rows, e2[0], e2[1], e2[2]);
        Lanes base[4], edgeLook[4];
        for (int lane = 0; lane < 4; ++lane) base[lane] = lanes::load(&pieceLook[lane]->r);
        lanes::transpose(base[0], base[1], base[2], base[3]);
        for (int lane = 0; lane < 4; ++lane) edgeLook[lane] = lanes::load(&pieceLook[lane]->edgeAlpha);
        lanes::transpose(edgeLook[0], edgeLook[1], edgeLook[2], edgeLook[3]);
        const Lanes fillAlpha = base[3], edgeAlpha = edgeLook[0], edgeScale = edgeLook[1];
        const LaneInts shadedEdge = edgeLook[2] > 0.0f;

        const Lanes shade = shadeLanes(numbers, e1, e2, forward, up);

        // The piece's fog from its nearest corner.
        for (int k = 0; k < 3; ++k) {
            const Lanes p[3] = {t.x[k], t.y[k], t.z[k]};
            t.distance[k] = lanes::sqrt(dotLanes(p, p));
        }
        const Lanes nearest = lanes::min(lanes::min(t.distance[0], t.distance[1]), t.distance[2]);
        const Lanes f = painter.fog()(nearest / reach);

        Lanes shaded[3], edge[3];
        for (int c = 0; c < 3; ++c) {
            shaded[c] = base[c] * shade;
            const Lanes e = lanes::select(shadedEdge, shaded[c], base[c]);
            edge[c] = (e + f * (numbers.background[c] - e)) * edgeScale;
        }
        const LaneInts filled = fillAlpha != 0.0f;
        t.fill = lanes::as<LaneBits>(filled) & packLaneColours(numbers, shaded[0], shaded[1], shaded[2], fillAlpha);
        t.edge = packLaneColours(numbers, edge[0], edge[1], edge[2], (numbers.one - f) * edgeAlpha);
        painter.triangles(t, 1.0f, distance);
    }
}

void CollisionView::drawXRayPieces(ViewPainter& painter, const ViewCamera& camera, const CollisionScene& scene,
                                   float distance) {
    const CollisionWorld& world = *scene.world;
    if (batchPieces) return drawPieceLanes(painter, camera, world, distance);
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
    if (batchPieces) return drawPieceLanes(painter, camera, world, distance);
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
