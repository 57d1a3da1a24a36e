/*
 * Checks the OSD layout, preset-derived OSD settings, argument validation and the renderer against
 * hand-computed numbers. computeOsdLayout turns a display size, look, row count, inset flag and
 * aspect ratio into a picture rectangle and a grid of cells. OsdRenderer turns a character grid
 * into draw data or RGBA pixels through that layout. The renderer fixture writes two small fonts
 * to a folder before the renderer loads it, so every expected quad follows from a few known
 * texels.
 */
#include "library/frame/osd_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/drone_preset.h"
#include "tests/library/frame/osd_fixture.h"

namespace avq {
namespace {

using test::clearFont;
using test::FontFolder;

// --- Layout ----------------------------------------------------------------

TEST(OsdLayout, PictureAndCellsForEachLook) {
    // x0, y0, w and h are the expected picture rectangle, firstColumn and firstRowTop are
    // cellLeft(0) and cellTop(0), and cw and ch are one cell's size.
    struct Case {
        const char* name;
        float width, height;
        int style, rows;
        bool inset;
        float ratio;
        float x0, y0, w, h, firstColumn, firstRowTop, cw, ch;
    };
    const float q = 4.0f / 3.0f;
    // Analog 1280x720: the height limits a 4/3 picture to 960 wide, centred at (1280-960)/2 = 160,
    // with 960/30 = 32 by 720/16 = 45 cells. HD: (1920-2*115.2)/30 = 56.32 and (1080-2*43.2)/16 =
    // 62.1.
    const Case cases[] = {
        {"analog 16 rows, height-limited", 1280, 720, 0, 16, false, q, 160, 0, 960, 720, 172, 0, 32, 45},
        {"HD look", 1920, 1080, 1, 16, false, q, 0, 0, 1920, 1080, 115.2f, 43.2f, 56.32f, 62.1f},
        {"analog 16 rows inset", 1920, 1080, 0, 16, true, q, 240, 0, 1440, 1080, 276, 27, 45.6f, 64.125f},
        {"13-row video", 1920, 1080, 0, 13, true, q, 240, 0, 1440, 1080, 258, -9, 48, 81},
        {"width-limited", 800, 1000, 0, 16, false, q, 0, 200, 800, 600, 10, 200, 800.0f / 30, 37.5f},
        {"ratio 0.4 falls back to 4/3", 1280, 720, 0, 16, false, 0.4f, 160, 0, 960, 720, 172, 0, 32, 45},
        {"ratio 5 falls back to 4/3", 1280, 720, 0, 16, false, 5.0f, 160, 0, 960, 720, 172, 0, 32, 45},
        {"a camera's own aspect", 1280, 720, 0, 16, false, 16.0f / 9, 0, 0, 1280, 720, 16, 0, 1280.0f / 30, 45},
    };
    for (const Case& c : cases) {
        OsdLayout l = computeOsdLayout(c.width, c.height, c.style, c.rows, c.inset, c.ratio);
        EXPECT_NEAR(l.pictureX, c.x0, 1e-3) << c.name;
        EXPECT_NEAR(l.pictureY, c.y0, 1e-3) << c.name;
        EXPECT_NEAR(l.pictureWidth, c.w, 1e-3) << c.name;
        EXPECT_NEAR(l.pictureHeight, c.h, 1e-3) << c.name;
        EXPECT_NEAR(l.cellLeft(0), c.firstColumn, 1e-3) << c.name;
        EXPECT_NEAR(l.cellTop(0), c.firstRowTop, 1e-3) << c.name;
        EXPECT_NEAR(l.cellWidth, c.cw, 1e-3) << c.name;
        EXPECT_NEAR(l.cellHeight, c.ch, 1e-3) << c.name;
    }
    OsdLayout hd = computeOsdLayout(1920, 1080, 1, 16, false, q);
    EXPECT_NEAR(hd.marginX, 115.2f, 1e-3);
    EXPECT_NEAR(hd.marginY, 43.2f, 1e-3);
    // Row counts are clamped to 1..16, so 0 gives 1 and 99 gives 16.
    EXPECT_EQ(computeOsdLayout(100, 100, 0, 0, false, q).rows, 1);
    EXPECT_EQ(computeOsdLayout(100, 100, 0, 99, false, q).rows, 16);
}

TEST(OsdLayout, PresetGivesRowsInsetAndAspect) {
    struct Case {
        const char* name;
        bool digital;
        uint32_t pal;
        int osdRows;
        float displayAspect, aspect;
        int rows;
        bool analogNtsc;
        float ratio;
    };
    // NTSC analog keeps the camera's row count, PAL gives 16 and digital gives 16 at 4/3. The
    // display aspect wins over the camera aspect, and values outside the accepted range (0.5, 0.2)
    // fall back to 4/3.
    const Case cases[] = {
        {"analog NTSC, 13 rows", false, 0, 13, 0, 4.0f / 3, 13, true, 4.0f / 3},
        {"analog NTSC camera with 16 rows", false, 0, 16, 0, 4.0f / 3, 16, true, 4.0f / 3},
        {"analog PAL", false, 1, 13, 0, 4.0f / 3, 16, false, 4.0f / 3},
        {"digital ignores the camera", true, 0, 13, 16.0f / 9, 16.0f / 9, 16, false, 4.0f / 3},
        {"display aspect first", false, 1, 16, 16.0f / 9, 1.5f, 16, false, 16.0f / 9},
        {"camera aspect next", false, 1, 16, 0, 1.5f, 16, false, 1.5f},
        {"neither given", false, 1, 16, 0.5f, 0.2f, 16, false, 4.0f / 3},
    };
    for (const Case& c : cases) {
        DronePreset p;
        p.videoTransmitter.digital = c.digital;
        p.camera.pal = c.pal;
        p.camera.osdRows = c.osdRows;
        p.camera.displayAspect = c.displayAspect;
        p.camera.aspect = c.aspect;
        EXPECT_EQ(osdRowCount(p), c.rows) << c.name;
        EXPECT_EQ(presetIsAnalogNtsc(p), c.analogNtsc) << c.name;
        EXPECT_FLOAT_EQ(osdAspectRatio(p), c.ratio) << c.name;
    }
}

TEST(OsdArguments, ExportChecks) {
    const char* size = "frame and a positive size are required";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    EXPECT_EQ(osdDrawArgumentError(true, 640, 480), nullptr);
    // A missing frame and any zero, negative, NaN or infinite size all give the same message.
    for (auto [frame, w, h] : {std::tuple{false, 640.0f, 480.0f},
                               {true, 0.0f, 480.0f},
                               {true, 640.0f, -1.0f},
                               {true, nan, 480.0f},
                               {true, 640.0f, nan},
                               {true, inf, 480.0f}}) {
        ASSERT_NE(osdDrawArgumentError(frame, w, h), nullptr) << w << " x " << h;
        EXPECT_STREQ(osdDrawArgumentError(frame, w, h), size);
    }

    int buffer = 0;
    const char* missing = "frame, buffer and size required";
    const char* small = "stride smaller than width * 4";
    struct Case {
        bool frame;
        const void* pixels;
        uint32_t width, height, stride;
        const char* error;
    };
    // A stride of 0 means width * 4, so 640 needs 2560 or more bytes per row. Any larger stride
    // passes and 2559 fails.
    const Case cases[] = {
        {true, &buffer, 640, 480, 0, nullptr},
        {true, &buffer, 640, 480, 2560, nullptr},
        {true, &buffer, 640, 480, 2561, nullptr},
        {false, &buffer, 640, 480, 0, missing},
        {true, nullptr, 640, 480, 0, missing},
        {true, &buffer, 0, 480, 0, missing},
        {true, &buffer, 640, 0, 0, missing},
        {true, &buffer, 640, 480, 2559, small},
        // width x 4 overflows 32 bits: 0x40000001 x 4 would wrap to 4.
        {true, &buffer, 0x40000001u, 1, 4, small},
        {true, &buffer, 0x40000000u, 1, 0xFFFFFFFFu, small},
        {true, &buffer, 0x40000000u, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        const char* e = osdRgbaArgumentError(c.frame, c.pixels, c.width, c.height, c.stride);
        EXPECT_STREQ(e ? e : "", c.error ? c.error : "") << c.width << " stride " << c.stride;
    }
    // The result is 64-bit, which is why 0x40000000 pixels give 0x100000000 bytes unwrapped.
    EXPECT_EQ(osdRgbaRowBytes(640, 0), 2560u);
    EXPECT_EQ(osdRgbaRowBytes(640, 3000), 3000u);
    EXPECT_EQ(osdRgbaRowBytes(0x40000000u, 0), 0x100000000ull);
}

// --- Draw data and pixels ----------------------------------------------------

// 'A' of the default font: a white run of 3 and a black run of 3 in the top
// pixel row, a white run reaching the right edge in the bottom row. 'B' of
// the default font fills column 0. 'A' of the bold font: one white pixel.
struct Renderer : ::testing::Test {
    FontFolder folder;
    std::unique_ptr<OsdRenderer> renderer;
    // Thirty characters per row: index row * 30 + column, so grid[30] is row 1 and grid[15 * 30]
    // is row 15.
    uint8_t grid[kOsdGridBytes];

    void SetUp() override {
        McmFont normal = clearFont(), bold = clearFont();
        for (int x = 0; x < 3; ++x) normal['A'].pixel[0][x] = kMcmWhite;
        for (int x = 3; x < 6; ++x) normal['A'].pixel[0][x] = kMcmBlack;
        for (int x = 9; x < 12; ++x) normal['A'].pixel[17][x] = kMcmWhite;
        for (int y = 0; y < 18; ++y) normal['B'].pixel[y][0] = kMcmWhite;
        bold['A'].pixel[0][0] = kMcmWhite;
        folder.writeBoth(normal, bold);
        // The renderer reads both fonts from the folder, so the fonts must be written first.
        renderer = std::make_unique<OsdRenderer>(folder.path);
        std::memset(grid, ' ', sizeof grid);
    }
    // Returns a reference to data the renderer owns and may reuse on the next call.
    const DrawData& build(float w = 1280, float h = 720, int style = 0, int rows = 16) {
        return renderer->buildDrawData(OsdGrid(grid, kOsdGridBytes), w, h, style, rows, false, 4.0f / 3);
    }
};

TEST_F(Renderer, SpacesAndZerosGiveOneEmptyList) {
    // A zero byte and a space both draw nothing, yet one empty list is still returned.
    std::memset(grid, 0, 240);
    const DrawData& d = build();
    EXPECT_FLOAT_EQ(d.displayWidth, 1280);
    EXPECT_FLOAT_EQ(d.displayHeight, 720);
    ASSERT_EQ(d.listCount, 1);
    EXPECT_EQ(d.lists[0].vertexCount, 0);
    EXPECT_EQ(d.lists[0].indexCount, 0);
    EXPECT_EQ(d.lists[0].commandCount, 0);
    EXPECT_EQ(d.totalVertexCount, 0);
    EXPECT_EQ(d.totalIndexCount, 0);
}

TEST_F(Renderer, RunsOfEqualTexelsBecomeQuadsOnTheSheet) {
    grid[0] = 'A';
    const DrawData& d = build();
    ASSERT_EQ(d.listCount, 1);
    const DrawList& list = d.lists[0];
    // Three quads of four vertices and six indices each, one quad per run of equal texels.
    ASSERT_EQ(list.vertexCount, 12);  // white run, black run, bottom run
    ASSERT_EQ(list.indexCount, 18);
    EXPECT_EQ(d.totalVertexCount, 12);
    EXPECT_EQ(d.totalIndexCount, 18);
    ASSERT_EQ(list.commandCount, 1);
    const DrawCmd& cmd = list.commands[0];
    EXPECT_EQ(cmd.textureId, 2u);
    EXPECT_EQ(cmd.indexOffset, 0u);
    EXPECT_EQ(cmd.elementCount, 18u);
    EXPECT_EQ(cmd.vertexOffset, 0u);
    // The clip rectangle is the picture area, x 160 to 1120 at full height.
    EXPECT_FLOAT_EQ(cmd.clipMinX, 160);
    EXPECT_FLOAT_EQ(cmd.clipMinY, 0);
    EXPECT_FLOAT_EQ(cmd.clipMaxX, 1120);
    EXPECT_FLOAT_EQ(cmd.clipMaxY, 720);

    // Cell (0, 0) spans x 172..204, y 0..45; a texel is 32/12 wide, 2.5 high.
    struct Quad {
        float left, top, right, bottom;
        int texelX, texelY;
    };
    // Top-left texel of 'A' on a sheet of 16 glyphs per row, 12x18 each: 65 % 16 = 1 gives x 12,
    // and 65 / 16 = 4 gives y 72.
    const int ax = ('A' % 16) * 12, ay = ('A' / 16) * 18;
    const Quad expected[] = {
        {172, 0, 180, 2.5f, ax, ay}, {180, 0, 188, 2.5f, ax + 3, ay}, {196, 42.5f, 204, 45, ax + 9, ay + 17}};
    for (int q = 0; q < 3; ++q) {
        const DrawVertex* v = list.vertices + 4 * q;
        const Quad& e = expected[q];
        EXPECT_FLOAT_EQ(v[0].x, e.left) << q;
        EXPECT_FLOAT_EQ(v[0].y, e.top) << q;
        EXPECT_FLOAT_EQ(v[1].x, e.right) << q;
        EXPECT_FLOAT_EQ(v[1].y, e.top) << q;
        EXPECT_FLOAT_EQ(v[2].x, e.right) << q;
        EXPECT_FLOAT_EQ(v[2].y, e.bottom) << q;
        EXPECT_FLOAT_EQ(v[3].x, e.left) << q;
        EXPECT_FLOAT_EQ(v[3].y, e.bottom) << q;
        for (int k = 0; k < 4; ++k) {
            // A whole quad samples the centre of one texel. The sheet is 384 = 2 * 192 wide for
            // two fonts side by side and 288 = 16 * 18 high.
            EXPECT_FLOAT_EQ(v[k].u, (e.texelX + 0.5f) / 384) << q;
            EXPECT_FLOAT_EQ(v[k].v, (e.texelY + 0.5f) / 288) << q;
            EXPECT_EQ(v[k].color, 0xFFFFFFFFu);
        }
        const uint32_t b = 4 * q;
        const uint32_t* i = list.indices + 6 * q;
        // Two triangles per quad share the diagonal from vertex b to b + 2.
        EXPECT_EQ((std::vector<uint32_t>(i, i + 6)), (std::vector<uint32_t>{b, b + 1, b + 2, b, b + 2, b + 3}));
    }
}

TEST_F(Renderer, CellsTileWithoutGapsAtOddSizes) {
    // A full-height column in two rows: the last pixel row of one cell ends
    // exactly where the next cell's first begins.
    grid[0] = 'B';
    grid[30] = 'B';
    // Non-integer sizes make the cell heights fractional, which is where rounding gaps would show.
    const DrawData& d = build(1000.3f, 777.7f);
    const DrawVertex* v = d.lists[0].vertices;
    ASSERT_EQ(d.lists[0].vertexCount, 4 * 36);
    // EXPECT_EQ, not EXPECT_NEAR: quad 17's bottom must be exactly cellTop(1), where quad 18
    // begins.
    for (int q = 0; q + 1 < 36; ++q) EXPECT_EQ(v[4 * q + 2].y, v[4 * (q + 1)].y) << q;
    OsdLayout l = computeOsdLayout(1000.3f, 777.7f, 0, 16, false, 4.0f / 3);
    EXPECT_EQ(v[4 * 17 + 2].y, l.cellTop(1));
    EXPECT_EQ(v[4 * 35 + 2].y, l.cellTop(2));
}

TEST_F(Renderer, HdLookDrawsTheBoldFontAndRowsAreClamped) {
    grid[0] = 'A';
    const DrawData& d = build(1920, 1080, 1);
    ASSERT_EQ(d.lists[0].vertexCount, 4);
    // Style 1 reads the bold font, which sits 192 texels to the right on the sheet.
    EXPECT_FLOAT_EQ(d.lists[0].vertices[0].u, (192 + ('A' % 16) * 12 + 0.5f) / 384);

    std::memset(grid, ' ', sizeof grid);
    grid[15 * 30] = 'B';
    // Row 15 lies outside a 13-row OSD but inside a 16-row one. Rows 0 clamps to one row, so row 0
    // is still drawn.
    EXPECT_EQ(build(1280, 720, 0, 13).lists[0].vertexCount, 0);
    EXPECT_EQ(build(1280, 720, 0, 16).lists[0].vertexCount, 4 * 18);
    grid[0] = 'B';
    EXPECT_EQ(build(1280, 720, 0, 0).lists[0].vertexCount, 4 * 18);  // one row
}

TEST_F(Renderer, AnUnchangedRequestReturnsTheLastBuild) {
    grid[40] = 'A';
    // An identical grid and parameters return the same DrawData and vertex storage without
    // counting a build.
    const DrawData* first = &build();
    const DrawVertex* vertices = first->lists[0].vertices;
    const uint64_t builds = renderer->builds();
    const DrawData* second = &build();
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->lists[0].vertices, vertices);
    EXPECT_EQ(renderer->builds(), builds);

    grid[41] = 'B';  // one changed character
    const DrawData& third = build();
    EXPECT_EQ(renderer->builds(), builds + 1);
    // 12 vertices from 'A' plus 18 quads from the full column of 'B'.
    EXPECT_EQ(third.lists[0].vertexCount, 12 + 4 * 18);
    build(1280, 721);
    EXPECT_EQ(renderer->builds(), builds + 2);
    // Byte 479 is row 15, column 29. The whole grid is compared, so rows not drawn still trigger a
    // rebuild, and the repeated call then does not.
    grid[479] = 'B';  // beyond the rows drawn, still part of the request
    build(1280, 721, 0, 13);
    build(1280, 721, 0, 13);
    EXPECT_EQ(renderer->builds(), builds + 3);
}

TEST_F(Renderer, RgbaImageTakesTheTexelsOfCoveredPixels) {
    grid[0] = 'A';
    const uint32_t width = 1280, height = 720;
    std::vector<uint32_t> image(size_t(width) * height, 0xABABABABu);
    // The image starts as 0xABABABAB, and every pixel the OSD does not cover is expected to end as
    // 0.
    renderer->renderRgba(OsdGrid(grid, kOsdGridBytes), image.data(), width, height, osdRgbaRowBytes(width, 0), 0, 16,
                         false, 4.0f / 3);
    auto at = [&](int x, int y) { return image[size_t(y) * width + x]; };
    // White covers columns 172..179 and rows 0..1 (edges at 172, 180 and 2.5).
    for (int y = 0; y < 2; ++y) {
        for (int x = 172; x < 180; ++x) EXPECT_EQ(at(x, y), kOsdWhite) << x << "," << y;
        for (int x = 180; x < 188; ++x) EXPECT_EQ(at(x, y), kOsdBlack) << x << "," << y;
        EXPECT_EQ(at(171, y), 0u);
        EXPECT_EQ(at(188, y), 0u);
    }
    // Row 2 stays clear although the quad reaches y 2.5. The bottom run at 42.5..45 covers row 43.
    EXPECT_EQ(at(175, 2), 0u);
    for (int x = 196; x < 204; ++x) EXPECT_EQ(at(x, 43), kOsdWhite) << x;
    EXPECT_EQ(at(204, 43), 0u);
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(1279, 719), 0u);
}

TEST_F(Renderer, RowPaddingBeyondTheImageIsLeftAlone) {
    grid[0] = 'B';
    // 12 padding bytes per row must keep their 0xCD fill while the 'B' pixels become white.
    const uint32_t width = 640, height = 480, rowBytes = width * 4 + 12;
    std::vector<uint8_t> image(size_t(rowBytes) * height, 0xCD);
    renderer->renderRgba(OsdGrid(grid, kOsdGridBytes), image.data(), width, height, rowBytes, 0, 16, false, 4.0f / 3);
    size_t drawn = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = image.data() + size_t(y) * rowBytes;
        for (uint32_t b = width * 4; b < rowBytes; ++b) ASSERT_EQ(row[b], 0xCD) << "row " << y << " byte " << b;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t px;
            std::memcpy(&px, row + 4 * x, 4);
            ASSERT_TRUE(px == 0 || px == kOsdWhite) << x << "," << y;
            drawn += px == kOsdWhite;
        }
    }
    EXPECT_GT(drawn, 0u);
}

}  // namespace
}  // namespace avq
