#pragma once
// The collision debug view: what the drone collides with, seen from the view
// the game shows - collision triangles, the game's raycast planes, the
// drone's spheres and prop discs, its contacts and recent impacts - drawn
// Solid (instead of the game's picture) or XRay (over it) into the overlay's
// background list, with a legend. Its settings live in memory only.
#include <cstdint>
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

// An impact the simulation reported, kept on screen for 2 s.
struct ImpactMarker {
    Vec3 point;   // simulation frame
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
    double legendUntil = -1;  // Dear ImGui time; negative: the timer has not started
    float drawDistance = 150;  // m, also the fog distance
    int32_t maxTriangles = 40000;
    // Copies queued and pieces drawn four at a time where SSE2 is there;
    // false takes them one by one, the plain form they match byte for byte.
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

    const std::vector<TrianglePiece>& pieces() const { return pieces_; }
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
    std::vector<TrianglePiece> pieces_;
    std::vector<uint32_t> subdivided_;
    std::vector<uint64_t> sortKeys_, sortSpare_;  // (depth key bits, piece index) while sorting
    std::vector<CollisionSphere> spheres_;
    std::vector<SurfaceContact> contacts_;
    std::vector<ImpactMarker> markers_;
};

}  // namespace avq
