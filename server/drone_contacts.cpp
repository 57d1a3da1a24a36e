/*
 * Handles the drone's contacts with the world. resolveContacts gathers sphere contacts into
 * records_ through collectContactRecords, pushes the body out of the surfaces, and measures each
 * contact's approach speed. It then runs six rounds of sequential impulses on working copies of
 * velocity and angular rate, and reportContacts breaks props, queues events and asks the warhead
 * about impacts. checkPropStrikes separately tests each rotor's disc, braking its motor and adding
 * damage. Contacts inside a portal's slab are dropped unless their probe is set, and events are
 * rate-limited per part through lastContactEventTime_ slots.
 */
#include "server/drone_contacts.h"

#include <algorithm>
#include <cmath>

#include "core/collision_math.h"
#include "server/drone_sim.h"

namespace avq {

using namespace cm;

namespace {

// Each round revisits every record, so the impulses accumulated in the records settle over the
// rounds.
constexpr int kSolverRounds = 6;
constexpr float kAllowedPenetration = 0.0005f;  // m left uncorrected
constexpr float kBounceSpeed = 0.6f;            // m/s: slower impacts do not bounce
constexpr float kEventSpeed = 1.5f;             // m/s: slower contacts make no event
constexpr float kImpactCheckSpeed = 0.1f;
constexpr double kEventSpacing = 0.05;  // s between two events of one part
// Impacts above 5 m/s add (speed − 5) / 40 frame damage, capped at 1. For example, 9 m/s adds 0.1.
constexpr float kFrameDamageSpeed = 5.0f;
constexpr float kFrameDamagePerSpeed = 1.0f / 40.0f;
constexpr float kPropDiscHalfThickness = 0.012f;  // m: contacts off the disc are not strikes
constexpr float kPropBrakeTime = 0.004f;          // s
constexpr float kPropStopRpm = 300.0f;
constexpr double kPropEventSpacing = 0.02;  // s between two strikes of one rotor
constexpr float kPropStrikeMin = 0.5f;
// Portal slab around a rectangle, along its normal: behind it, and a little in front.
constexpr float kPortalSlabBack = -0.6f;
constexpr float kPortalSlabFront = 0.05f;

// A symmetric 3 x 3 matrix applied to vectors.
struct Mat3 {
    // Row-major: m[i*3 + j] is row i, column j.
    float m[9];
    Vec3 operator*(Vec3 v) const {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
};

// R diag(d) R^T for the body-to-world rotation R of q.
Mat3 worldInverseInertia(Quat q, Vec3 d) {
    // The columns of R are the rotated unit axes, so r[i][k] is component i of rotated axis k.
    // Each entry sums r[i][k]·d[k]·r[j][k].
    const Vec3 c0 = rotate(q, Vec3{1, 0, 0}), c1 = rotate(q, Vec3{0, 1, 0}), c2 = rotate(q, Vec3{0, 0, 1});
    const float r[3][3] = {{c0.x, c1.x, c2.x}, {c0.y, c1.y, c2.y}, {c0.z, c1.z, c2.z}};
    const float diag[3] = {d.x, d.y, d.z};
    Mat3 out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += r[i][k] * diag[k] * r[j][k];
            out.m[i * 3 + j] = sum;
        }
    }
    return out;
}

// Rotors 0..3 map to slots 1..4, and the cargo maps to the last slot, shared with collideCargo.
// Any other part, for example −1, maps to slot 0.
int contactSlot(int32_t part) {
    if (part == kPartCargo) return kContactPartSlots - 1;
    if (part >= 0 && part < 4) return part + 1;
    return 0;
}

// A point is inside when its local z lies between −0.6 and 0.05 and it is within the rectangle's x
// and y extents.
bool insidePortalSlab(const PortalRect& rect, Vec3 point) {
    const Vec3 local = rotateInverse(rect.rotation, point - rect.centre);
    return local.z > kPortalSlabBack && local.z < kPortalSlabFront && std::fabs(local.x) < rect.extentX &&
           std::fabs(local.y) < rect.extentY;
}

// One pass over one contact (r from the centre of mass to the contact): the
// normal impulse towards the target speed, friction held inside its cone,
// then the twist about the normal.
void applyContactImpulses(ContactRecord& rec, const SurfaceMaterial& material, Vec3 r, float invMass,
                          const Mat3& invInertia, Vec3& v, Vec3& w) {
    const SurfaceContact& c = rec.contact;
    const Vec3 n = c.normal;

    // Only parts below zero bounce, and only above 0.6 m/s. With an approach of 2 m/s and
    // restitution 0.3 the target separation is 0.6 m/s; rotor parts aim for zero.
    const float e = rec.approachSpeed > kBounceSpeed && rec.part < 0 ? material.restitution : 0.0f;
    const float target = rec.approachSpeed > 0 ? e * rec.approachSpeed : 0.0f;
    const float vn = dot(v + cross(w, r) - c.velocity, n);
    // k is the effective inverse mass along n at r: the linear term plus the rotational term.
    const float k = invMass + dot(n, cross(invInertia * cross(r, n), r));
    // The accumulated normal impulse is clamped at zero. A later round may take back part of an
    // earlier push, but the contact never pulls.
    const float normal = std::max(0.0f, rec.normalImpulse + (target - vn) / k);
    const float delta = normal - rec.normalImpulse;
    rec.normalImpulse = normal;
    v += n * (invMass * delta);
    w += invInertia * cross(r, n * delta);

    const Vec3 relative = v + cross(w, r) - c.velocity;
    const Vec3 vt = relative - n * dot(relative, n);
    const float speed = length(vt);
    if (speed > 1e-5f) {
        const Vec3 t = vt * (1.0f / speed);
        const float kt = invMass + dot(t, cross(invInertia * cross(r, t), r));
        Vec3 friction = rec.frictionImpulse - t * (speed / kt);
        friction -= n * dot(friction, n);
        // Friction is capped at the material's friction times the accumulated normal impulse,
        // which keeps it inside its cone.
        const float limit = material.friction * rec.normalImpulse;
        const float magnitude = length(friction);
        if (magnitude > limit) friction = magnitude > 0 ? friction * (limit / magnitude) : Vec3{};
        const Vec3 change = friction - rec.frictionImpulse;
        rec.frictionImpulse = friction;
        v += change * invMass;
        w += invInertia * cross(r, change);
    }

    const float spin = dot(w - c.angularVelocity, n);
    const float kn = dot(n, invInertia * n);
    if (std::fabs(spin) > 1e-6f && kn > 0) {
        // Twist about the normal is limited to half of friction × normal impulse × sphere radius.
        const float limit = rec.normalImpulse * material.friction * 0.5f * rec.radius;
        const float twist = std::clamp(rec.twistImpulse - spin / kn, -limit, limit);
        w += invInertia * n * (twist - rec.twistImpulse);
        rec.twistImpulse = twist;
    }
}

}  // namespace

void DroneSim::resolveContacts() {
    collectContactRecords();
    if (records_.empty()) return;
    // Kept so the total change the contacts made can be added to externalVelocityChange_ and
    // handed to the warhead check.
    velocityBeforeContacts_ = velocity_;

    Vec3 correction;
    for (const ContactRecord& rec : records_) {
        // Each depth is reduced by what earlier normals already corrected, so contacts on one
        // floor do not push twice. Two 0.01 m contacts move the body 0.0095 m, not 0.019 m.
        const float u = rec.contact.depth - kAllowedPenetration - dot(rec.contact.normal, correction);
        if (u > 0) correction += rec.contact.normal * u;
    }
    addPosition(correction);

    const float invMass = 1.0f / solverMass_;
    const Mat3 invInertia = worldInverseInertia(orientation_, solverInvInertia_);
    const Vec3 up = upDirection();
    const double now = simTime();
    for (ContactRecord& rec : records_) {
        const SurfaceContact& c = rec.contact;
        const Vec3 r = c.point - position_;
        // Measured once, before any impulse, from the velocity at the contact point. A positive
        // value means closing.
        rec.approachSpeed = -dot(velocity_ + cross(angularRate_, r) - c.velocity, c.normal);
        // A normal whose dot with up exceeds 0.5 marks this time as a ground contact.
        if (dot(c.normal, up) > 0.5f) lastGroundContact_ = now;
    }

    const SurfaceMaterial* materials = world_->materials();
    // The rounds work on copies that later records see at once. The copies are written back only
    // after all rounds.
    Vec3 v = velocity_, w = angularRate_;
    for (int round = 0; round < kSolverRounds; ++round) {
        for (ContactRecord& rec : records_) {
            applyContactImpulses(rec, materials[rec.contact.material], rec.contact.point - position_, invMass,
                                 invInertia, v, w);
        }
    }
    externalVelocityChange_ += v - velocityBeforeContacts_;
    velocity_ = v;
    angularRate_ = w;
    reportContacts(now);
}

// The spheres' contacts with the triangles around the drone, portals' slabs
// left out.
void DroneSim::collectContactRecords() {
    Vec3 boxMin{1e30f, 1e30f, 1e30f}, boxMax{-1e30f, -1e30f, -1e30f};
    for (const CollisionSphere& s : spheres_) {
        const Vec3 c = rotate(orientation_, s.centre) + position_;
        const Vec3 r{s.radius, s.radius, s.radius};
        const Vec3 lo = c - r, hi = c + r;
        boxMin = {std::min(boxMin.x, lo.x), std::min(boxMin.y, lo.y), std::min(boxMin.z, lo.z)};
        boxMax = {std::max(boxMax.x, hi.x), std::max(boxMax.y, hi.y), std::max(boxMax.z, hi.z)};
    }
    // One triangle query covers the box around all spheres; each sphere then tests only that set.
    world_->collectTrianglesInBox(boxMin, boxMax, triangles_);

    records_.clear();
    for (const CollisionSphere& s : spheres_) {
        contacts_.clear();
        const Vec3 centre = rotate(orientation_, s.centre) + position_;
        world_->sphereContactsInSet(centre, s.radius, contactTime_, triangles_, contacts_);
        if (!activePortals_.empty()) dropPortalContacts();
        for (const SurfaceContact& c : contacts_) {
            // Markers on prop tips and duct rims only take contacts from the drone's side.
            if (s.kind == kSphereMarker && dot(position_ - c.point, c.normal) <= 0) continue;
            // The part is the sphere's motor index, so rotor spheres carry 0..3 and any other
            // value passes through as the part.
            ContactRecord& rec = records_.emplace_back();
            rec.contact = c;
            rec.part = s.motor;
            rec.radius = s.radius;
        }
    }
}

// What the solved contacts did: props broken on surfaces that break them,
// contact events, and the warhead's impact check.
void DroneSim::reportContacts(double now) {
    const SurfaceMaterial* materials = world_->materials();
    for (const ContactRecord& rec : records_) {
        const SurfaceContact& c = rec.contact;
        if (rec.part >= 0 && rec.part < 4 && (materials[c.material].flags & kMaterialBreaksProps) && canDamage()) {
            propDamage_[rec.part] = 1.0f;
        }
        // Events need more than 1.5 m/s of approach and pass through recordContact's rate limit.
        if (rec.approachSpeed > kEventSpeed) recordContact(c, rec.approachSpeed, rec.normalImpulse, rec.part);
        if (rec.approachSpeed > kImpactCheckSpeed &&
            warhead_.checkImpact(now, position_, velocityBeforeContacts_, c.point, c.normal, rec.approachSpeed,
                                 c.material, c.objectId, rec.part)) {
            destroy();
            // Stops the loop once the drone is destroyed.
            break;
        }
    }
}

void DroneSim::recordContact(const SurfaceContact& contact, float speed, float second, int32_t part) {
    const double now = simTime();
    double& last = lastContactEventTime_[contactSlot(part)];
    // Allows at most one event per slot every 0.05 s. A skipped contact adds no frame damage
    // either.
    if (now - last < kEventSpacing) return;
    last = now;
    // Cargo contacts never damage the frame.
    if (part != kPartCargo && speed > kFrameDamageSpeed && canDamage() && present_) {
        frameDamage_ = std::min(1.0f, frameDamage_ + (speed - kFrameDamageSpeed) * kFrameDamagePerSpeed);
    }
    ContactEvent event;
    event.point = contact.point;
    event.normal = contact.normal;
    event.impactSpeed = speed;
    event.magnitude = second;
    event.material = contact.material;
    event.objectId = contact.objectId;
    event.part = part;
    queueContactEvent(event);
}

// For example, 12000 rpm with a maximum of 24000 and an approach of 1 m/s gives 3·0.5 + 1 = 2.5. A
// maximum below 1000 counts as 1000.
float propStrike(float rpm, float propMaxRpm, float approachSpeed) {
    return 3.0f * std::fabs(rpm) / std::max(propMaxRpm, 1000.0f) + approachSpeed;
}

// With strike 2.5 and durability 5 the damage is 0.5. A durability of 1 or less applies the strike
// whole.
float propDamageOfStrike(float strike, float durability) { return durability > 1 ? strike / durability : strike; }

void DroneSim::checkPropStrikes(float dt) {
    // Set here so the warhead check below gets the velocity before this pass.
    velocityBeforeContacts_ = velocity_;
    const double now = simTime();
    const Vec3 up = rotate(orientation_, Vec3{0, 1, 0});
    const SurfaceMaterial* materials = world_->materials();
    // For dt = 0.002 the factor exp(−dt/0.004) is about 0.61.
    const float brake = std::exp(-dt / kPropBrakeTime);
    for (int i = 0; i < 4; ++i) {
        // A prop at damage 1 is skipped, and a NaN damage also fails this test.
        if (!(propDamage_[i] < 1.0f)) continue;
        const Vec3 hub = position_ + rotate(orientation_, preset_.flightModel.motorPos[i]);
        contacts_.clear();
        world_->sphereContacts(hub, preset_.collision.propRadius, now, contacts_);
        if (!activePortals_.empty()) dropPortalContacts();
        for (const SurfaceContact& c : contacts_) {
            // Only contacts within 12 mm of the disc plane count as strikes.
            if (std::fabs(dot(c.point - hub, up)) > kPropDiscHalfThickness) continue;
            if (materials[c.material].flags & kMaterialBreaksProps) {
                if (canDamage()) propDamage_[i] = 1.0f;
                // A breaking surface ends this rotor's check, with no event.
                break;
            }
            // Braking happens before the rate limit, so every step of contact brakes even when no
            // event is recorded.
            if (firmwareStarted_) brakeSimTargetMotor(i, brake, kPropStopRpm);
            const double lastEvent = lastContactEventTime_[contactSlot(i)];
            if (now - lastEvent < kPropEventSpacing) continue;

            const Vec3 r = c.point - position_;
            const float approach = std::max(0.0f, -dot(velocity_ + cross(angularRate_, r) - c.velocity, c.normal));
            // The RPM the step's target output reported, before any braking.
            const float rpm = firmwareStarted_ ? simTargetState().output.motorRpm[i] : 0.0f;
            const float strike = propStrike(rpm, preset_.flightModel.propMaxRpm, approach);
            // A weak strike adds no damage and no event, but the motor was already braked.
            if (strike < kPropStrikeMin) continue;
            if (canDamage()) {
                propDamage_[i] =
                    std::min(1.0f, propDamage_[i] + propDamageOfStrike(strike, preset_.collision.propDurability));
            }
            recordContact(c, approach, 0, i);
            if (warhead_.checkImpact(now, position_, velocityBeforeContacts_, c.point, c.normal, approach, c.material,
                                     c.objectId, i)) {
                destroy();
                return;
            }
            // At most one strike per rotor per call.
            break;
        }
    }
}

void removeContactsInPortals(std::vector<SurfaceContact>& contacts, size_t from,
                             const std::vector<PortalLink>& portals) {
    const auto inPortal = [&](const SurfaceContact& c) {
        // Bodies the game saw through a portal are real on this side.
        if (c.probe != 0) return false;
        for (const PortalLink& link : portals) {
            if (insidePortalSlab(link.a, c.point) || insidePortalSlab(link.b, c.point)) return true;
        }
        return false;
    };
    // Only contacts from index from onward are examined; earlier ones are kept, and the survivors
    // keep their order.
    contacts.erase(std::remove_if(contacts.begin() + static_cast<std::ptrdiff_t>(from), contacts.end(), inPortal),
                   contacts.end());
}

// Filters all of contacts_, so it must run right after the contact query that filled it.
void DroneSim::dropPortalContacts() { removeContactsInPortals(contacts_, 0, activePortals_); }

}  // namespace avq
