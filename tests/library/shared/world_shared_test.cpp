// The world exports with the real libaviqor.so and aviqor-server: what a game
// sees of the world it hands over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "include/aviqor.h"

namespace {

namespace fs = std::filesystem;

struct LogLines {
    std::vector<std::string> lines;
    static void take(void* user, int, const char* text) { static_cast<LogLines*>(user)->lines.push_back(text); }
};

class SharedWorld : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("avq-shared-world-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        dirText_ = dir_.string();
        avq_global_config c;
        avq_global_config_defaults(&c);  // y up, metres
        c.data_dir = dirText_.c_str();
        c.timing = AVQ_TIMING_MANUAL;
        c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
        c.log_callback = LogLines::take;
        c.log_user = &log_;
        ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    }
    void TearDown() override {
        avq_global_terminate();
        fs::remove_all(dir_);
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
    EXPECT_EQ(avq_static_surfaces_load(nullptr, 0), AVQ_OK) << avq_last_error();
    EXPECT_TRUE(logged("static collision: 0 triangles ("));

    const uint32_t outOfRange[3] = {0, 1, 4};  // an index equal to vertex_count
    const avq_mesh bad{plane_, 4, 0, outOfRange, 1, 0, nullptr, 0, {}};
    EXPECT_EQ(avq_static_surfaces_load(&bad, 1), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: mesh 0: index out of range or no positions");

    const avq_transform t{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    EXPECT_EQ(avq_surface_object_move(7, &t), AVQ_ERROR_NOT_FOUND);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_NOT_FOUND: no surface object 7");
}

// A drone dropped onto the loaded plane, under the default gravity that NULL
// restores, comes to rest on it.
TEST_F(SharedWorld, DroppedDroneRestsOnTheLoadedPlane) {
    ASSERT_EQ(avq_static_surfaces_load(&planeMesh_, 1), AVQ_OK) << avq_last_error();
    const float sideways[3] = {9.81f, 0, 0};
    ASSERT_EQ(avq_world_set_gravity(sideways), AVQ_OK);
    ASSERT_EQ(avq_world_set_gravity(nullptr), AVQ_OK);

    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    desc.position[1] = 1.0f;
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(&desc, &drone), AVQ_OK) << avq_last_error();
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

}  // namespace
