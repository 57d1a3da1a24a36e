// Where the pages meet the window's edges: hints wrap and slider labels fit
// inside it, long pages scroll below a tab bar that stays, and the tabs keep
// their whole names when the scale grows under an open window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/library/overlay/overlay_test_support.h"

namespace avq::overlaytest {
namespace {

bool onRow(const TextRun& run, const TextRun& row) { return std::fabs(run.y - row.y) < 1; }

// The tab bar's first run: the line after the floating window's title.
const TextRun* tabBar(const std::vector<TextRun>& runs) {
    for (size_t i = 0; i + 1 < runs.size(); ++i)
        if (runs[i].text == "aviqor - FPV drone") return &runs[i + 1];
    return nullptr;
}

// The page's runs cut by the right edge of their clip rectangle, one a line.
// The tab bar is left out: a tab at its edge is clipped there, as it should.
std::string cutRuns(const std::vector<TextRun>& runs) {
    const TextRun* bar = tabBar(runs);
    EXPECT_NE(bar, nullptr) << screenText(runs);
    std::string cut;
    for (const TextRun& run : runs)
        if (run.cutAtRight() && !(bar && onRow(run, *bar))) cut += run.text + "\n";
    return cut;
}

// Where the first tab's name is drawn; NaN when it is not.
float flyTabY(const std::vector<TextRun>& runs) {
    const std::vector<Word> all = words(runs);
    const Word* fly = findWord(all, "Fly");
    return fly ? fly->y : std::nanf("");
}

// Every run's words in drawing order, on one line: a wrapped text reads as
// it was written.
std::string joinedWords(const std::vector<TextRun>& runs) {
    std::string text;
    for (const Word& w : words(runs)) text += (text.empty() ? "" : " ") + w.text;
    return text;
}

// The page in the floating window of a display, once its tab has scrolled
// into view.
const std::vector<TextRun>& openPage(OverlayHarness& h, Overlay::Page page, float width, float height) {
    h.overlay.setDisplay(width, height, 1);
    h.overlay.setOpen(true);
    h.overlay.requestedPage = page;
    for (int i = 0; i < 5; ++i) h.frame(0.1f);
    h.text();
    return h.last;
}

TEST(PageLayout, HintsWrapAndLabelsFitInsideTheWindow) {
    const struct {
        Overlay::Page page;
        float width, height;
        const char* whole;  // a text that the window's edge used to cut
    } cases[] = {
        {&Overlay::dronePage, 1280, 720,
         "Hits, water, fire and bullets break props; overheated motors burn out; hard hits, fire and blasts weaken "
         "the video transmitter."},
        {&Overlay::cameraSoundPage, 1280, 720, "Follow (higher: tighter on the heading)"},
        {&Overlay::cameraSoundPage, 800, 600,
         "The air over the camera's microphone, heard onboard: louder with airspeed and throttle."},
        {&Overlay::controlsPage, 800, 600,
         "How fast W raises the throttle from hover to full. The hover throttle is learned in flight."},
    };
    for (const auto& c : cases) {
        OverlayHarness h;
        const std::vector<TextRun>& runs = openPage(h, c.page, c.width, c.height);
        EXPECT_NE(joinedWords(runs).find(c.whole), std::string::npos) << c.whole << "\n" << screenText(runs);
        EXPECT_EQ(cutRuns(runs), "") << c.whole;
    }
}

TEST(PageLayout, NoPageRunsPastTheWindow) {
    for (float width : {1280.0f, 800.0f}) {
        for (int tab = 0; tab < Overlay::kTabCount; ++tab) {
            OverlayHarness h;
            const std::vector<TextRun>& runs = openPage(h, Overlay::kTabs[tab].page, width, 600);
            EXPECT_EQ(cutRuns(runs), "") << Overlay::kTabs[tab].label << " at " << width;
        }
    }
}

TEST(PageLayout, LongPagesScrollBelowATabBarThatStays) {
    const struct {
        Overlay::Page page;
        float width, height;
        const char* top;     // the page's first line
        const char* bottom;  // a line below the window's first view
    } cases[] = {
        {&Overlay::cameraSoundPage, 1280, 720, "Camera uptilt (deg)", "Collision view"},
        {&Overlay::controlsPage, 1280, 360, "Open/close this overlay",
         "For real FPV flying use a radio in USB joystick mode: see the Radio tab."},
    };
    for (const auto& c : cases) {
        OverlayHarness h;
        openPage(h, c.page, c.width, c.height);
        const float tabY = flyTabY(h.last);
        const TextRun* top = findRun(h.last, c.top);
        ASSERT_TRUE(!std::isnan(tabY) && top) << screenText(h.last);
        const float topY = top->y;
        ASSERT_EQ(findRun(h.last, c.bottom), nullptr) << "the page fits the window";

        h.overlay.mouseMove(c.width / 2, c.height / 2);
        for (int i = 0; i < 8; ++i) {
            h.overlay.mouseWheel(0, -5);
            h.frame();
        }
        const std::vector<TextRun> runs = h.text();
        const float tabAfter = flyTabY(runs);
        ASSERT_FALSE(std::isnan(tabAfter)) << c.top << ": the tab bar scrolled away\n" << screenText(runs);
        EXPECT_EQ(tabAfter, tabY) << c.top;
        top = findRun(runs, c.top);
        EXPECT_TRUE(!top || top->y < topY) << c.top << ": the page did not scroll";
        EXPECT_NE(findRun(runs, c.bottom), nullptr) << screenText(runs);
    }
}

TEST(PageLayout, TabsKeepTheirNamesWhenTheScaleGrowsUnderAnOpenWindow) {
    OverlayHarness h;
    h.overlay.setDisplay(1280, 720, 1);
    h.overlay.setOpen(true);
    h.frame();
    // The window keeps the size it appeared with; the tabs grow twice as wide.
    h.overlay.setDisplay(1280, 720, 2);
    for (const Overlay::Tab& tab : Overlay::kTabs) {
        h.overlay.requestedPage = tab.page;
        // A tab chosen out of sight scrolls into view.
        for (int i = 0; i < 5; ++i) h.frame(0.1f);
        const std::vector<TextRun> runs = h.text();
        const TextRun* bar = tabBar(runs);
        ASSERT_NE(bar, nullptr) << screenText(runs);
        const TextRun* shown = nullptr;
        for (const TextRun& run : runs)
            if (onRow(run, *bar) && run.text.find(tab.label) != std::string::npos) shown = &run;
        ASSERT_NE(shown, nullptr) << tab.label << "\n" << screenText(runs);
        const size_t last = shown->text.find(tab.label) + std::strlen(tab.label) - 1;
        EXPECT_LE(shown->charX[last] + shown->advance, shown->clipRight + 0.5f) << tab.label << " is cut";
    }
}

}  // namespace
}  // namespace avq::overlaytest
