// The simulator's OSD canvas display port.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/sim_board/display_canvas.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw::test {
namespace {

// Each test starts from reset firmware state with the canvas opened without a video config. port
// is left pointing at the opened surface.
class DisplayCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        ASSERT_TRUE(openSimOsdDisplay(nullptr, &port));
    }

    // Layer buffers are row-major with 30 cells per row. For example, column 5, row 5 is index
    // 155.
    uint8_t cell(uint8_t layer, int column, int row) const { return simOsdLayer(layer)[row * 30 + column]; }

    DisplaySurface* port = nullptr;
};

// With no config the canvas has 16 rows. The ntsc config gives 13, and the pal config 16 again, a
// size of 30 * 16 = 480 cells.
TEST_F(DisplayCanvasTest, OpensAs30ColumnsAnd13RowsOnlyForNtsc) {
    EXPECT_EQ(port->columns, 30);
    EXPECT_EQ(port->rows, 16);
    EXPECT_EQ(port->deviceKind, 2);
    VideoSystemConfig ntsc = {2, 0, 0};
    ASSERT_TRUE(openSimOsdDisplay(&ntsc, &port));
    EXPECT_EQ(port->rows, 13);
    VideoSystemConfig pal = {1, 0, 0};
    ASSERT_TRUE(openSimOsdDisplay(&pal, &port));
    EXPECT_EQ(port->rows, 16);
    EXPECT_EQ(queryDisplaySize(port), 480);
}

TEST_F(DisplayCanvasTest, TextIsClippedAtTheRightEdgeAndOutsideWritesAreDropped) {
    // From column 27, "HELLO" keeps H, E and L in columns 27 to 29 and drops the rest.
    writeDisplayText(port, 27, 3, 0, "HELLO");
    EXPECT_EQ(cell(0, 27, 3), 'H');
    EXPECT_EQ(cell(0, 29, 3), 'L');
    EXPECT_EQ(cell(0, 0, 4), 0);  // nothing wrapped onto the next row

    uint8_t before[480];
    std::memcpy(before, simOsdLayer(0), 480);
    // Row 16 and column 30 lie just outside the 30 by 16 grid, so all three writes leave layer 0
    // unchanged.
    writeDisplayText(port, 0, 16, 0, "X");
    writeDisplayChar(port, 30, 0, 0, 'Y');
    writeDisplayChar(port, 0, 16, 0, 'Z');
    EXPECT_EQ(std::memcmp(before, simOsdLayer(0), 480), 0);

    writeDisplayChar(port, 29, 15, 0, 'Q');
    EXPECT_EQ(cell(0, 29, 15), 'Q');  // rows 13..15 stay addressable
}

TEST_F(DisplayCanvasTest, DrawPublishesTheForegroundLayer) {
    writeDisplayText(port, 0, 0, 0, "AB");
    // Writes land in a layer only. The output canvas changes on draw or refresh.
    EXPECT_EQ(simOsdOutputCanvas()[0], 0);  // not drawn yet
    drawDisplay(port);
    EXPECT_EQ(simOsdOutputCanvas()[0], 'A');

    ASSERT_TRUE(selectDisplayLayer(port, 1));
    writeDisplayText(port, 0, 1, 0, "BG");
    drawDisplay(port);
    EXPECT_EQ(simOsdOutputCanvas()[30], 0);  // background is not what is drawn
    // The copy brings the background's "BG" into the foreground, which the refresh then publishes
    // at index 30, the start of row 1.
    ASSERT_TRUE(copyDisplayLayer(port, 0, 1));
    refreshDisplay(port);
    EXPECT_EQ(simOsdOutputCanvas()[30], 'B');
}

TEST_F(DisplayCanvasTest, LayerSelectionAndCopyRules) {
    // Only layers 0 and 1 exist, and a failed select keeps layer 0.
    EXPECT_FALSE(selectDisplayLayer(port, 2));
    EXPECT_EQ(simOsdSelectedLayer(), 0);
    EXPECT_TRUE(selectDisplayLayer(port, 1));
    EXPECT_EQ(simOsdSelectedLayer(), 1);
    // A copy needs two different layers that both exist.
    EXPECT_FALSE(port->ops->copyLayer(port, 1, 1));
    EXPECT_FALSE(port->ops->copyLayer(port, 2, 0));
    EXPECT_TRUE(port->ops->copyLayer(port, 1, 0));

    // The 'C' goes into layer 1, the selected layer, so the clear below removes it.
    writeDisplayChar(port, 5, 5, 0, 'C');
    clearDisplay(port, 0);  // clears only the selected layer
    EXPECT_EQ(cell(1, 5, 5), 0);
    EXPECT_TRUE(isDisplayLayerSupported(port, 1));
    EXPECT_EQ(displayTxRoom(port), 0xFFFFFFFFu);
    EXPECT_TRUE(isDisplayReady(port, 0));
}

}  // namespace
}  // namespace avq::fw::test
