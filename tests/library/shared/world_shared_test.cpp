// The world exports with the real libaviqor.so and aviqor-server: what a game
// sees of the world it hands over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "include/aviqor.h"

namespace world_shared_test {
namespace {

namespace fs = std::filesystem;

struct LogLines {
    std::vector<std::string> lines;
    static void take(void* user, int, const char* text) { static_cast<LogLines*>(user)->lines.push_back(text); }
};

class SharedWorld : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("avq-shared-world-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        dirText_ = dir_.string();
    }
    // Default coordinates: y up, metres.
    void init(avq_coords coords = avq_coords_preset(0, 1.0f)) {
        avq_global_config c;
        avq_global_config_defaults(&c);
        c.data_dir = dirText_.c_str();
        c.coords = coords;
        c.timing = AVQ_TIMING_MANUAL;
        c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
        c.log_callback = LogLines::take;
        c.log_user = &log_;
        ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
        // The world outlives a terminate: an earlier test's plane in this
        // process would catch a falling drone.
        ASSERT_EQ(avq_static_surfaces_clear(), AVQ_OK);
    }
    void TearDown() override {
        avq_global_terminate();
        fs::remove_all(dir_);
    }
    // A drone placed at a height on the game's up axis; null, with a failure,
    // when it cannot be made.
    avq_drone* droneAt(int up, float height) {
        avq_drone_desc desc;
        avq_drone_desc_defaults(&desc);
        desc.position[up] = height;
        avq_drone* drone = nullptr;
        EXPECT_EQ(avq_drone_create(&desc, &drone), AVQ_OK) << avq_last_error();
        return drone;
    }

    // NULL gravity points down the game's up axis at 9.81 m/s^2 whatever the
    // axes and units: a dropped drone falls along it and nowhere else.
    void expectNullGravityPullsDownTheUpAxis(int preset, float units, int up) {
        init(avq_coords_preset(preset, units));
        float sideways[3] = {0, 0, 0};
        sideways[(up + 1) % 3] = 9.81f * units;
        ASSERT_EQ(avq_world_set_gravity(sideways), AVQ_OK) << avq_last_error();
        ASSERT_EQ(avq_world_set_gravity(nullptr), AVQ_OK) << avq_last_error();

        const float height = 50.0f * units;
        avq_drone* drone = droneAt(up, height);
        ASSERT_NE(drone, nullptr);
        const float seconds = 0.5f;
        ASSERT_EQ(avq_step(seconds), AVQ_OK) << avq_last_error();
        avq_frame frame;
        frame.struct_size = sizeof frame;
        ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
        // A little drag at these speeds.
        const float speed = 9.81f * seconds * units, drop = 0.5f * 9.81f * seconds * seconds * units;
        EXPECT_NEAR(frame.velocity[up], -speed, 0.05f * speed);
        EXPECT_NEAR(height - frame.position[up], drop, 0.05f * drop);
        for (int axis = 0; axis < 3; ++axis) {
            if (axis == up) continue;
            EXPECT_NEAR(frame.velocity[axis], 0.0f, 0.01f * units) << "axis " << axis;
            EXPECT_NEAR(frame.position[axis], 0.0f, 0.01f * units) << "axis " << axis;
        }
        ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
    }

    bool logged(const std::string& start) {
        for (const std::string& line : log_.lines) {
            if (line.rfind(start, 0) == 0) return true;
        }
        return false;
    }

    // A 200 m square at y = 0.
    const float plane_[12] = {-100, 0, -100, -100, 0, 100, 100, 0, 100, 100, 0, -100};
    const uint32_t planeIndices_[6] = {0, 1, 2, 0, 2, 3};
    const avq_mesh planeMesh_{plane_, 4, 0, planeIndices_, 2, 0, nullptr, 0, {}};
    LogLines log_;
    fs::path dir_;
    std::string dirText_;
};

TEST_F(SharedWorld, ExportErrorsAndEmptyLoad) {
    init();
    EXPECT_EQ(avq_static_surfaces_load(nullptr, 0), AVQ_OK) << avq_last_error();
    EXPECT_TRUE(logged("static collision: 0 triangles ("));

    const avq_transform t{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    EXPECT_EQ(avq_surface_object_move(7, &t), AVQ_ERROR_NOT_FOUND);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_NOT_FOUND: no surface object 7");
}

// A drone dropped onto the loaded plane, under the default gravity that NULL
// restores, comes to rest on it.
TEST_F(SharedWorld, DroppedDroneRestsOnTheLoadedPlane) {
    init();
    ASSERT_EQ(avq_static_surfaces_load(&planeMesh_, 1), AVQ_OK) << avq_last_error();
    const float sideways[3] = {9.81f, 0, 0};
    ASSERT_EQ(avq_world_set_gravity(sideways), AVQ_OK);
    ASSERT_EQ(avq_world_set_gravity(nullptr), AVQ_OK);

    avq_drone* drone = droneAt(1, 1.0f);
    ASSERT_NE(drone, nullptr);
    avq_frame frame;
    frame.struct_size = sizeof frame;
    ASSERT_EQ(avq_step(0.01f), AVQ_OK);
    ASSERT_EQ(avq_drone_tick(drone, 0.01f, &frame), AVQ_OK) << avq_last_error();
    EXPECT_GT(frame.position[1], 0.9f) << "starts in the air";
    EXPECT_EQ(frame.flags & AVQ_FRAME_GROUND_CONTACT, 0u);

    ASSERT_EQ(avq_step(2.0f), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    EXPECT_NE(frame.flags & AVQ_FRAME_GROUND_CONTACT, 0u);
    EXPECT_GE(frame.ground_distance, 0.0f);
    EXPECT_LT(frame.ground_distance, 0.1f) << "the drone's centre just above the plane";
    EXPECT_NEAR(frame.position[1], frame.ground_distance, 1e-3f);
    EXPECT_NEAR(frame.position[0], 0.0f, 0.05f) << "fell straight down";
    EXPECT_LT(frame.speed_kmh, 0.5f);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

// A new drone's first frame is that drone, before the first avq_step too: at
// its spawn, at rest on a charged pack above the plane, with the firmware's
// OSD, as the next frame goes on to show it; also after a level change
// (delete, terminate, init, create) in the middle of an armed climb.
TEST_F(SharedWorld, FirstFrameShowsTheNewDrone) {
    avq_frame frame;
    frame.struct_size = sizeof frame;
    float channels[12] = {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    const auto createAt = [&](float x, float height, float z) {
        avq_drone_desc desc;
        avq_drone_desc_defaults(&desc);
        desc.position[0] = x;
        desc.position[1] = height;
        desc.position[2] = z;
        avq_drone* drone = nullptr;
        EXPECT_EQ(avq_drone_create(&desc, &drone), AVQ_OK) << avq_last_error();
        return drone;
    };
    // The first frame, and the next one after a short step: the same drone.
    const auto expectFirstFrameAt = [&](avq_drone* drone, float x, float height, float z) {
        ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
        EXPECT_NEAR(frame.position[0], x, 1e-4f);
        EXPECT_GT(frame.position[1], height) << "the lowest sphere clears the spawn point";
        EXPECT_LT(frame.position[1], height + 0.1f);
        EXPECT_NEAR(frame.position[2], z, 1e-4f);
        EXPECT_NEAR(frame.ground_distance, frame.position[1], 1e-3f);
        EXPECT_EQ(frame.speed_kmh, 0.0f);
        EXPECT_GT(frame.cell_voltage, 3.5f);
        EXPECT_NE(std::count(frame.osd, frame.osd + sizeof frame.osd, 0), 480) << "the firmware's OSD";
        const avq_frame first = frame;
        avq_input_set_channels(channels, 12);
        ASSERT_EQ(avq_step(0.002f), AVQ_OK) << avq_last_error();
        ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(frame.position[i], first.position[i], 1e-3f) << i;
        EXPECT_NEAR(frame.cell_voltage, first.cell_voltage, 0.2f) << "loaded from the first step on";
        EXPECT_EQ(frame.flags & AVQ_FRAME_ARMED, first.flags & AVQ_FRAME_ARMED);
    };

    init();
    ASSERT_EQ(avq_static_surfaces_load(&planeMesh_, 1), AVQ_OK) << avq_last_error();
    avq_drone* drone = createAt(2, 1, -3);
    ASSERT_NE(drone, nullptr);
    expectFirstFrameAt(drone, 2, 1, -3);

    // Armed and climbing; the pilot's switch stays on through the level change.
    const auto fly = [&](float seconds) {
        for (int n = int(seconds / 0.05f + 0.5f); n > 0; --n) {
            avq_input_set_channels(channels, 12);
            ASSERT_EQ(avq_step(0.05f), AVQ_OK) << avq_last_error();
        }
        ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    };
    fly(6.0f);
    channels[4] = 1;  // the ARM switch
    for (int i = 0; i < 20 && !(frame.flags & AVQ_FRAME_ARMED); ++i) fly(0.05f);
    ASSERT_TRUE(frame.flags & AVQ_FRAME_ARMED) << frame.arming_text;
    channels[2] = 0.5f;
    fly(0.5f);
    ASSERT_TRUE(frame.flags & AVQ_FRAME_ARMED);
    channels[2] = -1;

    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
    avq_global_terminate();
    init();
    ASSERT_EQ(avq_static_surfaces_load(&planeMesh_, 1), AVQ_OK) << avq_last_error();
    drone = createAt(-5, 2, 4);
    ASSERT_NE(drone, nullptr);
    expectFirstFrameAt(drone, -5, 2, 4);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

// A reset in manual timing shows on the next tick, before the next step: the
// drone at rest at the new spot, not where it was falling.
TEST_F(SharedWorld, ResetShowsOnTheNextTick) {
    init();
    ASSERT_EQ(avq_static_surfaces_load(&planeMesh_, 1), AVQ_OK) << avq_last_error();
    avq_drone* drone = droneAt(1, 30.0f);
    ASSERT_NE(drone, nullptr);
    avq_frame frame;
    frame.struct_size = sizeof frame;
    ASSERT_EQ(avq_step(0.5f), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    ASSERT_LT(frame.velocity[1], -1.0f) << "falling";

    const float at[3] = {3, 2, -4};
    ASSERT_EQ(avq_drone_reset(drone, at, nullptr), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    EXPECT_NEAR(frame.position[0], 3.0f, 1e-4f);
    EXPECT_GT(frame.position[1], 2.0f) << "the lowest sphere clears the spot";
    EXPECT_LT(frame.position[1], 2.1f);
    EXPECT_NEAR(frame.position[2], -4.0f, 1e-4f);
    EXPECT_EQ(frame.speed_kmh, 0.0f);
    EXPECT_NEAR(frame.ground_distance, frame.position[1], 1e-3f);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

TEST_F(SharedWorld, NullGravityPullsDownYUpRightHandedMetres) { expectNullGravityPullsDownTheUpAxis(0, 1.0f, 1); }

TEST_F(SharedWorld, NullGravityPullsDownZUpLeftHandedCentimetres) { expectNullGravityPullsDownTheUpAxis(2, 100.0f, 2); }

// Both mesh exports refuse an index equal to vertex_count, given or implied,
// and a refused static load leaves the earlier plane in the server's world.
TEST_F(SharedWorld, AnIndexEqualToTheVertexCountIsRefused) {
    init();
    ASSERT_EQ(avq_static_surfaces_load(&planeMesh_, 1), AVQ_OK) << avq_last_error();
    const uint32_t fourth[3] = {0, 1, 4};
    const avq_mesh given{plane_, 4, 0, fourth, 1, 0, nullptr, 0, {}};
    // Without indices, triangle 1 needs vertices 3, 4 and 5.
    const float five[15] = {-100, 0, -100, -100, 0, 100, 100, 0, 100, 100, 0, -100, 0, 0, 0};
    const avq_mesh implied{five, 5, 0, nullptr, 2, 0, nullptr, 0, {}};
    const struct {
        const char* name;
        const avq_mesh* bad;
        unsigned index;
    } cases[] = {{"given", &given, 0}, {"implied", &implied, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const avq_mesh meshes[2] = {c.index == 0 ? *c.bad : planeMesh_, c.index == 0 ? planeMesh_ : *c.bad};
        EXPECT_EQ(avq_static_surfaces_load(meshes, 2), AVQ_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(std::string(avq_last_error()), "AVQ_ERROR_INVALID_ARGUMENT: mesh " + std::to_string(c.index) +
                                                     ": index out of range or no positions");
        unsigned id = 99;
        EXPECT_EQ(avq_surface_object_create(c.bad, nullptr, &id), AVQ_ERROR_INVALID_ARGUMENT);
        EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: mesh: index out of range or no positions");
        EXPECT_EQ(id, 99u);
    }

    avq_drone* drone = droneAt(1, 1.0f);
    ASSERT_NE(drone, nullptr);
    ASSERT_EQ(avq_step(2.0f), AVQ_OK) << avq_last_error();
    avq_frame frame;
    frame.struct_size = sizeof frame;
    ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    EXPECT_NE(frame.flags & AVQ_FRAME_GROUND_CONTACT, 0u);
    EXPECT_NEAR(frame.position[1], 0.0f, 0.1f) << "rests on the plane loaded before";
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

// Two moves of one plate queued before a step: the server sees the second
// alone, a jump it takes as a new place. Had the first reached it too, the
// server would read the pair as the plate moving down fast (0.9 m, then
// 1.8 m, within the step) and carry it on down past the second pose; the
// first alone would end elsewhere too.
TEST_F(SharedWorld, OfTwoQueuedMovesOnlyTheSecondReachesTheServer) {
    init();
    avq_drone* drone = droneAt(1, 0.5f);
    ASSERT_NE(drone, nullptr);
    // A 4 m plate under the drone.
    const float plate[12] = {-2, 0, -2, -2, 0, 2, 2, 0, 2, 2, 0, -2};
    const avq_mesh plateMesh{plate, 4, 0, planeIndices_, 2, 0, nullptr, 0, {}};
    unsigned id = 0;
    ASSERT_EQ(avq_surface_object_create(&plateMesh, nullptr, &id), AVQ_OK) << avq_last_error();
    const avq_transform first{{0, -0.9f, 0}, {0, 0, 0, 1}, {}}, second{{0, -1.8f, 0}, {0, 0, 0, 1}, {}};
    ASSERT_EQ(avq_surface_object_move(id, &first), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_surface_object_move(id, &second), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_step(0.1f), AVQ_OK) << avq_last_error();

    avq_frame frame;
    frame.struct_size = sizeof frame;
    bool touchedPlate = false;
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(avq_step(0.1f), AVQ_OK) << avq_last_error();
        ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
        for (uint32_t k = 0; k < frame.contact_count; ++k) {
            touchedPlate = touchedPlate || frame.contacts[k].object_id == static_cast<int32_t>(id);
        }
    }
    EXPECT_TRUE(touchedPlate);
    EXPECT_NE(frame.flags & AVQ_FRAME_GROUND_CONTACT, 0u);
    EXPECT_GT(frame.position[1], -1.8f) << "on the plate, not through it";
    EXPECT_LT(frame.position[1], -1.7f) << "the plate at the second pose";
    EXPECT_LT(frame.speed_kmh, 0.5f);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

}  // namespace
}  // namespace world_shared_test
