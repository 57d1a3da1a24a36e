// The drone world's contact passes: restitution and impact events, prop
// strikes, the hanging cargo and portals, on a world without the firmware
// (nothing but the world moves the drone) and with it (gravity and rest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/collision_math.h"
#include "server/drone_cargo.h"
#include "server/drone_contacts.h"
#include "server/drone_sim.h"
#include "server/sim_server.h"
#include "tests/server/local_channels.h"
#include "tests/server/temp_folder.h"
#include "world/collision_spheres.h"

namespace avq {
namespace {

using namespace cm;

constexpr float kStep = 0.001f;
const ChannelFrame kRest{};

// Two triangles of a horizontal square at height y around (x, z).
std::vector<CollisionTriangle> square(float x, float z, float half, float y = 0, uint8_t material = 0) {
    return {CollisionTriangle{{x - half, y, z - half}, {x - half, y, z + half}, {x + half, y, z + half}, material},
            CollisionTriangle{{x - half, y, z - half}, {x + half, y, z + half}, {x + half, y, z - half}, material}};
}

// A world with no firmware and no gravity on the drone: only the contact
// passes change its motion.
struct Contacts : ::testing::Test {
    CollisionWorld collision;
    DroneSim world{&collision};
    DronePreset preset = builtinDefaultPreset();

    void SetUp() override {
        world.spawn(preset, {0, 10, 0}, Quat{}, Vec3{});
        stepFor(0.3);  // past the impact grace
    }
    void stepFor(double seconds) {
        const int steps = static_cast<int>(std::lround(seconds / kStep));
        for (int i = 0; i < steps; ++i) world.step(kStep, kRest, false);
    }
    std::vector<ContactEvent> events() {
        std::vector<ContactEvent> out;
        world.takeContactEvents(out);
        return out;
    }
    // A pillar 2 cm wide under the body's centre only; the body sphere 0.2 mm above it.
    void overBodyPillar(float restitution) {
        collision.setMaterial(0, SurfaceMaterial{restitution, 0.55f, 0});
        collision.setStaticSurfaces(square(0, 0, 0.01f));
        world.placeAt({0, preset.collision.bodyRadius + 0.0002f, 0}, Quat{});
        stepFor(0.3);  // past the placement's impact grace
        events();
    }
};

// Body spheres bounce with the material's restitution above 0.6 m/s;
// rotor spheres and slow bodies do not.
TEST_F(Contacts, RestitutionOfBodyAndRotorSpheres) {
    struct Case {
        float speed;
        float leaves;
    };
    for (const Case c : {Case{2.0f, 0.4f}, Case{0.5f, 0.0f}}) {
        overBodyPillar(0.2f);
        world.push({0, -c.speed, 0}, true);
        world.step(kStep, kRest, false);
        EXPECT_NEAR(world.velocity().y, c.leaves, 1e-4f) << c.speed;
        EXPECT_NEAR(world.snapshot().angularRate.x, 0.0f, 1e-4f);
    }

    // A pillar under rotor 0's lowest volume sphere.
    std::vector<CollisionSphere> spheres;
    buildCollisionSpheres(preset, spheres);
    float lowest = 0;
    for (const CollisionSphere& s : spheres) {
        if (s.motor == 0 && s.kind == kSphereVolume) lowest = std::min(lowest, s.centre.y - s.radius);
    }
    const Vec3 m = preset.flightModel.motorPos[0];
    collision.setStaticSurfaces(square(m.x, m.z, 0.003f));
    world.placeAt({0, 0.0002f - lowest, 0}, Quat{});
    world.push({0, -2, 0}, true);
    world.step(kStep, kRest, false);
    const Vec3 r = rotate(world.orientation(), Vec3{m.x, lowest, m.z});
    const Vec3 atRotor = world.velocity() + cross(world.snapshot().angularRate, r);
    EXPECT_NEAR(atRotor.y, 0.0f, 0.05f) << "no bounce";
}

// (12 - 5) / 40 of frame damage and one event of the body; a second impact
// within 0.05 s adds nothing, a later one counts again.
TEST_F(Contacts, BodyImpactDamageAndEventSpacing) {
    overBodyPillar(0.2f);
    world.push({0, -12, 0}, true);
    world.step(kStep, kRest, false);
    std::vector<ContactEvent> first = events();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].part, kPartBody);
    EXPECT_NEAR(first[0].impactSpeed, 12.0f, 1e-3f);
    EXPECT_NEAR(first[0].normal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(first[0].magnitude, preset.flightModel.mass * 12.0f * 1.2f, 1e-2f);
    EXPECT_NEAR(world.frameDamage(), 0.175f, 1e-5f);

    world.push({0, -12, 0}, true);
    world.step(kStep, kRest, false);
    EXPECT_TRUE(events().empty());
    EXPECT_NEAR(world.frameDamage(), 0.175f, 1e-5f);

    stepFor(0.05);
    overBodyPillar(0.2f);
    world.push({0, -12, 0}, true);
    world.step(kStep, kRest, false);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_NEAR(world.frameDamage(), 0.35f, 1e-5f);
}

TEST(PropStrike, StrengthAndDamage) {
    struct Case {
        float rpm, maxRpm, approach, durability, strike, damage;
    };
    const Case cases[] = {
        {1000, 1000, 0, 6, 3, 0.5f},    // at its top RPM, hovering still
        {-1000, 1000, 0, 6, 3, 0.5f},   // either spin direction
        {500, 400, 0, 6, 1.5f, 0.25f},  // top RPMs below 1000 count as 1000
        {10000, 20000, 1, 11, 2.5f, 2.5f / 11},
        {0, 20000, 0.4f, 6, 0.4f, 0.4f / 6},  // below 0.5: the caller ignores it
        {20000, 20000, 0, 1, 3, 3},           // durability 1 or less: the strike itself
        {20000, 20000, 0, 0, 3, 3},
    };
    for (const Case& c : cases) {
        const float strike = propStrike(c.rpm, c.maxRpm, c.approach);
        EXPECT_FLOAT_EQ(strike, c.strike) << c.rpm << " " << c.maxRpm;
        EXPECT_FLOAT_EQ(propDamageOfStrike(strike, c.durability), c.damage) << c.durability;
    }
}

// A prop-destroying wall at a rotor's hub breaks that prop only, unless damage is off.
TEST_F(Contacts, PropDestroyingWallBreaksThatProp) {
    const uint8_t breaks = 9;
    collision.setMaterial(breaks, SurfaceMaterial{0.2f, 0.55f, kMaterialBreaksProps});
    const Vec3 m = preset.flightModel.motorPos[1];
    // A vertical wall through the hub's height, just inside the prop's reach, beyond rotor 1.
    const float x = m.x + (m.x > 0 ? 1 : -1) * (preset.collision.propRadius - 0.01f);
    const float y = m.y, hy = 0.1f, hz = 0.05f;  // clear of the neighbouring rotors
    const std::vector<CollisionTriangle> wall = {
        CollisionTriangle{{x, y - hy, m.z - hz}, {x, y + hy, m.z - hz}, {x, y + hy, m.z + hz}, breaks},
        CollisionTriangle{{x, y - hy, m.z - hz}, {x, y + hy, m.z + hz}, {x, y - hy, m.z + hz}, breaks}};
    for (bool damage : {false, true}) {
        world.repair();
        world.setOptions(true, damage);
        world.placeAt({0, 0, 0}, Quat{});
        stepFor(0.3);  // in the clear, past the impact grace ...
        collision.setStaticSurfaces(wall);
        world.step(kStep, kRest, false);  // ... then the wall is there
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(world.propDamage(i), damage && i == 1 ? 1.0f : 0.0f) << "prop " << i << " damage " << damage;
        }
        collision.setStaticSurfaces({});
    }
}

TEST(PortalContacts, SlabsOfBothRectanglesUnlessSeenThroughAPortal) {
    PortalLink link;
    link.a = PortalRect{{0, 0, 0}, Quat{}, 1, 0.5f};
    link.b = PortalRect{{10, 0, 0}, Quat{0, 0.70710678f, 0, 0.70710678f}, 1, 1};  // front along +x
    struct Case {
        Vec3 point;
        uint32_t throughPortal;
        bool kept;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, false},          {{0.9f, 0.4f, -0.5f}, 0, false},
        {{0, 0, 0.049f}, 0, false},     {{0, 0, 0.06f}, 0, true},
        {{0, 0, -0.61f}, 0, true},      {{1.1f, 0, 0}, 0, true},
        {{0, 0.6f, 0}, 0, true},        {{0, 0, 0}, 1, true},
        {{9.5f, 0.9f, 0.9f}, 0, false}, {{10.1f, 0, 0}, 0, true},
    };
    std::vector<SurfaceContact> contacts;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SurfaceContact& c = contacts.emplace_back();
        c.point = cases[i].point;
        c.probe = cases[i].throughPortal;
        c.objectId = static_cast<int32_t>(i);
    }
    SurfaceContact untouched;
    untouched.point = {0, 0, 0};
    contacts.insert(contacts.begin(), untouched);
    removeContactsInPortals(contacts, 1, {link});
    std::vector<int32_t> kept;
    for (size_t i = 1; i < contacts.size(); ++i) kept.push_back(contacts[i].objectId);
    std::vector<int32_t> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].kept) expected.push_back(static_cast<int32_t>(i));
    }
    EXPECT_EQ(kept, expected) << "in order";
    EXPECT_EQ(contacts.size(), expected.size() + 1) << "the contacts before the index stay";
}

// Through A from its front: out of B's front at the same speed, once;
// through A from its back: no teleport.
TEST_F(Contacts, PortalPairTeleportsFromTheFrontOnly) {
    PortalLink link;
    link.a = PortalRect{{0, 10, 0}, Quat{}, 1, 1};                                 // front along +z
    link.b = PortalRect{{20, 10, 0}, Quat{0, 0.70710678f, 0, 0.70710678f}, 1, 1};  // front along +x
    world.setPortals({link});
    world.placeAt({0, 10, 0.5f}, Quat{});
    const int32_t revision = world.poseRevision();
    world.push({0, 0, -5}, true);
    stepFor(0.2);
    FlightSnapshot s = world.snapshot();
    EXPECT_EQ(s.teleportCount, 1);
    EXPECT_EQ(s.lastPortalCrossing, 0);
    EXPECT_EQ(world.poseRevision(), revision + 1);
    EXPECT_NEAR(world.velocity().x, 5.0f, 1e-4f);
    EXPECT_NEAR(world.velocity().z, 0.0f, 1e-4f);
    EXPECT_NEAR(world.position().x, 20 + 5 * 0.2f - 0.5f, 0.01f) << "in front of B";
    EXPECT_NEAR(world.position().z, 0.0f, 1e-4f);
    // The drone turned with it: its nose (+z) now looks along B's front.
    EXPECT_NEAR(rotate(world.orientation(), Vec3{0, 0, -1}).x, 1.0f, 1e-4f);

    world.placeAt({0, 10, -0.5f}, Quat{});
    world.push({0, 0, 5}, true);
    stepFor(0.2);
    s = world.snapshot();
    EXPECT_EQ(s.teleportCount, 1) << "no second crossing";
    EXPECT_NEAR(world.position().z, 0.5f, 0.01f);
    EXPECT_NEAR(world.velocity().z, 5.0f, 1e-4f);
}

TEST(CargoSubSteps, HalfTheRadiusPerSubStep) {
    struct Case {
        float speed, radius;
        int steps;
    };
    const Case cases[] = {{120, 0.1f, 3}, {1000, 0.1f, 16}, {0, 0.1f, 1},        {5, 0.01f, 1},
                          {25, 0.01f, 3}, {NAN, 0.1f, 1},   {INFINITY, 0.1f, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(cargoSubSteps(c.speed, kStep, c.radius), c.steps) << c.speed << " " << c.radius;
    }
}

// A cargo falling on its slack line lands with one cargo event and no frame
// damage, and comes to rest on the ground.
TEST_F(Contacts, CargoLandsAndRests) {
    collision.setStaticSurfaces(square(0, 0, 50));
    world.placeAt({0, 5, 0}, Quat{});
    Cargo cargo;
    cargo.mass = 1;
    cargo.radius = 0.1f;
    cargo.offset = {0, -0.2f, 0};
    cargo.lineLength = 10;
    world.setCargo(cargo);
    events();
    stepFor(1.5);
    const std::vector<ContactEvent> landed = events();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].part, kPartCargo);
    EXPECT_GT(landed[0].impactSpeed, 7.0f);
    EXPECT_NEAR(landed[0].magnitude, landed[0].impactSpeed, 1e-4f);
    EXPECT_EQ(world.frameDamage(), 0.0f);
    stepFor(0.5);
    const FlightSnapshot s = world.snapshot();
    EXPECT_EQ(s.cargoHangs, 1);
    EXPECT_EQ(s.cargoLineTaut, 0);
    EXPECT_NEAR(s.cargoPosition.y, 0.1f, 0.002f);
    EXPECT_LT(length(s.cargoVelocity), 0.02f);
    EXPECT_NEAR(world.position().y, 5.0f, 1e-4f) << "the slack line does not pull";
}

// A taut line pulls the drone along: both ends keep the line's length.
TEST_F(Contacts, TautLineCarriesTheDrone) {
    world.placeAt({0, 50, 0}, Quat{});
    Cargo cargo;
    cargo.mass = 0.2f;
    cargo.radius = 0.05f;
    cargo.lineLength = 1;
    world.setCargo(cargo);
    stepFor(1.0);
    const FlightSnapshot s = world.snapshot();
    EXPECT_EQ(s.cargoLineTaut, 1);
    const Vec3 attach = world.position() + Vec3{0, -preset.collision.bodyRadius, 0};
    EXPECT_NEAR(length(s.cargoPosition - attach), 1.0f, 0.01f);
    EXPECT_NEAR(s.cargoPosition.x, 0.0f, 1e-4f);
    EXPECT_LT(world.velocity().y, -0.5f) << "pulled down";
    EXPECT_NEAR(s.cargoVelocity.y, world.velocity().y, 0.05f);
}

// With the firmware (disarmed): gravity on the drone, resting and sliding.
struct Resting : ::testing::Test {
    test::TempFolder folder;
    test::LocalChannels channels;
    SimServer server{&channels};
    DronePreset preset = builtinDefaultPreset();

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(test::localStartConfig(folder.path.string()), error)) << error;
        server.loadStaticSurfaces(square(0, 0, 100));
    }
    DroneSim& world() { return server.droneWorld(); }
    float penetration() { return world().lowestSphereDepth() - world().position().y; }
    float energy() {
        const Vec3 v = world().velocity();
        return 0.5f * dot(v, v) + 9.81f * world().position().y;  // per kg
    }
};

// Over seconds of rest and of sliding, the penetration never grows past what
// the first contact left, and the drone gains no energy.
TEST_F(Resting, PenetrationAndEnergyDoNotGrow) {
    server.spawn(preset, {0, 0.3f, 0}, Quat{}, Vec3{});
    for (int i = 0; i < 500; ++i) server.advance(kStep);
    ASSERT_EQ(server.droneWorld().snapshot().groundContact, 1);
    const float settled = std::max(penetration(), 0.0005f);
    float previous = energy();
    for (int i = 0; i < 2000; ++i) {
        server.advance(kStep);
        ASSERT_LE(penetration(), settled + 1e-4f) << "resting, step " << i;
        ASSERT_LE(energy(), previous + 1e-3f) << "resting, step " << i;
        previous = std::min(previous, energy());
    }
    EXPECT_LT(length(world().velocity()), 0.01f);

    world().push({3, 0, 0}, false);
    previous = energy();
    for (int i = 0; i < 2000; ++i) {
        server.advance(kStep);
        ASSERT_LE(penetration(), settled + 1e-4f) << "sliding, step " << i;
        ASSERT_LE(energy(), previous + 1e-3f) << "sliding, step " << i;
        previous = std::min(previous, energy());
    }
    EXPECT_LT(length(world().velocity()), 0.01f) << "friction stopped it";
    EXPECT_GT(world().position().x, 0.1f);
}

}  // namespace
}  // namespace avq
