#include "library/overlay/view_draw.h"

#include <imgui_internal.h>

#include <cmath>
#include <initializer_list>

#include "world/collision_math.h"

namespace avq {

namespace {

using namespace cm;

constexpr int kLensSegmentPieces = 12;
constexpr int kMaxGridLevel = 4;
constexpr int kMaxGridPoints = ((1 << kMaxGridLevel) + 1) * ((1 << kMaxGridLevel) + 2) / 2;

uint8_t packComponent(float c) {
    const float v = c * 255.0f + 0.5f;
    if (!(v >= 0)) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v);
}

float unpack(uint32_t colour, int shift) { return static_cast<float>((colour >> shift) & 0xff) / 255.0f; }

// The point between p and q where the depth is the near distance.
Vec3 onNearPlane(Vec3 p, Vec3 q, float near) {
    const float t = (near - p.z) / (q.z - p.z);
    return p + (q - p) * t;
}

// The fill at a camera-space point, faded towards the background.
struct Fog {
    float r, g, b, a;
    bool opaque;
    float distance;

    Fog(uint32_t fill, float fogDistance)
        : r(unpack(fill, 0)), g(unpack(fill, 8)), b(unpack(fill, 16)), a(unpack(fill, 24)),
          opaque((fill >> 24) == 255), distance(fogDistance), fill_(fill) {}

    uint32_t at(Vec3 p) const {
        if (!(distance > 0)) return fill_;
        const float t = 0.8f * std::pow(std::fmin(1.0f, std::fmax(0.0f, length(p) / distance)), 1.3f);
        const float alpha = opaque ? a : (1 - 0.5f * t) * a;
        return packColor(r + t * (kViewBackground[0] - r), g + t * (kViewBackground[1] - g),
                         b + t * (kViewBackground[2] - b), alpha);
    }

private:
    uint32_t fill_;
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

// One fan triangle cut on an m x m grid, every grid point projected.
void fillGrid(ImDrawList* list, const ViewCamera& camera, Vec3 q0, Vec3 q1, Vec3 q2, int level, const Fog& fog,
              bool grow) {
    const int m = 1 << level;
    ImVec2 at[kMaxGridPoints];
    uint32_t colour[kMaxGridPoints];
    auto index = [m](int j, int i) { return j * (m + 1) - j * (j - 1) / 2 + i; };
    const float step = 1.0f / static_cast<float>(m);
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m - j; ++i) {
            const Vec3 g = q0 + (q1 - q0) * (static_cast<float>(i) * step) + (q2 - q0) * (static_cast<float>(j) * step);
            at[index(j, i)] = camera.project(g);
            colour[index(j, i)] = fog.at(g);
        }
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m - j; ++i) {
            const int a = index(j, i), b = index(j, i + 1), c = index(j + 1, i);
            fillTriangle2D(list, at[a], at[b], at[c], colour[a], colour[b], colour[c], grow);
            if (i < m - 1 - j) {
                const int d = index(j + 1, i + 1);
                fillTriangle2D(list, at[b], at[d], at[c], colour[b], colour[d], colour[c], grow);
            }
        }
}

}  // namespace

uint32_t packColor(float r, float g, float b, float a) {
    return static_cast<uint32_t>(packComponent(r)) | static_cast<uint32_t>(packComponent(g)) << 8 |
           static_cast<uint32_t>(packComponent(b)) << 16 | static_cast<uint32_t>(packComponent(a)) << 24;
}

void fillTriangle2D(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2,
                    bool grow) {
    if (grow) {
        const ImVec2 m((p0.x + p1.x + p2.x) / 3.0f, (p0.y + p1.y + p2.y) / 3.0f);
        for (ImVec2* p : {&p0, &p1, &p2}) {
            const float dx = p->x - m.x, dy = p->y - m.y;
            const float len = std::sqrt(dx * dx + dy * dy);
            if (len > 0.001f) {
                p->x += dx / len * 0.6f;
                p->y += dy / len * 0.6f;
            }
        }
    }
    // A list near 65,536 vertices moves on to a new vertex offset here.
    list->PrimReserve(3, 3);
    const ImVec2 uv = list->_Data->TexUvWhitePixel;
    const ImDrawIdx base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    list->PrimWriteIdx(base);
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1));
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
    list->PrimWriteVtx(p0, uv, c0);
    list->PrimWriteVtx(p1, uv, c1);
    list->PrimWriteVtx(p2, uv, c2);
}

void drawSegment3D(ImDrawList* list, const ViewCamera& camera, Vec3 a, Vec3 b, uint32_t colour, float thickness) {
    const float n = camera.near;
    if (a.z < n) {
        if (b.z < n) return;
        a = onNearPlane(a, b, n);
    }
    if (b.z < n) b = onNearPlane(b, a, n);
    if ((colour >> 24) == 0) return;
    const int k = camera.lensOn ? kLensSegmentPieces : 1;
    ImVec2 points[kLensSegmentPieces + 1];
    for (int i = 0; i <= k; ++i)
        points[i] = camera.project(a + (b - a) * (static_cast<float>(i) / static_cast<float>(k)));
    list->AddPolyline(points, k + 1, colour, ImDrawFlags_None, thickness);
}

void drawTriangle3D(ImDrawList* list, const ViewCamera& camera, Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill,
                    uint32_t edge, float thickness, uint32_t mask, float fogDistance) {
    Clipped poly;
    clipAtNear({c0, c1, c2}, camera.near, poly);
    if (poly.count < 3) return;

    ImVec2 at[4];
    ImVec2 lo(1e30f, 1e30f), hi(-1e30f, -1e30f);
    for (int i = 0; i < poly.count; ++i) {
        at[i] = camera.project(poly.p[i]);
        lo = ImVec2(std::fmin(lo.x, at[i].x), std::fmin(lo.y, at[i].y));
        hi = ImVec2(std::fmax(hi.x, at[i].x), std::fmax(hi.y, at[i].y));
    }
    const ImVec2 p0 = camera.origin, p1(camera.origin.x + camera.size.x, camera.origin.y + camera.size.y);
    if (hi.x < p0.x || hi.y < p0.y || lo.x > p1.x || lo.y > p1.y) return;
    const int level = camera.lensOn ? gridLevel(std::fmax(hi.x - lo.x, hi.y - lo.y)) : 0;

    if ((fill >> 24) != 0) {
        const Fog fog(fill, fogDistance);
        const bool grow = (fill >> 24) == 255;
        for (int k = 1; k + 1 < poly.count; ++k) {
            if (level == 0)
                fillTriangle2D(list, at[0], at[k], at[k + 1], fog.at(poly.p[0]), fog.at(poly.p[k]),
                               fog.at(poly.p[k + 1]), grow);
            else
                fillGrid(list, camera, poly.p[0], poly.p[k], poly.p[k + 1], level, fog, grow);
        }
    }

    if ((edge >> 24) == 0) return;
    for (int i = 0; i < poly.count; ++i) {
        const int j = (i + 1) % poly.count;
        if (poly.onNear[i] && poly.onNear[j]) continue;  // the cut itself
        if (!(mask & (1u << poly.edge[i]))) continue;
        if (level >= 1)
            drawSegment3D(list, camera, poly.p[i], poly.p[j], edge, thickness);
        else
            list->AddLine(at[i], at[j], edge, thickness);
    }
}

}  // namespace avq
