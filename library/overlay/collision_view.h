#pragma once
// The collision debug view: what the drone collides with, seen from the view
// the game shows - collision triangles, the game's raycast planes, the
// drone's spheres and prop discs, its contacts and recent impacts - drawn
// Solid (instead of the game's picture) or XRay (over it) into the overlay's
// background list, with a legend. Its settings live in memory only.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vec.h"
#include "core/world_records.h"
#include "world/collision_spheres.h"

struct ImDrawList;

namespace avq {

class CollisionWorld;
class OverlayHost;
class ViewPainter;
struct CollisionScene;
struct ViewCamera;

enum class CollisionViewMode : int32_t { Off = 0, Solid = 1, XRay = 2 };

// One drawable part of a collision triangle, corners in camera space.
struct TrianglePiece {
    float depthKey = 0;
    int32_t source = 0;  // index of the triangle copy
    Vec3 corners[3];
    uint32_t edgeMask = 0;  // which sides lie on the source triangle's edges
};
static_assert(sizeof(TrianglePiece) == 48, "written as three 16-byte rows");

// The pieces of a pass, in queue order and then in drawing order. The lanes
// write whole groups in place: room() first, then added() counts the ones
// kept. It also tells which bits of the depth keys differ between pieces.
class PieceQueue {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    TrianglePiece& operator[](size_t i) { return data_[i]; }
    const TrianglePiece& operator[](size_t i) const { return data_[i]; }
    TrianglePiece* data() { return data_.get(); }
    const TrianglePiece* data() const { return data_.get(); }
    TrianglePiece* begin() { return data_.get(); }
    TrianglePiece* end() { return data_.get() + size_; }
    const TrianglePiece* begin() const { return data_.get(); }
    const TrianglePiece* end() const { return data_.get() + size_; }
    const TrianglePiece& front() const { return data_[0]; }
    const TrianglePiece& back() const { return data_[size_ - 1]; }

    void clear() {
        size_ = 0;
        keysAnd_ = ~0u;
        keysOr_ = 0;
    }
    // Keeps the first n.
    void shrink(size_t n) { size_ = n < size_ ? n : size_; }
    // Space for n more past the end, written before added() counts them.
    TrianglePiece* room(size_t n) {
        if (capacity_ - size_ < n) grow(size_ + n);
        return data_.get() + size_;
    }
    // n written past the end; their keys go to addedKeys(), or the sort may
    // take them all for one depth.
    void added(size_t n) { size_ += n; }
    // Pieces added whose depth keys' bits AND and OR to these.
    void addedKeys(uint32_t keysAnd, uint32_t keysOr) {
        keysAnd_ &= keysAnd;
        keysOr_ |= keysOr;
    }
    void push_back(TrianglePiece piece) {  // a copy: room() may move the queue
        *room(1) = piece;
        added(1);
        const uint32_t key = std::bit_cast<uint32_t>(piece.depthKey);
        addedKeys(key, key);
    }
    // The bits in which some depth keys differ; none: one key for all.
    uint32_t differingKeyBits() const { return keysAnd_ ^ keysOr_; }

private:
    void grow(size_t least);

    std::unique_ptr<TrianglePiece[]> data_;
    size_t size_ = 0, capacity_ = 0;
    uint32_t keysAnd_ = ~0u, keysOr_ = 0;
};

// An impact the simulation reported, kept on screen for 2 s.
struct ImpactMarker {
    Vec3 point;  // simulation frame
    Vec3 normal;
    float speed = 0;  // m/s
    uint8_t material = 0;
    int32_t part = 0;
    double time = 0;  // overlay clock
};

struct LegendRow {
    float r, g, b;
    const char* label;
};

// "AVIQOR_COLLISION_VIEW": exactly "1"/"solid" or "2"/"xray", else Off.
CollisionViewMode collisionViewModeFromText(const char* text);

class CollisionView {
public:
    static constexpr uint64_t kMaxCopies = 400000;
    static constexpr float kVtxDamageSpeed = 5.0f;  // m/s

    // Reads the starting mode from the environment.
    explicit CollisionView(OverlayHost& host);

    CollisionViewMode mode = CollisionViewMode::Off;
    bool showDrone = true;
    bool showContacts = true;
    bool legendVisible = true;
    double legendUntil = -1;   // Dear ImGui time; negative: the timer has not started
    float drawDistance = 150;  // m, also the fog distance
    int32_t maxTriangles = 40000;
    // Copies queued and pieces drawn four at a time; false takes them one
    // by one, the plain form they match byte for byte.
    bool batchPieces = true;

    double lastFrameTime = -1;
    uint64_t piecesInRange = 0, piecesDrawn = 0;
    bool limited = false, noTriangles = false;

    // Into the background list, behind every window.
    void draw(ImDrawList* list, float displayWidth, float displayHeight, double now);
    // Its section of the Camera & sound page.
    void drawSettings();

    // The steps of one frame, callable on their own.
    void drawTriangles(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene);
    void drawPlanes(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene);
    void drawDrone(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene);
    void drawImpacts(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene, double now);
    void collectImpacts(const CollisionScene& scene, double now);
    void drawLegend(ImDrawList* list, float displayHeight, const CollisionScene& scene);
    void queueTrianglePiece(const ViewCamera& camera, int32_t source, Vec3 c0, Vec3 c1, Vec3 c2, uint32_t mask,
                            int depth);

    // The legend's rows as the current switches list them.
    std::vector<LegendRow> legendRows() const;
    // The legend's second line.
    void statusText(const CollisionScene& scene, char* out, size_t size) const;

    const PieceQueue& pieces() const { return pieces_; }
    const std::vector<uint32_t>& subdivided() const { return subdivided_; }
    const std::vector<ImpactMarker>& markers() const { return markers_; }
    size_t scratchBytes() const;

private:
    void drawSolidPieces(ViewPainter& painter, const ViewCamera& camera, const CollisionScene& scene, float distance);
    void drawXRayPieces(ViewPainter& painter, const ViewCamera& camera, const CollisionScene& scene, float distance);
    void queueCopy(const ViewCamera& camera, size_t index, Vec3 a, Vec3 b, Vec3 c);
    void queueCopyLanes(const ViewCamera& camera);
    void drawPieceLanes(ViewPainter& painter, const ViewCamera& camera, const CollisionWorld& world, float distance);

    OverlayHost& host_;
    float passDistance_ = 150;  // the draw distance of the pass that queues
    std::vector<WorldTriangle> copies_;
    PieceQueue pieces_;
    std::vector<uint32_t> subdivided_;
    std::vector<uint64_t> sortKeys_, sortSpare_;  // (depth key bits, piece index) while sorting
    std::vector<CollisionSphere> spheres_;
    std::vector<SurfaceContact> contacts_;
    std::vector<ImpactMarker> markers_;
};

}  // namespace avq
