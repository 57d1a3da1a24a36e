// The overlay's triangles as rectangles and loose triangles, and the OSD as
// glyph rectangles on an atlas, decoded back from the reply's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/draw_lists.h"

namespace avq::host {
namespace {

// Opaque white, every channel full.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// One overlay list built from quads and triangles.
struct ListBuilder {
    // Each vertex is x, y, u, v, colour. Quads span u 0.1 to 0.3 and v 0.2 to 0.4, so their
    // texture coordinates are known in the checks.
    std::vector<avq_draw_vertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<avq_draw_cmd> cmds;

    // Corners clockwise from the top left, as the overlay emits a quad.
    void quad(float x0, float y0, float x1, float y1, uint32_t colour, uint32_t oddColour = 0) {
        uint32_t base = static_cast<uint32_t>(vertices.size());
        vertices.push_back({x0, y0, 0.1f, 0.2f, colour});
        vertices.push_back({x1, y0, 0.3f, 0.2f, colour});
        // oddColour, when not zero, changes only the bottom-right corner, which gives a quad one
        // differing colour.
        vertices.push_back({x1, y1, 0.3f, 0.4f, oddColour ? oddColour : colour});
        vertices.push_back({x0, y1, 0.1f, 0.4f, colour});
        // The two triangles 0-1-2 and 0-2-3 share the diagonal, the index pattern the encoder
        // turns into one rectangle.
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
    }
    // A triangle that is not axis-aligned, so it can never merge into a rectangle.
    void triangle() {
        uint32_t base = static_cast<uint32_t>(vertices.size());
        vertices.push_back({0, 0, 0.5f, 0.5f, kWhite});
        vertices.push_back({10, 5, 0.5f, 0.5f, kWhite});
        vertices.push_back({3, 9, 0.5f, 0.5f, kWhite});
        for (uint32_t i : {0u, 1u, 2u}) indices.push_back(base + i);
    }
    // A command over every index added since the last one.
    void command(uint64_t texture) {
        // The first index is the sum of all earlier commands' element counts. For example, after a
        // command over 21 indices, the next one starts at 21.
        uint32_t first = 0;
        for (const avq_draw_cmd& c : cmds) first += c.element_count;
        // Clip is (1, 2, 300, 400); the checks below read these values back.
        cmds.push_back({1, 2, 300, 400, texture, first, static_cast<uint32_t>(indices.size()) - first, 0, 0});
    }
    avq_draw_list list() const {
        return {vertices.data(), static_cast<int32_t>(vertices.size()), 0,
                indices.data(),  static_cast<int32_t>(indices.size()),  0,
                cmds.data(),     static_cast<int32_t>(cmds.size()),     0};
    }
};

// Encodes the lists on a 1920x1080 frame and decodes the reply again. A failed decode is recorded
// by EXPECT_TRUE and yields no lists.
std::vector<DecodedList> encode(const std::vector<avq_draw_list>& lists, const TextureUScales& scales = {}) {
    avq_draw_data data{1920, 1080, static_cast<int32_t>(lists.size()), 0, lists.data(), 0, 0};
    ListBuffers buffers;
    Bytes reply;
    uint32_t count = 0;
    encodeOverlayLists(&data, scales, buffers, reply, count);
    auto decoded = decodeLists(reply.data(), reply.size(), count);
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : std::vector<DecodedList>{};
}

// A single-colour quad becomes one rectangle and no loose vertices. Only u is multiplied by
// texture 1's scale of 256/257; v passes through exactly.
TEST(OverlayLists, UniformQuadIsOneRectangleWithUScaledForAWidenedTexture) {
    ListBuilder b;
    b.quad(10, 20, 110, 60, 0x80402010u);
    b.command(1);
    TextureUScales scales;
    scales.s[1] = 256.0f / 257.0f;
    auto lists = encode({b.list()}, scales);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].rects.size(), 1u);
    EXPECT_TRUE(lists[0].vertices.empty());
    const WireRect& r = lists[0].rects[0];
    EXPECT_EQ(r.x0, 10);
    EXPECT_EQ(r.y0, 20);
    EXPECT_EQ(r.x1, 110);
    EXPECT_EQ(r.y1, 60);
    EXPECT_FLOAT_EQ(r.u0, 0.1f * 256 / 257);
    EXPECT_FLOAT_EQ(r.u1, 0.3f * 256 / 257);
    EXPECT_EQ(r.v0, 0.2f);
    EXPECT_EQ(r.v1, 0.4f);
    EXPECT_EQ(r.colour, 0x80402010u);
    ASSERT_EQ(lists[0].cmds.size(), 1u);
    EXPECT_EQ(lists[0].cmds[0].texture, 1u);
    EXPECT_EQ(lists[0].cmds[0].rectCount, 1u);
    EXPECT_EQ(lists[0].cmds[0].clip[2], 300);
}

// One differing corner rules out a rectangle, so the quad's two triangles go as six vertices.
TEST(OverlayLists, QuadWithOneDifferingColourTravelsAsSixVertices) {
    ListBuilder b;
    b.quad(0, 0, 8, 8, kWhite, 0xFF0000FFu);
    b.command(1);
    auto lists = encode({b.list()});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].rects.empty());
    EXPECT_EQ(lists[0].vertices.size(), 6u);
    ASSERT_EQ(lists[0].cmds.size(), 1u);
    EXPECT_EQ(lists[0].cmds[0].vertexCount, 6u);
}

// Command 1's 21 indices are quad, quad, triangle, quad. They split into 2 rectangles, then 3
// vertices, then 1 rectangle starting at rectangle 2. Command 2 adds its triangle at vertex 3.
// Every piece keeps its source command's texture and clip.
TEST(OverlayLists, MixedContentSplitsIntoCommandsOfOneKindEach) {
    ListBuilder b;
    b.quad(0, 0, 8, 8, kWhite);
    b.quad(8, 0, 16, 8, kWhite);
    b.triangle();
    b.quad(16, 0, 24, 8, kWhite);
    b.command(1);
    b.triangle();
    b.command(2);
    auto lists = encode({b.list()});
    ASSERT_EQ(lists.size(), 1u);
    const DecodedList& l = lists[0];
    EXPECT_EQ(l.rects.size(), 3u);
    EXPECT_EQ(l.vertices.size(), 6u);
    struct Want {
        uint32_t texture, firstRect, rectCount, firstVertex, vertexCount;
    };
    const Want want[] = {{1, 0, 2, 0, 0}, {1, 2, 0, 0, 3}, {1, 2, 1, 3, 0}, {2, 3, 0, 3, 3}};
    ASSERT_EQ(l.cmds.size(), std::size(want));
    for (size_t i = 0; i < l.cmds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l.cmds[i].texture, want[i].texture);
        EXPECT_EQ(l.cmds[i].firstRect, want[i].firstRect);
        EXPECT_EQ(l.cmds[i].rectCount, want[i].rectCount);
        EXPECT_EQ(l.cmds[i].firstVertex, want[i].firstVertex);
        EXPECT_EQ(l.cmds[i].vertexCount, want[i].vertexCount);
        EXPECT_EQ(l.cmds[i].clip[0], 1);
        EXPECT_EQ(l.cmds[i].clip[3], 400);
    }
}

// The first list's only command covers no indices. The second list's triangle points at vertex 99
// of 3 and is dropped. Lists left with nothing are not sent, so only the good list's 3 vertices
// arrive.
TEST(OverlayLists, EmptyCommandsSendNoListAndBadIndicesAreSkipped) {
    ListBuilder empty;
    empty.quad(0, 0, 1, 1, kWhite);
    empty.cmds.push_back({0, 0, 1, 1, 1, 0, 0, 0, 0});
    ListBuilder broken;
    broken.triangle();
    broken.indices[1] = 99;  // past the list's vertices
    broken.command(1);
    ListBuilder good;
    good.triangle();
    good.command(1);
    auto lists = encode({empty.list(), broken.list(), good.list()});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].vertices.size(), 3u);
}

struct LayoutCase {
    // Input: display size, style, video system and requested rows. Expected: the area's origin and
    // size, the first cell's origin, the glyph size and the rows used.
    float w, h;
    int style;
    uint32_t system, rows;
    float ax, ay, aw, ah, x0, y0;
    int gw, gh, wantRows;
};

// Requesting 0 rows gives the same result as 13 for NTSC, and 20 on PAL is cut to 16. On the
// 800x1200 display, the 4:3 area is 800x600, centred at y (1200 - 600) / 2 = 300. The first cell
// may start above the area, as y -9 shows.
TEST(OsdLayout, AreasCellsAndGlyphSizes) {
    const LayoutCase cases[] = {
        // HD style: the 16:9 area, 56 x 62 glyphs at full HD.
        {1920, 1080, 1, 0, 0, 0, 0, 1920, 1080, 115.2f, 43.2f, 56, 62, 16},
        // NTSC with 13 rows: 4:3 area from x 240, 48 x 81 cells.
        {1920, 1080, 0, 0, 13, 240, 0, 1440, 1080, 258, -9, 48, 81, 13},
        {1920, 1080, 0, 0, 0, 240, 0, 1440, 1080, 258, -9, 48, 81, 13},
        // PAL, 16 rows.
        {1920, 1080, 0, 1, 0, 240, 0, 1440, 1080, 258, 0, 48, 68, 16},
        // NTSC with all 16 rows: the inset grid.
        {1920, 1080, 0, 0, 16, 240, 0, 1440, 1080, 276, 27, 46, 64, 16},
        // A tall display: the area is as wide as the display.
        {800, 1200, 0, 1, 20, 0, 300, 800, 600, 10, 300, 27, 38, 16},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " style " << c.style << " rows " << c.rows);
        auto l = osdLayout(c.w, c.h, c.style, c.system, c.rows);
        ASSERT_TRUE(l);
        EXPECT_FLOAT_EQ(l->ax, c.ax);
        EXPECT_FLOAT_EQ(l->ay, c.ay);
        EXPECT_FLOAT_EQ(l->aw, c.aw);
        EXPECT_FLOAT_EQ(l->ah, c.ah);
        EXPECT_NEAR(l->x0, c.x0, 1e-3);
        EXPECT_NEAR(l->y0, c.y0, 1e-3);
        EXPECT_EQ(l->gw, c.gw);
        EXPECT_EQ(l->gh, c.gh);
        EXPECT_EQ(l->rows, c.wantRows);
    }
    // A 1x1 display holds no layout.
    EXPECT_FALSE(osdLayout(1, 1, 0, 0, 0));
}

// Atlas glyphs are capped at 256 pixels tall, with the width scaled to match and rounded down. For
// example, 182x257 becomes 182 * 256 / 257 = 181.3, so 181x256, and 481x530 becomes 232x256.
// Glyphs within the cap keep their size.
TEST(OsdLayout, AtlasGlyphsKeepWithin256PixelsAndTheirShape) {
    struct Case {
        float w, h;
        int style;
        uint32_t system, rows;
        int gw, gh, atlasGw, atlasGh;
    } cases[] = {
        {1920, 1080, 1, 0, 0, 56, 62, 56, 62},
        {3840, 2160, 0, 0, 0, 96, 162, 96, 162},
        // 8K: the NTSC inset grid's cells are just past the cap, PAL's more.
        {7680, 4320, 0, 0, 16, 182, 257, 181, 256},
        {7680, 4320, 0, 1, 0, 192, 270, 182, 256},
        // The largest display the host passes on.
        {16384, 16384, 0, 0, 16, 519, 730, 182, 256},
        {16384, 16384, 1, 0, 0, 481, 530, 232, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " style " << c.style << " system " << c.system);
        auto l = osdLayout(c.w, c.h, c.style, c.system, c.rows);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->gw, c.gw);
        EXPECT_EQ(l->gh, c.gh);
        EXPECT_EQ(l->atlasGw, c.atlasGw);
        EXPECT_EQ(l->atlasGh, c.atlasGh);
    }
}

// The frame's display is clamped before the layout; the layout itself gives
// none for sizes it cannot hold in whole pixels (and reaches no undefined
// conversion on the way).
TEST(OsdLayout, NoLayoutForDisplaysPastAnyScreenOrNotNumbers) {
    // NaN, infinite, huge and negative sizes must yield no layout in either style.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float sizes[][2] = {{nan, 1080}, {1920, nan}, {inf, inf}, {1e30f, 1e30f}, {-1e30f, 1080}, {1e30f, -1}};
    for (const auto& s : sizes)
        for (int style : {0, 1}) EXPECT_FALSE(osdLayout(s[0], s[1], style, 0, 16)) << s[0] << "x" << s[1];
}

// A sheet whose texel at (x, y) holds x and y: low bytes in red and green,
// their ninth bits in blue.
std::vector<uint8_t> coordinateSheet(uint32_t w, uint32_t h) {
    // Two bits of blue carry each coordinate's ninth bit, so coordinates up to 511 are encoded;
    // the 384x288 sheet fits.
    std::vector<uint8_t> s(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &s[(size_t(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>((x >> 8) | (y >> 8) << 1);
            p[3] = 255;
        }
    return s;
}

// The 384-wide sheet holds two fonts side by side, each 16 x 16 glyphs of 12x18. Font 1 at its own
// size maps atlas x to sheet x + 192.
TEST(GlyphAtlas, SamplesEachGlyphAtPixelCentresFromItsFont) {
    std::vector<uint8_t> sheet = coordinateSheet(384, 288);
    Bytes atlas;
    // At the sheet's own size the atlas is the font's half of the sheet.
    ASSERT_TRUE(buildGlyphAtlas({sheet.data(), 384, 288}, 12, 18, 1, atlas));
    ASSERT_EQ(atlas.size(), size_t(192) * 288 * 4);
    for (uint32_t y : {0u, 17u, 200u, 287u})
        for (uint32_t x : {0u, 11u, 100u, 191u}) {
            const uint8_t* p = &atlas[(size_t(y) * 192 + x) * 4];
            EXPECT_EQ(p[0] | (p[2] & 1) << 8, int(x + 192));
            EXPECT_EQ(p[1] | (p[2] >> 1) << 8, int(y));
        }
    // Twice the size: each texel covers two pixels.
    ASSERT_TRUE(buildGlyphAtlas({sheet.data(), 384, 288}, 24, 36, 0, atlas));
    // Glyph 17 is column 1, row 1, so its cell starts at (24, 36). Its pixel (5, 3) samples the
    // centre (5.5 / 2, 3.5 / 2) = (2.75, 1.75), which is texel (12 + 2, 18 + 1) of font 0.
    const uint8_t* p = &atlas[(size_t(36 + 3) * 384 + 24 + 5) * 4];  // glyph 17, pixel (5, 3)
    EXPECT_EQ(p[0], 12 + 2);
    EXPECT_EQ(p[1], 18 + 1);
    // Texels outside a small sheet leave the pixel transparent.
    ASSERT_TRUE(buildGlyphAtlas({sheet.data(), 12, 18}, 12, 18, 0, atlas));
    EXPECT_EQ(atlas[(size_t(0) * 192 + 12) * 4 + 3], 0);
    EXPECT_EQ(atlas[3], 255);
}

TEST(OsdGlyphs, OneRectanglePerVisibleCharacter) {
    auto l = osdLayout(1920, 1080, 0, 0, 13);
    ASSERT_TRUE(l);
    // 30 columns by 16 rows of character codes.
    uint8_t grid[480];
    std::fill(std::begin(grid), std::end(grid), uint8_t{0x20});
    ListBuffers buffers;
    Bytes reply;
    uint32_t count = 0;
    encodeOsdGlyphs(grid, *l, 1.0f, buffers, reply, count);
    EXPECT_EQ(count, 0u) << "a grid of spaces sends nothing";

    // Of these four characters, two are drawn. 0x00 is skipped like a space, 'B' lies in row 13
    // past the 13 rows, and 0x80 in column 1 and 'A' are drawn.
    grid[0] = 0x00;
    grid[1] = 0x80;
    grid[30 * 2 + 3] = 'A';
    grid[30 * 13] = 'B';  // below the 13 rows
    const float s3 = 256.0f / 257.0f;
    // The scale applies to u only. For 0x80 = 128, the atlas cell is column 0, row 8 of 16, so v0
    // is 0.5.
    encodeOsdGlyphs(grid, *l, s3, buffers, reply, count);
    ASSERT_EQ(count, 1u);
    auto lists = decodeLists(reply.data(), reply.size(), count);
    ASSERT_TRUE(lists);
    const DecodedList& d = (*lists)[0];
    ASSERT_EQ(d.rects.size(), 2u);
    EXPECT_EQ(d.rects[0].x0, 306);  // round(258 + 48)
    EXPECT_EQ(d.rects[0].y0, -9);
    EXPECT_EQ(d.rects[0].x1, 306 + 48);
    EXPECT_EQ(d.rects[0].y1, -9 + 81);
    EXPECT_FLOAT_EQ(d.rects[0].u0, 0);
    EXPECT_FLOAT_EQ(d.rects[0].v0, 0.5f);
    EXPECT_FLOAT_EQ(d.rects[0].u1, s3 / 16);
    EXPECT_FLOAT_EQ(d.rects[1].u0, float('A' % 16) / 16 * s3);
    EXPECT_FLOAT_EQ(d.rects[1].v0, float('A' / 16) / 16);
    EXPECT_EQ(d.rects[1].colour, 0xFFFFFFFFu);
    ASSERT_EQ(d.cmds.size(), 1u);
    // The command uses texture 3 and is clipped to the 4:3 area, x from 240 to 240 + 1440 = 1680.
    EXPECT_EQ(d.cmds[0].texture, 3u);
    EXPECT_EQ(d.cmds[0].rectCount, 2u);
    EXPECT_EQ(d.cmds[0].clip[0], 240);
    EXPECT_EQ(d.cmds[0].clip[2], 1680);
}

}  // namespace
}  // namespace avq::host
