// The overlay through libaviqor.so and its real aviqor-server, with the
// exported interface only; page texts are read back from the draw lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "include/aviqor.h"
#include "tests/library/overlay/draw_checks.h"
#include "tests/library/overlay/draw_text.h"

namespace avq::overlaytest {
namespace {

namespace fs = std::filesystem;

// Views the exported draw data through DrawData, the type the checks and decoder take.
const DrawData* asDrawData(const avq_draw_data* data) { return reinterpret_cast<const DrawData*>(data); }

const GlyphDecoder& decoder() {
    static const GlyphDecoder* shared = new GlyphDecoder();
    return *shared;
}

// Like the collision-view fixture but without video effects. frame, shownWords and clickWord all
// read text from the most recent render, and window measures the main window.
class OverlayLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The per-test directory holds this test's settings.json. It is removed here and again in
        // TearDown.
        dir_ = fs::temp_directory_path() / ("avq-overlay-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        dirText_ = dir_.string();
        // The overlay lives as long as the process: each test starts it over.
        avq_overlay_set_open(0);
        // KeysOpenAndCloseTheOverlay switches the toggle key to 'O', so it is set back to 280
        // before every test.
        avq_overlay_set_toggle_key(280);
        avq_overlay_set_display(1280, 720, 1);
    }
    void TearDown() override {
        avq_global_terminate();
        fs::remove_all(dir_);
    }
    void init() {
        avq_global_config c;
        avq_global_config_defaults(&c);
        c.data_dir = dirText_.c_str();
        c.timing = AVQ_TIMING_MANUAL;
        c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
        ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    }
    // One frame, checked; its text read back (empty when nothing was drawn).
    const avq_draw_data* frame() {
        const avq_draw_data* data = avq_overlay_render(1.0f / 60);
        if (data) expectValidDrawData(*asDrawData(data));
        runs_ = data ? decoder().decode(*asDrawData(data)) : std::vector<TextRun>{};
        return data;
    }
    std::vector<Word> shownWords() {
        // Renders a new frame first, so the words returned are those currently drawn.
        frame();
        return words(runs_);
    }
    bool clickWord(const std::string& text) {
        const std::vector<Word> all = words(runs_);
        const Word* word = findWord(all, text);
        if (!word) return false;
        // Hovers for one frame, then presses and releases, then renders two frames so runs_ shows
        // the result of the click.
        avq_overlay_mouse_move(word->centre.x, word->centre.y);
        frame();
        avq_overlay_mouse_button(0, 1);
        avq_overlay_mouse_button(0, 0);
        frame();
        frame();
        return true;
    }
    // The main window's bounds, by the list that holds its first tab.
    Box window() {
        const avq_draw_data* data = frame();
        const std::vector<Word> all = words(runs_);
        // The tab word Fly is in the same draw list as the window, so that list's bounds are the
        // window's.
        const Word* tab = findWord(all, "Fly");
        EXPECT_TRUE(data && tab);
        // Uses EXPECT because the function returns a value. On failure an empty Box is returned,
        // and the size checks that follow fail.
        return data && tab ? listBounds(*asDrawData(data), tab->list) : Box{};
    }

    fs::path dir_;
    std::string dirText_;
    std::vector<TextRun> runs_;
};

TEST_F(OverlayLibrary, BeforeInitNothingIsDrawnAndTheAtlasIsThere) {
    avq_overlay_set_open(1);
    // Without init, render returns null and sets no error.
    EXPECT_EQ(avq_overlay_render(1.0f / 60), nullptr);
    EXPECT_STREQ(avq_last_error(), "");

    avq_texture texture{};
    // The atlas, texture 1, is available before init, at revision 1 and with the decoder's own
    // pixels.
    ASSERT_EQ(avq_texture_get(1, &texture), AVQ_OK) << avq_last_error();
    EXPECT_EQ(texture.revision, 1u);
    ASSERT_EQ(texture.width, static_cast<uint32_t>(decoder().width()));
    ASSERT_EQ(texture.height, static_cast<uint32_t>(decoder().height()));
    // size_t{width} makes the product width × height × 4 (four bytes a pixel) be computed in
    // size_t.
    EXPECT_EQ(std::memcmp(texture.pixels, decoder().pixels(), size_t{texture.width} * texture.height * 4), 0);

    EXPECT_EQ(avq_texture_get(3, &texture), AVQ_ERROR_NOT_FOUND);
    // An unknown id and a null out pointer each fail with these exact messages.
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_NOT_FOUND: unknown texture id 3");
    EXPECT_EQ(avq_texture_get(1, nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: out is NULL");
}

TEST_F(OverlayLibrary, FramesOnlyWhileOpenOnTheFontAtlas) {
    avq_texture before{};
    ASSERT_EQ(avq_texture_get(1, &before), AVQ_OK);
    init();
    // Right after init the overlay is still closed, so no frame is drawn.
    EXPECT_EQ(frame(), nullptr);
    avq_overlay_set_open(1);
    EXPECT_EQ(avq_overlay_is_open(), 1);
    EXPECT_EQ(avq_overlay_wants_input(), 1);
    const avq_draw_data* data = frame();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->display_width, 1280);
    EXPECT_EQ(data->display_height, 720);
    int fontCommands = 0;
    // Counts the draw commands, across all lists, that sample texture 1; text is drawn from it.
    for (int l = 0; l < data->list_count; ++l)
        for (int c = 0; c < data->lists[l].command_count; ++c)
            fontCommands += data->lists[l].commands[c].texture_id == 1;
    EXPECT_GT(fontCommands, 0);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_NE(findRun(runs_, "aviqor - FPV drone"), nullptr);

    avq_texture after{};
    ASSERT_EQ(avq_texture_get(1, &after), AVQ_OK);
    EXPECT_EQ(after.revision, 1u);
    // Neither init nor rendering rebuilt the atlas: the revision and the pixel pointer are the
    // same as before init.
    EXPECT_EQ(after.pixels, before.pixels);

    avq_overlay_set_open(0);
    EXPECT_EQ(frame(), nullptr);
    avq_global_terminate();
    // The open state survives terminate, but with the library shut down nothing is drawn.
    avq_overlay_set_open(1);
    EXPECT_EQ(avq_overlay_render(1.0f / 60), nullptr);
    EXPECT_EQ(avq_overlay_is_open(), 1);
}

TEST_F(OverlayLibrary, TheGamesActionsShowAndQueueTheirPresses) {
    init();
    avq_overlay_set_action(5, "a");
    avq_overlay_set_action(7, "b");
    // Setting id 5 again replaces its label, so a disappears. Id 0 is not accepted at all.
    avq_overlay_set_action(5, "c");
    avq_overlay_set_action(0, "ignored");
    avq_overlay_set_open(1);
    frame();
    const std::vector<Word> all = shownWords();
    const Word* c = findWord(all, "c");
    const Word* b = findWord(all, "b");
    ASSERT_TRUE(c && b) << screenText(runs_);
    EXPECT_EQ(findWord(all, "a"), nullptr);
    EXPECT_EQ(findWord(all, "ignored"), nullptr);
    // c, the label of 5, is laid out before b: either above it, or left of it on the same line.
    EXPECT_TRUE(c->y < b->y || (c->y == b->y && c->x < b->x));

    ASSERT_TRUE(clickWord("b"));
    ASSERT_TRUE(clickWord("c"));
    // Presses queue in click order, so b then c gives 7 then 5, and 0 once the queue is empty.
    EXPECT_EQ(avq_overlay_poll_action(), 7);
    EXPECT_EQ(avq_overlay_poll_action(), 5);
    EXPECT_EQ(avq_overlay_poll_action(), 0);

    ASSERT_TRUE(clickWord("c"));
    ASSERT_TRUE(clickWord("b"));
    // Removing action 5 with a null label also drops its queued press. Only 7 is polled, and c is
    // no longer drawn.
    avq_overlay_set_action(5, nullptr);
    EXPECT_EQ(avq_overlay_poll_action(), 7);
    EXPECT_EQ(avq_overlay_poll_action(), 0);
    EXPECT_EQ(findWord(shownWords(), "c"), nullptr);
}

TEST_F(OverlayLibrary, TheWindowFitsTheDisplay) {
    init();
    avq_overlay_set_open(1);
    const struct {
        float width, height, windowWidth, windowHeight;
    } cases[] = {{640, 480, 620, 460}, {1920, 1080, 984, 744}};
    for (const auto& c : cases) {
        avq_overlay_set_display(c.width, c.height, 1);
        avq_overlay_set_embedded(1);  // the floating window is laid out anew
        frame();
        // Back to the floating window, whose new layout is the one measured.
        avq_overlay_set_embedded(0);
        frame();
        const Box box = window();
        EXPECT_NEAR(box.width(), c.windowWidth, 2) << c.width;
        EXPECT_NEAR(box.height(), c.windowHeight, 2) << c.width;
        EXPECT_NEAR(box.x0, (c.width - c.windowWidth) / 2, 1) << c.width;
        EXPECT_NEAR(box.y0, (c.height - c.windowHeight) / 2, 1) << c.width;
    }
    // A size past any display is cut down; nonsense leaves the last size.
    avq_overlay_set_display(1e9f, 1e9f, 1);
    // 1e9 is clamped to 16384.
    EXPECT_EQ(frame()->display_width, 16384);
    // NaN and negative sizes are ignored, so the clamped 16384 remains.
    avq_overlay_set_display(NAN, -1, NAN);
    EXPECT_EQ(frame()->display_height, 16384);
}

TEST_F(OverlayLibrary, KeysOpenAndCloseTheOverlay) {
    init();
    // With no frame rendered yet, one press of key 280 opens the overlay, and its release leaves
    // it open.
    EXPECT_EQ(avq_input_key(280, 1), AVQ_OK);
    EXPECT_EQ(avq_overlay_is_open(), 1);
    EXPECT_EQ(avq_input_key(280, 0), AVQ_OK);
    EXPECT_EQ(avq_overlay_is_open(), 1);
    // A frame is rendered between opening and the next press, and that press then closes the
    // overlay.
    frame();
    avq_input_key(280, 1);
    EXPECT_EQ(avq_overlay_is_open(), 0);
    avq_input_key(280, 0);

    // After switching the key, 280 no longer toggles the overlay, and 'O' does.
    avq_overlay_set_toggle_key('O');
    avq_input_key(280, 1);
    EXPECT_EQ(avq_overlay_is_open(), 0);
    avq_input_key('O', 1);
    EXPECT_EQ(avq_overlay_is_open(), 1);
    frame();
    // Key 27 closes the overlay, and nothing is left wanting text input.
    avq_input_key(27, 1);
    EXPECT_EQ(avq_overlay_is_open(), 0);
    EXPECT_EQ(avq_overlay_wants_text(), 0);
}

TEST_F(OverlayLibrary, ConfiguratorAndAboutPages) {
    init();
    avq_overlay_set_display(1920, 1080, 1);
    avq_overlay_set_open(1);
    frame();
    frame();
    ASSERT_TRUE(clickWord("Configurator")) << screenText(runs_);
    frame();
    // This page reports the AVQ_CONFIG_NO_CONFIGURATOR flag passed to init.
    EXPECT_NE(findRun(runs_, "The Configurator connection is disabled by the game."), nullptr) << screenText(runs_);
    EXPECT_NE(findRun(runs_, "Boot logo on every spawn"), nullptr);

    ASSERT_TRUE(clickWord("About"));
    frame();
    const std::vector<Word> all = words(runs_);
    const Word* version = findWord(all, "Version");
    ASSERT_NE(version, nullptr) << screenText(runs_);
    EXPECT_NE(findRun(runs_, "1.5.1"), nullptr);
    EXPECT_NE(findRun(runs_, "Dear ImGui (MIT): this overlay"), nullptr);

    // Copies go to the game's clipboard while it gives one.
    struct Clipboard {
        std::string text;
        int sets = 0;
        // Plain functions with a user pointer back to the local struct; set also counts its calls.
        static void set(void* user, const char* text) {
            static_cast<Clipboard*>(user)->text = text;
            ++static_cast<Clipboard*>(user)->sets;
        }
        static const char* get(void* user) { return static_cast<Clipboard*>(user)->text.c_str(); }
    } clipboard;
    avq_overlay_set_clipboard(Clipboard::set, Clipboard::get, &clipboard);
    ASSERT_TRUE(clickWord("Copy"));
    EXPECT_EQ(clipboard.sets, 1);
    // rfind from position 0 returns 0 only when the text starts with this prefix.
    EXPECT_EQ(clipboard.text.rfind("aviqor\nVersion: 1.5.1\nCommit: ", 0), 0u) << clipboard.text;
    // The callbacks are removed before clipboard, a local, goes out of scope. The Copy after this
    // must not call set, so sets stays 1.
    avq_overlay_set_clipboard(nullptr, nullptr, nullptr);
    frame();
    ASSERT_TRUE(clickWord("Copy"));
    EXPECT_EQ(clipboard.sets, 1);
}

}  // namespace
}  // namespace avq::overlaytest
