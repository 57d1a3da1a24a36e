#pragma once
// The collision view's primitives on a Dear ImGui draw list: packed colours,
// raw flat triangles, and camera-space segments and triangles that clip at
// the near plane, project through the view camera and bend with its lens.
#include <imgui.h>

#include <cstdint>

#include "core/vec.h"
#include "library/overlay/view_camera.h"

namespace avq {

// The view's background, also the colour that fog fades to.
constexpr float kViewBackground[3] = {0.075f, 0.085f, 0.105f};

// Red in the low byte, alpha in the high byte; components clamped to 0..1.
uint32_t packColor(float r, float g, float b, float a);
inline uint32_t packColorOpaque(float r, float g, float b) { return packColor(r, g, b, 1.0f); }
inline uint32_t packColorStrong(float r, float g, float b) { return packColor(r, g, b, 0.9f); }

// Three vertices and indices appended as they are, without anti-aliasing;
// grow moves each corner 0.6 px out from the centre to close seams.
void fillTriangle2D(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 p2, uint32_t c0, uint32_t c1, uint32_t c2,
                    bool grow);

void drawSegment3D(ImDrawList* list, const ViewCamera& camera, Vec3 a, Vec3 b, uint32_t colour,
                   float thickness = 1.5f);

// Edge mask bits: 0 for corner 0 to 1, 1 for 1 to 2, 2 for 2 to 0. A fog
// distance above 0 fades the fill towards the background by distance.
void drawTriangle3D(ImDrawList* list, const ViewCamera& camera, Vec3 c0, Vec3 c1, Vec3 c2, uint32_t fill,
                    uint32_t edge, float thickness, uint32_t mask, float fogDistance);

}  // namespace avq
