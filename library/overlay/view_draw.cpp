#include "library/overlay/view_draw.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/collision_math.h"
#include "library/overlay/view_simd.h"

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
    float inverseDistance;  // 0: no fog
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
#if defined(__SSE2__)
        return packBytes(_mm_add_ps(_mm_load_ps(base), _mm_mul_ps(_mm_set1_ps(t), _mm_load_ps(toBackground))));
#else
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k) out |= static_cast<uint32_t>(base[k] + t * toBackground[k]) << (8 * k);
        return out;
#endif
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
        if (aIn != bIn) out.p[out.count] = onNearPlane(a, b, near), out.edge[out.count] = k, out.onNear[out.count++] = true;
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

void flatTriangle(DrawWriter& out, ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2,
                  bool grow) {
    if (grow) growCorners(p0, p1, p2);
    out.triangle(p0, p1, p2, c0, c1, c2);
}

// One fan triangle cut on an m x m grid, every grid point projected.
void fillGrid(DrawWriter& out, const ViewProjection& projection, Vec3 q0, Vec3 q1, Vec3 q2, int level,
              const Fog& fog, bool grow) {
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

#if defined(__SSE2__)
namespace {

// The indices of four whole pieces (putTriangle's and putLine's, piece after
// piece), for a base of 0.
const uint16_t kIndexPattern[84] = {
    0,  1,  2,  5,  3,  4,  6,  4,  5,  9,  7,  8,  10, 8,  9,  13, 11, 12, 14, 12, 13,
    15, 16, 17, 20, 18, 19, 21, 19, 20, 24, 22, 23, 25, 23, 24, 28, 26, 27, 29, 27, 28,
    30, 31, 32, 35, 33, 34, 36, 34, 35, 39, 37, 38, 40, 38, 39, 43, 41, 42, 44, 42, 43,
    45, 46, 47, 50, 48, 49, 51, 49, 50, 54, 52, 53, 55, 53, 54, 58, 56, 57, 59, 57, 58};

// Eight indices of the pattern from `from` on, moved to the base; 16-bit
// indices only.
inline void putIndexPattern(ImDrawIdx* out, int from, __m128i base) {
    const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIndexPattern + from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + from), _mm_add_epi16(pattern, base));
}

}  // namespace
#endif

FogCurve::FogCurve() {
    for (int i = 0; i <= kSteps; ++i) at_[i] = 0.8f * std::pow(static_cast<float>(i) / kSteps, 1.3f);
    at_[kSteps + 1] = at_[kSteps];
#if defined(__SSE2__)
    one_ = _mm_set1_ps(1.0f);
    steps_ = _mm_set1_ps(kSteps);
#endif
}

#if defined(__SSE2__)
__m128 FogCurve::operator()(__m128 x) const {
    x = _mm_max_ps(x, _mm_setzero_ps());  // x > 0 ? x : 0, NaN too
    x = _mm_min_ps(x, one_);
    const __m128 at = _mm_mul_ps(x, steps_);
    return lanes::interpolate(at_, at, _mm_cvttps_epi32(at));
}
#endif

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
#if defined(__SSE2__)
    if (sizeof(ImDrawIdx) == 2 && filled && lines == 7) {
        // The usual piece: all fifteen vertices, the indices from the first
        // piece of the pattern.
        std::memcpy(v, vertices, 15 * sizeof(ImDrawVert));
        const __m128i base = _mm_set1_epi16(static_cast<short>(at));
        putIndexPattern(i, 0, base);
        putIndexPattern(i, 8, base);
        putIndexPattern(i, 13, base);
        vtx_ += 15, idx_ += 21, current_ += 15, vtxLeft_ -= 15, idxLeft_ -= 21;
        return;
    }
#endif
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
#if defined(__SSE2__)
    picture_[0] = _mm_set1_ps(camera.origin.x);
    picture_[1] = _mm_set1_ps(camera.origin.y);
    picture_[2] = _mm_set1_ps(camera.origin.x + camera.size.x);
    picture_[3] = _mm_set1_ps(camera.origin.y + camera.size.y);
    flatSize_ = _mm_set1_ps(16.0f);
    allEdges_ = _mm_set1_epi32(7);
#endif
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

#if defined(__SSE2__)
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
        const __m128i base = _mm_set1_epi16(static_cast<short>(current_));
        for (int at = 0; at <= 72; at += 8) putIndexPattern(idx_, at, base);
        putIndexPattern(idx_, 76, base);  // the last four, overlapping
    } else {
        for (int k = 0; k < 84; ++k) idx_[k] = static_cast<ImDrawIdx>(current_ + kIndexPattern[k]);
    }
    vtx_ += 60, idx_ += 84, current_ += 60, vtxLeft_ -= 60, idxLeft_ -= 84;
}

void ViewPainter::laneTriangle(const TriangleLanes& t, int lane, float thickness, float fogDistance) {
    alignas(16) float v[12][4];
    alignas(16) uint32_t fill[4], edge[4];
    for (int k = 0; k < 3; ++k) {
        _mm_store_ps(v[k], t.x[k]);
        _mm_store_ps(v[3 + k], t.y[k]);
        _mm_store_ps(v[6 + k], t.z[k]);
        _mm_store_ps(v[9 + k], t.distance[k]);
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(fill), t.fill);
    _mm_store_si128(reinterpret_cast<__m128i*>(edge), t.edge);
    const auto corner = [&](int k) { return Vec3{v[k][lane], v[3 + k][lane], v[6 + k][lane]}; };
    triangle(corner(0), corner(1), corner(2), fill[lane], edge[lane], thickness, t.mask[lane], fogDistance,
             {v[9][lane], v[10][lane], v[11][lane]});
}

// The lanes' fills and outlines as flatWithLines makes them.
template <typename Vertex>
void ViewPainter::flatLanes(const TriangleLanes& t, const __m128 (&x)[3], const __m128 (&y)[3], float fogDistance,
                            Vertex&& vertex) {
    // The fill: the corners grown when opaque, each with its own fog.
    const __m128i alpha = _mm_srli_epi32(t.fill, 24);
    const LanePass& pass = pass_;
    const __m128 opaque = _mm_castsi128_ps(_mm_cmpeq_epi32(alpha, pass.byteMask));
    __m128 fx[3] = {x[0], x[1], x[2]}, fy[3] = {y[0], y[1], y[2]};
    if (_mm_movemask_ps(opaque)) {
        const __m128 three = pass.three;
        const __m128 mx = _mm_div_ps(_mm_add_ps(_mm_add_ps(x[0], x[1]), x[2]), three);
        const __m128 my = _mm_div_ps(_mm_add_ps(_mm_add_ps(y[0], y[1]), y[2]), three);
        for (int k = 0; k < 3; ++k) {
            const __m128 dx = _mm_sub_ps(x[k], mx), dy = _mm_sub_ps(y[k], my);
            const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
            const __m128 moved = _mm_and_ps(opaque, _mm_cmpgt_ps(len, pass.growFrom));
            const __m128 scale = _mm_div_ps(pass.grow, len);
            fx[k] = lanes::select(moved, _mm_add_ps(x[k], _mm_mul_ps(dx, scale)), x[k]);
            fy[k] = lanes::select(moved, _mm_add_ps(y[k], _mm_mul_ps(dy, scale)), y[k]);
        }
    }
    if (!(fogDistance > 0)) {
        for (int k = 0; k < 3; ++k) vertex(k, fx[k], fy[k], t.fill);
    } else {
        // As Fog: on the bytes' scale, the alpha fading by half unless opaque;
        // the mix stays within 0..255.99, as packLanes needs.
        const __m128 inverse = pass.inverseFog;
        const FogCurve& fog = fog_;
        __m128 base[4], toBackground[4];
        for (int c = 0; c < 4; ++c) {
            const __m128 byte = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t.fill, 8 * c), pass.byteMask));
            base[c] = _mm_add_ps(byte, pass.halfPixel);
            toBackground[c] = c < 3 ? _mm_sub_ps(pass.background[c], byte)
                                    : _mm_andnot_ps(opaque, _mm_mul_ps(pass.minusHalf, byte));
        }
        for (int k = 0; k < 3; ++k) {
            const __m128 f = fog(_mm_mul_ps(t.distance[k], inverse));
            __m128 v[4];
            for (int c = 0; c < 4; ++c) v[c] = _mm_add_ps(base[c], _mm_mul_ps(f, toBackground[c]));
            vertex(k, fx[k], fy[k], lanes::packLanes(v[0], v[1], v[2], v[3]));
        }
    }

    // The outlines: putLine's quads.
    const __m128i colour = t.edge;
    const __m128 half = pass.half, pixel = pass.halfPixel;
    const __m128 sign = pass.sign, one = pass.one;
    const __m128 cx[3] = {_mm_add_ps(x[0], pixel), _mm_add_ps(x[1], pixel), _mm_add_ps(x[2], pixel)};
    const __m128 cy[3] = {_mm_add_ps(y[0], pixel), _mm_add_ps(y[1], pixel), _mm_add_ps(y[2], pixel)};
    // Unrolled: each edge's vertices then have fixed places, with no loop
    // index to divide.
#pragma GCC unroll 3
    for (int e = 0; e < 3; ++e) {
        const int f = (e + 1) % 3;
        const __m128 ax = cx[e], ay = cy[e], bx = cx[f], by = cy[f];
        __m128 dx = _mm_sub_ps(bx, ax), dy = _mm_sub_ps(by, ay);
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
        // Where a step is skipped its factor is one: a product by one is
        // the value itself, so one select serves both axes.
        const __m128 some = _mm_cmpgt_ps(d2, _mm_setzero_ps());
        const __m128 inverse = lanes::select(some, _mm_rsqrt_ps(d2), one);  // as ImRsqrt
        dx = _mm_mul_ps(dx, inverse);
        dy = _mm_mul_ps(dy, inverse);
        const __m128 nx = dy, ny = _mm_xor_ps(dx, sign);
        const __m128 m2 = _mm_add_ps(_mm_mul_ps(nx, nx), _mm_mul_ps(ny, ny));
        const __m128 renormal = _mm_cmpgt_ps(m2, pass.tiny);
        const __m128 scale = lanes::select(renormal, _mm_min_ps(pass.most, _mm_div_ps(one, m2)), one);
        const __m128 mx = _mm_mul_ps(nx, scale), my = _mm_mul_ps(ny, scale);
        const __m128 nhx = _mm_mul_ps(nx, half), nhy = _mm_mul_ps(ny, half);
        const __m128 mhx = _mm_mul_ps(mx, half), mhy = _mm_mul_ps(my, half);
        const int at = 3 + 4 * e;
        vertex(at, _mm_add_ps(ax, nhx), _mm_add_ps(ay, nhy), colour);
        vertex(at + 1, _mm_sub_ps(ax, nhx), _mm_sub_ps(ay, nhy), colour);
        vertex(at + 2, _mm_add_ps(bx, mhx), _mm_add_ps(by, mhy), colour);
        vertex(at + 3, _mm_sub_ps(bx, mhx), _mm_sub_ps(by, mhy), colour);
    }
}

// Apart from the tests around it: the pieces' values stay in memory, where
// the writes read them, rather than crowding the registers of one large body.
__attribute__((noinline)) void ViewPainter::writeFourPieces(const TriangleLanes& t, const __m128 (&x)[3],
                                                           const __m128 (&y)[3], float fogDistance,
                                                           ImDrawVert* const at) {
    // All by value: every vertex store may alias memory the closure would read.
    const __m128 white = pass_.uv[0], side0 = pass_.uv[1], side1 = pass_.uv[2];
    flatLanes(t, x, y, fogDistance, [at, white, side0, side1](int k, __m128 vx, __m128 vy, __m128i colour) {
        DrawWriter::putLaneVertex(at, k, vx, vy, k < 3 ? white : (k - 3) % 2 == 0 ? side0 : side1, colour);
    });
}

void ViewPainter::preparePass(float thickness, float fogDistance) {
    pass_.thickness = thickness;
    pass_.fogDistance = fogDistance;
    pass_.writesLine = writer_.writesLine(thickness);
    pass_.inverseFog = _mm_set1_ps(1.0f / fogDistance);
    const float width = thickness > 1.0f ? thickness : 1.0f;
    pass_.half = _mm_set1_ps(width * 0.5f + 1);
    const ImVec2 white = writer_.whiteUv();
    const ImVec4 lineUv = writer_.lineUv(thickness);
    pass_.uv[0] = _mm_setr_ps(white.x, white.y, white.x, white.y);
    pass_.uv[1] = _mm_setr_ps(lineUv.x, lineUv.y, lineUv.x, lineUv.y);
    pass_.uv[2] = _mm_setr_ps(lineUv.z, lineUv.w, lineUv.z, lineUv.w);
    pass_.halfPixel = _mm_set1_ps(0.5f);
    pass_.one = _mm_set1_ps(1.0f);
    pass_.sign = _mm_set1_ps(-0.0f);
    pass_.tiny = _mm_set1_ps(0.000001f);
    pass_.most = _mm_set1_ps(100.0f);
    pass_.minusHalf = _mm_set1_ps(-0.5f);
    for (int c = 0; c < 3; ++c) pass_.background[c] = _mm_set1_ps(kViewBackground[c] * 255.0f);
    pass_.byteMask = _mm_set1_epi32(0xff);
    pass_.three = _mm_set1_ps(3.0f);
    pass_.grow = _mm_set1_ps(0.6f);
    pass_.growFrom = _mm_set1_ps(0.001f);
}

// Not folded into the caller: its registers then serve the tests and the
// projection alone, and the lanes are read back from t as they are needed.
__attribute__((noinline)) void ViewPainter::triangles(const TriangleLanes& t, float thickness, float fogDistance) {
    const ViewCamera& camera = projection_.camera();
    __m128 x[3], y[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        projection_.project(t.x[k], t.y[k], t.z[k], x[k], y[k]);
        // The camera's numbers are read again for each corner, from memory
        // as operands: held across all three they would be spilled.
        asm volatile("" ::: "memory");
    }

    // As triangle(): wholly in front, then the box, then the grid level.
    const __m128 near = projection_.nearLanes();
    const __m128 front =
        _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(t.z[0], near), _mm_cmpge_ps(t.z[1], near)), _mm_cmpge_ps(t.z[2], near));
    __m128 loX = x[0], hiX = x[0], loY = y[0], hiY = y[0];
    for (int k = 1; k < 3; ++k) {
        loX = _mm_min_ps(x[k], loX);
        loY = _mm_min_ps(y[k], loY);
        hiX = _mm_max_ps(x[k], hiX);
        hiY = _mm_max_ps(y[k], hiY);
    }
    const __m128 outside =
        _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(hiX, picture_[0]), _mm_cmplt_ps(hiY, picture_[1])),
                  _mm_or_ps(_mm_cmpgt_ps(loX, picture_[2]), _mm_cmpgt_ps(loY, picture_[3])));
    __m128 flat = _mm_andnot_ps(outside, front);
    if (camera.lensOn)
        flat = _mm_and_ps(flat, _mm_cmpngt_ps(_mm_max_ps(_mm_sub_ps(hiY, loY), _mm_sub_ps(hiX, loX)),
                                              flatSize_));
    const int culled = _mm_movemask_ps(_mm_and_ps(front, outside));
    if (!(thickness == pass_.thickness && fogDistance == pass_.fogDistance)) preparePass(thickness, fogDistance);
    const int fast = pass_.writesLine ? _mm_movemask_ps(flat) : 0;
    if (fast == 0) {
        for (int lane = 0; lane < t.count; ++lane)
            if (!(culled & (1 << lane))) laneTriangle(t, lane, thickness, fogDistance);
        return;
    }
    // Four whole pieces that fit the block: written straight, as the four
    // reservations one by one would have placed them.
    const __m128i zero = _mm_setzero_si128();
    const __m128i whole = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi32(_mm_srli_epi32(t.fill, 24), zero), _mm_cmpeq_epi32(_mm_srli_epi32(t.edge, 24), zero)),
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(t.mask)), allEdges_));
    if (fast == 15 && t.count == 4 && _mm_movemask_epi8(whole) == 0xffff && writer_.roomForFourPieces()) {
        writer_.prefetchAhead();
        writeFourPieces(t, x, y, fogDistance, writer_.laneVertices());
        writer_.finishFourPieces();
        return;
    }
    writeFourPieces(t, x, y, fogDistance, stage_);
    alignas(16) uint32_t fill[4], edge[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(fill), t.fill);
    _mm_store_si128(reinterpret_cast<__m128i*>(edge), t.edge);
    for (int lane = 0; lane < t.count; ++lane) {
        if (culled & (1 << lane)) continue;
        if (!(fast & (1 << lane))) {
            laneTriangle(t, lane, thickness, fogDistance);
            continue;
        }
        // As flatWithLines.
        const bool filled = (fill[lane] >> 24) != 0;
        const unsigned lines = (edge[lane] >> 24) != 0 ? t.mask[lane] & 7u : 0u;
        writer_.reservePiece(filled, lines);
        writer_.putPrepared(stage_ + 15 * lane, filled, lines);
    }
}

#endif

void fillTriangle2D(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2,
                    bool grow) {
    DrawWriter out(list, false);
    flatTriangle(out, p0, p1, p2, c0, c1, c2, grow);
}

void drawSegment3D(ImDrawList* list, const ViewCamera& camera, Vec3 a, Vec3 b, uint32_t colour, float thickness) {
    ViewPainter(list, camera, false).segment(a, b, colour, thickness);
}

void drawTriangle3D(ImDrawList* list, const ViewCamera& camera, Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill,
                    uint32_t edge, float thickness, uint32_t mask, float fogDistance) {
    ViewPainter(list, camera, false).triangle(c0, c1, c2, fill, edge, thickness, mask, fogDistance);
}

}  // namespace avq
