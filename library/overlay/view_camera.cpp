/*
 * Builds a ViewCamera from the frame's chosen view in simulation coordinates: unit basis vectors,
 * near plane, field-of-view tangents, picture rectangle and radial lens. ViewCamera::project maps
 * a camera-space point to display pixels and undoes the lens with eight Newton steps per point.
 * ViewProjection keeps a reference to a camera, which must outlive it. It can table the lens scale
 * over squared radius and interpolate it, projecting one point or four lanes at a time; it uses
 * the exact steps where the table is missing or inaccurate.
 */
#include "library/overlay/view_camera.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/collision_math.h"
#include "world/video_link.h"

namespace avq {

namespace {

using namespace cm;

// A vector of near-zero length takes the fallback, so the basis stays of unit length.
Vec3 unitOr(Vec3 v, Vec3 fallback) {
    const float len = length(v);
    return len > 1e-12f ? v * (1.0f / len) : fallback;
}

// The picture effects' fields the camera needs, read from the frame's bytes.
template <typename T>
T videoField(const avq_frame& frame, size_t offset) {
    T value;
    // Copies the bytes at the given offset into the value, so the field's alignment inside
    // video_link does not matter.
    std::memcpy(&value, frame.video_link + offset, sizeof value);
    return value;
}

const avq_camera& chosenView(const avq_frame& frame, uint32_t viewMode) {
    // viewMode 1 is the chase camera, 2 and 3 the pilot camera, and any other value onboard.
    if (viewMode == 1) return frame.chase_camera;
    if (viewMode == 2 || viewMode == 3) return frame.pilot_camera;
    return frame.onboard_camera;
}

// Onboard with the resolution effect: the picture keeps its aspect inside
// black bars, and the lens sees the camera's own aspect.
float fitPicture(const avq_frame& frame, float width, float height, ViewCamera& camera) {
    const float aspect = width / height;
    const uint32_t flags = videoField<uint32_t>(frame, offsetof(VideoFrameEffects, flags));
    const float c = videoField<float>(frame, offsetof(VideoFrameEffects, cameraAspect));
    // Without the resolution flag, or with a camera aspect that is not above 0.1 (NaN included),
    // the whole display is used.
    if (!(flags & kVideoFlagResolution) || !(c > 0.1f)) return aspect;
    const float shown = videoField<float>(frame, offsetof(VideoFrameEffects, displayAspect));
    const float p = shown > 0.1f ? shown : c;
    // For example, a 1920×1080 display (aspect 1.78) with shown aspect 1.33 gets size.x = 1440 and
    // origin.x = 240, with bars at both sides. The returned lens aspect is the camera's own, even
    // when the shown aspect differs.
    if (aspect > p) {
        camera.size.x = p * height;
        camera.origin.x = (width - p * height) * 0.5f;
    } else {
        camera.size.y = width / p;
        camera.origin.y = (height - width / p) * 0.5f;
    }
    return c;
}

// One Newton step towards g(d) = d (1 + k1 d^2 + k2 d^4) / F = r; the slope is
// never taken below 0.001 and d never below 0.
inline float lensStep(const ViewCamera& c, float d, float r) {
    const float d2 = d * d, d4 = d2 * d2;
    const float g = d * (1 + c.k1 * d2 + c.k2 * d4) / c.lensScale;
    // Plain comparisons: they stay inline, where fmax became a library call.
    const float slope = (1 + 3 * c.k1 * d2 + 5 * c.k2 * d4) / c.lensScale;
    const float next = d - (g - r) / (slope > 0.001f ? slope : 0.001f);
    return next > 0 ? next : 0;
}

}  // namespace

float ViewCamera::lensRadius(float r) const {
    // Always eight steps, no test for convergence.
    float d = r;
    // The steps start from d = r.
    for (int i = 0; i < 8; ++i) d = lensStep(*this, d, r);
    return d;
}

ImVec2 ViewCamera::project(Vec3 p) const {
    const float z = p.z > near ? p.z : near;
    // The field's edge maps to plus or minus 0.5. For example, x / z = tanX gives u = 0.5.
    float u = p.x / z / tanX * 0.5f;
    float v = p.y / z / tanY * 0.5f;
    if (lensOn) {
        // The axis factors place the picture's corner at lens radius 1: with u = v = 0.5, r = 0.5
        // × sqrt(aspect² + 1) / h = 1.
        const float ax = lensAxisX * u, ay = lensAxisY * v;
        const float r = std::sqrt(ax * ax + ay * ay);
        if (r > 1e-6f) {
            // The same factor on both coordinates keeps the distortion radial.
            const float s = lensRadius(r) / r;
            u *= s;
            v *= s;
        }
    }
    // v is negated because display y grows downward.
    return {(u + 0.5f) * size.x + origin.x, (0.5f - v) * size.y + origin.y};
}

ViewProjection::ViewProjection(const ViewCamera& camera, bool lensTable)
    : camera_(camera),
      table_(lensTable && camera.lensOn),
      halfOverTanX_(0.5f / camera.tanX),
      halfOverTanY_(0.5f / camera.tanY) {
    if (!table_) {
        initLanes();
        return;
    }
    // The steps for the table's radii and the midpoints between them, all
    // eight steps over all radii at once: independent, so they overlap.
    constexpr int kPoints = 2 * kLensSteps + 1;
    constexpr float kHalfStep = kLensTableEnd / (2 * kLensSteps);
    float radius[kPoints], shown[kPoints];
    for (int k = 0; k < kPoints; ++k) radius[k] = shown[k] = std::sqrt(static_cast<float>(k) * kHalfStep);
    for (int step = 0; step < 8; ++step)
        for (int k = 0; k < kPoints; ++k) shown[k] = lensStep(camera, shown[k], radius[k]);
    // At radius 0, shown / radius would be 0 / 0. lensScale is the ratio's limit there, since d ≈
    // lensScale × r for small r.
    const auto scaleAt = [&](int k) { return k == 0 ? camera.lensScale : shown[k] / radius[k]; };
    lensScale_[0] = scaleAt(0);
    tableEnd_ = kLensTableEnd;
    for (int i = 0; i < kLensSteps; ++i) {
        lensScale_[i + 1] = scaleAt(2 * i + 2);
        const float between = 0.5f * (lensScale_[i] + lensScale_[i + 1]);
        // Checks the interpolated midpoint against the steps. On the first miss, or on NaN, the
        // table is cut back to the end of the last good segment; a miss at i = 0 leaves tableEnd_
        // = 0, so every point off the centre takes the steps.
        if (!(std::fabs(between - scaleAt(2 * i + 1)) * radius[2 * i + 1] <= 2e-5f)) {
            tableEnd_ = static_cast<float>(i) * (2 * kHalfStep);
            break;
        }
    }
    // Runs after tableEnd_ is final, because the lanes copy it.
    initLanes();
}

void ViewProjection::initLanes() {
    const ViewCamera& c = camera_;
    using lanes::splat;
    // Aggregate initialisation, so the order must match the fields of CameraLanes. stepsPerUnit is
    // 1024 / 4 = 256.
    lanes_ = {splat(c.near),   splat(halfOverTanX_), splat(halfOverTanY_), splat(c.tanX),
              splat(c.tanY),   splat(c.lensAxisX),   splat(c.lensAxisY),   splat(tableEnd_),
              splat(c.size.x), splat(c.size.y),      splat(c.origin.x),    splat(c.origin.y),
              splat(1.0f),     splat(0.5f),          splat(1e-12f),        splat(kLensSteps / kLensTableEnd)};
}

float ViewProjection::exactLensScale(float q) const {
    const float r = std::sqrt(q);
    return camera_.lensRadius(r) / r;
}

Lanes ViewProjection::lensScale(Lanes q) const {
    const LaneInts moved = q > lanes_.centre;  // else the centre stays
    const LaneInts tabled = moved & (q < lanes_.tableEnd);
    const Lanes at = q * lanes_.stepsPerUnit;
    // Lanes beyond the table read its first step, then take the steps.
    const LaneInts i = lanes::truncate(lanes::select(tabled, at, Lanes{}));
    Lanes s = lanes::select(moved, lanes::interpolate(lensScale_, at, i), lanes_.one);
    // Only the lanes beyond the table get the scalar Newton steps.
    if (const int stepped = lanes::signBits(moved & ~tabled)) {
        for (int k = 0; k < 4; ++k)
            if (stepped & (1 << k)) s[k] = exactLensScale(q[k]);
    }
    return s;
}

void ViewProjection::project(Lanes x, Lanes y, Lanes z, Lanes& outX, Lanes& outY) const {
    const ViewCamera& c = camera_;
    // With the lens on but no table, each lane is projected exactly as ViewCamera::project does
    // it.
    if (!table_ && c.lensOn) {
        for (int k = 0; k < 4; ++k) {
            const ImVec2 at = c.project({x[k], y[k], z[k]});
            outX[k] = at.x;
            outY[k] = at.y;
        }
        return;
    }
    const Lanes depth = lanes::max(lanes_.near, z);  // z > near ? z : near, NaN too
    Lanes u, v;
    if (table_) {
        // Each branch keeps the arithmetic of its scalar counterpart (multiply by the inverse
        // here, divide below), so lanes match project() for a single point.
        const Lanes inverseZ = lanes_.one / depth;
        u = x * inverseZ * lanes_.halfOverTanX;
        v = y * inverseZ * lanes_.halfOverTanY;
        const Lanes ax = lanes_.axisX * u, ay = lanes_.axisY * v;
        const Lanes s = lensScale(ax * ax + ay * ay);
        u *= s;
        v *= s;
    } else {
        u = x / depth / lanes_.tanX * lanes_.half;
        v = y / depth / lanes_.tanY * lanes_.half;
    }
    const Lanes half = lanes_.half;
    outX = (u + half) * lanes_.sizeX + lanes_.originX;
    outY = (half - v) * lanes_.sizeY + lanes_.originY;
}

bool buildViewCamera(const CollisionScene& scene, float width, float height, ViewCamera& camera) {
    // Negated comparisons also reject NaN sizes.
    if (!scene.frame || !(width > 0) || !(height > 0)) return false;
    const avq_frame& frame = *scene.frame;
    const avq_camera& view = chosenView(frame, scene.viewMode);
    const CoordTransform& t = scene.transform;

    ViewCamera c;
    c.position = t.positionToSim(view.position);
    c.right = unitOr(t.directionToSim(view.right), {1, 0, 0});
    c.up = unitOr(t.directionToSim(view.up), {0, 1, 0});
    c.forward = unitOr(t.directionToSim(view.forward), {0, 0, 1});
    // In view mode 3 the listener's pose, when set, replaces the pilot camera's position and axes;
    // near and field of view still come from the pilot camera.
    if (scene.viewMode == 3 && scene.listenerSet) {
        c.position = scene.listenerPosition;
        c.right = rotate(scene.listenerRotation, {1, 0, 0});
        c.up = rotate(scene.listenerRotation, {0, 1, 0});
        c.forward = rotate(scene.listenerRotation, {0, 0, 1});
    }
    // Converted to metres with unitsPerMeter.
    const float near = view.near_plane / t.unitsPerMeter;
    c.near = near > 0.005f ? near : 0.005f;  // NaN too

    const float fov = view.fov_deg;
    // No number counts as too narrow: a NaN tangent would put NaN vertices
    // into the game's draw lists.
    if (!(fov >= 1))
        c.tanY = 0.008726868f;
    else if (fov > 175)
        c.tanY = 22.903793f;
    else
        c.tanY = std::tan(fov * 3.14159265358979f / 360.0f);

    c.origin = {0, 0};
    c.size = {width, height};
    const bool onboard = scene.viewMode != 1 && scene.viewMode != 2 && scene.viewMode != 3;
    const float aspect = onboard ? fitPicture(frame, width, height, c) : width / height;
    // The horizontal tangent follows the aspect of the picture or of the lens, not of the display.
    c.tanX = c.tanY * aspect;

    c.k1 = view.lens[0];
    c.k2 = view.lens[1];
    // A lens scale of 0.01 or less, or NaN, counts as 1.
    c.lensScale = view.lens[2] > 0.01f ? view.lens[2] : 1.0f;
    // The lens applies only onboard, when not switched off, and with a nonzero coefficient.
    c.lensOn = onboard && !scene.noLens && (c.k1 != 0 || c.k2 != 0);
    const float h = 0.5f * std::sqrt(aspect * aspect + 1);
    c.lensAxisX = aspect / h;
    c.lensAxisY = 1 / h;
    // The camera is assigned whole only on success.
    camera = c;
    return true;
}

}  // namespace avq
