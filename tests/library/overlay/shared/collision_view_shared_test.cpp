// The collision view and the Camera & sound page through libaviqor.so and
// its real aviqor-server: the view starts Solid from the environment and
// draws a world built with the surface-object exports; the page's settings
// go to settings.json and come back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/aviqor.h"
#include "tests/library/overlay/draw_checks.h"
#include "tests/library/overlay/draw_text.h"

namespace avq::overlaytest {
namespace {

namespace fs = std::filesystem;

// Before the overlay exists: the view reads its mode once, when it is made.
const bool kSolidFromTheEnvironment = setenv("AVIQOR_COLLISION_VIEW", "solid", 1) == 0;

// Views the exported draw data through the DrawData type that expectValidDrawData and the decoder
// take.
const DrawData* asDrawData(const avq_draw_data* data) { return reinterpret_cast<const DrawData*>(data); }

const GlyphDecoder& decoder() {
    // Made on first use and kept until the process ends, so every test in the file decodes with
    // one decoder.
    static const GlyphDecoder* shared = new GlyphDecoder();
    return *shared;
}

// Each test gets its own data directory and a closed overlay on a 1280 by 720 display. init starts
// the library, frame renders one frame and reads back its text, and TearDown deletes any drone and
// shuts the library down.
class CollisionViewLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set during static initialisation, before main and before any overlay
        // exists. Asserting on it here makes a failed setenv fail every test instead of going
        // unnoticed.
        ASSERT_TRUE(kSolidFromTheEnvironment);
        // The process id and the test name keep apart the directories of concurrent runs and of
        // separate tests. For example, process 1234 running SolidViewOfASurfaceObject uses
        // avq-collision-1234-SolidViewOfASurfaceObject.
        dir_ = fs::temp_directory_path() / ("avq-collision-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a previous run left under the same name, so settings.json is only read
        // back if this test wrote it.
        fs::remove_all(dir_);
        dirText_ = dir_.string();
        // The overlay outlives each test, so its open state and display size are put back here
        // rather than inherited from the test before.
        avq_overlay_set_open(0);
        avq_overlay_set_display(1280, 720, 1);
    }
    void TearDown() override {
        // The drone is deleted before terminate, while the library that made it still runs.
        if (drone_) avq_drone_delete(drone_);
        avq_global_terminate();
        fs::remove_all(dir_);
    }
    void init() {
        avq_global_config c;
        avq_global_config_defaults(&c);
        // dirText_ is a member, so the pointer handed over here stays valid for the whole test.
        // settings.json is written under this directory.
        c.data_dir = dirText_.c_str();
        // Manual timing lets the test advance the simulation itself through avq_step.
        c.timing = AVQ_TIMING_MANUAL;
        // The video-effects flag is what the first test relies on when it expects the 2 bit of the
        // tick's video flags.
        c.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_VIDEO_EFFECTS;
        ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    }
    const avq_draw_data* frame() {
        // Each call advances the overlay by a sixtieth of a second. A null result means nothing
        // was drawn, and runs_ is then emptied so no stale text can be found.
        const avq_draw_data* data = avq_overlay_render(1.0f / 60);
        if (data) expectValidDrawData(*asDrawData(data));
        runs_ = data ? decoder().decode(*asDrawData(data)) : std::vector<TextRun>{};
        return data;
    }
    bool clickWord(const std::string& text) {
        // Looks only in runs_, so a frame must have been rendered since whatever last changed the
        // screen.
        const std::vector<Word> all = words(runs_);
        const Word* word = findWord(all, text);
        if (!word) return false;
        clickAt(word->centre.x, word->centre.y);
        return true;
    }
    void clickAt(float x, float y) {
        // One frame is rendered at the new pointer position before the press. Two frames after the
        // release leave runs_ holding the text drawn after the click.
        avq_overlay_mouse_move(x, y);
        frame();
        avq_overlay_mouse_button(0, 1);
        avq_overlay_mouse_button(0, 0);
        frame();
        frame();
    }
    // The Camera & sound page, filling the display.
    void openCameraPage() {
        // The page is drawn embedded on a 1920 by 1200 display, and three frames are rendered
        // before the tab's word is looked for.
        avq_overlay_set_display(1920, 1200, 1);
        avq_overlay_set_embedded(1);
        avq_overlay_set_open(1);
        for (int i = 0; i < 3; ++i) frame();
        // sound is matched as a single word of the tab title, not as the whole run.
        ASSERT_TRUE(clickWord("sound")) << screenText(runs_);
        frame();
    }

    fs::path dir_;
    std::string dirText_;
    // Text of the most recent frame() call; empty when that frame drew nothing.
    std::vector<TextRun> runs_;
    // Set only by a test that creates a drone; TearDown deletes it when it is not null.
    avq_drone* drone_ = nullptr;
};

// A closed box of twelve triangles around the origin, 10 m from it.
unsigned boxObject() {
    // Static storage keeps the arrays alive after the call, whether or not the library holds on to
    // these pointers.
    static const float p[8][3] = {{-10, -10, -10}, {10, -10, -10}, {10, 10, -10}, {-10, 10, -10},
                                  {-10, -10, 10},  {10, -10, 10},  {10, 10, 10},  {-10, 10, 10}};
    // Three indices per triangle and two triangles per face of the box make 36 in all. Every face
    // reuses four of the eight corners in p.
    static const uint32_t index[36] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                                       3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
    avq_mesh mesh{};
    mesh.positions = p;
    mesh.vertex_count = 8;
    mesh.indices = index;
    mesh.triangle_count = 12;
    unsigned id = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. On failure id stays 0, which the test checks.
    EXPECT_EQ(avq_surface_object_create(&mesh, nullptr, &id), AVQ_OK) << avq_last_error();
    return id;
}

template <typename T>
T videoField(const avq_frame& frame, size_t offset) {
    T value;
    std::memcpy(&value, frame.video_link + offset, sizeof value);
    return value;
}

TEST_F(CollisionViewLibrary, SolidViewOfASurfaceObject) {
    init();
    // Before the first tick: the display black, the status says why.
    const avq_draw_data* data = frame();
    ASSERT_NE(data, nullptr);
    EXPECT_NE(findRun(runs_, "no drone flying"), nullptr) << screenText(runs_);
    // Opaque black: the top byte is alpha.
    EXPECT_EQ(data->lists[0].vertices[0].color, 0xFF000000u);

    EXPECT_NE(boxObject(), 0u);
    ASSERT_EQ(avq_drone_create(nullptr, &drone_), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_step(0.01f), AVQ_OK) << avq_last_error();
    avq_frame tick;
    tick.struct_size = sizeof tick;
    ASSERT_EQ(avq_drone_tick(drone_, 0.016f, &tick), AVQ_OK) << avq_last_error();

    data = frame();
    ASSERT_NE(data, nullptr);
    const avq_draw_list& list = data->lists[0];
    // At least two quads of four vertices each: the display background first, then the picture.
    ASSERT_GE(list.vertex_count, 8);
    // The whole display in opaque black, then the picture in the background colour.
    EXPECT_EQ(list.vertices[0].x, 0);
    EXPECT_EQ(list.vertices[0].y, 0);
    // Vertices 0 and 2 are opposite corners of the first quad, and 4 and 6 of the second.
    EXPECT_EQ(list.vertices[2].x, 1280);
    EXPECT_EQ(list.vertices[2].y, 720);
    EXPECT_EQ(list.vertices[0].color, 0xFF000000u);
    // Without the resolution effect the picture fills the display; with it, the picture is fitted
    // at aspect p and centred. For p = 4/3, the display's 1280/720 = 1.78 is wider, so w = 960 and
    // x0 = 160 at full height. For p = 2, h = 640 and y0 = 40.
    float x0 = 0, y0 = 0, w = 1280, h = 720;
    const uint32_t flags = videoField<uint32_t>(tick, 0);
    // c and shown are the two aspects read from the tick. shown is used when it is above 0.1,
    // otherwise c.
    const float c = videoField<float>(tick, 8), shown = videoField<float>(tick, 2672);
    if ((flags & 2u) && c > 0.1f) {
        const float p = shown > 0.1f ? shown : c;
        if (1280.0f / 720 > p)
            w = p * 720, x0 = (1280 - w) / 2;
        else
            h = 1280 / p, y0 = (720 - h) / 2;
    }
    EXPECT_TRUE(flags & 2u) << "the game draws the resolution effect and the setting is on";
    EXPECT_NEAR(list.vertices[4].x, x0, 0.01f);
    EXPECT_NEAR(list.vertices[4].y, y0, 0.01f);
    EXPECT_NEAR(list.vertices[6].x, x0 + w, 0.01f);
    EXPECT_NEAR(list.vertices[6].y, y0 + h, 0.01f);
    // Colour bytes run alpha, blue, green, red from high to low. Red is 0.075 × 255 ≈ 19 = 0x13,
    // green 0.085 × 255 ≈ 22 = 0x16, and blue 0.105 × 255 ≈ 27 = 0x1B.
    EXPECT_EQ(list.vertices[4].color, 0xFF1B1613u);  // (0.075, 0.085, 0.105)

    // The legend: title, status with the drawn pieces, all eleven rows.
    EXPECT_NE(findRun(runs_, "Collision view (F8 > Camera & sound)"), nullptr);
    bool counted = false;
    // A run longer than ten characters that ends in " triangles" has a count in front. "0
    // triangles" passes that length check, so it is excluded to require at least one drawn
    // triangle.
    for (const TextRun& run : runs_)
        counted |= run.text.size() > 10 && run.text.compare(run.text.size() - 10, 10, " triangles") == 0 &&
                   run.text != "0 triangles";
    EXPECT_TRUE(counted) << screenText(runs_);
    // Every row of the legend must be drawn, matched as whole runs.
    for (const char* row : {"surface", "moving object", "breaks the props", "clear to the video signal",
                            "no collision, blocks video", "raycast callback plane", "drone body, canopy",
                            "motors, prop tips", "prop discs, prop strikes", "contact", "hit that damages the VTX"})
        EXPECT_NE(findRun(runs_, row), nullptr) << row;
}

TEST_F(CollisionViewLibrary, CameraAndSoundSettingsRoundTripThroughSettingsJson) {
    init();
    ASSERT_EQ(avq_camera_set_fov(120), AVQ_OK);
    // 59 is rejected, so the 120 set on the line above stays the value saved later.
    EXPECT_EQ(avq_camera_set_fov(59), AVQ_ERROR_INVALID_ARGUMENT);
    avq_audio_set_volume(0.75f);
    avq_audio_set_beep_volume(0.25f);
    avq_audio_set_wind_noise_volume(1.25f);
    openCameraPage();
    ASSERT_NE(findRun(runs_, "Chase camera"), nullptr) << screenText(runs_);
    EXPECT_NE(findRun(runs_, "120"), nullptr);
    // Volumes are shown with three decimals, so 0.75 reads 0.750.
    EXPECT_NE(findRun(runs_, "0.750"), nullptr);
    const TextRun* distance = findRun(runs_, "Distance behind (m)");
    ASSERT_NE(distance, nullptr);
    // The slider's value is drawn to the left of its label on the same line. Clicking 12 pixels
    // left of the label, halfway down it, sets a value that the checks below expect in (5.5, 6.0].
    clickAt(distance->x() - 12, distance->y + distance->height / 2);  // near 6 m
    ASSERT_TRUE(clickWord("aspect")) << screenText(runs_);            // "Camera resolution and aspect" off
    // The file is read only after the library is shut down, so what is checked is what the next
    // init loads.
    avq_global_terminate();

    std::ifstream file(dir_ / "settings.json");
    // With exceptions off, a missing or malformed file parses to a discarded value, which
    // is_object rejects instead of the parse throwing.
    const nlohmann::json saved = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    // Each default differs from the expected value, so a missing key fails its check. That is why
    // videoResolution defaults to true here: false is expected.
    EXPECT_EQ(saved.value("cameraFov", 0.0), 120);
    EXPECT_EQ(saved.value("videoResolution", true), false);
    EXPECT_EQ(saved.value("audioVolume", 0.0), 0.75);
    EXPECT_EQ(saved.value("beepVolume", 0.0), 0.25);
    EXPECT_EQ(saved.value("windNoiseVolume", 0.0), 1.25);
    const double chase = saved.value("chaseDistance", 0.0);
    EXPECT_GT(chase, 5.5);
    EXPECT_LE(chase, 6.0);

    // The open state survives terminate, so after this init the two frames below draw the page
    // again from the loaded settings.
    init();
    EXPECT_EQ(avq_camera_get_fov(), 120);
    // 0 resets the field of view to the preset's, which the next line checks is no longer 120.
    EXPECT_EQ(avq_camera_set_fov(0), AVQ_OK);  // back to the preset's
    EXPECT_NE(avq_camera_get_fov(), 120);
    frame();
    frame();
    EXPECT_NE(findRun(runs_, "0.250"), nullptr) << screenText(runs_);
    EXPECT_NE(findRun(runs_, "1.250"), nullptr);
    char shown[16];
    // Formats the saved distance as the slider shows it; for example, 5.78 reads 5.8.
    std::snprintf(shown, sizeof shown, "%.1f", chase);
    EXPECT_NE(findRun(runs_, shown), nullptr) << shown;
    EXPECT_EQ(findRun(runs_, "Analog video noise") != nullptr, true);
}

}  // namespace
}  // namespace avq::overlaytest
