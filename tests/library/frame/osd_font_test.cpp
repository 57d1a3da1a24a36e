/*
 * Checks how MCM font text becomes texels of the OSD sheet, and how fonts load from a folder. The
 * sheet is row-major RGBA with two 192-pixel halves, default and bold. Each half is a 16-by-16
 * grid of 12-by-18 cells, so code c sits at column c % 16 and row c / 16 of its half. Parsing
 * accepts or rejects a text whole, and loading logs one error for a bad folder. A suite-wide
 * sheet, loaded once from the shipped folder, is checked for the coverage and shape of the symbols
 * the firmware draws.
 */
#include "library/frame/osd_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "library/frame/osd_renderer.h"
#include "tests/library/frame/osd_fixture.h"

namespace avq {
namespace {

using test::clearFont;
using test::FontFolder;
using test::LogLines;

// Texel (x, y) is at y times the sheet width plus x.
uint32_t texel(const std::vector<uint32_t>& sheet, int x, int y) { return sheet[size_t(y) * kOsdSheetWidth + x]; }

// 192 columns are one half: 16 cells of 12 pixels, checked over every row.
bool halfIsClear(const std::vector<uint32_t>& sheet, int halfX) {
    for (int y = 0; y < kOsdSheetHeight; ++y)
        for (int x = halfX; x < halfX + 192; ++x)
            if (texel(sheet, x, y) != kOsdTransparent) return false;
    return true;
}

// Pixels are indexed row first, so pixel[17][11] is the bottom-right corner of the 12-by-18 cell.
McmFont markedFont() {
    McmFont f = clearFont();
    f[0x41].pixel[0][0] = kMcmWhite;
    f[0x41].pixel[17][11] = kMcmBlack;
    f[0x41].pixel[5][5] = 3;  // the second transparent value
    f[0xFF].pixel[17][11] = kMcmWhite;
    return f;
}

TEST(McmFont, GlyphsLandInTheirCellOfTheChosenHalf) {
    std::vector<uint32_t> sheet = makeOsdSheet();
    ASSERT_TRUE(parseMcmFont(encodeMcmFont(markedFont()), sheet, kOsdBoldFontX));
    // Code 0x41: column 1, row 4 of the right half.
    EXPECT_EQ(texel(sheet, 192 + 12, 72), kOsdWhite);
    EXPECT_EQ(texel(sheet, 192 + 12 + 11, 72 + 17), kOsdBlack);
    EXPECT_EQ(texel(sheet, 192 + 12 + 5, 72 + 5), kOsdTransparent);
    // Code 255 is column 15, row 15: 192 + 15 * 12 + 11 = 383 and 15 * 18 + 17 = 287.
    EXPECT_EQ(texel(sheet, 383, 287), kOsdWhite);  // code 255's last pixel
    EXPECT_TRUE(halfIsClear(sheet, kOsdDefaultFontX));
    // Texels are the bytes R, G, B, A in memory.
    const uint32_t black = texel(sheet, 192 + 12 + 11, 72 + 17);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&black);
    EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{0, 0, 0, 255}));
}

TEST(McmFont, TextIsAcceptedOrRejectedWhole) {
    const std::string good = encodeMcmFont(markedFont());
    // After the first line feed come the groups, eight digits and a line feed each, nine bytes;
    // the cases cut or alter the text by those offsets.
    const size_t firstGroup = good.find('\n') + 1;
    struct Case {
        const char* name;
        std::function<std::string()> text;
        bool accepted;
    };
    // Carriage returns, leading spaces, no gaps and extra groups after the 16,384th are tolerated;
    // a tab, one group fewer, a cut group, a digit other than 0 or 1, no line feed or nothing at
    // all fail.
    const Case cases[] = {
        {"as written", [&] { return good; }, true},
        {"carriage returns and spaces before groups",
         [&] {
             std::string t = good.substr(0, firstGroup);
             for (size_t i = firstGroup; i < good.size(); ++i)
                 t += good[i] == '\n' ? std::string("\r\n  ") : std::string(1, good[i]);
             return t;
         },
         true},
        {"groups without gaps",
         [&] {
             std::string t = good.substr(0, firstGroup);
             for (size_t i = firstGroup; i < good.size(); ++i)
                 if (good[i] != '\n') t += good[i];
             return t;
         },
         true},
        {"more than 16,384 groups", [&] { return good + "00000000\n11111111\nnot digits\n"; }, true},
        {"a tab before a group", [&] { return good.substr(0, firstGroup + 9) + "\t" + good.substr(firstGroup + 9); },
         false},
        {"only 16,383 groups", [&] { return good.substr(0, good.size() - 9); }, false},
        {"a group cut short", [&] { return good.substr(0, good.size() - 5); }, false},
        {"a digit other than 0 and 1",
         [&] {
             std::string t = good;
             t[firstGroup + 3] = '2';
             return t;
         },
         false},
        {"no line feed", [] { return std::string(16384 * 8, '0'); }, false},
        {"empty", [] { return std::string(); }, false},
    };
    for (const Case& c : cases) {
        // A fresh sheet per case keeps one case's glyphs from hiding another's failure.
        std::vector<uint32_t> sheet = makeOsdSheet();
        EXPECT_EQ(parseMcmFont(c.text(), sheet, kOsdDefaultFontX), c.accepted) << c.name;
        // A rejected font leaves its half transparent.
        EXPECT_EQ(halfIsClear(sheet, kOsdDefaultFontX), !c.accepted) << c.name;
    }
}

TEST(OsdFonts, ACorruptFontLogsOneErrorAndTheOtherStillLoads) {
    FontFolder folder;
    std::string bold = encodeMcmFont(markedFont());
    // The tab after the header line corrupts only the bold file, in the form the previous test
    // shows is rejected.
    bold.insert(bold.find('\n') + 1, "\t");
    folder.write("skyvane-default.mcm", encodeMcmFont(markedFont()));
    folder.write("skyvane-bold.mcm", bold);
    LogLines log;
    std::vector<uint32_t> sheet = makeOsdSheet();
    EXPECT_FALSE(loadOsdFonts(folder.path, sheet));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, kLogError);
    EXPECT_EQ(log.lines[0].text, "OSD fonts missing or corrupt in " + folder.path.string() +
                                     " (ship the aviqor-fonts folder next to aviqor, or install the aviqor runtime)");
    // Texel (12, 72) is 0x41's top-left white pixel in the default half, so that font still
    // loaded.
    EXPECT_EQ(texel(sheet, 12, 72), kOsdWhite);
    EXPECT_TRUE(halfIsClear(sheet, kOsdBoldFontX));
}

TEST(OsdFonts, AMissingFolderLeavesTheSheetTransparent) {
    LogLines log;
    std::vector<uint32_t> sheet = makeOsdSheet();
    EXPECT_FALSE(loadOsdFonts("/nonexistent/avq-fonts", sheet));
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(halfIsClear(sheet, kOsdDefaultFontX));
    EXPECT_TRUE(halfIsClear(sheet, kOsdBoldFontX));
}

// --- The shipped fonts --------------------------------------------------

struct ShippedSheet : ::testing::Test {
    // Shared by every test in the suite and filled once; loading must succeed without a single log
    // line.
    static std::vector<uint32_t> sheet;
    static void SetUpTestSuite() {
        sheet = makeOsdSheet();
        LogLines log;
        ASSERT_TRUE(loadOsdFonts(test::shippedFontFolder(), sheet));
        EXPECT_TRUE(log.lines.empty());
    }
    // White texels of a glyph, as (x, y) within its cell.
    static std::vector<std::pair<int, int>> white(int code, int halfX) {
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < kOsdGlyphHeight; ++y)
            for (int x = 0; x < kOsdGlyphWidth; ++x)
                if (texel(sheet, halfX + (code % 16) * 12 + x, (code / 16) * 18 + y) == kOsdWhite)
                    out.emplace_back(x, y);
        return out;
    }
};
std::vector<uint32_t> ShippedSheet::sheet;

TEST_F(ShippedSheet, IsTexture2AndHoldsOnlyTransparentBlackAndWhite) {
    // The renderer loads the same folder itself; its sheet must have the full size and exactly
    // three texel values.
    OsdRenderer renderer(test::shippedFontFolder());
    EXPECT_EQ(renderer.sheet().size(), size_t(kOsdSheetWidth) * kOsdSheetHeight);
    EXPECT_EQ(kOsdSheetTextureId, 2u);
    EXPECT_EQ(kOsdSheetRevision, 1u);
    std::set<uint32_t> values(renderer.sheet().begin(), renderer.sheet().end());
    EXPECT_EQ(values, (std::set<uint32_t>{kOsdTransparent, kOsdBlack, kOsdWhite}));
}

TEST_F(ShippedSheet, EveryCodeTheFirmwareWritesHasAGlyphInBothFonts) {
    // 0x8C is left out of the gauge range, while code 0 and the space must be blank in both
    // halves.
    std::vector<int> codes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0E,
                              0x0F, 0x10, 0x11, 0x13, 0x14, 0x15, 0x16, 0x17, 0x7A, 0x7B, 0x7D, 0x7E, 0x7F};
    for (int c = 0x18; c <= 0x1F; ++c) codes.push_back(c);  // compass, satellites
    for (int c = 0x21; c <= 0x5F; ++c) codes.push_back(c);  // text
    for (int c = 0x60; c <= 0x76; ++c) codes.push_back(c);  // arrows, speed, distance, crosshair, climb
    for (int c = 0x80; c <= 0x9F; ++c)
        if (c != 0x8C) codes.push_back(c);  // horizon, gauges, batteries, units
    for (int half : {kOsdDefaultFontX, kOsdBoldFontX}) {
        for (int code : codes) EXPECT_FALSE(white(code, half).empty()) << "code " << code << " half " << half;
        EXPECT_TRUE(white(0, half).empty());
        EXPECT_TRUE(white(' ', half).empty());
        size_t logo = 0;
        // Codes 160 to 255 together must hold more than 1000 white texels per half.
        for (int code = 160; code < 256; ++code) logo += white(code, half).size();
        EXPECT_GT(logo, 1000u);
    }
}

TEST_F(ShippedSheet, SymbolsFitTheFirmwaresConventions) {
    // Centre of a glyph's ink relative to the middle of its bounding box.
    auto centroid = [](const std::vector<std::pair<int, int>>& px) {
        // Mean ink position minus the middle of the ink's bounding box, in cell pixels with y
        // growing down.
        double x = 0, y = 0;
        int x0 = 99, x1 = -1, y0 = 99, y1 = -1;
        for (auto [a, b] : px) {
            x += a, y += b;
            x0 = std::min(x0, a), x1 = std::max(x1, a), y0 = std::min(y0, b), y1 = std::max(y1, b);
        }
        return std::pair<double, double>{x / px.size() - (x0 + x1) / 2.0, y / px.size() - (y0 + y1) / 2.0};
    };
    for (int half : {kOsdDefaultFontX, kOsdBoldFontX}) {
        // Arrow 0x60 + k points (8 - k) x 22.5 degrees clockwise from up: the
        // head makes its ink lean that way, nearer to it than to either
        // neighbouring direction.
        for (int k = 0; k < 16; ++k) {
            auto [x, y] = centroid(white(0x60 + k, half));
            // atan2(x, -y) measures clockwise from up because y grows downward: k = 8 expects 0
            // degrees, k = 0 expects 180 and k = 12 expects -90, the left.
            double lean = std::atan2(x, -y) * 180 / M_PI;
            // remainder wraps the difference into -180..180, and 11.25 is half the 22.5-degree
            // step, so each arrow must lean nearest its own direction.
            double off = std::remainder(lean - (8 - k) * 22.5, 360.0);
            EXPECT_LT(std::fabs(off), 11.25) << "arrow " << k << " half " << half << " leans " << lean;
        }
        // The crosshair's three parts meet across the cell edges on one row.
        auto at = [&](int code, int x, int y) {
            return texel(sheet, half + (code % 16) * 12 + x, (code / 16) * 18 + y) == kOsdWhite;
        };
        // On row 9, 0x72's last column meets 0x73's first, and 0x73's last meets 0x74's first.
        EXPECT_TRUE(at(0x72, 11, 9) && at(0x73, 0, 9) && at(0x73, 11, 9) && at(0x74, 0, 9)) << half;
        // Horizon lines step down one by one; battery gauges empty from 0x90 on.
        for (int code = 0x81; code <= 0x88; ++code)
            EXPECT_GT(white(code, half)[0].second, white(code - 1, half)[0].second) << code;
        for (int code = 0x91; code <= 0x96; ++code)
            EXPECT_LT(white(code, half).size(), white(code - 1, half).size()) << code;
    }
}

}  // namespace
}  // namespace avq
