#include "library/overlay/view_draw.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/collision_math.h"
#include "core/lanes.h"

namespace avq {

namespace {

using namespace cm;

constexpr int kLensSegmentPieces = 12;
constexpr int kMaxGridLevel = 4;
constexpr int kMaxGridPoints = ((1 << kMaxGridLevel) + 1) * ((1 << kMaxGridLevel) + 2) / 2;
// A block holds some sixty filled triangles with their three outlines.
constexpr int kBlockVertices = 1024, kBlockIndices = 1536;

// The point between p and q where the depth is the near distance.
Vec3 onNearPlane(Vec3 p, Vec3 q, float near) {
    const float t = (near - p.z) / (q.z - p.z);
    return p + (q - p) * t;
}

// The fill at a camera-space point, faded towards the background. Mixed on
// the 0..255 scale of the packed bytes, so that packing is a truncation: both
// ends lie within 0..255 and the half for rounding keeps it below 256.
struct Fog {
    const FogCurve& curve;
    alignas(16) float base[4];          // the fill's bytes plus one half
    alignas(16) float toBackground[4];  // per unit of fog; alpha loses up to half unless opaque
    float inverseDistance;              // 0: no fog
    uint32_t fill;

    Fog(const FogCurve& fogCurve, uint32_t fillColour, float fogDistance)
        : curve(fogCurve), inverseDistance(fogDistance > 0 ? 1.0f / fogDistance : 0), fill(fillColour) {
        for (int k = 0; k < 4; ++k) {
            const float byte = static_cast<float>((fill >> (8 * k)) & 0xff);
            base[k] = byte + 0.5f;
            toBackground[k] = k < 3 ? kViewBackground[k] * 255.0f - byte : (fill >> 24) == 255 ? 0 : -0.5f * byte;
        }
    }

    uint32_t at(Vec3 p) const { return inverseDistance == 0 ? fill : atDistance(length(p)); }
    // At a point this far from the camera.
    uint32_t atDistance(float d) const {
        if (inverseDistance == 0) return fill;
        const float t = curve(d * inverseDistance);
        return packBytes(lanes::load(base) + lanes::splat(t) * lanes::load(toBackground));
    }
};

// The part of the triangle in front of the near plane.
struct Clipped {
    Vec3 p[4];
    int edge[4];
    bool onNear[4];
    int count = 0;
};

void clipAtNear(const Vec3 (&c)[3], float near, Clipped& out) {
    for (int k = 0; k < 3; ++k) {
        const Vec3 a = c[k], b = c[(k + 1) % 3];
        const bool aIn = a.z >= near, bIn = b.z >= near;
        if (aIn) out.p[out.count] = a, out.edge[out.count] = k, out.onNear[out.count++] = false;
        if (aIn != bIn)
            out.p[out.count] = onNearPlane(a, b, near), out.edge[out.count] = k, out.onNear[out.count++] = true;
    }
}

int gridLevel(float size) {
    if (size > 600) return 4;
    if (size > 200) return 3;
    if (size > 60) return 2;
    if (size > 16) return 1;
    return 0;
}

// Moves each corner 0.6 px out from the centre, so that neighbours overlap.
void growCorners(ImVec2& p0, ImVec2& p1, ImVec2& p2) {
    const ImVec2 m((p0.x + p1.x + p2.x) / 3.0f, (p0.y + p1.y + p2.y) / 3.0f);
    for (ImVec2* p : {&p0, &p1, &p2}) {
        const float dx = p->x - m.x, dy = p->y - m.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len > 0.001f) {
            const float s = 0.6f / len;
            p->x += dx * s;
            p->y += dy * s;
        }
    }
}

void flatTriangle(DrawWriter& out, ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2, bool grow) {
    if (grow) growCorners(p0, p1, p2);
    out.triangle(p0, p1, p2, c0, c1, c2);
}

// One fan triangle cut on an m x m grid, every grid point projected.
void fillGrid(DrawWriter& out, const ViewProjection& projection, Vec3 q0, Vec3 q1, Vec3 q2, int level, const Fog& fog,
              bool grow) {
    const int m = 1 << level;
    ImVec2 at[kMaxGridPoints];
    uint32_t colour[kMaxGridPoints];
    auto index = [m](int j, int i) { return j * (m + 1) - j * (j - 1) / 2 + i; };
    const float step = 1.0f / static_cast<float>(m);
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m - j; ++i) {
            const Vec3 g = q0 + (q1 - q0) * (static_cast<float>(i) * step) + (q2 - q0) * (static_cast<float>(j) * step);
            at[index(j, i)] = projection.project(g);
            colour[index(j, i)] = fog.at(g);
        }
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m - j; ++i) {
            const int a = index(j, i), b = index(j, i + 1), c = index(j + 1, i);
            flatTriangle(out, at[a], at[b], at[c], colour[a], colour[b], colour[c], grow);
            if (i < m - 1 - j) {
                const int d = index(j + 1, i + 1);
                flatTriangle(out, at[b], at[d], at[c], colour[b], colour[d], colour[c], grow);
            }
        }
}

}  // namespace

namespace {

// The indices of four whole pieces (putTriangle's and putLine's, piece after
// piece), for a base of 0.
const uint16_t kIndexPattern[84] = {0,  1,  2,  5,  3,  4,  6,  4,  5,  9,  7,  8,  10, 8,  9,  13, 11, 12, 14, 12, 13,
                                    15, 16, 17, 20, 18, 19, 21, 19, 20, 24, 22, 23, 25, 23, 24, 28, 26, 27, 29, 27, 28,
                                    30, 31, 32, 35, 33, 34, 36, 34, 35, 39, 37, 38, 40, 38, 39, 43, 41, 42, 44, 42, 43,
                                    45, 46, 47, 50, 48, 49, 51, 49, 50, 54, 52, 53, 55, 53, 54, 58, 56, 57, 59, 57, 58};

// Eight indices of the pattern from `from` on, moved to the base; 16-bit
// indices only.
inline void putIndexPattern(ImDrawIdx* out, int from, LaneWords base) {
    LaneWords pattern;
    std::memcpy(&pattern, kIndexPattern + from, sizeof pattern);
    pattern += base;
    std::memcpy(out + from, &pattern, sizeof pattern);
}

// The base in all eight lanes.
inline LaneWords indexBase(unsigned int base) { return LaneWords{} + static_cast<uint16_t>(base); }

}  // namespace

FogCurve::FogCurve() {
    for (int i = 0; i <= kSteps; ++i) at_[i] = 0.8f * std::pow(static_cast<float>(i) / kSteps, 1.3f);
    at_[kSteps + 1] = at_[kSteps];
    one_ = lanes::splat(1.0f);
    steps_ = lanes::splat(kSteps);
}

Lanes FogCurve::operator()(Lanes x) const {
    x = lanes::max(Lanes{}, x);  // x > 0 ? x : 0, NaN too
    x = lanes::min(one_, x);
    const Lanes at = x * steps_;
    return lanes::interpolate(at_, at, lanes::truncate(at));
}

const FogCurve& FogCurve::get() {
    static const FogCurve curve;
    return curve;
}

DrawWriter::DrawWriter(ImDrawList* list, bool blocks)
    : list_(list), blocks_(blocks), white_(list->_Data->TexUvWhitePixel), lineUvs_(list->_Data->TexUvLines) {
    const ImDrawListFlags textured = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex;
    texturedLines_ = (list->Flags & textured) == textured && list->_FringeScale == 1.0f && lineUvs_ != nullptr;
}

void DrawWriter::reserveMore(int indices, int vertices) {
    flush();
    const int wantIdx = blocks_ ? std::max(indices, kBlockIndices) : indices;
    const int wantVtx = blocks_ ? std::max(vertices, kBlockVertices) : vertices;
    // Starts a new vertex offset first when the block would pass 65,535.
    list_->PrimReserve(wantIdx, wantVtx);
    vtx_ = list_->_VtxWritePtr;
    idx_ = list_->_IdxWritePtr;
    current_ = list_->_VtxCurrentIdx;
    vtxLeft_ = wantVtx;
    idxLeft_ = wantIdx;
}

void DrawWriter::flush() {
    if (vtx_ == nullptr) return;
    list_->_VtxWritePtr = vtx_;
    list_->_IdxWritePtr = idx_;
    list_->_VtxCurrentIdx = current_;
    list_->PrimUnreserve(idxLeft_, vtxLeft_);
    vtx_ = nullptr;
    idx_ = nullptr;
    vtxLeft_ = idxLeft_ = 0;
}

void DrawWriter::putTriangle(ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2) {
    const ImDrawIdx base = static_cast<ImDrawIdx>(current_);
    idx_[0] = base;
    idx_[1] = static_cast<ImDrawIdx>(base + 1);
    idx_[2] = static_cast<ImDrawIdx>(base + 2);
    vtx_[0] = ImDrawVert{p0, white_, c0};
    vtx_[1] = ImDrawVert{p1, white_, c1};
    vtx_[2] = ImDrawVert{p2, white_, c2};
    idx_ += 3;
    vtx_ += 3;
    current_ += 3;
    idxLeft_ -= 3;
    vtxLeft_ -= 3;
}

bool DrawWriter::writesLine(float thickness) const {
    // Thinner lines draw as one pixel wide; fractional widths have no baked texture.
    const float width = thickness > 1.0f ? thickness : 1.0f;
    const int whole = static_cast<int>(width);
    return texturedLines_ && whole < IM_DRAWLIST_TEX_LINES_WIDTH_MAX && width - static_cast<float>(whole) <= 0.00001f;
}

void DrawWriter::line(ImVec2 a, ImVec2 b, uint32_t colour, float thickness) {
    if ((colour & IM_COL32_A_MASK) == 0) return;
    if (!writesLine(thickness)) {
        flush();
        list_->AddLine(a, b, colour, thickness);
        return;
    }
    reserve(6, 4);
    putLine(a, b, colour, thickness);
}

void DrawWriter::putLine(ImVec2 a, ImVec2 b, uint32_t colour, float thickness) {
    // AddLine's quad: pixel centres, a normal from the fast inverse square
    // root, the far end's normal renormalised, half the width plus one pixel
    // of fringe, and the atlas's baked line of that width across it.
    const float width = thickness > 1.0f ? thickness : 1.0f;
    a.x += 0.5f, a.y += 0.5f, b.x += 0.5f, b.y += 0.5f;
    float dx = b.x - a.x, dy = b.y - a.y;
    const float d2 = dx * dx + dy * dy;
    if (d2 > 0.0f) {
        const float inverse = ImRsqrt(d2);
        dx *= inverse;
        dy *= inverse;
    }
    const float nx = dy, ny = -dx;
    float mx = nx, my = ny;
    const float m2 = mx * mx + my * my;
    if (m2 > 0.000001f) {
        float inverse = 1.0f / m2;
        if (inverse > 100.0f) inverse = 100.0f;
        mx *= inverse;
        my *= inverse;
    }
    const float half = width * 0.5f + 1;
    const ImVec4 uv = lineUvs_[static_cast<int>(width)];
    const ImVec2 uv0(uv.x, uv.y), uv1(uv.z, uv.w);
    const ImDrawIdx base = static_cast<ImDrawIdx>(current_);
    idx_[0] = static_cast<ImDrawIdx>(base + 2);
    idx_[1] = base;
    idx_[2] = static_cast<ImDrawIdx>(base + 1);
    idx_[3] = static_cast<ImDrawIdx>(base + 3);
    idx_[4] = static_cast<ImDrawIdx>(base + 1);
    idx_[5] = static_cast<ImDrawIdx>(base + 2);
    vtx_[0] = ImDrawVert{ImVec2(a.x + nx * half, a.y + ny * half), uv0, colour};
    vtx_[1] = ImDrawVert{ImVec2(a.x - nx * half, a.y - ny * half), uv1, colour};
    vtx_[2] = ImDrawVert{ImVec2(b.x + mx * half, b.y + my * half), uv0, colour};
    vtx_[3] = ImDrawVert{ImVec2(b.x - mx * half, b.y - my * half), uv1, colour};
    idx_ += 6;
    vtx_ += 4;
    current_ += 4;
    idxLeft_ -= 6;
    vtxLeft_ -= 4;
}

void DrawWriter::putPrepared(const ImDrawVert* vertices, bool filled, unsigned lines) {
    ImDrawVert* v = vtx_;
    ImDrawIdx* i = idx_;
    unsigned int at = current_;
    if (sizeof(ImDrawIdx) == 2 && filled && lines == 7) {
        // The usual piece: all fifteen vertices, the indices from the first
        // piece of the pattern.
        std::memcpy(v, vertices, 15 * sizeof(ImDrawVert));
        const LaneWords base = indexBase(at);
        putIndexPattern(i, 0, base);
        putIndexPattern(i, 8, base);
        putIndexPattern(i, 13, base);
        vtx_ += 15, idx_ += 21, current_ += 15, vtxLeft_ -= 15, idxLeft_ -= 21;
        return;
    }
    if (filled) {
        std::memcpy(v, vertices, 3 * sizeof(ImDrawVert));
        for (unsigned int k = 0; k < 3; ++k) i[k] = static_cast<ImDrawIdx>(at + k);
        v += 3, i += 3, at += 3;
    }
    for (int line = 0; line < 3; ++line) {
        if (!(lines & (1u << line))) continue;
        std::memcpy(v, vertices + 3 + 4 * line, 4 * sizeof(ImDrawVert));
        static const unsigned int kLine[6] = {2, 0, 1, 3, 1, 2};
        for (int k = 0; k < 6; ++k) i[k] = static_cast<ImDrawIdx>(at + kLine[k]);
        v += 4, i += 6, at += 4;
    }
    vtxLeft_ -= static_cast<int>(v - vtx_);
    idxLeft_ -= static_cast<int>(i - idx_);
    vtx_ = v;
    idx_ = i;
    current_ = at;
}

ViewPainter::ViewPainter(ImDrawList* list, const ViewCamera& camera, bool batch)
    : projection_(camera, batch), writer_(list, batch), fog_(FogCurve::get()) {
    picture_[0] = lanes::splat(camera.origin.x);
    picture_[1] = lanes::splat(camera.origin.y);
    picture_[2] = lanes::splat(camera.origin.x + camera.size.x);
    picture_[3] = lanes::splat(camera.origin.y + camera.size.y);
    flatSize_ = lanes::splat(16.0f);
    allEdges_ = LaneBits{} + 7u;
}

void ViewPainter::segment(Vec3 a, Vec3 b, uint32_t colour, float thickness) {
    const float n = projection_.camera().near;
    if (a.z < n) {
        if (b.z < n) return;
        a = onNearPlane(a, b, n);
    }
    if (b.z < n) b = onNearPlane(b, a, n);
    if ((colour >> 24) == 0) return;
    const int k = projection_.camera().lensOn ? kLensSegmentPieces : 1;
    ImVec2 points[kLensSegmentPieces + 1];
    for (int i = 0; i <= k; ++i)
        points[i] = projection_.project(a + (b - a) * (static_cast<float>(i) / static_cast<float>(k)));
    writer_.flush();
    writer_.list()->AddPolyline(points, k + 1, colour, ImDrawFlags_None, thickness);
}

bool ViewPainter::outside(const ImVec2* at, int count, int& level) const {
    const ViewCamera& camera = projection_.camera();
    ImVec2 lo = at[0], hi = at[0];
    for (int i = 1; i < count; ++i) {
        lo = ImVec2(std::min(lo.x, at[i].x), std::min(lo.y, at[i].y));
        hi = ImVec2(std::max(hi.x, at[i].x), std::max(hi.y, at[i].y));
    }
    const ImVec2 p0 = camera.origin, p1(camera.origin.x + camera.size.x, camera.origin.y + camera.size.y);
    if (hi.x < p0.x || hi.y < p0.y || lo.x > p1.x || lo.y > p1.y) return true;
    level = camera.lensOn ? gridLevel(std::max(hi.x - lo.x, hi.y - lo.y)) : 0;
    return false;
}

void ViewPainter::triangle(Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill, uint32_t edge, float thickness, uint32_t mask,
                           float fogDistance) {
    triangle(c0, c1, c2, fill, edge, thickness, mask, fogDistance, {length(c0), length(c1), length(c2)});
}

void ViewPainter::triangle(Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill, uint32_t edge, float thickness, uint32_t mask,
                           float fogDistance, const std::array<float, 3>& distances) {
    const float near = projection_.camera().near;
    if (c0.z >= near && c1.z >= near && c2.z >= near) {
        const ImVec2 at[3] = {projection_.project(c0), projection_.project(c1), projection_.project(c2)};
        int level = 0;
        if (outside(at, 3, level)) return;
        if (level == 0 && writer_.writesLine(thickness)) {
            flatWithLines(distances, at, fill, edge, thickness, mask, fogDistance);
            return;
        }
    }
    clippedTriangle({c0, c1, c2}, fill, edge, thickness, mask, fogDistance);
}

// Wholly in front, small enough for straight edges, and lines the writer
// writes itself: the fill and the outlines in one reservation.
void ViewPainter::flatWithLines(const std::array<float, 3>& distances, const ImVec2 (&at)[3], uint32_t fill,
                                uint32_t edge, float thickness, uint32_t mask, float fogDistance) {
    const bool filled = (fill >> 24) != 0;
    const uint32_t edges = (edge >> 24) != 0 ? mask & 7u : 0u;
    writer_.reservePiece(filled, edges);
    if (filled) {
        const Fog fog(fog_, fill, fogDistance);
        ImVec2 p0 = at[0], p1 = at[1], p2 = at[2];
        if ((fill >> 24) == 255) growCorners(p0, p1, p2);
        writer_.putTriangle(p0, p1, p2, fog.atDistance(distances[0]), fog.atDistance(distances[1]),
                            fog.atDistance(distances[2]));
    }
    if (edges & 1) writer_.putLine(at[0], at[1], edge, thickness);
    if (edges & 2) writer_.putLine(at[1], at[2], edge, thickness);
    if (edges & 4) writer_.putLine(at[2], at[0], edge, thickness);
}

void ViewPainter::clippedTriangle(const Vec3 (&c)[3], uint32_t fill, uint32_t edge, float thickness, uint32_t mask,
                                  float fogDistance) {
    Clipped poly;
    clipAtNear(c, projection_.camera().near, poly);
    if (poly.count < 3) return;
    ImVec2 at[4];
    for (int i = 0; i < poly.count; ++i) at[i] = projection_.project(poly.p[i]);
    int level = 0;
    if (outside(at, poly.count, level)) return;

    if ((fill >> 24) != 0) {
        const Fog fog(fog_, fill, fogDistance);
        const bool grow = (fill >> 24) == 255;
        for (int k = 1; k + 1 < poly.count; ++k) {
            if (level == 0)
                flatTriangle(writer_, at[0], at[k], at[k + 1], fog.at(poly.p[0]), fog.at(poly.p[k]),
                             fog.at(poly.p[k + 1]), grow);
            else
                fillGrid(writer_, projection_, poly.p[0], poly.p[k], poly.p[k + 1], level, fog, grow);
        }
    }

    if ((edge >> 24) == 0) return;
    for (int i = 0; i < poly.count; ++i) {
        const int j = (i + 1) % poly.count;
        if (poly.onNear[i] && poly.onNear[j]) continue;  // the cut itself
        if (!(mask & (1u << poly.edge[i]))) continue;
        if (level >= 1)
            segment(poly.p[i], poly.p[j], edge, thickness);
        else
            writer_.line(at[i], at[j], edge, thickness);
    }
}

void DrawWriter::prefetchAhead() const {
    // The output is far larger than the caches: each line the writes reach
    // would otherwise be read in while they wait. Two groups ahead, for
    // writing; past the block's end it only touches memory that may be next.
    // Reckoned as a number: the place may lie past the list's end.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(vtx_) + 2 * 60 * sizeof(ImDrawVert);
    for (uintptr_t at = ahead & ~uintptr_t(63); at < ahead + 60 * sizeof(ImDrawVert); at += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at), 1);
}

void DrawWriter::finishFourPieces() {
    if constexpr (sizeof(ImDrawIdx) == 2) {
        const LaneWords base = indexBase(current_);
        for (int at = 0; at <= 72; at += 8) putIndexPattern(idx_, at, base);
        putIndexPattern(idx_, 76, base);  // the last four, overlapping
    } else {
        for (int k = 0; k < 84; ++k) idx_[k] = static_cast<ImDrawIdx>(current_ + kIndexPattern[k]);
    }
    vtx_ += 60, idx_ += 84, current_ += 60, vtxLeft_ -= 60, idxLeft_ -= 84;
}

void ViewPainter::laneTriangle(const TriangleLanes& t, int lane, float thickness, float fogDistance) {
    const auto corner = [&](int k) { return Vec3{t.x[k][lane], t.y[k][lane], t.z[k][lane]}; };
    triangle(corner(0), corner(1), corner(2), t.fill[lane], t.edge[lane], thickness, t.mask[lane], fogDistance,
             {t.distance[0][lane], t.distance[1][lane], t.distance[2][lane]});
}

// The lanes' fills and outlines as flatWithLines makes them.
template <typename Vertex>
void ViewPainter::flatLanes(const TriangleLanes& t, const Lanes (&x)[3], const Lanes (&y)[3], float fogDistance,
                            Vertex&& vertex) {
    // The fill: the corners grown when opaque, each with its own fog.
    const LanePass& pass = pass_;
    const LaneInts opaque = (t.fill >> 24) == pass.byteMask;
    Lanes fx[3] = {x[0], x[1], x[2]}, fy[3] = {y[0], y[1], y[2]};
    if (lanes::signBits(opaque)) {
        const Lanes three = pass.three;
        const Lanes mx = (x[0] + x[1] + x[2]) / three;
        const Lanes my = (y[0] + y[1] + y[2]) / three;
        for (int k = 0; k < 3; ++k) {
            const Lanes dx = x[k] - mx, dy = y[k] - my;
            const Lanes len = lanes::sqrt(dx * dx + dy * dy);
            const LaneInts moved = opaque & (len > pass.growFrom);
            const Lanes scale = pass.grow / len;
            fx[k] = lanes::select(moved, x[k] + dx * scale, x[k]);
            fy[k] = lanes::select(moved, y[k] + dy * scale, y[k]);
        }
    }
    if (!(fogDistance > 0)) {
        for (int k = 0; k < 3; ++k) vertex(k, fx[k], fy[k], t.fill);
    } else {
        // As Fog: on the bytes' scale, the alpha fading by half unless opaque;
        // the mix stays within 0..255.99, as packLanes needs.
        const Lanes inverse = pass.inverseFog;
        const FogCurve& fog = fog_;
        Lanes base[4], toBackground[4];
        for (int c = 0; c < 4; ++c) {
            const Lanes byte = lanes::toFloats(lanes::as<LaneInts>((t.fill >> (8 * c)) & pass.byteMask));
            base[c] = byte + pass.halfPixel;
            toBackground[c] = c < 3 ? pass.background[c] - byte : lanes::select(opaque, Lanes{}, pass.minusHalf * byte);
        }
        for (int k = 0; k < 3; ++k) {
            const Lanes f = fog(t.distance[k] * inverse);
            Lanes v[4];
            for (int c = 0; c < 4; ++c) v[c] = base[c] + f * toBackground[c];
            vertex(k, fx[k], fy[k], packLanes(v[0], v[1], v[2], v[3]));
        }
    }

    // The outlines: putLine's quads.
    const LaneBits colour = t.edge;
    const Lanes half = pass.half, pixel = pass.halfPixel, one = pass.one;
    const Lanes cx[3] = {x[0] + pixel, x[1] + pixel, x[2] + pixel};
    const Lanes cy[3] = {y[0] + pixel, y[1] + pixel, y[2] + pixel};
    // Unrolled: each edge's vertices then have fixed places, with no loop
    // index to divide.
#pragma GCC unroll 3
    for (int e = 0; e < 3; ++e) {
        const int f = (e + 1) % 3;
        const Lanes ax = cx[e], ay = cy[e], bx = cx[f], by = cy[f];
        Lanes dx = bx - ax, dy = by - ay;
        const Lanes d2 = dx * dx + dy * dy;
        // Where a step is skipped its factor is one: a product by one is
        // the value itself, so one select serves both axes.
        const LaneInts some = d2 > 0.0f;
        // ImRsqrt's estimate, as putLine takes it.
        const Lanes estimate = lanes::rsqrtEstimate(d2, [](float v) { return ImRsqrt(v); });
        const Lanes inverse = lanes::select(some, estimate, one);
        dx *= inverse;
        dy *= inverse;
        const Lanes nx = dy, ny = -dx;
        const Lanes m2 = nx * nx + ny * ny;
        const LaneInts renormal = m2 > pass.tiny;
        const Lanes scale = lanes::select(renormal, lanes::min(one / m2, pass.most), one);  // NaN kept, as putLine
        const Lanes mx = nx * scale, my = ny * scale;
        const Lanes nhx = nx * half, nhy = ny * half;
        const Lanes mhx = mx * half, mhy = my * half;
        const int at = 3 + 4 * e;
        vertex(at, ax + nhx, ay + nhy, colour);
        vertex(at + 1, ax - nhx, ay - nhy, colour);
        vertex(at + 2, bx + mhx, by + mhy, colour);
        vertex(at + 3, bx - mhx, by - mhy, colour);
    }
}

// Apart from the tests around it: the pieces' values stay in memory, where
// the writes read them, rather than crowding the registers of one large body.
__attribute__((noinline)) void ViewPainter::writeFourPieces(const TriangleLanes& t, const Lanes (&x)[3],
                                                            const Lanes (&y)[3], float fogDistance,
                                                            ImDrawVert* const at) {
    // All by value: every vertex store may alias memory the closure would read.
    const Lanes white = pass_.uv[0], side0 = pass_.uv[1], side1 = pass_.uv[2];
    flatLanes(t, x, y, fogDistance, [at, white, side0, side1](int k, Lanes vx, Lanes vy, LaneBits colour) {
        DrawWriter::putLaneVertex(at, k, vx, vy, k < 3 ? white : (k - 3) % 2 == 0 ? side0 : side1, colour);
    });
}

void ViewPainter::preparePass(float thickness, float fogDistance) {
    using lanes::splat;
    pass_.thickness = thickness;
    pass_.fogDistance = fogDistance;
    pass_.writesLine = writer_.writesLine(thickness);
    pass_.inverseFog = splat(1.0f / fogDistance);
    const float width = thickness > 1.0f ? thickness : 1.0f;
    pass_.half = splat(width * 0.5f + 1);
    const ImVec2 white = writer_.whiteUv();
    const ImVec4 lineUv = writer_.lineUv(thickness);
    pass_.uv[0] = Lanes{white.x, white.y, white.x, white.y};
    pass_.uv[1] = Lanes{lineUv.x, lineUv.y, lineUv.x, lineUv.y};
    pass_.uv[2] = Lanes{lineUv.z, lineUv.w, lineUv.z, lineUv.w};
    pass_.halfPixel = splat(0.5f);
    pass_.one = splat(1.0f);
    pass_.tiny = splat(0.000001f);
    pass_.most = splat(100.0f);
    pass_.minusHalf = splat(-0.5f);
    for (int c = 0; c < 3; ++c) pass_.background[c] = splat(kViewBackground[c] * 255.0f);
    pass_.byteMask = LaneBits{} + 0xffu;
    pass_.three = splat(3.0f);
    pass_.grow = splat(0.6f);
    pass_.growFrom = splat(0.001f);
}

// Not folded into the caller: its registers then serve the tests and the
// projection alone, and the lanes are read back from t as they are needed.
__attribute__((noinline)) void ViewPainter::triangles(const TriangleLanes& t, float thickness, float fogDistance) {
    const ViewCamera& camera = projection_.camera();
    Lanes x[3], y[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        projection_.project(t.x[k], t.y[k], t.z[k], x[k], y[k]);
        // The camera's numbers are read again for each corner, from memory
        // as operands: held across all three they would be spilled.
        asm volatile("" ::: "memory");
    }

    // As triangle(): wholly in front, then the box, then the grid level.
    const Lanes near = projection_.nearLanes();
    const LaneInts front = (t.z[0] >= near) & (t.z[1] >= near) & (t.z[2] >= near);
    Lanes loX = x[0], hiX = x[0], loY = y[0], hiY = y[0];
    for (int k = 1; k < 3; ++k) {
        loX = lanes::min(loX, x[k]);
        loY = lanes::min(loY, y[k]);
        hiX = lanes::max(hiX, x[k]);
        hiY = lanes::max(hiY, y[k]);
    }
    const LaneInts outside = (hiX < picture_[0]) | (hiY < picture_[1]) | (loX > picture_[2]) | (loY > picture_[3]);
    LaneInts flat = front & ~outside;
    if (camera.lensOn) flat &= ~(lanes::max(hiX - loX, hiY - loY) > flatSize_);
    const int culled = lanes::signBits(front & outside);
    if (!(thickness == pass_.thickness && fogDistance == pass_.fogDistance)) preparePass(thickness, fogDistance);
    const int fast = pass_.writesLine ? lanes::signBits(flat) : 0;
    if (fast == 0) {
        for (int lane = 0; lane < t.count; ++lane)
            if (!(culled & (1 << lane))) laneTriangle(t, lane, thickness, fogDistance);
        return;
    }
    // Four whole pieces that fit the block: written straight, as the four
    // reservations one by one would have placed them.
    LaneBits mask;
    std::memcpy(&mask, t.mask, sizeof mask);
    const LaneInts whole = ~(((t.fill >> 24) == 0u) | ((t.edge >> 24) == 0u)) & (mask == allEdges_);
    if (fast == 15 && t.count == 4 && lanes::signBits(whole) == 15 && writer_.roomForFourPieces()) {
        writer_.prefetchAhead();
        writeFourPieces(t, x, y, fogDistance, writer_.laneVertices());
        writer_.finishFourPieces();
        return;
    }
    writeFourPieces(t, x, y, fogDistance, stage_);
    for (int lane = 0; lane < t.count; ++lane) {
        if (culled & (1 << lane)) continue;
        if (!(fast & (1 << lane))) {
            laneTriangle(t, lane, thickness, fogDistance);
            continue;
        }
        // As flatWithLines.
        const bool filled = (t.fill[lane] >> 24) != 0;
        const unsigned lines = (t.edge[lane] >> 24) != 0 ? t.mask[lane] & 7u : 0u;
        writer_.reservePiece(filled, lines);
        writer_.putPrepared(stage_ + 15 * lane, filled, lines);
    }
}

void fillTriangle2D(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2,
                    bool grow) {
    DrawWriter out(list, false);
    flatTriangle(out, p0, p1, p2, c0, c1, c2, grow);
}

void drawSegment3D(ImDrawList* list, const ViewCamera& camera, Vec3 a, Vec3 b, uint32_t colour, float thickness) {
    ViewPainter(list, camera, false).segment(a, b, colour, thickness);
}

void drawTriangle3D(ImDrawList* list, const ViewCamera& camera, Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill, uint32_t edge,
                    float thickness, uint32_t mask, float fogDistance) {
    ViewPainter(list, camera, false).triangle(c0, c1, c2, fill, edge, thickness, mask, fogDistance);
}

}  // namespace avq
