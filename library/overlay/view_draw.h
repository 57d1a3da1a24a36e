#pragma once
// The collision view's primitives on a Dear ImGui draw list: packed colours,
// raw flat triangles, and camera-space segments and triangles that clip at
// the near plane, project through the view camera and bend with its lens.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <limits>

#include "core/lanes.h"
#include "core/vec.h"
#include "library/overlay/view_camera.h"

namespace avq {

// The view's background, also the colour that fog fades to.
constexpr float kViewBackground[3] = {0.075f, 0.085f, 0.105f};

// Four values within 0..255.99, truncated, as the bytes of a packed colour.
inline uint32_t packBytes(Lanes v) {
    const LaneShorts words = lanes::packSaturated(lanes::truncate(v), LaneInts{});
    return lanes::as<LaneBits>(lanes::packUnsigned(words, LaneShorts{}))[0];
}

// Four packed colours from their components' values, one colour per lane,
// truncated as packBytes does with one colour. Every value lies within
// 0..255.99 (no NaN), so each truncates to its own byte and needs no
// saturation: shifted into place rather than packed and interleaved.
inline LaneBits packLanes(Lanes r, Lanes g, Lanes b, Lanes a) {
    const auto byte = [](Lanes c) { return lanes::as<LaneBits>(lanes::truncate(c)); };
    return (byte(r) | byte(g) << 8) | (byte(b) << 16 | byte(a) << 24);
}

// One component of a packed colour: rounded, clamped to 0..255, NaN as 0.
inline uint32_t packComponent(float c) {
    float v = c * 255.0f + 0.5f;
    v = v > 0 ? v : 0;
    v = v < 255 ? v : 255;
    return static_cast<uint32_t>(v);
}

// Red in the low byte, alpha in the high byte; components clamped to 0..1.
inline uint32_t packColor(float r, float g, float b, float a) {
    // packComponent's steps on all four at once.
    const Lanes v = Lanes{r, g, b, a} * 255.0f + 0.5f;
    return packBytes(lanes::min(lanes::splat(255.0f), lanes::max(Lanes{}, v)));
}
inline uint32_t packColorOpaque(float r, float g, float b) { return packColor(r, g, b, 1.0f); }
inline uint32_t packColorStrong(float r, float g, float b) { return packColor(r, g, b, 0.9f); }

// How far towards the background a point at fraction x of the fog distance
// fades: 0.8 min(1, max(0, x))^1.3, read from a table (within 1e-4).
class FogCurve {
public:
    static const FogCurve& get();
    float operator()(float x) const {
        x = x > 0 ? x : 0;  // NaN too
        x = x < 1 ? x : 1;
        const float at = x * kSteps;
        const int i = static_cast<int>(at);
        return at_[i] + (at - static_cast<float>(i)) * (at_[i + 1] - at_[i]);
    }
    Lanes operator()(Lanes x) const;  // each lane as above

private:
    static constexpr int kSteps = 1024;
    FogCurve();
    float at_[kSteps + 2];  // one more past the end for x = 1
    Lanes one_, steps_;     // read from memory: kept out of the callers' registers
};

// Writes vertices and indices straight into a draw list. In blocks it
// reserves room for many primitives at once and hands the rest back on
// flush; anything else drawn into the list meanwhile must come after flush().
// A reservation that would pass 65,535 vertices still starts a new vertex
// offset first, as every Dear ImGui primitive does.
class DrawWriter {
public:
    DrawWriter(ImDrawList* list, bool blocks);
    ~DrawWriter() { flush(); }
    DrawWriter(const DrawWriter&) = delete;
    DrawWriter& operator=(const DrawWriter&) = delete;

    ImDrawList* list() const { return list_; }
    // Three corners with their colours, no anti-aliasing fringe.
    void triangle(ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2) {
        reserve(3, 3);
        putTriangle(p0, p1, p2, c0, c1, c2);
    }
    // The same vertices and indices as the list's AddLine.
    void line(ImVec2 a, ImVec2 b, uint32_t colour, float thickness);
    void flush();

    // Room for at least this many, then the put calls below without checks.
    void reserve(int indices, int vertices) {
        if (indices > idxLeft_ || vertices > vtxLeft_) reserveMore(indices, vertices);
    }
    // Room for a fill (when filled) and the outlines of the set edges (bits
    // 0 to 2), as flat pieces take it.
    void reservePiece(bool filled, uint32_t edges) {
        const int lines = static_cast<int>((edges & 1) + (edges >> 1 & 1) + (edges >> 2 & 1));
        reserve((filled ? 3 : 0) + 6 * lines, (filled ? 3 : 0) + 4 * lines);
    }
    void putTriangle(ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2);
    // Whether line() writes this thickness itself (4 vertices, 6 indices),
    // as AddLine does with the list's baked line texture.
    bool writesLine(float thickness) const;
    void putLine(ImVec2 a, ImVec2 b, uint32_t colour, float thickness);
    // Vertices made elsewhere, after reserve(): the fill's three when filled,
    // then four for each line whose bit is set (of twelve: 0..2, 3..6, 7..10,
    // 11..14), indexed as putTriangle and putLine index them.
    void putPrepared(const ImDrawVert* vertices, bool filled, unsigned lines);
    ImVec2 whiteUv() const { return white_; }
    bool hasRoom(int indices, int vertices) const { return indices <= idxLeft_ && vertices <= vtxLeft_; }
    // Room for four whole pieces (84 indices, 60 vertices). In blocks, where
    // not even one fits a new block is taken for all four, the same one the
    // first piece's own reservation would take.
    bool roomForFourPieces() {
        if (blocks_ && !hasRoom(21, 15)) reserveMore(84, 60);
        return hasRoom(84, 60);
    }
    // Four filled pieces with their three lines each, in lane order, as
    // putTriangle and putLine write them, after roomForFourPieces(): vertex k
    // (0..14) of each lane, with its texture coordinates twice, from
    // laneVertices() on, then finish.
    // The place of vertex 0 of the first lane: fetched once, as the stores
    // through it may alias the writer's own fields.
    ImDrawVert* laneVertices() const { return vtx_; }
    static void putLaneVertex(ImDrawVert* at, int k, Lanes x, Lanes y, Lanes uv, LaneBits colour) {
        ImDrawVert* v = at + k;
        // Position and texture coordinates, lane by lane.
        const Lanes low = lanes::shuffle<0, 4, 1, 5>(x, y), high = lanes::shuffle<2, 6, 3, 7>(x, y);
        lanes::store(&v[0].pos.x, lanes::shuffle<0, 1, 4, 5>(low, uv));
        lanes::store(&v[15].pos.x, lanes::shuffle<2, 3, 4, 5>(low, uv));
        lanes::store(&v[30].pos.x, lanes::shuffle<0, 1, 4, 5>(high, uv));
        lanes::store(&v[45].pos.x, lanes::shuffle<2, 3, 4, 5>(high, uv));
        v[0].col = colour[0];
        v[15].col = colour[1];
        v[30].col = colour[2];
        v[45].col = colour[3];
    }
    // Asks for the places of the group two after this one, ahead of its writes.
    void prefetchAhead() const;
    void finishFourPieces();
    ImVec4 lineUv(float thickness) const { return lineUvs_[static_cast<int>(thickness > 1.0f ? thickness : 1.0f)]; }

private:
    void reserveMore(int indices, int vertices);

    ImDrawList* list_;
    bool blocks_;
    bool texturedLines_;  // the list draws thin lines from the atlas's baked texture
    ImVec2 white_;
    const ImVec4* lineUvs_;
    ImDrawVert* vtx_ = nullptr;
    ImDrawIdx* idx_ = nullptr;
    unsigned int current_ = 0;  // the list's vertex index of *vtx_
    int vtxLeft_ = 0, idxLeft_ = 0;
};

// Four triangles for ViewPainter::triangles, one per lane: camera-space
// corners, their distances from the camera, and their colours and masks.
struct TriangleLanes {
    Lanes x[3], y[3], z[3];
    Lanes distance[3];
    LaneBits fill, edge;
    alignas(16) uint32_t mask[4];
    int count = 4;  // lanes in use, from the first
};

// The 3-D primitives over one camera. With batch set many primitives follow:
// the lens is tabled (see ViewProjection) and the list reserved in blocks.
// The free functions below draw one primitive each, exactly through the camera.
class ViewPainter {
public:
    ViewPainter(ImDrawList* list, const ViewCamera& camera, bool batch);

    void triangle(Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill, uint32_t edge, float thickness, uint32_t mask,
                  float fogDistance);
    // The same, given the corners' distances from the camera (as length() gives them).
    void triangle(Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill, uint32_t edge, float thickness, uint32_t mask,
                  float fogDistance, const std::array<float, 3>& distances);
    // The lanes' triangles in order, each as triangle() draws it.
    void triangles(const TriangleLanes& t, float thickness, float fogDistance);
    void segment(Vec3 a, Vec3 b, uint32_t colour, float thickness);
    DrawWriter& writer() { return writer_; }
    const FogCurve& fog() const { return fog_; }

private:
    // Whether the projected corners' box misses the picture; else the grid
    // level their size asks for.
    bool outside(const ImVec2* at, int count, int& level) const;
    void flatWithLines(const std::array<float, 3>& distances, const ImVec2 (&at)[3], uint32_t fill, uint32_t edge,
                       float thickness, uint32_t mask, float fogDistance);
    void clippedTriangle(const Vec3 (&c)[3], uint32_t fill, uint32_t edge, float thickness, uint32_t mask,
                         float fogDistance);

    ViewProjection projection_;
    DrawWriter writer_;
    const FogCurve& fog_;
    void laneTriangle(const TriangleLanes& t, int lane, float thickness, float fogDistance);
    // Hands each vertex of the lanes' pieces, as flatWithLines makes them, to vertex(k, x, y, colour),
    // after preparePass().
    template <typename Vertex>
    void flatLanes(const TriangleLanes& t, const Lanes (&x)[3], const Lanes (&y)[3], float fogDistance,
                   Vertex&& vertex);
    // The lanes' fills and lines, fifteen vertices a lane, lane after lane
    // from `at`: into the writer after roomForFourPieces(), or into stage_.
    void writeFourPieces(const TriangleLanes& t, const Lanes (&x)[3], const Lanes (&y)[3], float fogDistance,
                         ImDrawVert* at);
    // What the four-lane pieces of one thickness and fog distance share,
    // made again when either changes.
    struct LanePass {
        float thickness = std::numeric_limits<float>::quiet_NaN(), fogDistance = thickness;
        bool writesLine = false;
        Lanes inverseFog, half;  // one over the fog distance; half the line width plus the fringe
        Lanes uv[3];             // the fill's, then the two sides of a line's
        // Fixed numbers kept here rather than in the code: read from memory
        // as operands, they take no registers and are not built again when
        // registers run short.
        Lanes halfPixel, one, tiny, most, minusHalf, background[3], three, grow, growFrom;
        LaneBits byteMask;
    } pass_;
    void preparePass(float thickness, float fogDistance);
    Lanes picture_[4];      // left, top, right and bottom edges in all lanes
    Lanes flatSize_;        // the largest side drawn flat under the lens
    LaneBits allEdges_;     // a mask with all three edges
    ImDrawVert stage_[60];  // the lanes' fill and line vertices before they are copied
};

// Three vertices and indices appended as they are, without anti-aliasing;
// grow moves each corner 0.6 px out from the centre to close seams.
void fillTriangle2D(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2,
                    bool grow);

void drawSegment3D(ImDrawList* list, const ViewCamera& camera, Vec3 a, Vec3 b, uint32_t colour, float thickness = 1.5f);

// Edge mask bits: 0 for corner 0 to 1, 1 for 1 to 2, 2 for 2 to 0. A fog
// distance above 0 fades the fill towards the background by distance.
void drawTriangle3D(ImDrawList* list, const ViewCamera& camera, Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill, uint32_t edge,
                    float thickness, uint32_t mask, float fogDistance);

}  // namespace avq
