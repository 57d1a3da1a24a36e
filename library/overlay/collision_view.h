#pragma once
// The collision debug view's hold on the overlay: its mode decides whether
// frames are built while the overlay is closed, and it draws behind the
// windows.
#include <cstdint>

struct ImDrawList;

namespace avq {

enum class CollisionViewMode : int32_t { Off = 0, Solid = 1, XRay = 2 };

class CollisionView {
public:
    CollisionViewMode mode = CollisionViewMode::Off;

    // Into the background list, behind every window.
    void draw(ImDrawList* list, float displayWidth, float displayHeight, double now);
    // Its section of the Camera & sound page.
    void drawSettings();
};

}  // namespace avq
