// The collision view's marks besides triangles: the game's raycast planes,
// the drone's spheres and prop discs, their live contacts and the impacts
// the simulation reported.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/collision_math.h"
#include "core/drone_preset.h"
#include "library/overlay/collision_classes.h"
#include "library/overlay/collision_view.h"
#include "library/overlay/view_camera.h"
#include "library/overlay/view_draw.h"
#include "world/collision_world.h"

namespace avq {

namespace {

using namespace cm;

// A prop disc is drawn as a fan of this many triangles around its centre.
constexpr int kDiscSegments = 32;
// Prop contacts more than this far from the disc's plane, along the drone's Y axis, are dropped.
constexpr float kDiscPlaneTolerance = 0.012f;  // m
// Impact marks fade and grow over this many seconds, then are removed.
constexpr double kImpactSeconds = 2;
// At most this many contacts are read from one frame.
constexpr size_t kFrameContacts = 16;

uint32_t colourAt(ClassColour c, float alpha) { return packColor(c.r, c.g, c.b, alpha); }

// Looks the material's flags up by index in the world's material table.
bool breaksProps(const CollisionWorld& world, uint8_t material) {
    return (world.materials()[material].flags & kMaterialBreaksProps) != 0;
}

struct DronePose {
    Vec3 position;
    Quat rotation;
};

// The rotation is normalised before and after conversion to simulation space, so the result stays
// unit length.
DronePose dronePose(const CollisionScene& scene) {
    const avq_frame& frame = *scene.frame;
    const Quat game =
        normalizedOrIdentity(Quat{frame.rotation[0], frame.rotation[1], frame.rotation[2], frame.rotation[3]});
    const float q[4] = {game.x, game.y, game.z, game.w};
    return {scene.transform.positionToSim(frame.position), normalizedOrIdentity(scene.transform.rotationToSim(q))};
}

}  // namespace

// Draws each probe contact as a 0.6 m square in its plane (corners at 0.3 m along u±v), as two
// filled triangles with an outline and a 0.2 m normal. The world's lock is held while its contacts
// are read.
void CollisionView::drawPlanes(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene) {
    CollisionWorld& world = *scene.world;
    std::lock_guard<std::mutex> lock(world.mutex());
    for (const SurfaceContact& body : world.probeContacts()) {
        const Vec3 p = body.point, n = body.normal;
        const ClassColour colour = breaksProps(world, body.material) ? kBreaksPropsColour : kPlaneColour;
        // The helper axis is world up unless the normal lies within about 26 degrees of ±Y (|n.y|
        // ≥ 0.9); then it is X, so the cross product stays away from zero.
        const Vec3 a = std::fabs(n.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
        Vec3 u = cross(a, n);
        const float len = length(u);
        // A near-zero cross product falls back to X instead of being divided by.
        u = len > 1e-12f ? u * (1.0f / len) : Vec3{1, 0, 0};
        const Vec3 v = cross(n, u);
        const Vec3 c[4] = {camera.toCamera(p + (u + v) * 0.3f), camera.toCamera(p + (u - v) * 0.3f),
                           camera.toCamera(p - (u + v) * 0.3f), camera.toCamera(p + (v - u) * 0.3f)};
        const uint32_t fill = packColor(colour.r, colour.g, colour.b, 0) | 0x4D000000u;
        drawTriangle3D(list, camera, c[0], c[1], c[2], fill, 0, 1.0f, 7u, 0);
        drawTriangle3D(list, camera, c[0], c[2], c[3], fill, 0, 1.0f, 7u, 0);
        const uint32_t line = colourAt(colour, 0.9f);
        for (int k = 0; k < 4; ++k) drawSegment3D(list, camera, c[k], c[(k + 1) % 4], line, 1.5f);
        drawSegment3D(list, camera, camera.toCamera(p), camera.toCamera(p + n * 0.2f), line, 1.5f);
    }
}

// spheres_ is rebuilt from the preset on every call, even with showDrone off, because the contact
// pass below reuses it.
void CollisionView::drawDrone(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene) {
    if (!scene.droneExists || !scene.preset || !scene.frame) return;
    const DronePreset& preset = *scene.preset;
    buildCollisionSpheres(preset, spheres_);
    const DronePose pose = dronePose(scene);
    const double t = scene.frame->time;
    const Vec3 axisX = rotate(pose.rotation, {1, 0, 0}), axisY = rotate(pose.rotation, {0, 1, 0}),
               axisZ = rotate(pose.rotation, {0, 0, 1});
    const float propRadius = preset.collision.propRadius;

    if (showDrone) {
        for (const CollisionSphere& sphere : spheres_) {
            const Vec3 c = camera.toCamera(pose.position + rotate(pose.rotation, sphere.centre));
            // Skips spheres whose centre is behind the near plane or whose radius reaches the
            // camera.
            if (c.z < camera.near || sphere.radius > length(c)) continue;
            const ImVec2 at = camera.project(c);
            // The screen radius comes from projecting a point one radius above the centre in
            // camera space, with at least 1.5 px.
            const ImVec2 rim = camera.project(c + Vec3{0, sphere.radius, 0});
            const float r = std::max(1.5f, std::hypot(rim.x - at.x, rim.y - at.y));
            const ClassColour colour = sphere.motor < 0 ? kBodyColour : kMotorColour;
            // Small marker spheres become a solid dot under 4 px; the others are a faint disc with
            // a rim.
            if (sphere.kind == kSphereMarker && r < 4) {
                list->AddCircleFilled(at, r, colourAt(colour, 0.8f));
            } else {
                list->AddCircleFilled(at, r, colourAt(colour, 0.12f));
                list->AddCircle(at, r, colourAt(colour, 0.9f), 0, 1.5f);
            }
        }
        for (int i = 0; i < 4; ++i) {
            const Vec3 m = pose.position + rotate(pose.rotation, preset.flightModel.motorPos[i]);
            const float d = scene.frame->motors[i].prop_damage;
            // Damage, clamped to 0..1, blends the prop colour toward the breaking colour; e.g. at
            // 0.5 red is 1.0 + 0.5 × (0.95 − 1.0) = 0.975.
            const float w = std::min(1.0f, std::max(0.0f, d));
            const ClassColour colour{kPropColour.r + w * (kBreaksPropsColour.r - kPropColour.r),
                                     kPropColour.g + w * (kBreaksPropsColour.g - kPropColour.g),
                                     kPropColour.b + w * (kBreaksPropsColour.b - kPropColour.b)};
            // From damage 1 up, the prop counts as broken and its disc is filled more faintly.
            const bool broken = d >= 1;
            Vec3 rim[kDiscSegments];
            for (int k = 0; k < kDiscSegments; ++k) {
                const float theta = 2.0f * 3.14159265358979f * static_cast<float>(k) / kDiscSegments;
                // The disc lies in the drone's X-Z plane around each motor, so its normal is the
                // drone's Y axis.
                rim[k] = camera.toCamera(m + (axisX * std::cos(theta) + axisZ * std::sin(theta)) * propRadius);
            }
            const Vec3 centre = camera.toCamera(m);
            const uint32_t fill = colourAt(colour, broken ? 0.06f : 0.16f), line = colourAt(colour, 0.9f);
            for (int k = 0; k < kDiscSegments; ++k) {
                const Vec3 next = rim[(k + 1) % kDiscSegments];
                drawTriangle3D(list, camera, centre, rim[k], next, fill, 0, 1.0f, 7u, 0);
                drawSegment3D(list, camera, rim[k], next, line, 1.5f);
            }
        }
    }
    if (!showContacts || !scene.world) return;

    CollisionWorld& world = *scene.world;
    // The lock is held for the queries and the drawing, since breaksProps reads the world's
    // materials too.
    std::lock_guard<std::mutex> lock(world.mutex());
    contacts_.clear();
    for (const CollisionSphere& sphere : spheres_)
        world.sphereContacts(pose.position + rotate(pose.rotation, sphere.centre), sphere.radius, t, contacts_);
    // Contacts before this index came from the body spheres, the rest from prop discs; the
    // colouring below uses this split.
    const size_t sphereContacts = contacts_.size();
    for (int i = 0; i < 4; ++i) {
        const Vec3 m = pose.position + rotate(pose.rotation, preset.flightModel.motorPos[i]);
        const size_t first = contacts_.size();
        world.sphereContacts(m, propRadius, t, contacts_);
        // Only what touches the disc itself, not the sphere around it.
        const auto off = std::remove_if(
            contacts_.begin() + static_cast<ptrdiff_t>(first), contacts_.end(),
            [&](const SurfaceContact& c) { return !(std::fabs(dot(c.point - m, axisY)) <= kDiscPlaneTolerance); });
        contacts_.erase(off, contacts_.end());
    }
    for (size_t k = 0; k < contacts_.size(); ++k) {
        const SurfaceContact& contact = contacts_[k];
        // A prop-breaking material wins; otherwise sphere contacts get the contact colour and disc
        // contacts the prop colour.
        const ClassColour colour = breaksProps(world, contact.material) ? kBreaksPropsColour
                                   : k < sphereContacts                 ? kContactColour
                                                                        : kPropColour;
        const Vec3 c = camera.toCamera(contact.point);
        if (c.z < camera.near) continue;
        const uint32_t solid = colourAt(colour, 1.0f);
        list->AddCircleFilled(camera.project(c), 3.5f, solid);
        drawSegment3D(list, camera, c, camera.toCamera(contact.point + contact.normal * 0.1f), solid, 2.0f);
    }
}

// Frame contacts are taken only when the frame's time changed, so one frame is not added twice.
// Each becomes a marker in simulation units, with its speed divided by units per metre.
void CollisionView::collectImpacts(const CollisionScene& scene, double now) {
    if (scene.frame && !(scene.frame->time == lastFrameTime)) {
        const avq_frame& frame = *scene.frame;
        lastFrameTime = frame.time;
        const size_t count = std::min<size_t>(frame.contact_count, kFrameContacts);
        for (size_t i = 0; i < count; ++i) {
            const avq_contact& c = frame.contacts[i];
            ImpactMarker marker;
            marker.point = scene.transform.positionToSim(c.point);
            marker.normal = scene.transform.directionToSim(c.normal);
            marker.speed = c.impact_speed / scene.transform.unitsPerMeter;
            marker.material = c.material_id;
            marker.part = c.part;
            marker.time = now;
            markers_.push_back(marker);
        }
    }
    // Removes markers older than two seconds, and those stamped after now, which a clock that went
    // back would leave.
    markers_.erase(
        std::remove_if(markers_.begin(), markers_.end(),
                       [now](const ImpactMarker& m) { return now - m.time > kImpactSeconds || now < m.time; }),
        markers_.end());
}

void CollisionView::drawImpacts(ImDrawList* list, const ViewCamera& camera, const CollisionScene& scene, double now) {
    collectImpacts(scene, now);
    for (const ImpactMarker& marker : markers_) {
        const Vec3 c = camera.toCamera(marker.point);
        if (c.z < camera.near) continue;
        const bool breaks = scene.world && breaksProps(*scene.world, marker.material);
        bool vtx = false;
        ClassColour colour;
        // Part -2 is coloured only by material. Otherwise a speed above kVtxDamageSpeed is marked
        // VTX first, then a prop-breaking material, then the part's sign picks plain or prop.
        if (marker.part == -2) {
            colour = breaks ? kBreaksPropsColour : kPlainHitColour;
        } else if (marker.speed > kVtxDamageSpeed) {
            colour = kVtxHitColour;
            vtx = true;
        } else if (breaks) {
            colour = kBreaksPropsColour;
        } else {
            colour = marker.part < 0 ? kPlainHitColour : kPropColour;
        }
        const float age = static_cast<float>(now - marker.time);
        // Alpha falls from 1 at age 0 while the ring grows 6 + 40 × age px, e.g. at 1 s alpha 0.5
        // and radius 46 px.
        const uint32_t shade = colourAt(colour, 1 - 0.5f * age);
        const ImVec2 at = camera.project(c);
        list->AddCircle(at, 6 + 40 * age, shade, 0, 2.0f);
        drawSegment3D(list, camera, c, camera.toCamera(marker.point + marker.normal * 0.25f), shade, 2.0f);
        char label[48];
        // e.g. "3.2 m/s prop VTX".
        std::snprintf(label, sizeof label, "%.1f m/s%s%s", static_cast<double>(marker.speed),
                      marker.part >= 0 ? " prop" : "", vtx ? " VTX" : "");
        list->AddText(ImVec2(at.x + 8, at.y - 8 - 20 * age), shade, label);
    }
}

}  // namespace avq
