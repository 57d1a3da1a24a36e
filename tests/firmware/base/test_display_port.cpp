/*
 * Checks the display-port wrappers against a table of device calls, each of which records its name
 * in calls. kMinimalOps leaves the optional slots null, and withOptionalSlots copies it and fills
 * some of them in, so the tests can compare forwarded calls with the wrappers' own defaults. Each
 * test sets the port up before clearing calls, so only the calls under test are seen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/base/display_port.h"

namespace avq::fw {
namespace {

// Records every device call, so the tests see what the wrappers forward.
std::vector<std::string> calls;

// Always returns 0, so every result built from it is fixed: the system element gives 5, the layer
// and copy checks give true, and the ready check gives false.
int32_t rec(const char* what) {
    calls.push_back(what);
    return 0;
}

// A positional initializer, so the entries must follow the field order of DisplaySurfaceOps.
const DisplaySurfaceOps kMinimalOps = {
    [](DisplaySurface*) { return rec("grab"); },
    [](DisplaySurface*) { return rec("release"); },
    [](DisplaySurface*, uint8_t) { return rec("clear"); },
    [](DisplaySurface*) { return rec("draw"); },
    [](const DisplaySurface*) { return rec("size"); },
    nullptr,
    [](DisplaySurface*, uint8_t, uint8_t, uint8_t, const char*) { return rec("text"); },
    [](DisplaySurface*, uint8_t, uint8_t, uint8_t, uint8_t) { return rec("char"); },
    [](const DisplaySurface*) { return false; },
    [](DisplaySurface*) { return rec("beat"); },
    [](DisplaySurface*) { rec("redraw"); },
    [](const DisplaySurface*) { return true; },
    [](const DisplaySurface*) { return uint32_t(99); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void*, const DisplaySurface*) { return false; },
    nullptr,
};

DisplaySurfaceOps withOptionalSlots() {
    DisplaySurfaceOps ops = kMinimalOps;
    // 5 differs from the default of 0, which shows the device's result is passed through.
    ops.writeSystemElement = [](DisplaySurface*, uint8_t, uint8_t, uint8_t) { return rec("sys") + 5; };
    ops.layerSupported = [](DisplaySurface*, uint8_t) { return rec("layer?") == 0; };
    ops.copyLayer = [](DisplaySurface*, uint8_t, uint8_t) { return rec("copy") == 0; };
    // False here is the opposite of the default true, so a forwarded answer can be told from the
    // default.
    ops.checkReady = [](DisplaySurface*, uint8_t) { return rec("ready") != 0; };
    ops.beginTransaction = [](DisplaySurface*, uint8_t) { rec("begin"); };
    ops.commitTransaction = [](DisplaySurface*) { rec("commit"); };
    return ops;
}

TEST(DisplayPort, SetupClearsInsideATransaction) {
    DisplaySurfaceOps ops = withOptionalSlots();
    DisplaySurface port{};
    // Nonzero so the test can show that setup resets the count.
    port.grabCount = 3;
    calls.clear();
    setupDisplayPort(&port, &ops, 2);
    // With the begin and commit slots present, setup's clear runs inside that transaction.
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "clear", "commit"}));
    EXPECT_EQ(port.grabCount, 0);
    EXPECT_EQ(port.cleared, 1);
    EXPECT_EQ(port.menuCursorRow, 0xFF);
    EXPECT_EQ(port.deviceKind, 2);
    EXPECT_TRUE(displayHasOsdGlyphs(&port));
    port.deviceKind = 1;
    EXPECT_FALSE(displayHasOsdGlyphs(&port));
}

TEST(DisplayPort, TextMovesTheCursorAndEmptyTextDrawsNothing) {
    DisplaySurface port{};
    setupDisplayPort(&port, &kMinimalOps, 0);
    calls.clear();
    // Empty text moves the cursor to column 4, row 7, yet makes no device call.
    writeDisplayText(&port, 4, 7, 0, "");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(port.cursorColumn, 4);
    EXPECT_EQ(port.cursorRow, 7);
    writeDisplayText(&port, 2, 3, 0, "ARM");
    // The column advances by the text length: 2 + 3 = 5.
    EXPECT_EQ(port.cursorColumn, 5);
    writeDisplayChar(&port, 9, 1, 0, 'x');
    // A single character advances the column by one: 9 + 1 = 10.
    EXPECT_EQ(port.cursorColumn, 10);
    EXPECT_EQ(port.cursorRow, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"text", "char"}));
}

TEST(DisplayPort, GrabCounting) {
    DisplaySurface port{};
    setupDisplayPort(&port, &kMinimalOps, 0);
    EXPECT_FALSE(isDisplayGrabbed(&port));
    EXPECT_FALSE(isDisplayGrabbed(nullptr));
    grabDisplay(&port);
    grabDisplay(&port);
    releaseDisplay(&port);
    // Two grabs and one release leave a count of 1, so the port is still grabbed; the full release
    // then clears it whatever the count.
    EXPECT_TRUE(isDisplayGrabbed(&port));
    grabDisplay(&port);
    releaseDisplayFully(&port);
    EXPECT_FALSE(isDisplayGrabbed(&port));
}

TEST(DisplayPort, DefaultsForEmptyOptionalSlots) {
    DisplaySurface port{};
    setupDisplayPort(&port, &kMinimalOps, 0);
    calls.clear();
    // With null slots each wrapper answers by itself: 0 here, only layer 0 supported, failure for
    // select, copy and font, ready true, and nothing done for batch or background, so calls stays
    // empty.
    EXPECT_EQ(writeDisplaySystemElement(&port, 1, 1, 3), 0);
    EXPECT_TRUE(isDisplayLayerSupported(&port, 0));
    EXPECT_FALSE(isDisplayLayerSupported(&port, 1));
    EXPECT_FALSE(selectDisplayLayer(&port, 1));
    EXPECT_FALSE(copyDisplayLayer(&port, 1, 0));
    EXPECT_FALSE(writeDisplayFontChar(&port, 300, nullptr));
    EXPECT_TRUE(isDisplayReady(&port, false));
    beginDisplayBatch(&port, 0);
    commitDisplayBatch(&port);
    setDisplayBackground(&port, 1);
    EXPECT_TRUE(calls.empty());
    // The transmit room comes from the required slot, which returns 99.
    EXPECT_EQ(displayTxRoom(&port), 99u);

    DisplaySurfaceOps ops = withOptionalSlots();
    setupDisplayPort(&port, &ops, 0);
    calls.clear();
    EXPECT_EQ(writeDisplaySystemElement(&port, 1, 1, 3), 5);
    EXPECT_TRUE(isDisplayLayerSupported(&port, 1));
    EXPECT_FALSE(isDisplayLayerSupported(&port, 2));
    EXPECT_FALSE(copyDisplayLayer(&port, 1, 1));  // equal layers: the device is not asked
    EXPECT_TRUE(copyDisplayLayer(&port, 1, 0));
    EXPECT_FALSE(isDisplayReady(&port, true));
    // The equal-layer copy is missing from this list, so only the four asked calls reached the
    // device.
    EXPECT_EQ(calls, (std::vector<std::string>{"sys", "layer?", "copy", "ready"}));
}

}  // namespace
}  // namespace avq::fw
