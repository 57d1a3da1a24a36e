#pragma once
// The camera the collision view draws with: the view the game shows, in
// simulation coordinates, with its picture rectangle on the display and the
// onboard camera's radial fisheye lens.
#include <imgui.h>

#include "core/vec.h"
#include "library/overlay/collision_scene.h"

namespace avq {

struct ViewCamera {
    Vec3 position;
    Vec3 right{0, 0, 0}, up{0, 0, 0}, forward{0, 0, 0};
    float tanX = 1, tanY = 1;  // half fields of view
    float near = 0.05f;        // m
    ImVec2 origin{0, 0};       // picture rectangle, display pixels
    ImVec2 size{1, 1};
    float k1 = 0, k2 = 0;
    float lensScale = 1;
    float lensAxisX = 1, lensAxisY = 1;
    bool lensOn = false;

    // Camera space: x along right, y along up, z along forward, metres.
    Vec3 toCamera(Vec3 world) const;
    // Display pixels of a camera-space point; depths below near count as near.
    ImVec2 project(Vec3 p) const;
    // Displayed radius of an undistorted radius r (> 1e-6).
    float lensRadius(float r) const;
};

// False, the camera untouched, before the first frame or without a display.
bool buildViewCamera(const CollisionScene& scene, float width, float height, ViewCamera& camera);

}  // namespace avq
