/*
 * Reads the starting mode from an environment variable, offers the view's switches on a settings
 * page, and each frame paints the collision scene the host hands over into a draw list, then a
 * timed legend. draw fetches the scene once and builds a camera from it. Only when both a camera
 * and a world exist does it clip to the camera's rectangle and run the triangle, plane, drone and
 * impact steps, in that order. The legend is drawn either way; its timer starts on the first frame
 * it appears, and choosing a mode other than Off restarts it. PieceQueue's growth and the sum of
 * the view's scratch memory also live here.
 */
#include "library/overlay/collision_view.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "library/overlay/view_camera.h"
#include "library/overlay/view_draw.h"
#include "library/platform_paths.h"
#include "world/collision_world.h"

namespace avq {

namespace {

// How long the legend stays up after its first drawn frame, in seconds of Dear ImGui time.
constexpr double kLegendSeconds = 10;
constexpr char kLegendTitle[] = "Collision view (F8 > Camera & sound)";

// Legend swatches as RGB in 0..1 plus a label. The world rows always show; the drone and contact
// rows show only with their switches (see legendRows).
constexpr LegendRow kWorldRows[] = {
    {0.62f, 0.66f, 0.72f, "surface"},
    {0.38f, 0.68f, 0.86f, "moving object"},
    {0.95f, 0.22f, 0.18f, "breaks the props"},
    {0.40f, 0.85f, 0.52f, "clear to the video signal"},
    {0.72f, 0.58f, 0.95f, "no collision, blocks video"},
    {0.98f, 0.80f, 0.25f, "raycast callback plane"},
};
constexpr LegendRow kDroneRows[] = {
    {0.92f, 0.92f, 0.96f, "drone body, canopy"},
    {0.35f, 0.85f, 1.0f, "motors, prop tips"},
    {1.0f, 0.62f, 0.15f, "prop discs, prop strikes"},
};
constexpr LegendRow kContactRows[] = {
    {0.7f, 1.0f, 0.3f, "contact"},
    {0.95f, 0.35f, 1.0f, "hit that damages the VTX"},
};

}  // namespace

// Compares the whole text, case-sensitively, so "Solid" or "1 " fall through to Off, as does a
// null pointer.
CollisionViewMode collisionViewModeFromText(const char* text) {
    if (!text) return CollisionViewMode::Off;
    if (!std::strcmp(text, "1") || !std::strcmp(text, "solid")) return CollisionViewMode::Solid;
    if (!std::strcmp(text, "2") || !std::strcmp(text, "xray")) return CollisionViewMode::XRay;
    return CollisionViewMode::Off;
}

CollisionView::CollisionView(OverlayHost& host) : host_(host) {
    // The value goes through collisionViewModeFromText, so anything but its four accepted texts
    // starts the view Off.
    mode = collisionViewModeFromText(environmentVariable("AVIQOR_COLLISION_VIEW").c_str());
}

void CollisionView::drawSettings() {
    // The combo edits an int copy whose indices 0, 1 and 2 line up with the enum's values Off,
    // Solid and XRay.
    int current = static_cast<int>(mode);
    fitNextItemToLabel("Show collision");
    // Acts only on a real change, so picking the item already selected does not bring the legend
    // back.
    if (ImGui::Combo("Show collision", &current,
                     "Off\0Instead of the game's picture\0Over the game's picture (x-ray)\0") &&
        current != static_cast<int>(mode)) {
        mode = static_cast<CollisionViewMode>(current);
        if (mode != CollisionViewMode::Off) {
            // Turning the view on shows the legend again with its timer unset; drawLegend starts
            // the countdown on the next frame it draws.
            legendVisible = true;
            legendUntil = -1;
        }
    }
    greyText("What the drone collides with, seen from the view the game shows.");
    greyTextf("Red surfaces break the props; hits faster than %.0f m/s damage the VTX.",
              static_cast<double>(kVtxDamageSpeed));
    // The remaining switches only matter while the view is on, so they are hidden when it is Off.
    if (mode == CollisionViewMode::Off) return;
    ImGui::Checkbox("The drone's collision spheres and prop discs", &showDrone);
    ImGui::Checkbox("Contacts and impacts", &showContacts);
    fitNextItemToLabel("Draw distance (m)");
    // Logarithmic, so the short distances get more of the slider's travel across the 10 to 2000 m
    // range.
    ImGui::SliderFloat("Draw distance (m)", &drawDistance, 10, 2000, "%.0f", ImGuiSliderFlags_Logarithmic);
    fitNextItemToLabel("Triangles at most");
    ImGui::SliderInt("Triangles at most", &maxTriangles, 2000, 300000, "%d", ImGuiSliderFlags_Logarithmic);
    greyText("Shown with this overlay closed too, until set to Off; not saved.");
}

void CollisionView::draw(ImDrawList* list, float displayWidth, float displayHeight, double now) {
    const CollisionScene scene = host_.collisionScene();
    ViewCamera camera;
    const bool haveCamera = buildViewCamera(scene, displayWidth, displayHeight, camera);
    // Solid hides the game's picture: the whole screen goes black, then the camera's rectangle
    // gets the view background, so any part outside that rectangle stays black. XRay paints no
    // background, and the game shows through.
    if (mode == CollisionViewMode::Solid) {
        list->AddRectFilled(ImVec2(0, 0), ImVec2(displayWidth, displayHeight), 0xFF000000u);
        list->AddRectFilled(camera.origin, ImVec2(camera.origin.x + camera.size.x, camera.origin.y + camera.size.y),
                            packColorOpaque(kViewBackground[0], kViewBackground[1], kViewBackground[2]));
    }
    if (haveCamera && scene.world) {
        // Anti-aliased fill is turned off for the scene and the saved flags are put back
        // afterwards, so later drawing into the same list keeps its own setting.
        const ImDrawListFlags flags = list->Flags;
        list->Flags &= ~ImDrawListFlags_AntiAliasedFill;
        // Passing true intersects with the clip rectangle already current, so nothing drawn by the
        // steps below leaves the camera's rectangle.
        list->PushClipRect(camera.origin, ImVec2(camera.origin.x + camera.size.x, camera.origin.y + camera.size.y),
                           true);
        drawTriangles(list, camera, scene);
        drawPlanes(list, camera, scene);
        if (showDrone || showContacts) drawDrone(list, camera, scene);
        if (showContacts) drawImpacts(list, camera, scene, now);
        list->PopClipRect();
        list->Flags = flags;
    }
    // Outside the camera check and the clip rectangle, so the legend appears even with no world or
    // no camera.
    drawLegend(list, displayHeight, scene);
}

std::vector<LegendRow> CollisionView::legendRows() const {
    // Order matters: world rows, then drone rows, then contact rows, which is how drawLegend
    // stacks them from top to bottom.
    std::vector<LegendRow> rows(std::begin(kWorldRows), std::end(kWorldRows));
    if (showDrone) rows.insert(rows.end(), std::begin(kDroneRows), std::end(kDroneRows));
    if (showContacts) rows.insert(rows.end(), std::begin(kContactRows), std::end(kContactRows));
    return rows;
}

void CollisionView::statusText(const CollisionScene& scene, char* out, size_t size) const {
    // With no world, noBodies stays true, so a missing-triangles status reports missing geometry.
    bool noBodies = true;
    if (scene.world) {
        // Probe contacts are read under the world's own mutex.
        std::lock_guard<std::mutex> lock(scene.world->mutex());
        noBodies = scene.world->probeContacts().empty();
    }
    // The first matching case wins: no frame, then noTriangles, then limited, else the plain
    // count. Those flags and counts are members set by earlier steps, not by this call. Example:
    // limited with 40000 drawn of 61234 in range reads "40000 triangles, the nearest (of 61234+ in
    // range)".
    if (!scene.frame)
        std::snprintf(out, size, "no drone flying");
    else if (noTriangles)
        std::snprintf(
            out, size, "%s",
            noBodies ? "no collision geometry from the game" : "no triangles: the game uses the raycast callback");
    else if (limited)
        std::snprintf(out, size, "%llu triangles, the nearest (of %llu+ in range)",
                      static_cast<unsigned long long>(piecesDrawn), static_cast<unsigned long long>(piecesInRange));
    else
        std::snprintf(out, size, "%llu triangles", static_cast<unsigned long long>(piecesDrawn));
}

void CollisionView::drawLegend(ImDrawList* list, float displayHeight, const CollisionScene& scene) {
    if (!legendVisible) return;
    const double t = ImGui::GetTime();
    // A negative value means the timer has not started. The first drawn frame sets the deadline 10
    // s ahead, so the legend times out 10 s after it appears, not 10 s after the setting changed.
    if (legendUntil < 0) legendUntil = t + kLegendSeconds;
    if (t > legendUntil) {
        legendVisible = false;
        return;
    }
    const std::vector<LegendRow> rows = legendRows();
    char status[160];
    statusText(scene, status, sizeof status);

    // All sizes scale with the font: the pad is half the font size and rows are 1.2 font sizes
    // apart.
    const float f = ImGui::GetFontSize(), pad = 0.5f * f, line = 1.2f * f;
    float width = std::max(ImGui::CalcTextSize(status).x, ImGui::CalcTextSize(kLegendTitle).x);
    // Labels start 1.4 font sizes right of the swatch's left edge, so that much is added to each
    // label's width.
    for (const LegendRow& row : rows) width = std::max(width, ImGui::CalcTextSize(row.label).x + 1.4f * f);
    // Two lines for the title and status, plus one per row. Example: font 16 with only the 6 world
    // rows gives 8 lines of 19.2 plus two pads of 8, or 169.6 px.
    const float height = static_cast<float>(rows.size() + 2) * line + 2 * pad;
    // Anchored to the bottom-left corner, and held at the top when the display is shorter than the
    // box.
    const float x0 = pad, y0 = std::max(0.0f, displayHeight - height - pad);

    // Translucent black backing (alpha 0xAA) with 4 px rounded corners, widened by a pad on each
    // side.
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + width + 2 * pad, y0 + height), 0xAA000000u, 4.0f);
    list->AddText(ImVec2(x0 + pad, y0 + pad), 0xFFFFFFFFu, kLegendTitle);
    list->AddText(ImVec2(x0 + pad, y0 + pad + line), 0xFFBEBEBEu, status);
    for (size_t k = 0; k < rows.size(); ++k) {
        const float y = y0 + pad + static_cast<float>(2 + k) * line;
        list->AddRectFilled(ImVec2(x0 + pad, y + 0.2f * f), ImVec2(x0 + pad + 0.9f * f, y + f),
                            packColorOpaque(rows[k].r, rows[k].g, rows[k].b), 2.0f);
        list->AddText(ImVec2(x0 + pad + 1.4f * f, y), 0xFFE6E6E6u, rows[k].label);
    }
}

void PieceQueue::grow(size_t least) {
    // Doubles the capacity unless the request needs more. Example: capacity 100 and size 90, then
    // room(20) asks for 110 and gets 200. From empty, capacity_ is 0, so least is used.
    const size_t capacity = std::max(least, 2 * capacity_);
    // The new slots are left uninitialised; only the size_ pieces in use are copied, and callers
    // fill the rest through room() before added() counts them.
    auto data = std::make_unique_for_overwrite<TrianglePiece[]>(capacity);
    std::copy(begin(), end(), data.get());
    // Replacing data_ frees the old block, so pointers taken earlier from room(), data() or
    // begin() no longer hold.
    data_ = std::move(data);
    capacity_ = capacity;
}

// Counts reserved capacity, not sizes, so it reports the memory kept between frames even after the
// buffers are cleared.
size_t CollisionView::scratchBytes() const {
    return copies_.capacity() * sizeof(WorldTriangle) + pieces_.capacity() * sizeof(TrianglePiece) +
           subdivided_.capacity() * sizeof(uint32_t) +
           (sortKeys_.capacity() + sortSpare_.capacity()) * sizeof(uint64_t) +
           spheres_.capacity() * sizeof(CollisionSphere) + contacts_.capacity() * sizeof(SurfaceContact) +
           markers_.capacity() * sizeof(ImpactMarker);
}

}  // namespace avq
