// The drone exports against the fake server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "library/preset_store.h"
#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// Adds create, which records a failed creation together with the last error text but still returns
// whatever handle it received, so a test that needs a drone checks the result itself.
class Drone : public LibraryTest {
protected:
    avq_drone* create(const avq_drone_desc* desc = nullptr) {
        avq_drone* drone = nullptr;
        EXPECT_EQ(avq_drone_create(desc, &drone), AVQ_OK) << avq_last_error();
        return drone;
    }
};

TEST_F(Drone, OnlyOnePerProcess) {
    init();
    avq_drone* first = create();
    ASSERT_NE(first, nullptr);
    // 0x1 only marks the pointer as non-null; the refused creation has to overwrite it with null.
    avq_drone* second = reinterpret_cast<avq_drone*>(0x1);
    EXPECT_EQ(avq_drone_create(nullptr, &second), AVQ_ERROR_DRONE_EXISTS);
    EXPECT_EQ(lastMessage(),
              "only one drone can exist per process (Skyvane is a singleton); delete the existing one first");
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(avq_drone_repair(first), AVQ_OK);
    EXPECT_EQ(avq_drone_delete(first), AVQ_OK);
    EXPECT_TRUE(server().called("despawn"));
    // After deletion the same pointer counts as a bad handle, yet a new drone can be created at
    // once.
    EXPECT_EQ(avq_drone_repair(first), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(create(), nullptr);
    EXPECT_EQ(avq_drone_create(nullptr, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "out_drone is NULL");
}

TEST_F(Drone, EveryDroneExportChecksTheHandle) {
    init();
    avq_drone* live = create();
    int other = 0;
    const float v[3] = {0, 0, 0};
    avq_cargo cargo;
    avq_cargo_defaults(&cargo);
    for (avq_drone* bad : {static_cast<avq_drone*>(nullptr), reinterpret_cast<avq_drone*>(&other),
                           reinterpret_cast<avq_drone*>(reinterpret_cast<char*>(live) + 4)}) {
        // Calls are cleared for each handle so that the empty check at the end covers only that
        // handle's calls.
        server().calls.clear();
        const int results[] = {
            avq_drone_reset(bad, v, nullptr),
            avq_drone_repair(bad),
            avq_drone_replace_props(bad),
            avq_drone_damage_props(bad, 0, 1),
            avq_drone_set_pilot_position(bad, v),
            avq_drone_push(bad, v, 0),
            avq_drone_set_cargo(bad, &cargo),
            avq_drone_set_preset(bad, ""),
            avq_drone_delete(bad),
        };
        for (int rc : results) EXPECT_EQ(rc, AVQ_ERROR_INVALID_ARGUMENT);
        // A braced list is evaluated left to right, so this is the message left by
        // avq_drone_delete; it passes only because every export reports the same text.
        EXPECT_EQ(lastMessage(), "invalid or deleted drone handle");
        EXPECT_TRUE(server().calls.empty());
    }
}

TEST_F(Drone, CreateConvertsThePoseToTheSimulationFrame) {
    // Game (500, -200, 100) is forward 5 m, left 2 m and up 1 m, which becomes simulation (right,
    // up, forward) = (-2, 1, 5).
    const avq_coords zUpCentimetres = avq_coords_preset(2, 100);  // right +y, up +z, forward +x
    init(0, &zUpCentimetres);
    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    desc.position[0] = 500;   // forward 5 m
    desc.position[1] = -200;  // left 2 m
    desc.position[2] = 100;   // up 1 m
    // A quarter turn about the game's up axis (z).
    desc.orientation[2] = std::sin(0.785398163f);
    // (0, 0, sin(pi/4), cos(pi/4)) is a quarter turn about the game's z, which is up in this
    // preset.
    desc.orientation[3] = std::cos(0.785398163f);
    create(&desc);
    ASSERT_TRUE(server().called("spawn"));
    expectNear(server().position, {-2, 1, 5});
    // With pilot_position left at its defaults, the pilot is spawned at the drone's own position.
    expectNear(server().pilot, {-2, 1, 5});
    // Forward turns to the right in both frames: +z to +x about the simulation's y.
    const Quat expected{0, std::sin(0.785398163f), 0, std::cos(0.785398163f)};
    expectSameRotation(server().orientation, expected);
    EXPECT_TRUE(server().called("keepAlive"));
    EXPECT_TRUE(server().called("latestSnapshots"));
}

TEST_F(Drone, CreateWithAPilotElsewhereAndAShortDescription) {
    init();
    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    desc.position[0] = 1;
    desc.position[1] = 2;
    desc.position[2] = 3;
    desc.pilot_position[0] = 9;
    // A 24-byte record ends before position[2] and pilot_position, so z reads as 0 and the pilot
    // falls back to the drone's position; under preset 0 the z flip turns (1, 2, 0) into (1, 2,
    // 0).
    desc.struct_size = 24;  // struct_size, preset and the first two position floats
    avq_drone* drone = create(&desc);
    expectNear(server().position, {1, 2, 0});
    expectNear(server().pilot, {1, 2, 0});
    // Deleting first is required, because only one drone may exist in the process.
    avq_drone_delete(drone);

    desc.struct_size = 0;  // counts as the whole record
    create(&desc);
    // The whole record is read now, so position z = 3 is flipped to -3, while pilot (9, 0, 0) has
    // no z to flip.
    expectNear(server().position, {1, 2, -3});  // the default game looks along -z
    expectNear(server().pilot, {9, 0, 0});
}

TEST_F(Drone, PositionsThatAreNotFiniteCreateNothing) {
    init();
    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    desc.position[1] = NAN;
    // Again a non-null marker, so the check below shows that the failed creation cleared it.
    avq_drone* drone = reinterpret_cast<avq_drone*>(0x1);
    EXPECT_EQ(avq_drone_create(&desc, &drone), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "position is not finite");
    EXPECT_EQ(drone, nullptr);
    desc.position[1] = 0;
    desc.pilot_position[0] = INFINITY;
    EXPECT_EQ(avq_drone_create(&desc, &drone), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "pilot position is not finite");
    EXPECT_FALSE(server().called("spawn"));

    drone = create();
    const float far[3] = {0, 1e38f, 0};
    const float nan[3] = {NAN, 0, 0};
    EXPECT_EQ(avq_drone_reset(drone, nan, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "position is not finite");
    EXPECT_EQ(avq_drone_reset(drone, nullptr, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "position is NULL");
    EXPECT_FALSE(server().called("reset"));
    // Only finiteness is checked, not range: 1e38 is accepted.
    EXPECT_EQ(avq_drone_reset(drone, far, nullptr), AVQ_OK);
}

TEST_F(Drone, ResetWithoutRotationKeepsTheHeading) {
    init();
    avq_drone* drone = create();
    // On its back (half turn about forward), after a quarter turn to the right.
    const float s = std::sqrt(0.5f);
    const Quat yaw{0, s, 0, s};
    const Quat roll{0, 0, 1, 0};
    // Hamilton product yaw * roll written out in (x, y, z, w) order: first a half turn about the
    // simulation's forward z (onto its back), then a quarter turn about y.
    server().latest.orientation = {yaw.w * roll.x + yaw.x * roll.w + yaw.y * roll.z - yaw.z * roll.y,
                                   yaw.w * roll.y - yaw.x * roll.z + yaw.y * roll.w + yaw.z * roll.x,
                                   yaw.w * roll.z + yaw.x * roll.y - yaw.y * roll.x + yaw.z * roll.w,
                                   yaw.w * roll.w - yaw.x * roll.x - yaw.y * roll.y - yaw.z * roll.z};
    const float p[3] = {0, 1, 0};
    ASSERT_EQ(avq_drone_reset(drone, p, nullptr), AVQ_OK);
    // Reset keeps only the heading of the last snapshot, so the upside-down pose comes back as the
    // upright yaw alone.
    expectSameRotation(server().orientation, yaw);

    // Nose straight up: no heading to keep.
    server().latest.orientation = {-s, 0, 0, s};
    ASSERT_EQ(avq_drone_reset(drone, p, nullptr), AVQ_OK);
    expectSameRotation(server().orientation, Quat{});
    // Without a raycast callback the game's moving bodies are dropped.
    EXPECT_TRUE(server().called("updateDynamicBodies"));
}

TEST_F(Drone, PropDamagePushAndPilot) {
    init();
    avq_drone* drone = create();
    const struct {
        int index;
        float amount;
        bool ok;
        float sent;
    } table[] = {{-1, 0.5f, true, 0.5f}, {2, 7, true, 1},    {3, -1, true, 0},       {4, 1, false, 0},
                 {-2, 1, false, 0},      {0, NAN, false, 0}, {0, INFINITY, false, 0}};
    for (const auto& row : table) {
        server().calls.clear();
        const int rc = avq_drone_damage_props(drone, row.index, row.amount);
        EXPECT_EQ(rc == AVQ_OK, row.ok) << row.index << " " << row.amount;
        EXPECT_EQ(server().called("damageProps"), row.ok);
        if (row.ok) {
            EXPECT_EQ(server().damagedProp, row.index);
            EXPECT_EQ(server().damage, row.sent);
        } else {
            EXPECT_EQ(lastMessage(), "motor_index -1..3 and a finite amount");
        }
    }
    const float v[3] = {1, 0, 2};
    ASSERT_EQ(avq_drone_push(drone, v, 5), AVQ_OK);
    // Velocity goes through the same transform as directions: under preset 0, (1, 0, 2) becomes
    // (1, 0, -2).
    expectNear(server().velocity, {1, 0, -2});
    EXPECT_TRUE(server().replaceVelocity);
    EXPECT_EQ(avq_drone_push(drone, nullptr, 0), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "velocity is NULL");
    const float bad[3] = {0, NAN, 0};
    EXPECT_EQ(avq_drone_push(drone, bad, 0), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "velocity is not finite");
    EXPECT_EQ(avq_drone_set_pilot_position(drone, bad), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "pilot position is not finite");
    ASSERT_EQ(avq_drone_set_pilot_position(drone, v), AVQ_OK);
    // The pilot position is stored in the context already converted to the simulation frame.
    expectNear(context().pilotPosition, {1, 0, -2});
}

TEST_F(Drone, Cargo) {
    init();
    avq_drone* drone = create();
    avq_cargo c;
    avq_cargo_defaults(&c);
    c.mass = 2;
    c.offset[1] = -0.5f;
    c.radius = 0.1f;
    c.line_length = 3;
    ASSERT_EQ(avq_drone_set_cargo(drone, &c), AVQ_OK);
    EXPECT_EQ(server().cargo.lineLength, 3.0f);
    expectNear(server().cargo.offset, {0, -0.5f, 0});
    // With 24 bytes the record ends before line_length, which reads as 0, while mass (inside the
    // 24 bytes) still arrives as 2.
    c.struct_size = 24;
    ASSERT_EQ(avq_drone_set_cargo(drone, &c), AVQ_OK);
    EXPECT_EQ(server().cargo.lineLength, 0.0f);
    EXPECT_EQ(server().cargo.mass, 2.0f);
    // A null cargo is accepted and sends mass 0.
    ASSERT_EQ(avq_drone_set_cargo(drone, nullptr), AVQ_OK);
    EXPECT_EQ(server().cargo.mass, 0.0f);

    const struct {
        const char* what;
        void (*change)(avq_cargo&);
        int code;
        const char* message;
    } table[] = {
        {"size 23", [](avq_cargo& x) { x.struct_size = 23; }, AVQ_ERROR_ABI_MISMATCH,
         "set cargo->struct_size = sizeof(avq_cargo)"},
        {"mass 51", [](avq_cargo& x) { x.mass = 51; }, AVQ_ERROR_INVALID_ARGUMENT, "cargo mass must be 0..50 kg"},
        {"mass NaN", [](avq_cargo& x) { x.mass = NAN; }, AVQ_ERROR_INVALID_ARGUMENT, "cargo mass must be 0..50 kg"},
        {"offset 11 m", [](avq_cargo& x) { x.offset[0] = 11; }, AVQ_ERROR_INVALID_ARGUMENT,
         "cargo offset within 10 m and radius 0..5 m"},
        {"radius 6", [](avq_cargo& x) { x.radius = 6; }, AVQ_ERROR_INVALID_ARGUMENT,
         "cargo offset within 10 m and radius 0..5 m"},
        {"line 11", [](avq_cargo& x) { x.line_length = 11; }, AVQ_ERROR_INVALID_ARGUMENT,
         "cargo line_length must be 0..10 m"},
    };
    for (const auto& row : table) {
        // Each row starts from the defaults, so exactly one field is out of range and the message
        // shows which check caught it.
        avq_cargo x;
        avq_cargo_defaults(&x);
        row.change(x);
        server().calls.clear();
        EXPECT_EQ(avq_drone_set_cargo(drone, &x), row.code) << row.what;
        EXPECT_EQ(lastMessage(), row.message) << row.what;
        // A refused cargo never reaches setCargo, so the cargo last sent stays in place.
        EXPECT_FALSE(server().called("setCargo")) << row.what;
    }
}

// Both rectangles have the identity rotation (w = 1) and a size of 2 by 3; b is moved 10 units
// along x.
avq_portal_link portalLink() {
    avq_portal_link link{};
    for (avq_portal_rect* r : {&link.a, &link.b}) {
        r->rotation[3] = 1;
        r->width = 2;
        r->height = 3;
    }
    link.b.position[0] = 10;
    return link;
}

TEST_F(Drone, PortalsAreCheckedLinkByLink) {
    const avq_coords metresTimesTen = avq_coords_preset(1, 10);
    init(0, &metresTimesTen);
    avq_portal_link links[17];
    for (auto& l : links) l = portalLink();
    ASSERT_EQ(avq_portals_set(links, 2), AVQ_OK);
    ASSERT_EQ(server().portals.size(), 2u);
    // At 10 units per metre, a width of 2 units arrives as 0.2 and b's x of 10 arrives as 1 m.
    EXPECT_EQ(server().portals[1].a.extentX, 0.2f);
    expectNear(server().portals[1].b.centre, {1, 0, 0});
    EXPECT_EQ(context().portals.size(), 2u);

    // 17 links are refused, while the 2 and 3 used in this test are within the limit.
    EXPECT_EQ(avq_portals_set(links, 17), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "at most AVQ_MAX_PORTAL_LINKS links");
    EXPECT_EQ(avq_portals_set(nullptr, 1), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "links is NULL");
    links[1].b.width = 0;
    EXPECT_EQ(avq_portals_set(links, 3), AVQ_ERROR_INVALID_ARGUMENT);
    // Checking stops at the first bad link and reports its index; a refused set leaves the two
    // links stored earlier in the context.
    EXPECT_EQ(lastMessage(), "portal link 1: a rotation, a position and positive sizes");
    links[1] = portalLink();
    links[2].a.rotation[3] = 0;
    EXPECT_EQ(avq_portals_set(links, 3), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "portal link 2: a rotation, a position and positive sizes");
    EXPECT_EQ(context().portals.size(), 2u);

    // A null array with a count of 0 is accepted and clears the portals on the server and in the
    // context.
    ASSERT_EQ(avq_portals_set(nullptr, 0), AVQ_OK);
    EXPECT_TRUE(server().portals.empty());
    EXPECT_TRUE(context().portals.empty());
}

TEST_F(Drone, GpsHomeViewAndOptions) {
    init();
    // A null home turns GPS off; a finite home turns it on, with z flipped by preset 0.
    ASSERT_EQ(avq_gps_set_home(nullptr), AVQ_OK);
    EXPECT_FALSE(server().gpsPresent);
    const float home[3] = {1, 2, 3};
    ASSERT_EQ(avq_gps_set_home(home), AVQ_OK);
    EXPECT_TRUE(server().gpsPresent);
    expectNear(server().gpsHome, {1, 2, -3});
    const float bad[3] = {INFINITY, 0, 0};
    EXPECT_EQ(avq_gps_set_home(bad), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "home position is not finite");

    avq_set_view(3);
    EXPECT_EQ(context().viewMode, 3u);
    avq_set_view(9);
    // A view number out of range stores 0.
    EXPECT_EQ(context().viewMode, 0u);

    server().calls.clear();
    // With options 3, battery drain and damage are both off; with 2, battery drain is on again, so
    // drain follows the bit of value 1. Setting options also calls setBootLogoOnSpawn.
    avq_sim_set_options(3);
    EXPECT_EQ(avq_sim_get_options(), 3u);
    EXPECT_FALSE(server().batteryDrain);
    EXPECT_FALSE(server().damageOn);
    EXPECT_TRUE(server().called("setBootLogoOnSpawn"));
    avq_sim_set_options(2);
    EXPECT_EQ(avq_sim_get_options(), 2u);
    EXPECT_TRUE(server().batteryDrain);
}

TEST_F(Drone, DeleteHandsOverQueuedMovesOnlyInThreadedTiming) {
    // The loop tries manual timing and timing 0, and terminates after each round so that init can
    // run again.
    for (int timing : {AVQ_TIMING_MANUAL, 0}) {
        init(timing);
        avq_drone* drone = create();
        server().simTimeValue = 4;
        context().queuedMoves.push_back({7, SurfacePose{}});
        ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
        if (timing == 0) {
            ASSERT_EQ(server().moves.size(), 1u);
            EXPECT_EQ(server().moves[0].id, 7);
            // In timing 0 each queued move is sent at the current simulation time with a zero
            // offset, and the queue is emptied.
            EXPECT_EQ(server().moves[0].time, 4.0);
            EXPECT_EQ(server().moves[0].offsetA, 0.0);
            EXPECT_TRUE(context().queuedMoves.empty());
        } else {
            EXPECT_TRUE(server().moves.empty());
            // Manual timing leaves the queue alone, so the test empties it itself before the next
            // round.
            context().queuedMoves.clear();
        }
        EXPECT_FALSE(context().displayClock.tracking);
        avq_global_terminate();
    }
}

// Copies the preset fixtures to a folder beside the data folder and points
// AVIQOR_SHIPPED_PRESET_DIR at it; forgetShippedPresetFiles runs after each change of the variable
// so the presets are listed again from the folder in effect.
class Presets : public Drone {
protected:
    void SetUp() override {
        Drone::SetUp();
        shipped_ = dataDir_.string() + "-shipped";
        std::filesystem::remove_all(shipped_);
        std::filesystem::copy(std::filesystem::path(AVQ_SOURCE_DIR) / "tests/core/fixtures/presets", shipped_,
                              std::filesystem::copy_options::recursive);
        setenv("AVIQOR_SHIPPED_PRESET_DIR", shipped_.c_str(), 1);
        forgetShippedPresetFiles();
    }
    void TearDown() override {
        Drone::TearDown();
        unsetenv("AVIQOR_SHIPPED_PRESET_DIR");
        forgetShippedPresetFiles();
        std::filesystem::remove_all(shipped_);
    }
    std::string shipped_;
};

TEST_F(Presets, FirstPresetUnlessFreestylerShips) {
    init();
    EXPECT_GT(context().presets.size(), 2u);
    EXPECT_EQ(context().selectedPreset, 0);
    avq_global_terminate();
    // Once a preset file named freestyler-5 exists and the remembered file list is dropped, a
    // fresh init selects it instead of the first preset.
    std::filesystem::copy_file(shipped_ + "/quad/a.json", shipped_ + "/quad/freestyler-5.json");
    forgetShippedPresetFiles();
    init();
    EXPECT_EQ(currentPreset(context()).id, "freestyler-5");
}

TEST_F(Presets, CreateAndSetPresetByNameOrId) {
    init();
    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    desc.preset = "four inch ANALOG";
    avq_drone* drone = create(&desc);
    // The name given in the description selects the preset with id "a" at spawn, without a
    // separate selectPreset call.
    EXPECT_EQ(server().selectedPresetId, "a");
    EXPECT_FALSE(server().called("selectPreset"));

    desc.preset = "no such quad";
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
    server().calls.clear();
    // An unknown preset fails before spawning, so no drone exists afterwards and create can run
    // again.
    EXPECT_EQ(avq_drone_create(&desc, &drone), AVQ_ERROR_NOT_FOUND);
    EXPECT_EQ(lastMessage(), "no preset named \"no such quad\"");
    EXPECT_FALSE(server().called("spawn"));

    drone = create();
    EXPECT_EQ(server().selectedPresetId, "a");
    ASSERT_EQ(avq_drone_set_preset(drone, "B"), AVQ_OK);
    EXPECT_EQ(server().selectedPresetId, "B");
    // Setting the preset by id also updates the preset kept in the context's settings.
    EXPECT_EQ(context().settings.preset, "B");
    EXPECT_EQ(avq_drone_set_preset(drone, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "preset is NULL");
    EXPECT_EQ(avq_drone_set_preset(drone, "zzz"), AVQ_ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace avq::test
