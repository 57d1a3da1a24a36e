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

#include "library/overlay/collision_classes.h"
#include "library/overlay/collision_view.h"
#include "library/overlay/view_camera.h"
#include "library/overlay/view_draw.h"
#include "world/collision_math.h"
#include "world/collision_world.h"
#include "world/sphere_contacts.h"

namespace avq {

namespace {

using namespace cm;

constexpr int kMaxSplitDepth = 9;  // the deepest level that may still split
constexpr float kMinSplitEdge = 0.25f;  // m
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
void sortFarToNear(std::vector<TrianglePiece>& pieces, std::vector<uint64_t>& keys, std::vector<uint64_t>& spare) {
    constexpr int kDigits = 3, kDigitBits = 11, kBuckets = 1 << kDigitBits;
    const size_t n = pieces.size();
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
    for (size_t i = 0; i < copies_.size(); ++i) {
        const WorldTriangle& t = copies_[i];
        const size_t before = pieces_.size();
        queueTrianglePiece(camera, static_cast<int32_t>(i), camera.toCamera(t.a), camera.toCamera(t.b),
                           camera.toCamera(t.c), 7u, 0);
        if (pieces_.size() - before >= 2) subdivided_.push_back(static_cast<uint32_t>(i));
    }
    piecesInRange = pieces_.size();
    limited = !complete;
    const size_t keep = static_cast<size_t>(std::max(1, maxTriangles));
    const auto nearer = [](const TrianglePiece& a, const TrianglePiece& b) { return a.depthKey < b.depthKey; };
    if (pieces_.size() > keep) {
        std::nth_element(pieces_.begin(), pieces_.begin() + static_cast<ptrdiff_t>(keep), pieces_.end(), nearer);
        pieces_.resize(keep);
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

void CollisionView::drawXRayPieces(ViewPainter& painter, const ViewCamera& camera, const CollisionScene& scene,
                                   float distance) {
    const CollisionWorld& world = *scene.world;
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
