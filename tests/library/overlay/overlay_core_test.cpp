/*
 * Renders the overlay through OverlayHarness and checks its frames, the placement of its window,
 * the font atlas, its handling of the ImGui context, the game's action buttons, and how it reacts
 * to an unmapped radio and a running radio wizard. Most checks read text back by decoding glyphs
 * out of the draw data. They find the main window as the draw list that holds the "Fly" tab.
 * Display size, scale and time step are also given unsound values to check what the overlay uses
 * in their place. Each test builds its own harness, so no state carries over between tests.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "library/input/input_manager.h"
#include "library/input/key_codes.h"
#include "tests/library/input/input_test_support.h"
#include "tests/library/overlay/overlay_test_support.h"

namespace avq::overlaytest {
namespace {

// Title of the floating window; embedded mode draws no title.
constexpr char kTitle[] = "aviqor - FPV drone";

// The main window's bounds, found by its title (floating) or its first tab
// (embedded).
Box windowBox(OverlayHarness& h) {
    // Renders a fresh frame to search. If the frame is null or "Fly" is missing, the failure is
    // recorded and an empty Box is returned.
    const DrawData* data = h.frame();
    EXPECT_NE(data, nullptr);
    if (!data) return {};
    const std::vector<TextRun> runs = OverlayHarness::decoder().decode(*data);
    const std::vector<Word> all = words(runs);
    const Word* anchor = findWord(all, "Fly");
    EXPECT_NE(anchor, nullptr);
    return anchor ? listBounds(*data, anchor->list) : Box{};
}

void expectBox(const Box& box, float x, float y, float w, float hgt) {
    // Anti-aliased edges reach half a pixel past the window.
    EXPECT_NEAR(box.x0, x, 1.0f);
    EXPECT_NEAR(box.y0, y, 1.0f);
    // Width and height allow 2 px because the two opposite edges can each overreach.
    EXPECT_NEAR(box.width(), w, 2.0f);
    EXPECT_NEAR(box.height(), hgt, 2.0f);
}

TEST(OverlayFrame, NothingIsBuiltWhileClosedWithTheCollisionViewOff) {
    OverlayHarness h;
    EXPECT_EQ(h.frame(), nullptr);
    // A closed overlay builds nothing, and its clock does not start.
    EXPECT_EQ(h.overlay.overlayClock(), 0.0);

    h.overlay.setOpen(true);
    const DrawData* data = h.frame();
    ASSERT_NE(data, nullptr);
    // Without setDisplay the display is 1280 by 720.
    EXPECT_EQ(data->displayWidth, 1280);
    EXPECT_EQ(data->displayHeight, 720);
    bool fontTexture = false;
    for (int l = 0; l < data->listCount; ++l)
        for (int c = 0; c < data->lists[l].commandCount; ++c) fontTexture |= data->lists[l].commands[c].textureId == 1;
    EXPECT_TRUE(fontTexture);

    h.overlay.setOpen(false);
    EXPECT_EQ(h.frame(), nullptr);
}

TEST(OverlayFrame, TheCollisionViewBuildsFramesWithoutTheWindowOrCursor) {
    OverlayHarness h;
    h.overlay.collisionView().mode = CollisionViewMode::XRay;
    h.overlay.mouseMove(100, 100);
    const std::vector<TextRun> runs = h.text();
    const DrawData* data = h.overlay.render(1.0f / 60);
    ASSERT_NE(data, nullptr);
    // Only the view's background list, with its legend.
    EXPECT_EQ(data->listCount, 1);
    EXPECT_NE(findRun(runs, "no drone flying"), nullptr) << screenText(runs);
    EXPECT_EQ(findRun(runs, "aviqor - FPV drone"), nullptr);
    // The clock runs because frames are being built, even though the overlay is closed.
    EXPECT_GT(h.overlay.overlayClock(), 0.0);
}

TEST(OverlayFrame, TheSoftwareCursorIsDrawnWhileOpen) {
    OverlayHarness h;
    h.overlay.setOpen(true);
    h.overlay.mouseMove(1200, 700);
    const DrawData* data = h.frame();
    ASSERT_NE(data, nullptr);
    // The cursor is the last draw list. Its box must start within 10 px of the mouse and end no
    // more than 40 px to its right.
    const Box cursor = listBounds(*data, data->listCount - 1);
    EXPECT_GE(cursor.x0, 1190);
    EXPECT_GE(cursor.y0, 690);
    EXPECT_LE(cursor.x1, 1240);
}

TEST(OverlayFrame, TimeStepsOutsideTheRangeAreReplaced) {
    // A step that is NaN, infinite, zero or negative becomes 1/60 s. Steps above 0.25 s are cut to
    // 0.25. Others, such as 0.1, pass unchanged.
    const struct {
        float dt;
        double step;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 1.0 / 60},
        {std::numeric_limits<float>::infinity(), 1.0 / 60},
        {-std::numeric_limits<float>::infinity(), 1.0 / 60},
        {0.0f, 1.0 / 60},
        {-0.5f, 1.0 / 60},
        {2.0f, 0.25},
        {0.25f, 0.25},
        {0.1f, 0.1},
    };
    OverlayHarness h;
    h.overlay.setOpen(true);
    for (const auto& c : cases) {
        // The clock's rise across one frame is the step the overlay actually used.
        const double before = h.overlay.overlayClock();
        h.frame(c.dt);
        EXPECT_NEAR(h.overlay.overlayClock() - before, c.step, 1e-6) << c.dt;
    }
}

TEST(OverlayFrame, DisplaySizeAndScaleTakeOnlySoundValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Non-positive, NaN or infinite inputs fall back to 1280 by 720 at scale 1. Scale is clamped
    // to 0.5..4 and each side to 16384, so 1e6 by 20000 gives 16384 by 16384.
    const struct {
        float w, h, s;
        float expectW, expectH, expectS;
    } cases[] = {
        {0, 0, 0, 1280, 720, 1},           {-5, -5, -1, 1280, 720, 1},           {nan, nan, nan, 1280, 720, 1},
        {inf, inf, inf, 1280, 720, 1},     {800, 600, 10, 800, 600, 4},          {800, 600, 0.1f, 800, 600, 0.5f},
        {1e6f, 20000, 2, 16384, 16384, 2}, {1920, 1080, 1.5f, 1920, 1080, 1.5f},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case, so an earlier setDisplay can't carry over.
        OverlayHarness h;
        h.overlay.setDisplay(c.w, c.h, c.s);
        EXPECT_EQ(h.overlay.displayWidth(), c.expectW) << c.w;
        EXPECT_EQ(h.overlay.displayHeight(), c.expectH) << c.h;
        EXPECT_EQ(h.overlay.displayScale(), c.expectS) << c.s;
    }
}

TEST(OverlayWindow, TheFloatingWindowIsCentredAndFitsTheDisplay) {
    // The window is 984 by 744 times the scale, cut to the display minus 20 px on each axis. For
    // example, 1280 by 720 at scale 1 gives 984 by 700 placed at (148, 10), and 3840 by 2160 at
    // scale 2 gives 1968 by 1488.
    const struct {
        float w, h, scale;
        float winW, winH;
    } cases[] = {
        {640, 480, 1, 620, 460},     {1920, 1080, 1, 984, 744},   {1280, 720, 1, 984, 700},
        {1920, 1080, 2, 1900, 1060}, {3840, 2160, 2, 1968, 1488},
    };
    for (const auto& c : cases) {
        OverlayHarness h;
        h.overlay.setDisplay(c.w, c.h, c.scale);
        h.overlay.setOpen(true);
        h.frame();
        expectBox(windowBox(h), (c.w - c.winW) / 2, (c.h - c.winH) / 2, c.winW, c.winH);
    }
}

TEST(OverlayWindow, EmbeddedFillsTheDisplayWithoutATitle) {
    OverlayHarness h;
    h.overlay.setDisplay(800, 600, 1);
    h.overlay.setEmbedded(true);
    h.overlay.setOpen(true);
    h.frame();
    // Embedded, the window starts at the origin and covers the whole 800 by 600 display.
    expectBox(windowBox(h), 0, 0, 800, 600);
    EXPECT_EQ(findRun(h.text(), kTitle), nullptr);
}

TEST(OverlayWindow, AMovedWindowStaysUntilTheLayoutChanges) {
    OverlayHarness h;
    h.overlay.setDisplay(1920, 1080, 1);
    h.overlay.setOpen(true);
    h.text();
    const Box centred = windowBox(h);
    // Grabs the title at its centre, presses, moves 100 px right and 50 px down, then releases,
    // rendering a frame after each step so ImGui sees the steps one at a time.
    auto drag = [&] {
        h.text();
        const TextRun* title = findRun(h.last, kTitle);
        ASSERT_NE(title, nullptr);
        const ImVec2 at = textCentre(*title, kTitle);
        h.overlay.mouseMove(at.x, at.y);
        h.frame();
        h.overlay.mouseButton(0, true);
        h.frame();
        h.overlay.mouseMove(at.x + 100, at.y + 50);
        h.frame();
        h.overlay.mouseButton(0, false);
        h.frame();
    };
    drag();
    Box moved = windowBox(h);
    EXPECT_NEAR(moved.x0, centred.x0 + 100, 1.0f);
    EXPECT_NEAR(moved.y0, centred.y0 + 50, 1.0f);
    // One more frame keeps the moved position.
    h.frame();
    EXPECT_NEAR(windowBox(h).x0, moved.x0, 0.01f);

    // Switching to embedded and back discards the moved position and centres the window again.
    h.overlay.setEmbedded(true);
    h.frame();
    h.overlay.setEmbedded(false);
    h.frame();
    EXPECT_NEAR(windowBox(h).x0, centred.x0, 0.01f);
    EXPECT_NEAR(windowBox(h).y0, centred.y0, 0.01f);
}

TEST(OverlayWindow, TheCloseButtonClosesTheOverlay) {
    OverlayHarness h;
    h.overlay.setOpen(true);
    h.frame();
    const Box box = windowBox(h);
    // The close button sits at the title bar's right end.
    h.clickAt(ImVec2(box.x1 - 12, box.y0 + 11));
    // The click closes the overlay, and the next frame builds nothing.
    EXPECT_FALSE(h.overlay.isOpen());
    EXPECT_EQ(h.frame(), nullptr);
}

TEST(OverlayWindow, TabsInTableOrderAndAClickShowsItsPage) {
    OverlayHarness h;
    // Tab 11 is About, the last tab, so the probe page shows only after About is clicked.
    h.overlay.show(11, &ProbeOverlay::probePage);
    h.overlay.setOpen(true);
    h.text();
    const std::vector<TextRun> runs = h.text();
    const std::vector<Word> all = words(runs);
    const Word* fly = findWord(all, "Fly");
    // Every tab after Fly comes as a single text run, in this order, on Fly's line and to its
    // right.
    const TextRun* rest = findRun(runs,
                                  "Radio  Kamikaze  Drone  Rates  Tuning  OSD  Import & CLI  Camera & sound  "
                                  "Controls  Configurator  About");
    ASSERT_TRUE(fly && rest) << screenText(runs);
    EXPECT_NEAR(fly->y, rest->y, 1);
    EXPECT_LT(fly->x, rest->charX[rest->text.find("Radio")]);
    EXPECT_EQ(findRun(runs, "probe page"), nullptr);
    ASSERT_TRUE(h.clickWord("About"));
    EXPECT_NE(findRun(h.waitForText("probe page"), "probe page"), nullptr);
}

TEST(OverlayTexture, TheAtlasExistsBeforeAnyFrameAndNeverChanges) {
    OverlayHarness h;
    OverlayTexture before;
    // The atlas is ready before any frame, at revision 1. It matches the decoder's reference in
    // size and in its bytes, four per pixel.
    ASSERT_TRUE(h.overlay.fontAtlas(before));
    EXPECT_EQ(before.revision, 1u);
    const GlyphDecoder& reference = OverlayHarness::decoder();
    ASSERT_EQ(before.width, reference.width());
    ASSERT_EQ(before.height, reference.height());
    EXPECT_EQ(std::memcmp(before.pixels, reference.pixels(), static_cast<size_t>(before.width * before.height * 4)), 0);

    h.overlay.setOpen(true);
    for (int i = 0; i < 3; ++i) h.frame();
    OverlayTexture after;
    ASSERT_TRUE(h.overlay.fontAtlas(after));
    EXPECT_EQ(after.revision, 1u);
    // Three frames later, the revision and even the pixel pointer are unchanged.
    EXPECT_EQ(after.pixels, before.pixels);
}

TEST(OverlayContext, TheGamesOwnContextStaysCurrent) {
    // Makes its own context current, then calls each overlay entry point. The game's context must
    // still be current both inside the block and after the harness is destroyed at its end.
    ImGuiContext* game = ImGui::CreateContext();
    ImGui::SetCurrentContext(game);
    {
        OverlayHarness h;
        OverlayTexture texture;
        h.overlay.fontAtlas(texture);
        h.overlay.mouseMove(10, 10);
        h.overlay.mouseButton(0, true);
        h.overlay.mouseWheel(0, 1);
        h.overlay.setOpen(true);
        h.overlay.addText("x");
        h.overlay.routeKey('A', true);
        h.frame();
        h.overlay.wantsText();
        EXPECT_EQ(ImGui::GetCurrentContext(), game);
    }
    EXPECT_EQ(ImGui::GetCurrentContext(), game);
    ImGui::DestroyContext(game);
}

TEST(OverlayActions, TheGamesButtonsShowInListOrderAndQueueTheirIds) {
    OverlayHarness h;
    HostActions& actions = h.host.actions;
    // Setting id 5 again replaces its label "a" with "c"; c must come before b in reading order.
    actions.set(5, "a");
    actions.set(7, "b");
    actions.set(5, "c");
    h.overlay.setOpen(true);
    h.text();
    std::vector<Word> all = words(h.text());
    ASSERT_NE(findWord(all, "Game"), nullptr);
    const Word* c = findWord(all, "c");
    const Word* b = findWord(all, "b");
    ASSERT_TRUE(c && b);
    EXPECT_EQ(findWord(all, "a"), nullptr);
    EXPECT_TRUE(c->y < b->y || (c->y == b->y && c->x < b->x));

    ASSERT_TRUE(h.clickWord("b"));
    ASSERT_TRUE(h.clickWord("c"));
    ASSERT_TRUE(h.clickWord("b"));
    // The clicks queued ids 7, 5, 7. Removing id 5 drops its queued click, so the polls give 7, 7,
    // then 0 for an empty queue.
    actions.set(5, nullptr);
    EXPECT_EQ(actions.poll(), 7);
    EXPECT_EQ(actions.poll(), 7);
    EXPECT_EQ(actions.poll(), 0);
    EXPECT_EQ(findWord(words(h.text()), "c"), nullptr);
}

TEST(OverlayActions, ManyButtonsFlowOntoNewLinesInsideTheWindow) {
    OverlayHarness h;
    h.overlay.setDisplay(640, 480, 1);
    // At 640 by 480 the window is 620 px wide.
    for (int id = 1; id <= 12; ++id) h.host.actions.set(id, ("Action" + std::to_string(id)).c_str());
    h.overlay.setOpen(true);
    h.text();
    const std::vector<Word> all = words(h.text());
    const Box box = windowBox(h);
    float lastY = -1;
    int lines = 0;
    for (int id = 1; id <= 12; ++id) {
        const Word* w = findWord(all, "Action" + std::to_string(id));
        ASSERT_NE(w, nullptr) << id;
        // Each word plus 64 px must still end inside the window's right edge.
        EXPECT_LT(w->x + 8 * 8, box.x1);
        // A new y value starts a new line. More than one line but fewer than twelve means the
        // buttons both wrap and share lines.
        if (w->y != lastY) ++lines;
        lastY = w->y;
    }
    EXPECT_GT(lines, 1);
    EXPECT_LT(lines, 12);
}

TEST(OverlayRadios, ARadioWithoutMappingOpensTheRadioPageOnce) {
    using inputtest::ScriptedBackend;
    // One device flagged as a radio and given no mapping; a single poll through the scripted
    // backend sets unmappedRadioSeen.
    auto devices = std::make_shared<std::vector<InputDevice>>();
    InputDevice radio = inputtest::makeDevice("03000000c0160000dc27000001010000", "Radiomaster TX16S", 8, 16);
    radio.isRadio = true;
    devices->push_back(radio);
    InputManager input;
    input.setBackend(std::make_unique<ScriptedBackend>(devices));
    ChannelFrame frame;
    uint8_t disconnected = 0;
    input.pollChannels(1.0, 0.001f, frame, disconnected);
    ASSERT_TRUE(input.status().unmappedRadioSeen);

    OverlayHarness h;
    h.host.inputManager = &input;
    // Puts the probe page at tab 1, Radio.
    h.overlay.show(1, &ProbeOverlay::probePage);
    // The first frame opens the overlay without any key.
    h.frame();
    EXPECT_TRUE(h.overlay.isOpen());
    EXPECT_NE(findRun(h.waitForText("probe page"), "probe page"), nullptr);

    h.overlay.setOpen(false);
    // Once closed, three frames pass without reopening it, so the radio opens the page only once.
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_FALSE(h.overlay.isOpen());
    input.setBackend(nullptr);
}

}  // namespace
}  // namespace avq::overlaytest

namespace avq::overlaytest {
namespace {

TEST(OverlayFrame, AFrameOfMoreThanSeventyThousandVerticesKeepsItsPromises) {
    OverlayHarness h;
    // The page from manyRectsPage draws enough rectangles for the frame to pass 70000 vertices.
    h.overlay.show(0, &ProbeOverlay::manyRectsPage);
    h.overlay.setOpen(true);
    h.frame();
    const DrawData* data = h.frame();
    ASSERT_NE(data, nullptr);
    EXPECT_GT(data->totalVertexCount, 70000);
    // Text drawn after the rectangles still decodes, so its indices point at
    // its own vertices.
    EXPECT_NE(findRun(OverlayHarness::decoder().decode(*data), "many rects"), nullptr);
}

}  // namespace
}  // namespace avq::overlaytest

namespace avq::overlaytest {
namespace {

TEST(OverlayWizard, ARunningWizardHoldsTheChannelsOnlyWhileTheOverlayIsOpen) {
    // A wizard that is active at ChooseRadio holds the channels; one at AllSet, or one that is
    // inactive, doesn't.
    const struct {
        bool active;
        WizardStep step;
        bool holds;
    } cases[] = {
        {true, WizardStep::ChooseRadio, true},
        {true, WizardStep::AllSet, false},
        {false, WizardStep::ChooseRadio, false},
    };
    for (const auto& c : cases) {
        InputManager input;
        OverlayHarness h;
        h.host.inputManager = &input;
        h.overlay.radioWizard.active = c.active;
        h.overlay.radioWizard.step = c.step;
        h.overlay.setOpen(true);
        // Opening sets wizardHold at once, before any frame is rendered.
        EXPECT_EQ(input.wizardHold.load() != 0, c.holds);
        // Closed by Escape, then opened and closed by the toggle key.
        h.frame();
        h.overlay.routeKey(kKeyEscape, true);
        ASSERT_FALSE(h.overlay.isOpen());
        // Closing by Escape releases the hold.
        EXPECT_EQ(input.wizardHold.load(), 0);
        h.overlay.routeKey(kKeyEscape, false);
        h.overlay.routeKey(kKeyF8, true);
        // Reopening with F8 restores the hold for the holding case, and the next F8 press drops it
        // again.
        EXPECT_EQ(input.wizardHold.load() != 0, c.holds);
        h.overlay.routeKey(kKeyF8, false);
        h.overlay.routeKey(kKeyF8, true);
        EXPECT_EQ(input.wizardHold.load(), 0);
    }
}

}  // namespace
}  // namespace avq::overlaytest
