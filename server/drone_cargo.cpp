#include "server/drone_cargo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/collision_math.h"
#include "server/drone_sim.h"

namespace avq {

using namespace cm;

namespace {

constexpr float kPointCargoRadius = 0.02f;  // m: smaller cargos count as points
constexpr float kPointCargoStep = 0.01f;    // m moved per sub-step by a point cargo
constexpr int kMaxCargoSubSteps = 16;
constexpr float kAirDensityHalf = 0.6125f;  // kg/m^3, times the drag coefficient 1
constexpr float kPointCargoDrag = 0.0007696902f;
constexpr float kCargoBounce = 1.15f;
constexpr float kCargoBounceSpeed = 0.6f;  // m/s
constexpr float kCargoEventSpeed = 1.5f;   // m/s
constexpr double kCargoEventSpacing = 0.05;
constexpr float kReelSpeed = 0.5f;  // m/s

}  // namespace

int cargoSubSteps(float speed, float dt, float radius) {
    const float stepLength = radius > kPointCargoRadius ? 0.5f * radius : kPointCargoStep;
    const float count = std::ceil(speed * dt / stepLength);
    if (!(count >= 1)) return 1;
    return count >= kMaxCargoSubSteps ? kMaxCargoSubSteps : static_cast<int>(count);
}

void DroneSim::stepCargo(float dt) {
    const float a = cargo_.radius;
    Vec3& p = cargoPosition_;
    Vec3& u = cargoVelocity_;
    const int n = cargoSubSteps(length(u), dt, a);
    const float h = dt / static_cast<float>(n);
    const float drag =
        (a > kPointCargoRadius ? std::numbers::pi_v<float> * a * a * kAirDensityHalf : kPointCargoDrag) / cargo_.mass;
    for (int i = 0; i < n; ++i) {
        u += gravity_ * h;
        Vec3 air = u - input_.wind;
        const float f = length(air) * drag * h;
        if (f < 1) air = air * f;  // at most the whole relative speed goes
        u -= air;
        p += u * h;
        if (a > 0) collideCargo();
    }

    reeledLineLength_ += std::clamp(cargo_.lineLength - reeledLineLength_, -kReelSpeed * dt, kReelSpeed * dt);
    pullCargoLine();
    pushCargoOffBody();

    if (!isFinite(p) || !isFinite(u)) {
        const float g = length(gravity_);
        const Vec3 down = g > 1e-6f ? gravity_ * (1.0f / g) : Vec3{0, -1, 0};
        p = cargoAttachPoint() + down * reeledLineLength_;
        u = velocity_;
    }
}

// Contacts of the cargo sphere: out of the surfaces, its approach removed
// (with a small bounce when fast) and friction on the rest.
void DroneSim::collideCargo() {
    Vec3& p = cargoPosition_;
    Vec3& u = cargoVelocity_;
    const double now = simTime();
    contacts_.clear();
    world_->sphereContacts(p, cargo_.radius, now, contacts_);
    if (!activePortals_.empty()) dropPortalContacts();
    const SurfaceMaterial* materials = world_->materials();
    Vec3 correction;
    for (const SurfaceContact& c : contacts_) {
        const Vec3 n = c.normal;
        const float d = c.depth - dot(n, correction);
        if (d > 0) correction += n * d;
        const float e = dot(u - c.velocity, n);
        if (!(e < 0)) continue;
        const float bounce = e < -kCargoBounceSpeed ? kCargoBounce * e : e;
        double& lastEvent = lastContactEventTime_[kContactPartSlots - 1];
        if (e < -kCargoEventSpeed && now - lastEvent >= kCargoEventSpacing) {
            lastEvent = now;
            ContactEvent event;
            event.point = c.point;
            event.normal = n;
            event.impactSpeed = -e;
            event.magnitude = cargo_.mass * -e;
            event.material = c.material;
            event.objectId = c.objectId;
            event.part = kPartCargo;
            queueContactEvent(event);
        }
        Vec3 w = u - c.velocity - n * bounce;
        const Vec3 tangential = w - n * dot(w, n);
        const float slide = length(tangential);
        if (slide > 1e-5f) w -= tangential * std::min(1.0f, materials[c.material].friction * std::fabs(e) / slide);
        u = w + c.velocity;
    }
    p += correction;
}

// The line only pulls: beyond the reeled length both ends move together and
// lose their separating speed.
void DroneSim::pullCargoLine() {
    lineTaut_ = 0;
    const Vec3 attach = cargoAttachPoint();
    const float distance = length(cargoPosition_ - attach);
    if (!(distance > reeledLineLength_) || !(distance > 1e-5f)) return;
    const Vec3 d = (cargoPosition_ - attach) * (1.0f / distance);
    separateCargo(-d, distance - reeledLineLength_);
    lineTaut_ = 1;
}

// A cargo that reaches the body is pushed off it; a cargo right at the centre
// goes down and the drone up.
void DroneSim::pushCargoOffBody() {
    const float a = cargo_.radius;
    const Vec3 offset = cargoPosition_ - position_;
    const float distance = length(offset);
    const float overlap = a + preset_.collision.bodyRadius - distance;
    if (!(a > 0) || !(overlap > 0)) return;
    Vec3 d;
    if (distance < 1e-5f) {
        const float g = length(gravity_);
        d = g > 1e-6f ? gravity_ * (1.0f / g) : Vec3{0, -1, 0};
    } else {
        d = offset * (1.0f / distance);
    }
    separateCargo(d, overlap);
}

// Moves the cargo `depth` along `away` from the drone, both ends shared by
// their inverse masses, and takes away their approach along it.
void DroneSim::separateCargo(Vec3 away, float depth) {
    const float cargoInv = 1.0f / cargo_.mass, droneInv = 1.0f / solverMass_;
    const float share = depth / (cargoInv + droneInv);
    cargoPosition_ += away * (cargoInv * share);
    addPosition(away * (-droneInv * share));
    const float approaching = dot(cargoVelocity_ - velocity_, away);
    if (approaching < 0) {
        const float impulse = -approaching / (cargoInv + droneInv);
        cargoVelocity_ += away * (cargoInv * impulse);
        const Vec3 pull = away * (droneInv * impulse);
        velocity_ -= pull;
        externalVelocityChange_ -= pull;
    }
}

}  // namespace avq
