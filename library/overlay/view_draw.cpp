#include "library/overlay/view_draw.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "world/collision_math.h"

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

FogCurve::FogCurve() {
    for (int i = 0; i <= kSteps; ++i) at_[i] = 0.8f * std::pow(static_cast<float>(i) / kSteps, 1.3f);
    at_[kSteps + 1] = at_[kSteps];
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

ViewPainter::ViewPainter(ImDrawList* list, const ViewCamera& camera, bool batch)
    : projection_(camera, batch), writer_(list, batch), fog_(FogCurve::get()) {}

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
    const int lines = (edges & 1) + (edges >> 1 & 1) + (edges >> 2 & 1);
    writer_.reserve((filled ? 3 : 0) + 6 * lines, (filled ? 3 : 0) + 4 * lines);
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
