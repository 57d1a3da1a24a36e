/*
 * Reads text back out of exported draw data. GlyphDecoder builds its own font atlas once and
 * indexes each visible glyph by the exact texture coordinates of its top-left corner. decode takes
 * each vertex as the first of a glyph quad ordered top-left, top-right, bottom-right, bottom-left,
 * checks the other corners, and strings glyphs on one line, at one scale and near the expected pen
 * position into TextRuns, filling gaps with spaces. The free functions then split, search and
 * measure those runs.
 */
#include "tests/library/overlay/draw_text.h"

#include <algorithm>
#include <cmath>

namespace avq::overlaytest {

GlyphDecoder::GlyphDecoder() {
    ImFontConfig config;
    // The texture coordinates only match if this atlas is packed exactly like the one that drew
    // the frame; a change of size or font here breaks every lookup.
    config.SizePixels = 32;
    font_ = atlas_.AddFontDefault(&config);
    atlas_.GetTexDataAsRGBA32(&pixels_, &width_, &height_);
    // Glyphs without a quad, such as the space, stay out of the index.
    for (const ImFontGlyph& g : font_->Glyphs)
        if (g.Visible) byCorner_[{g.U0, g.V0}] = &g;
}

GlyphDecoder::~GlyphDecoder() = default;

namespace {

struct ClipRect {
    // Inverted by default, so a vertex that no font-texture command draws fails the visibility
    // test in decode (for x >= -1) and is skipped.
    float x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

// Exact comparison: the coordinates come from the same atlas values, so they match bit for bit.
bool same(float a, float b) { return a == b; }

}  // namespace

std::vector<TextRun> GlyphDecoder::decode(const DrawData& data) const {
    std::vector<TextRun> runs;
    // Its advance is the width of one space when gaps are turned into spaces.
    const ImFontGlyph* space = font_->FindGlyphNoFallback(' ');
    for (int l = 0; l < data.listCount; ++l) {
        const DrawList& list = data.lists[l];
        // Each vertex takes the clip rectangle of the command that draws it.
        std::vector<ClipRect> clip(static_cast<size_t>(list.vertexCount));
        for (int c = 0; c < list.commandCount; ++c) {
            const DrawCmd& cmd = list.commands[c];
            if (cmd.textureId != 1) continue;
            for (uint32_t i = cmd.indexOffset; i < cmd.indexOffset + cmd.elementCount; ++i)
                clip[list.indices[i]] = {cmd.clipMinX, cmd.clipMinY, cmd.clipMaxX, cmd.clipMaxY};
        }
        TextRun* run = nullptr;
        float expected = 0, runScale = 0;
        for (int v = 0; v + 3 < list.vertexCount; ++v) {
            const DrawVertex* q = list.vertices + v;
            auto found = byCorner_.find({q[0].u, q[0].v});
            // No match: move on by one vertex, so a quad starting at any index is still found.
            if (found == byCorner_.end()) continue;
            const ImFontGlyph& g = *found->second;
            // A glyph cut at the bottom by its clip rectangle keeps its top
            // corners; other cuts move them and the glyph is not read.
            if (!same(q[1].u, g.U1) || !same(q[1].v, g.V0) || !same(q[2].u, g.U1) || !same(q[3].u, g.U0) ||
                !same(q[3].v, q[2].v) || q[2].v > g.V1 || q[2].v <= g.V0)
                continue;
            const ClipRect& r = clip[static_cast<size_t>(v)];
            // Entirely outside its clip: the whole quad is skipped.
            if (q[2].x <= r.x0 || q[0].x >= r.x1 || q[2].y <= r.y0 || q[0].y >= r.y1) {
                v += 3;
                continue;
            }
            // A glyph drawn at twice its atlas width gives scale 2; the pen position is the quad's
            // left edge less the glyph's scaled X0.
            const float scale = (q[2].x - q[0].x) / (g.X1 - g.X0);
            const float penX = q[0].x - g.X0 * scale;
            const float penY = q[0].y - g.Y0 * scale;
            const float spaceWidth = space->AdvanceX * scale;
            // Joins the current run only on the same baseline within half a pixel, at the same
            // scale, with the pen at most half a pixel behind where the last glyph ended and less
            // than eight spaces ahead.
            bool continues = run && std::fabs(penY - run->y) < 0.5f && std::fabs(scale - runScale) < 1e-3f &&
                             penX > expected - 0.5f && penX < expected + 8 * spaceWidth;
            if (!continues) {
                runs.push_back({});
                run = &runs.back();
                run->y = penY;
                run->height = font_->FontSize * scale;
                run->advance = g.AdvanceX * scale;
                run->colour = q[0].color;
                run->list = l;
                run->clipRight = r.x1;
                runScale = scale;
                expected = penX;
            }
            // The gap is rounded to whole spaces: 2.4 space widths adds two spaces at the expected
            // positions.
            for (int n = static_cast<int>(std::lround((penX - expected) / spaceWidth)); n > 0; --n) {
                run->charX.push_back(expected);
                run->text += ' ';
                expected += spaceWidth;
            }
            run->charX.push_back(penX);
            run->text += static_cast<char>(g.Codepoint);
            run->right = q[2].x;
            run->clipRight = std::min(run->clipRight, r.x1);
            expected = penX + g.AdvanceX * scale;
            // Skips the quad's other three vertices.
            v += 3;
        }
    }
    return runs;
}

std::vector<Word> words(const std::vector<TextRun>& runs) {
    std::vector<Word> out;
    for (const TextRun& run : runs) {
        size_t at = 0;
        while (at < run.text.size()) {
            if (run.text[at] == ' ') {
                ++at;
                continue;
            }
            size_t end = run.text.find(' ', at);
            if (end == std::string::npos) end = run.text.size();
            Word w;
            w.text = run.text.substr(at, end - at);
            // The centre assumes the monospaced advance: four letters at x 100 with advance 10
            // centre at x 120.
            w.x = run.charX[at];
            w.y = run.y;
            w.centre = ImVec2(w.x + run.advance * static_cast<float>(end - at) * 0.5f, run.y + run.height * 0.5f);
            w.list = run.list;
            out.push_back(w);
            at = end;
        }
    }
    return out;
}

const Word* findWord(const std::vector<Word>& list, const std::string& text) {
    for (const Word& w : list)
        if (w.text == text) return &w;
    return nullptr;
}

std::string screenText(const std::vector<TextRun>& runs) {
    std::string text;
    for (const TextRun& run : runs) text += run.text + "\n";
    return text;
}

const TextRun* findRun(const std::vector<TextRun>& runs, const std::string& text) {
    for (const TextRun& run : runs)
        if (run.text.find(text) != std::string::npos) return &run;
    return nullptr;
}

ImVec2 textCentre(const TextRun& run, const std::string& text) {
    const size_t at = run.text.find(text);
    // Requires the text to be in the run. For odd length this gives the middle character's pen
    // plus half an advance, its centre; for even length, the pen where the second half starts.
    // "Pause" gives the centre of the u.
    const size_t mid = at + text.size() / 2;
    return ImVec2(run.charX[mid] + run.advance * (text.size() % 2 ? 0.5f : 0.0f), run.y + run.height * 0.5f);
}

}  // namespace avq::overlaytest
