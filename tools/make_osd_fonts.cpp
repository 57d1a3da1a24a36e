// Writes the OSD fonts "skyvane-default.mcm" and "skyvane-bold.mcm": text
// glyphs rasterised from DejaVu Sans Mono (Book for the default font, Bold for
// the bold one), symbols and the boot logo drawn here, every glyph white with
// a black outline on a transparent cell.
//
//   make_osd_fonts [--font-dir DIR] OUTPUT_DIR
//
// DIR holds DejaVuSansMono.ttf, DejaVuSansMono-Bold.ttf and DejaVuSans-Bold.ttf
// (default /usr/share/fonts/truetype/dejavu, Debian's fonts-dejavu-core).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files.h"
#include "library/frame/osd_font.h"

namespace {

using avq::kOsdGlyphHeight;
using avq::kOsdGlyphWidth;
constexpr int W = kOsdGlyphWidth, H = kOsdGlyphHeight;

// A white mask of any size; glyphs are 12 x 18, the logo 288 x 72.
struct Mask {
    int width, height;
    std::vector<uint8_t> on;
    Mask(int w, int h) : width(w), height(h), on(size_t(w) * h, 0) {}
    bool get(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && on[size_t(y) * width + x]; }
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) on[size_t(y) * width + x] = 1;
    }
    void hline(int x0, int x1, int y) {
        for (int x = x0; x <= x1; ++x) set(x, y);
    }
    void vline(int x, int y0, int y1) {
        for (int y = y0; y <= y1; ++y) set(x, y);
    }
    void fill(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y) hline(x0, x1, y);
    }
    void frame(int x0, int y0, int x1, int y1) {
        hline(x0, x1, y0), hline(x0, x1, y1), vline(x0, y0, y1), vline(x1, y0, y1);
    }
    // Every pixel whose centre the predicate accepts.
    void paint(const std::function<bool(float, float)>& inside) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (inside(x + 0.5f, y + 0.5f)) set(x, y);
    }
    void line(float x0, float y0, float x1, float y1, float halfWidth) {
        paint([=](float px, float py) { return segmentDistance(px, py, x0, y0, x1, y1) <= halfWidth; });
    }
    void ring(float cx, float cy, float radius, float halfWidth) {
        paint([=](float px, float py) { return std::fabs(std::hypot(px - cx, py - cy) - radius) <= halfWidth; });
    }
    void disc(float cx, float cy, float radius) {
        paint([=](float px, float py) { return std::hypot(px - cx, py - cy) <= radius; });
    }
    void triangle(float ax, float ay, float bx, float by, float cx, float cy) {
        paint([=](float px, float py) {
            auto side = [&](float x0, float y0, float x1, float y1) {
                return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
            };
            float d0 = side(ax, ay, bx, by), d1 = side(bx, by, cx, cy), d2 = side(cx, cy, ax, ay);
            return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
        });
    }
    static float segmentDistance(float px, float py, float x0, float y0, float x1, float y1) {
        float dx = x1 - x0, dy = y1 - y0;
        float len2 = dx * dx + dy * dy;
        float t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0f, 1.0f) : 0.0f;
        return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
    }
    // One pixel wider to the right and below: the bold look of drawn symbols.
    Mask thickened() const {
        Mask m(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (get(x, y) || get(x - 1, y) || get(x, y - 1) || get(x - 1, y - 1)) m.set(x, y);
        return m;
    }
};

// White where the mask is set, black on every pixel touching it, the rest clear.
avq::McmGlyph outlinedGlyph(const Mask& m, int originX = 0, int originY = 0) {
    avq::McmGlyph g;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int mx = originX + x, my = originY + y;
            uint8_t value = avq::kMcmClear;
            if (m.get(mx, my)) {
                value = avq::kMcmWhite;
            } else {
                for (int dy = -1; dy <= 1 && value == avq::kMcmClear; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (m.get(mx + dx, my + dy)) value = avq::kMcmBlack;
            }
            g.pixel[y][x] = value;
        }
    }
    return g;
}

// --- Text from a TrueType font ------------------------------------------

class Rasteriser {
public:
    Rasteriser(FT_Library lib, const std::filesystem::path& file) {
        if (FT_New_Face(lib, file.c_str(), 0, &face_) != 0) face_ = nullptr;
    }
    ~Rasteriser() {
        if (face_) FT_Done_Face(face_);
    }
    bool ok() const { return face_ != nullptr; }

    // Draws text with its baseline at y, starting at pen x; returns the pen
    // after the text.
    int draw(Mask& m, const char* text, int pixelSize, int penX, int baseline) {
        FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixelSize));
        for (const char* c = text; *c; ++c) {
            if (FT_Load_Char(face_, FT_ULong(uint8_t(*c)), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
            const FT_GlyphSlot slot = face_->glyph;
            const FT_Bitmap& b = slot->bitmap;
            for (unsigned row = 0; row < b.rows; ++row) {
                const uint8_t* bits = b.buffer + ptrdiff_t(row) * b.pitch;
                for (unsigned col = 0; col < b.width; ++col)
                    if (bits[col / 8] & (0x80 >> (col % 8)))
                        m.set(penX + slot->bitmap_left + int(col), baseline - slot->bitmap_top + int(row));
            }
            penX += int(slot->advance.x >> 6);
        }
        return penX;
    }

    int advance(const char* text, int pixelSize) {
        Mask scratch(1, 1);
        return draw(scratch, text, pixelSize, 0, 0);
    }

private:
    FT_Face face_ = nullptr;
};

// --- Small unit letters, 3 x 5 (M and W 5 x 5) -----------------------------

struct TinyLetter {
    char c;
    int width;
    const char* rows[5];
};
constexpr TinyLetter kTiny[] = {
    {'A', 3, {".#.", "#.#", "###", "#.#", "#.#"}},           {'C', 3, {"###", "#..", "#..", "#..", "###"}},
    {'F', 3, {"###", "#..", "##.", "#..", "#.."}},           {'G', 3, {"###", "#..", "#.#", "#.#", "###"}},
    {'H', 3, {"#.#", "#.#", "###", "#.#", "#.#"}},           {'I', 3, {"###", ".#.", ".#.", ".#.", "###"}},
    {'K', 3, {"#.#", "#.#", "##.", "#.#", "#.#"}},           {'L', 3, {"#..", "#..", "#..", "#..", "###"}},
    {'M', 5, {"#...#", "##.##", "#.#.#", "#...#", "#...#"}}, {'N', 3, {"##.", "#.#", "#.#", "#.#", "#.#"}},
    {'O', 3, {"###", "#.#", "#.#", "#.#", "###"}},           {'P', 3, {"###", "#.#", "###", "#..", "#.."}},
    {'Q', 3, {"###", "#.#", "#.#", "###", "..#"}},           {'R', 3, {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'S', 3, {"###", "#..", "###", "..#", "###"}},           {'T', 3, {"###", ".#.", ".#.", ".#.", ".#."}},
    {'V', 3, {"#.#", "#.#", "#.#", "#.#", ".#."}},           {'Y', 3, {"#.#", "#.#", ".#.", ".#.", ".#."}},
    {'/', 3, {"..#", "..#", ".#.", "#..", "#.."}},
};

const TinyLetter* tinyLetter(char c) {
    for (const TinyLetter& t : kTiny)
        if (t.c == c) return &t;
    return nullptr;
}

int tinyWidth(const char* text) {
    int w = -1;
    for (const char* c = text; *c; ++c) w += tinyLetter(*c)->width + 1;
    return std::max(w, 0);
}

// Centred horizontally, top row at y.
void tinyText(Mask& m, const char* text, int y) {
    int x = (W - tinyWidth(text)) / 2;
    for (const char* c = text; *c; ++c) {
        const TinyLetter* t = tinyLetter(*c);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < t->width; ++col)
                if (t->rows[row][col] == '#') m.set(x + col, y + row);
        x += t->width + 1;
    }
}

// --- Symbols ---------------------------------------------------------------

// Arrow k of 16 points (8 - k) x 22.5 degrees clockwise from up: a shaft and
// a head as one polygon around the cell's centre. The bold arrow is drawn
// wider rather than thickened, which would blur the odd directions.
void arrow(Mask& m, int k, bool bold) {
    const float angle = float((8 - k) * 22.5 * M_PI / 180.0);
    const float ax = std::sin(angle), ay = -std::cos(angle);  // along the arrow
    const float bx = -ay, by = ax;                            // across it
    const float shaft = bold ? 1.6f : 1.1f, head = bold ? 4.2f : 3.6f, tip = bold ? 6.0f : 5.8f;
    const float outline[][2] = {{-5.5f, shaft}, {0.3f, shaft},  {0.3f, head},   {tip, 0},
                                {0.3f, -head},  {0.3f, -shaft}, {-5.5f, -shaft}};
    m.paint([&](float px, float py) {
        const float dx = px - 6.0f, dy = py - 9.0f;
        const float a = dx * ax + dy * ay, b = dx * bx + dy * by;
        bool inside = false;  // even-odd rule
        const size_t n = std::size(outline);
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const float ai = outline[i][0], bi = outline[i][1], aj = outline[j][0], bj = outline[j][1];
            if ((bi > b) != (bj > b) && a < (aj - ai) * (b - bi) / (bj - bi) + ai) inside = !inside;
        }
        return inside;
    });
}

void house(Mask& m, int top) {
    m.triangle(6, float(top), 0.5f, float(top + 5), 11.5f, float(top + 5));
    m.frame(2, top + 5, 9, top + 10);
    m.fill(5, top + 7, 6, top + 10);
}

// Battery with a terminal on top, filled to level of 6.
void battery(Mask& m, int level) {
    m.fill(4, 1, 7, 2);
    m.frame(2, 3, 9, 16);
    if (level > 0) m.fill(4, 15 - 2 * level + 1, 7, 14);
}

void verticalArrow(Mask& m, bool up, int top, int bottom) {
    m.vline(5, top, bottom), m.vline(6, top, bottom);
    if (up) {
        m.triangle(6, float(top - 1), 1.5f, float(top + 4), 10.5f, float(top + 4));
    } else {
        m.triangle(6, float(bottom + 2), 1.5f, float(bottom - 3), 10.5f, float(bottom - 3));
    }
}

using Drawer = std::function<void(Mask&)>;

struct Symbol {
    int code;
    Drawer draw;
    bool letters = false;   // small letters stay as they are in the bold font
    Drawer bold = nullptr;  // the bold font's own drawing, not thickened
};

// Every drawn symbol with its code. One table, one row per symbol, kept whole
// so that a glyph is found by its code: its length is the number of symbols.
std::vector<Symbol> symbols() {
    std::vector<Symbol> s = {
        {0x01,
         [](Mask& m) {  // signal bars
             for (int i = 0; i < 4; ++i) m.fill(1 + 3 * i, 14 - 3 * i, 2 + 3 * i, 15);
         }},
        {0x02, [](Mask& m) { m.triangle(1, 9, 10, 4, 10, 14); }},  // side bar centre, pointing left
        {0x03, [](Mask& m) { m.triangle(11, 9, 2, 4, 2, 14); }},   // side bar centre, pointing right
        {0x04, [](Mask& m) { tinyText(m, "THR", 6); }, true},
        {0x05, [](Mask& m) { house(m, 4); }},
        {0x06, [](Mask& m) { tinyText(m, "V", 10); }, true},
        {0x07, [](Mask& m) { tinyText(m, "MA", 4), tinyText(m, "H", 11); }, true},
        {0x08, [](Mask& m) { m.ring(6, 4.5f, 2.2f, 0.6f); }},  // degree
        {0x09,
         [](Mask& m) {  // live warhead
             m.disc(6, 11, 4.5f);
             m.line(8, 6, 10.5f, 2, 0.6f);
             m.set(11, 1), m.set(10, 0), m.set(11, 0);
         }},
        {0x0B, [](Mask& m) { m.hline(0, 11, 9), m.vline(6, 0, 17); }},  // frame corner: joins both lines
        {0x0C, [](Mask& m) { tinyText(m, "M", 10); }, true},
        {0x0D, [](Mask& m) { m.ring(3, 6, 1.6f, 0.55f), tinyText(m, "F", 10); }, true},
        {0x0E, [](Mask& m) { m.ring(3, 6, 1.6f, 0.55f), tinyText(m, "C", 10); }, true},
        {0x0F, [](Mask& m) { tinyText(m, "FT", 10); }, true},
        {0x10, [](Mask& m) { tinyText(m, "LOG", 6); }, true},
        {0x11,
         [](Mask& m) {  // distance to home: a house over a span
             house(m, 1);
             m.hline(1, 10, 14), m.vline(0, 12, 16), m.vline(11, 12, 16);
         }},
        {0x13, [](Mask& m) { m.hline(3, 8, 9); }},  // side bar tick
        {0x14, [](Mask& m) { tinyText(m, "ROL", 6); }, true},
        {0x15, [](Mask& m) { tinyText(m, "PIT", 6); }, true},
        {0x16, [](Mask& m) { m.vline(6, 0, 17); }},
        {0x17, [](Mask& m) { m.hline(0, 11, 9); }},
        {0x1C, [](Mask& m) { m.vline(5, 8, 17), m.vline(6, 8, 17); }},  // compass: major tick
        {0x1D, [](Mask& m) { m.vline(6, 13, 17); }},                    // compass: minor tick
        {0x1E,
         [](Mask& m) {  // satellite, left: a solar panel and half the body
             m.frame(0, 5, 6, 12), m.vline(3, 5, 12), m.hline(0, 6, 8), m.hline(7, 8, 9), m.fill(9, 6, 11, 11);
         }},
        {0x1F,
         [](Mask& m) {  // satellite, right: the body's other half and a panel
             m.fill(0, 6, 2, 11), m.hline(3, 4, 9), m.frame(5, 5, 11, 12), m.vline(8, 5, 12), m.hline(5, 11, 8);
         }},
        {0x70,
         [](Mask& m) {  // speed: a dial with its needle
             m.ring(6, 11, 5.5f, 0.6f);
             m.line(6, 11, 9.5f, 7, 0.7f);
         }},
        {0x71,
         [](Mask& m) {  // distance flown: a double-ended arrow
             m.hline(2, 9, 9);
             m.triangle(0, 9, 3.5f, 5.5f, 3.5f, 12.5f), m.triangle(12, 9, 8.5f, 5.5f, 8.5f, 12.5f);
         }},
        {0x72, [](Mask& m) { m.hline(2, 11, 9), m.vline(2, 7, 11); }},  // crosshair, left
        {0x73, [](Mask& m) { m.hline(0, 3, 9), m.hline(8, 11, 9), m.vline(5, 5, 7), m.vline(5, 11, 13), m.set(5, 9); }},
        {0x74, [](Mask& m) { m.hline(0, 9, 9), m.vline(9, 7, 11); }},  // crosshair, right
        {0x75, [](Mask& m) { verticalArrow(m, true, 4, 15); }},        // climbing
        {0x76, [](Mask& m) { verticalArrow(m, false, 2, 13); }},       // sinking
        {0x7A,
         [](Mask& m) {  // temperature
             m.frame(4, 1, 7, 11), m.disc(6, 13.5f, 3.0f), m.fill(5, 6, 6, 11);
         }},
        {0x7B, [](Mask& m) { tinyText(m, "LQ", 6); }, true},
        {0x7D, [](Mask& m) { tinyText(m, "KM", 10); }, true},
        {0x7E, [](Mask& m) { tinyText(m, "MI", 10); }, true},
        {0x7F,
         [](Mask& m) {  // altitude: up and down from the ground
             m.vline(5, 3, 13), m.vline(6, 3, 13);
             m.triangle(6, 0, 2, 4.5f, 10, 4.5f);
             m.hline(1, 10, 16);
         }},
        {0x89, [](Mask& m) { tinyText(m, "LAT", 6); }, true},
        {0x8A, [](Mask& m) { m.vline(8, 4, 14), m.hline(8, 11, 4), m.hline(8, 11, 14); }},     // gauge, left end
        {0x8B, [](Mask& m) { m.hline(0, 11, 4), m.hline(0, 11, 14), m.fill(0, 6, 10, 12); }},  // full cell
        {0x8D, [](Mask& m) { m.hline(0, 11, 4), m.hline(0, 11, 14); }},                        // empty cell
        {0x8E, [](Mask& m) { m.hline(0, 11, 4), m.hline(0, 11, 14), m.fill(0, 6, 4, 12); }},   // part cell
        {0x8F, [](Mask& m) { m.vline(3, 4, 14), m.hline(0, 3, 4), m.hline(0, 3, 14); }},       // gauge, right end
        {0x97, [](Mask& m) { battery(m, 0), m.vline(5, 6, 10), m.vline(6, 6, 10), m.fill(5, 12, 6, 13); }},
        {0x98, [](Mask& m) { tinyText(m, "LON", 6); }, true},
        {0x99, [](Mask& m) { tinyText(m, "FT", 4), tinyText(m, "/S", 11); }, true},
        {0x9A, [](Mask& m) { tinyText(m, "A", 10); }, true},
        {0x9B,
         [](Mask& m) {  // time on: a clock
             m.ring(6, 9, 5.0f, 0.6f), m.vline(6, 6, 9), m.hline(6, 8, 9);
         }},
        {0x9C,
         [](Mask& m) {  // time flown: an hourglass
             m.hline(2, 9, 2), m.hline(2, 9, 16);
             m.triangle(3, 3, 9, 3, 6, 9), m.triangle(3, 15, 9, 15, 6, 9);
         }},
        {0x9D, [](Mask& m) { tinyText(m, "MP", 4), tinyText(m, "H", 11); }, true},
        {0x9E, [](Mask& m) { tinyText(m, "KM", 4), tinyText(m, "/H", 11); }, true},
        {0x9F, [](Mask& m) { tinyText(m, "M", 4), tinyText(m, "/S", 11); }, true},
    };
    for (int k = 0; k < 16; ++k)
        s.push_back({0x60 + k, [k](Mask& m) { arrow(m, k, false); }, false, [k](Mask& m) { arrow(m, k, true); }});
    for (int j = 0; j < 9; ++j) s.push_back({0x80 + j, [j](Mask& m) { m.hline(0, 11, 1 + 2 * j); }});  // horizon
    for (int i = 0; i < 7; ++i) s.push_back({0x90 + i, [i](Mask& m) { battery(m, 6 - i); }});
    return s;
}

// --- The boot logo: 4 rows of 24 glyphs, codes 160..255 ---------------------

Mask logo(Rasteriser& wide) {
    Mask m(24 * W, 4 * H);
    const char* name = "SKYVANE";
    const int size = 46;
    int x = (m.width - wide.advance(name, size)) / 2;
    wide.draw(m, name, size, x, 50);
    // Wings to both sides and the horizon under the name.
    m.line(8, 30, 40, 30, 1.2f), m.line(m.width - 9, 30, m.width - 41, 30, 1.2f);
    m.line(16, 37, 40, 37, 1.0f), m.line(m.width - 17, 37, m.width - 41, 37, 1.0f);
    m.hline(40, m.width - 41, 60), m.hline(40, m.width - 41, 61);
    return m;
}

avq::McmFont makeFont(Rasteriser& text, Rasteriser& wide, bool bold) {
    avq::McmFont font;
    Mask blank(W, H);
    for (auto& g : font) g = outlinedGlyph(blank);
    for (int c = 0x20; c < 0x60; ++c) {
        Mask m(W, H);
        char s[2] = {char(c), 0};
        int advance = text.advance(s, 16);
        text.draw(m, s, 16, (W - advance) / 2, 14);
        font[size_t(c)] = outlinedGlyph(m);
    }
    // The compass letters are the text's.
    const std::pair<int, char> compass[] = {{0x18, 'N'}, {0x19, 'S'}, {0x1A, 'E'}, {0x1B, 'W'}};
    for (auto [code, letter] : compass) font[size_t(code)] = font[size_t(uint8_t(letter))];
    for (const Symbol& s : symbols()) {
        Mask m(W, H);
        if (bold && s.bold) {
            s.bold(m);
        } else {
            s.draw(m);
            if (bold && !s.letters) m = m.thickened();
        }
        font[size_t(s.code)] = outlinedGlyph(m);
    }
    Mask picture = logo(wide);
    for (int i = 0; i < 96; ++i) font[size_t(160 + i)] = outlinedGlyph(picture, (i % 24) * W, (i / 24) * H);
    return font;
}

int writeFonts(FT_Library lib, const std::filesystem::path& fontDir, const std::filesystem::path& out) {
    Rasteriser book(lib, fontDir / "DejaVuSansMono.ttf");
    Rasteriser bold(lib, fontDir / "DejaVuSansMono-Bold.ttf");
    Rasteriser wide(lib, fontDir / "DejaVuSans-Bold.ttf");
    if (!book.ok() || !bold.ok() || !wide.ok()) {
        std::fprintf(stderr, "DejaVu fonts not found in %s (install fonts-dejavu-core)\n", fontDir.c_str());
        return 1;
    }
    const struct {
        const char* name;
        Rasteriser& text;
        bool bold;
    } outputs[] = {{"skyvane-default.mcm", book, false}, {"skyvane-bold.mcm", bold, true}};
    std::error_code made;
    std::filesystem::create_directories(out, made);
    int status = 0;
    for (const auto& o : outputs) {
        std::string bytes = avq::encodeMcmFont(makeFont(o.text, wide, o.bold));
        if (!avq::writeFileAtomic(out / o.name, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (out / o.name).c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path fontDir = "/usr/share/fonts/truetype/dejavu";
    std::filesystem::path out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--font-dir") == 0 && i + 1 < argc) {
            fontDir = argv[++i];
        } else if (out.empty() && argv[i][0] != '-') {
            out = argv[i];
        } else {
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: make_osd_fonts [--font-dir DIR] OUTPUT_DIR\n");
        return 2;
    }
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "FreeType did not start\n");
        return 1;
    }
    int status = writeFonts(lib, fontDir, out);
    FT_Done_FreeType(lib);
    return status;
}
