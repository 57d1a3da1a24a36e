#include "library/frame/nearby_geometry.h"

#include <algorithm>
#include <cmath>

#include "core/collision_math.h"
#include "library/frame/game_raycast.h"
#include "library/global_context.h"
#include "library/preset_store.h"
#include "world/collision_spheres.h"

namespace avq {

using namespace cm;

namespace {

constexpr float kMinRadius = 2.0f;         // m probed around the drone at rest
constexpr float kRadiusPerSpeed = 0.3f;    // s of flight ahead
constexpr float kMovingSpeedSq = 0.25f;    // (m/s)^2 above which the velocity gets its own ray
constexpr float kCloseMargin = 0.15f;      // m beyond the drone's reach that calls for sphere rays
constexpr float kSphereRayMargin = 0.12f;  // m beyond a sphere
constexpr float kSphereRayPerSpeed = 0.05f;
constexpr float kUprightUp = 0.94f;  // up-axis height below which the drone counts as tilted
constexpr float kCargoMinRadius = 1.5f;
constexpr int kMaxLegs = 3;
constexpr float kPortalBehind = -0.6f;  // m behind an end's plane that still enters it
constexpr float kPortalFront = 0.05f;   // m in front of it
constexpr float kPortalExit = 0.002f;   // m beyond the partner's plane where a ray goes on
constexpr float kPatchReachSq = 0.5625f;

const Vec3 kProbeDirections[14] = {{1, 0, 0},  {-1, 0, 0},  {0, 1, 0},   {0, -1, 0},  {0, 0, 1},
                                   {0, 0, -1}, {1, 1, 1},   {1, 1, -1},  {1, -1, 1},  {1, -1, -1},
                                   {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
const Vec3 kSphereDirections[6] = {{0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}};

// A rigid motion p -> rotation p + offset.
struct Motion {
    Quat rotation;
    Vec3 offset;
    Vec3 apply(Vec3 p) const { return rotate(rotation, p) + offset; }
    Vec3 turn(Vec3 d) const { return rotate(rotation, d); }
    Vec3 applyInverse(Vec3 p) const { return rotateInverse(rotation, p - offset); }
    Vec3 turnInverse(Vec3 d) const { return rotateInverse(rotation, d); }
};

// The half turn about the partner's local y that carries what enters one end
// out of its partner's front, as the onboard camera sees through it.
Motion portalHop(const PortalRect& from, const PortalRect& to) {
    Motion m;
    m.rotation = normalizedOrIdentity(to.rotation * Quat{0, 1, 0, 0} * conjugate(from.rotation));
    m.offset = to.centre - rotate(m.rotation, from.centre);
    return m;
}

// The end that a hit at point enters, moving along direction, and its partner.
bool enteredPortal(const std::vector<PortalLink>& portals, Vec3 point, Vec3 direction, const PortalRect*& end,
                   const PortalRect*& partner) {
    for (const PortalLink& link : portals) {
        const PortalRect* ends[2] = {&link.a, &link.b};
        for (int i = 0; i < 2; ++i) {
            const PortalRect& e = *ends[i];
            const Vec3 local = rotateInverse(e.rotation, point - e.centre);
            if (!(local.z > kPortalBehind && local.z < kPortalFront)) continue;
            if (!(std::fabs(local.x) < e.extentX && std::fabs(local.y) < e.extentY)) continue;
            if (!(dot(direction, rotate(e.rotation, Vec3{0, 0, 1})) < 0)) continue;
            end = &e;
            partner = ends[1 - i];
            return true;
        }
    }
    return false;
}

// What reaches beyond the drone's centre: the largest |centre| + radius of
// the spheres that are not prop-tip markers.
float droneReach(const std::vector<CollisionSphere>& spheres) {
    float reach = 0;
    for (const CollisionSphere& s : spheres)
        if (s.kind != kSphereMarker) reach = std::max(reach, length(s.centre) + s.radius);
    return reach;
}

// Rebuilt every run; kept so that its storage is reused.
std::vector<CollisionSphere>& sphereScratch() {
    static std::vector<CollisionSphere> spheres;
    return spheres;
}

}  // namespace

void NearbyProbe::castRay(Vec3 origin, Vec3 direction, float length) {
    Vec3 d = normalizedOr(direction, Vec3{0, 1, 0});
    const size_t rayIndex = rays.size();
    rays.push_back(ProbeRay{origin, d, length, -1});

    Vec3 o = origin;
    float remaining = length;
    Motion through;  // from where the ray started to where it now runs
    bool hopped = false;
    GameRayHit hit;
    for (int leg = 0; leg < kMaxLegs && remaining > 0; ++leg) {
        if (!castGameRay(*context, o, d, remaining, hit)) return;
        if (!(hit.distance >= 0 && hit.distance <= remaining)) return;
        if (leg == 0) rays[rayIndex].length = hit.distance;
        const Vec3 point = o + d * hit.distance;

        const PortalRect* end = nullptr;
        const PortalRect* partner = nullptr;
        if (enteredPortal(context->portals, point, d, end, partner)) {
            if (leg == kMaxLegs - 1) return;
            const Vec3 facing = rotate(end->rotation, Vec3{0, 0, 1});
            const float toPlane = std::clamp(dot(end->centre - o, facing) / dot(d, facing), 0.0f, remaining);
            remaining -= toPlane;
            const Motion hop = portalHop(*end, *partner);
            const Vec3 crossing = hop.apply(o + d * toPlane);
            d = normalizedOr(hop.turn(d), d);
            o = crossing + d * kPortalExit;
            through = Motion{hop.rotation * through.rotation, hop.apply(through.offset)};
            hopped = true;
            continue;
        }

        Vec3 normal = hit.normal;
        if (dot(normal, d) > 0) normal = -normal;
        SurfaceContact body;
        body.point = point;
        body.normal = normal;
        body.material = hit.material;
        body.objectId = hit.objectId;
        SurfacePose pose;
        if (hopped) {
            body.point = through.applyInverse(point);
            body.normal = through.turnInverse(normal);
            body.probe = 1;
        } else if (hit.objectId != 0 && hit.poseValid) {
            pose = SurfacePose{hit.objectPosition, hit.objectOrientation};
            body.trackId = static_cast<uint32_t>(hit.objectId);
            body.localPoint = rotateInverse(pose.orientation, point - pose.position);
            body.localNormal = rotateInverse(pose.orientation, normal);
            const auto known = [&](const TimedSurfacePose& p) { return p.trackId == body.trackId; };
            if (std::none_of(poses.begin(), poses.end(), known))
                poses.push_back(TimedSurfacePose{body.trackId, pose});  // timed once the run is done
        }
        if (leg == 0) rays[rayIndex].body = static_cast<int32_t>(bodies.size());
        bodies.push_back(body);
        bodyPoses.push_back(pose);
        return;
    }
}

void NearbyProbe::addPatchPoints() {
    for (size_t b = 0; b < bodies.size(); ++b) {
        SurfaceContact& body = bodies[b];
        if (body.probe != 0) continue;
        const Vec3 base = body.point, n = body.normal;
        Vec3 points[kMaxContactNeighbours];
        float distances[kMaxContactNeighbours];
        int count = 0;
        for (const ProbeRay& ray : rays) {
            if (ray.body == static_cast<int32_t>(b)) continue;
            const float along = dot(ray.direction, n);
            if (along > -1e-4f) continue;
            const float t = dot(ray.origin - base, n);
            Vec3 candidate;
            if (t <= 0) {
                // The ray starts behind the plane: the surface is not where it starts.
                if (t > -0.002f) continue;
                candidate = ray.origin - n * t;
            } else {
                // The ray passed the plane short of its own end: nothing stopped it there.
                const float at = -t / along;
                if (at >= ray.length - 0.01f) continue;
                candidate = ray.origin + ray.direction * at;
            }
            const float d2 = lengthSq(candidate - base);
            if (d2 > kPatchReachSq) continue;
            if (count < kMaxContactNeighbours) {
                points[count] = candidate;
                distances[count] = d2;
                ++count;
                continue;
            }
            int farthest = 0;
            for (int i = 1; i < count; ++i)
                if (distances[i] > distances[farthest]) farthest = i;
            if (d2 < distances[farthest]) {
                points[farthest] = candidate;
                distances[farthest] = d2;
            }
        }
        const SurfacePose& pose = bodyPoses[b];
        body.neighbourCount = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i)
            body.neighbours[i] =
                body.trackId != 0 ? rotateInverse(pose.orientation, points[i] - pose.position) : points[i];
    }
}

void probeNearbyGeometry(GlobalContext& context, const FlightSnapshot& snapshot) {
    if (!hasGameRaycast(context) || !snapshot.present) return;
    // The simulation time is asked first and read once the rays are cast.
    ServerBatch batch(*context.server);
    context.server->sendAhead({Query::SimTime});
    NearbyProbe probe;
    probe.context = &context;

    const Vec3 p = snapshot.position, v = snapshot.velocity;
    const float speed = length(v);
    const float radius = std::max(kRadiusPerSpeed * speed, kMinRadius);
    for (const Vec3& direction : kProbeDirections) probe.castRay(p, direction, radius);
    if (lengthSq(v) > kMovingSpeedSq) probe.castRay(p, v, radius);

    std::vector<CollisionSphere>& spheres = sphereScratch();
    buildCollisionSpheres(currentPreset(context), spheres);
    const float reach = droneReach(spheres);
    const bool close = std::any_of(probe.rays.begin(), probe.rays.end(),
                                   [&](const ProbeRay& r) { return r.body >= 0 && r.length < reach + kCloseMargin; });
    if (close) {
        const Quat q = snapshot.orientation;
        const Vec3 up = rotate(q, Vec3{0, 1, 0});
        for (const CollisionSphere& s : spheres) {
            if (s.kind == kSphereMarker || length(s.centre) < 0.01f) continue;
            const Vec3 centre = p + rotate(q, s.centre);
            const float reachOut = s.radius + kSphereRayPerSpeed * speed + kSphereRayMargin;
            for (const Vec3& direction : kSphereDirections) probe.castRay(centre, direction, reachOut);
            if (up.y < kUprightUp) probe.castRay(centre, -up, reachOut);
        }
    }
    probe.addPatchPoints();

    if (snapshot.cargoHangs) {
        const Vec3 c = snapshot.cargoPosition, cv = snapshot.cargoVelocity;
        const float cargoRadius = std::max(kRadiusPerSpeed * length(cv), kCargoMinRadius);
        for (const Vec3& direction : kProbeDirections) probe.castRay(c, direction, cargoRadius);
        if (lengthSq(cv) > kMovingSpeedSq) probe.castRay(c, cv, cargoRadius);
    }

    const double simTime = context.server->simTime();
    for (TimedSurfacePose& pose : probe.poses) {
        pose.time = simTime;
        pose.timeOffset = context.displayClock.publishedTime - simTime;
    }
    context.server->updateDynamicBodies(probe.bodies, probe.poses);
    context.world.updateDynamicBodies(std::move(probe.bodies), probe.poses);
}

}  // namespace avq
