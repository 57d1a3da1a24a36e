#pragma once
// Reads the text back out of exported draw lists: every glyph quad is matched
// by its texture coordinates against an atlas built with the overlay's font
// configuration, and neighbouring glyphs on one baseline become one run.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "library/frame/draw_data.h"

namespace avq::overlaytest {

struct TextRun {
    std::string text;
    std::vector<float> charX;  // pen position of every character
    float y = 0;               // top of the line
    float height = 0;          // line height in pixels
    float advance = 0;         // pixels per character (the font is monospaced)
    uint32_t colour = 0;       // of the first glyph, bytes R, G, B, A
    int list = 0;              // index of the draw list
    float right = 0;           // right edge of the last glyph
    float clipRight = 0;       // right edge of the narrowest clip rectangle of its glyphs

    float x() const { return charX.empty() ? 0 : charX.front(); }
    // The clip rectangle cuts into the run's last glyph.
    bool cutAtRight() const { return right > clipRight + 0.5f; }
};

class GlyphDecoder {
public:
    GlyphDecoder();
    ~GlyphDecoder();
    GlyphDecoder(const GlyphDecoder&) = delete;
    GlyphDecoder& operator=(const GlyphDecoder&) = delete;

    const unsigned char* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

    std::vector<TextRun> decode(const DrawData& data) const;

private:
    ImFontAtlas atlas_;
    ImFont* font_ = nullptr;
    unsigned char* pixels_ = nullptr;
    int width_ = 0, height_ = 0;
    std::map<std::pair<float, float>, const ImFontGlyph*> byCorner_;
};

// A word of a run: text between spaces.
struct Word {
    std::string text;
    float x = 0, y = 0;
    ImVec2 centre;
    int list = 0;
};
std::vector<Word> words(const std::vector<TextRun>& runs);
const Word* findWord(const std::vector<Word>& words, const std::string& text);

// Every run, one a line, in drawing order.
std::string screenText(const std::vector<TextRun>& runs);
// The first run that contains the text, or null.
const TextRun* findRun(const std::vector<TextRun>& runs, const std::string& text);
// Pixel centre of the text inside its run.
ImVec2 textCentre(const TextRun& run, const std::string& text);

}  // namespace avq::overlaytest
