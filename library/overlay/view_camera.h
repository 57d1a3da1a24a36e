#pragma once
// The camera the collision view draws with: the view the game shows, in
// simulation coordinates, with its picture rectangle on the display and the
// onboard camera's radial fisheye lens.
#include <imgui.h>

#include "core/collision_math.h"
#include "core/lanes.h"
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
    Vec3 toCamera(Vec3 world) const {
        using namespace cm;
        const Vec3 d = world - position;
        return {dot(d, right), dot(d, up), dot(d, forward)};
    }
    // Display pixels of a camera-space point; depths below near count as near.
    ImVec2 project(Vec3 p) const;
    // Displayed radius of an undistorted radius r (> 1e-6).
    float lensRadius(float r) const;
};

// A camera prepared for projecting many points in one pass. With the lens on
// and the table asked for, the eight-step inverse is tabled once over the
// squared radius, up to twice the picture's corner radius, and interpolated;
// where interpolation would stray more than 2e-5 lens units (0.02 px on a
// large display) from the steps, and beyond the table, the steps run as in
// ViewCamera::project. Without the table it projects exactly as the camera.
class ViewProjection {
public:
    ViewProjection(const ViewCamera& camera, bool lensTable);

    const ViewCamera& camera() const { return camera_; }
    const Lanes& nearLanes() const { return lanes_.near; }
    ImVec2 project(Vec3 p) const {
        if (!table_) return camera_.project(p);
        const ViewCamera& c = camera_;
        const float z = p.z > c.near ? p.z : c.near;
        const float inverseZ = 1.0f / z;
        float u = p.x * inverseZ * halfOverTanX_;
        float v = p.y * inverseZ * halfOverTanY_;
        const float ax = c.lensAxisX * u, ay = c.lensAxisY * v;
        const float s = lensScale(ax * ax + ay * ay);
        u *= s;
        v *= s;
        return {(u + 0.5f) * c.size.x + c.origin.x, (0.5f - v) * c.size.y + c.origin.y};
    }
    // Four points, one per lane, each exactly as project() takes it.
    void project(Lanes x, Lanes y, Lanes z, Lanes& outX, Lanes& outY) const;

private:
    // Displayed over undistorted radius at a squared lens radius.
    float lensScale(float q) const {
        if (!(q > 1e-12f)) return 1;  // the centre stays
        if (!(q < tableEnd_)) return exactLensScale(q);
        // The step is a power of two: below the end, i + 1 stays in the table.
        const float at = q * (kLensSteps / kLensTableEnd);
        const int i = static_cast<int>(at);
        return lensScale_[i] + (at - static_cast<float>(i)) * (lensScale_[i + 1] - lensScale_[i]);
    }
    float exactLensScale(float q) const;
    void initLanes();
    Lanes lensScale(Lanes q) const;

    static constexpr int kLensSteps = 1024;
    static constexpr float kLensTableEnd = 4;  // squared lens radius

    const ViewCamera& camera_;
    // The camera's numbers in all four lanes, set once.
    struct CameraLanes {
        Lanes near, halfOverTanX, halfOverTanY, tanX, tanY, axisX, axisY, tableEnd, sizeX, sizeY, originX, originY;
        // Fixed numbers read from memory as operands, not built in registers.
        Lanes one, half, centre, stepsPerUnit;
    } lanes_;
    bool table_ = false;
    float halfOverTanX_ = 0.5f, halfOverTanY_ = 0.5f;
    float tableEnd_ = 0;               // squared radii below this read the table
    float lensScale_[kLensSteps + 1];  // displayed over undistorted radius
};

// False, the camera untouched, before the first frame or without a display.
bool buildViewCamera(const CollisionScene& scene, float width, float height, ViewCamera& camera);

}  // namespace avq
