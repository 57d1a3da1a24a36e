#include "library/frame/views.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/collision_math.h"
#include "core/drone_preset.h"
#include "world/collision_world.h"

namespace avq {

using namespace cm;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegrees = 180.0f / kPi;
constexpr float kWideAspect = 1.7777778f;  // 16:9
constexpr float kMaxLensFov = 170;         // degrees
constexpr float kPortalDepth = 0.6f;       // m behind a portal end that still looks through it
constexpr float kEyeHeight = 1.6f;         // m

// Within the first angle of straight up or down the pilot's view keeps its
// right vector; by the second it has turned over to the usual one. 3 degrees
// are 0.26 m to the side of a drone 5 m above the eye and 1 m at 20 m: more
// than a hover drifts.
constexpr float kPilotHoldAngle = 3 / kDegrees;
constexpr float kPilotConeAngle = 6 / kDegrees;

void store(Vec3 v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// v without its part along the unit axis u.
Vec3 across(Vec3 v, Vec3 u) { return v - u * dot(v, u); }

Vec3 viewForward(Vec3 forward) { return normalizedOr(forward, Vec3{0, 0, 1}); }

// The view's right vector from an up hint, with fixed axes where the hint
// lies along the view.
Vec3 viewRight(Vec3 f, Vec3 upHint) {
    Vec3 x = cross(upHint, f);
    if (lengthSq(x) < 1e-8f) {
        x = cross(Vec3{0, 0, 1}, f);
        if (lengthSq(x) < 1e-8f) x = Vec3{1, 0, 0};
    }
    // Normalised in every branch, so that the axes stay orthonormal.
    return normalizedOr(x, Vec3{1, 0, 0});
}

// f and x: unit and normal to each other.
void fillView(const CoordTransform& t, Vec3 position, Vec3 f, Vec3 x, float fovDeg, float aspect, float nearMetres,
              avq_camera& out) {
    const Vec3 y = cross(f, x);
    const Matrix3 r = {{x.x, y.x, f.x}, {x.y, y.y, f.y}, {x.z, y.z, f.z}};

    store(t.positionToGame(position), out.position);
    const Quat q = t.matrixToGame(r);
    out.rotation[0] = q.x;
    out.rotation[1] = q.y;
    out.rotation[2] = q.z;
    out.rotation[3] = q.w;
    store(t.directionToGame(f), out.forward);
    store(t.directionToGame(y), out.up);
    store(t.directionToGame(x), out.right);
    out.fov_deg = fovDeg;
    out.aspect = aspect;
    out.near_plane = nearMetres * t.unitsPerMeter;
    out.lens[0] = 0;
    out.lens[1] = 0;
    out.lens[2] = 1;
}

}  // namespace

void buildView(const CoordTransform& t, Vec3 position, Vec3 forward, Vec3 upHint, float fovDeg, float aspect,
               float nearMetres, avq_camera& out) {
    const Vec3 f = viewForward(forward);
    fillView(t, position, f, viewRight(f, upHint), fovDeg, aspect, nearMetres, out);
}

Lens cameraLens(const CameraSpec& camera, float fovDeg, float fisheye, bool gameDrawsNoLens) {
    Lens lens;
    lens.fovDeg = fovDeg;
    if (gameDrawsNoLens) return lens;
    if (!(fisheye > 0)) {
        lens.k1 = camera.k1;
        lens.k2 = camera.k2;
        lens.scale = camera.zoom;
        return lens;
    }
    const float s = std::min(fisheye, 1.0f);
    lens.k1 = 0.55f * s;
    lens.k2 = 0.25f * s;
    lens.scale = 1 + lens.k1 + lens.k2;
    // The widened picture shows at its vertical edge what the plain one would.
    const float g = 1 / (camera.aspect * camera.aspect + 1);
    const float edge = (1 + lens.k1 * g + lens.k2 * g * g) / lens.scale;
    const float widened = 2 * std::atan(std::tan(fovDeg / 2 / kDegrees) / edge) * kDegrees;
    lens.fovDeg = std::min(widened, kMaxLensFov);
    return lens;
}

CameraPose lookThroughPortals(const std::vector<PortalLink>& portals, Vec3 dronePosition, CameraPose camera) {
    for (const PortalLink& link : portals) {
        for (int end = 0; end < 2; ++end) {
            const PortalRect& e = end == 0 ? link.a : link.b;
            const PortalRect& o = end == 0 ? link.b : link.a;
            const Vec3 drone = rotateInverse(e.rotation, dronePosition - e.centre);
            const Vec3 local = rotateInverse(e.rotation, camera.position - e.centre);
            if (!(drone.z >= 0 && local.z >= -kPortalDepth && local.z < 0 && std::fabs(local.x) < e.extentX &&
                  std::fabs(local.y) < e.extentY))
                continue;
            // Out of the partner's face: half a turn about its local y.
            const Quat q = normalizedOrIdentity(o.rotation * Quat{0, 1, 0, 0} * conjugate(e.rotation));
            camera.position = o.centre + rotate(q, camera.position - e.centre);
            camera.forward = rotate(q, camera.forward);
            camera.up = rotate(q, camera.up);
            return camera;
        }
    }
    return camera;
}

void onboardView(const CoordTransform& t, const CameraSpec& camera, const OnboardCameraInput& in,
                 const std::vector<PortalLink>& portals, Vec3 position, Quat orientation, avq_camera& out) {
    const float uptilt = (in.uptiltSetting >= 0 ? in.uptiltSetting : camera.uptiltDeg) / kDegrees;
    const float fov = in.fovSetting > 0 ? in.fovSetting : camera.fovYDeg;
    CameraPose pose;
    pose.position = position + rotate(orientation, camera.offset);
    pose.forward = rotate(orientation, Vec3{0, std::sin(uptilt), std::cos(uptilt)});
    pose.up = rotate(orientation, Vec3{0, std::cos(uptilt), -std::sin(uptilt)});
    pose = lookThroughPortals(portals, position, pose);
    const Lens lens = cameraLens(camera, fov, in.fisheye, in.gameDrawsNoLens);
    buildView(t, pose.position, pose.forward, pose.up, lens.fovDeg, camera.aspect, 0.01f, out);
    out.lens[0] = lens.k1;
    out.lens[1] = lens.k2;
    out.lens[2] = lens.scale;
}

Vec3 worldUp(Vec3 gravity) {
    const float g = length(gravity);
    return g > 1e-6f ? gravity * (-1 / g) : Vec3{0, 1, 0};
}

namespace {

// The drone's nose laid flat. With the nose (nearly) straight up or down, as
// on a drone hanging nose-first on a wall, the last heading, so that the
// camera stays behind the drone; before there is one the belly, else fixed
// world axes.
Vec3 chaseHeading(Vec3 u, Quat orientation, ChaseCamera& chase) {
    const Vec3 nose = rotate(orientation, Vec3{0, 0, 1});
    // Without a last heading the nose stands in, and fails again.
    const Vec3 last = chase.hasHeading ? chase.heading : nose;
    const Vec3 candidates[] = {nose, last, rotate(orientation, Vec3{0, -1, 0}), Vec3{0, 0, 1}, Vec3{1, 0, 0}};
    Vec3 h = across(candidates[4], u);
    for (const Vec3& c : candidates) {
        const Vec3 flat = across(c, u);
        if (lengthSq(flat) >= 1e-4f) {
            h = flat;
            break;
        }
    }
    chase.heading = normalizedOr(h, Vec3{0, 0, 1});
    chase.hasHeading = true;
    return chase.heading;
}

}  // namespace

void chaseView(const CoordTransform& t, const ChaseSettings& settings, Vec3 gravity, CollisionWorld& world, double time,
               float dt, Vec3 position, Quat orientation, ChaseCamera& chase, avq_camera& out) {
    const Vec3 u = worldUp(gravity);
    const Vec3 h = chaseHeading(u, orientation, chase);
    const Vec3 target = position - h * settings.distance + u * settings.height;
    if (!chase.initialised) {
        chase.position = target;
        chase.initialised = true;
    }
    const float k = settings.smoothing ? 1 - std::exp(-dt * settings.follow) : 1.0f;
    chase.position += (target - chase.position) * k;

    Vec3 eye = chase.position;
    {
        std::lock_guard<std::mutex> lock(world.mutex());
        const Vec3 toCamera = chase.position - position;
        const float d = length(toCamera);
        float hit = 0;
        Vec3 normal;
        uint8_t material = 0;
        int32_t object = 0;
        if (d > 0.001f && world.raycast(position, toCamera * (1 / d), d, time, hit, normal, material, object, false))
            eye = position + toCamera * (std::max(hit - 0.1f, 0.05f) / d);
    }
    buildView(t, eye, position - eye, u, 75, kWideAspect, 0.05f, out);
}

namespace {

// Near straight up or down the usual right vector (up x forward) swings round
// with every millimetre the drone drifts; there the last frame's is carried
// onto the new view plane instead. Past the hold angle it may stray from the
// usual one by at most a share of half a turn that shrinks to nothing at the
// cone's edge, so that the view leaves the cone without a jump. False when the
// kept vector lies along the view.
bool keptRight(PilotBasis& basis, Vec3 u, Vec3 f, float fromVertical, Vec3& x) {
    const Vec3 carried = across(basis.right, f);
    if (!(lengthSq(carried) >= 1e-4f)) return false;
    x = normalizedOr(carried, Vec3{1, 0, 0});
    if (fromVertical > kPilotHoldAngle) {
        const Vec3 usual = normalizedOr(cross(u, f), x);
        const float turn = std::atan2(dot(f, cross(usual, x)), dot(usual, x));
        const float most = kPi * (kPilotConeAngle - fromVertical) / (kPilotConeAngle - kPilotHoldAngle);
        if (std::fabs(turn) > most) {
            const float a = std::copysign(most, turn);
            x = usual * std::cos(a) + cross(f, usual) * std::sin(a);
        }
    }
    basis.right = x;
    return true;
}

}  // namespace

void pilotView(const CoordTransform& t, Vec3 pilotPosition, Vec3 gravity, Vec3 dronePosition, PilotBasis& basis,
               avq_camera& out) {
    const Vec3 u = worldUp(gravity);
    const Vec3 eye = pilotPosition + u * kEyeHeight;
    const Vec3 f = viewForward(dronePosition - eye);
    const float fromVertical = std::atan2(length(cross(u, f)), std::fabs(dot(u, f)));
    Vec3 x;
    if (!basis.valid || !(fromVertical < kPilotConeAngle) || !keptRight(basis, u, f, fromVertical, x)) {
        x = viewRight(f, u);
        basis.right = x;
        basis.valid = true;
    }
    fillView(t, eye, f, x, 50, kWideAspect, 0.1f, out);
}

}  // namespace avq
