/*
 * Turns a grid of character codes into textured quads on the glyph sheet, or paints the same quads
 * into an RGBA buffer. buildDrawData keys its result on a copy of every input and rebuilds only on
 * change. A rebuild computes the layout; build then walks the grid cells, addGlyphQuads splits
 * each glyph's texel rows into runs, and addQuad emits four vertices and six indices per run. The
 * returned DrawData points into the renderer's own vectors. renderRgba reuses those quads, filling
 * each one's covered pixels with the single texel it samples.
 */
#include "library/frame/osd_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/assert.h"
#include "core/files.h"
#include "library/frame/osd_font.h"
#include "library/platform_paths.h"

namespace avq {

namespace {

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// Pixel span [first, end) covered by the edges a..b, clipped to 0..limit.
void coveredSpan(float a, float b, uint32_t limit, int64_t& first, int64_t& end) {
    auto edge = [limit](float x) {
        // A pixel is covered when its centre lies at or past the edge, so ceil(x - 0.5) is the
        // first covered pixel. For example, edges 2.3 and 5.5 give first 2 and end 5, which is
        // pixels 2 to 4. Clamping to 0..limit turns off-image quads into empty spans.
        double e = std::ceil(double(x) - 0.5);
        return int64_t(std::clamp(e, 0.0, double(limit)));
    };
    first = edge(a);
    end = edge(b);
}

}  // namespace

std::filesystem::path osdFontFolder() {
    // A set but empty variable counts as unset.
    const char* folder = std::getenv("AVIQOR_FONT_DIR");
    if (folder && *folder) return pathFromUtf8(folder);
    return pathFromUtf8(findShippedFile("aviqor-fonts"));
}

OsdRenderer& processOsdRenderer() {
    // Never destroyed: the game may draw while the process exits.
    static OsdRenderer* renderer = new OsdRenderer(osdFontFolder());
    return *renderer;
}

OsdRenderer::OsdRenderer(const std::filesystem::path& fontFolder) : sheet_(makeOsdSheet()) {
    loadOsdFonts(fontFolder, sheet_);
}

const DrawData& OsdRenderer::buildDrawData(OsdGrid grid, float width, float height, int style, int rows, bool inset,
                                           float ratio) {
    CacheKey key{};
    // The key holds the grid's contents, not the span, so a caller rewriting the same buffer still
    // causes a rebuild.
    std::copy(grid.begin(), grid.end(), key.grid.begin());
    key.width = width;
    key.height = height;
    key.ratio = ratio;
    key.style = style;
    key.rows = rows;
    key.inset = inset;
    if (haveResult_ && key == key_) return data_;

    OsdLayout layout = computeOsdLayout(width, height, style, rows, inset, ratio);
    build(grid, layout, style);
    // The record has a single list, list_, whose arrays were just refilled by build.
    data_ = DrawData{};
    data_.displayWidth = width;
    data_.displayHeight = height;
    data_.listCount = 1;
    data_.lists = &list_;
    data_.totalVertexCount = list_.vertexCount;
    data_.totalIndexCount = list_.indexCount;
    key_ = key;
    haveResult_ = true;
    ++builds_;
    return data_;
}

void OsdRenderer::build(OsdGrid grid, const OsdLayout& layout, int style) {
    vertices_.clear();
    indices_.clear();
    commands_.clear();
    // Both fonts share the sheet; the style picks the x offset of the font's glyph block.
    const int fontX = style == kOsdHdLook ? kOsdBoldFontX : kOsdDefaultFontX;
    for (int r = 0; r < layout.rows; ++r) {
        for (int c = 0; c < kOsdColumns; ++c) {
            uint8_t code = grid[size_t(r) * kOsdColumns + c];
            // Codes 0 and space emit nothing.
            if (code != 0 && code != ' ') addGlyphQuads(code, layout, r, c, fontX);
        }
    }
    // All quads go into one command clipped to the picture, which trims grid columns that run past
    // it. A blank grid gets no command at all.
    if (!indices_.empty()) {
        DrawCmd cmd{};
        cmd.clipMinX = layout.pictureX;
        cmd.clipMinY = layout.pictureY;
        cmd.clipMaxX = layout.pictureX + layout.pictureWidth;
        cmd.clipMaxY = layout.pictureY + layout.pictureHeight;
        cmd.textureId = kOsdSheetTextureId;
        cmd.elementCount = uint32_t(indices_.size());
        commands_.push_back(cmd);
    }
    // These pointers stay valid until the next build clears and refills the vectors.
    list_ = DrawList{};
    list_.vertices = vertices_.data();
    list_.vertexCount = int32_t(vertices_.size());
    list_.indices = indices_.data();
    list_.indexCount = int32_t(indices_.size());
    list_.commands = commands_.data();
    list_.commandCount = int32_t(commands_.size());
}

// One quad per run of equal opaque texels in each pixel row of the glyph.
void OsdRenderer::addGlyphQuads(uint8_t code, const OsdLayout& layout, int row, int column, int fontX) {
    // Each font block holds 16 glyphs per row: code % 16 selects the column and code / 16 selects
    // the row.
    const int sheetX = fontX + (code % 16) * kOsdGlyphWidth;
    const int sheetY = (code / 16) * kOsdGlyphHeight;
    const float cw = layout.cellWidth, ch = layout.cellHeight;
    const float left = layout.cellLeft(column), right = layout.cellLeft(column + 1);
    const float top = layout.cellTop(row), bottom = layout.cellTop(row + 1);
    for (int py = 0; py < kOsdGlyphHeight; ++py) {
        const uint32_t* texels = &sheet_[size_t(sheetY + py) * kOsdSheetWidth + sheetX];
        float y0 = top + py * ch / kOsdGlyphHeight;
        float y1 = py + 1 == kOsdGlyphHeight ? bottom : top + (py + 1) * ch / kOsdGlyphHeight;
        for (int px = 0; px < kOsdGlyphWidth;) {
            uint32_t value = texels[px];
            int end = px + 1;
            while (end < kOsdGlyphWidth && texels[end] == value) ++end;
            if ((value >> 24) != 0) {
                float x0 = left + px * cw / kOsdGlyphWidth;
                float x1 = end == kOsdGlyphWidth ? right : left + end * cw / kOsdGlyphWidth;
                addQuad(x0, y0, x1, y1, sheetX + px, sheetY + py);
            }
            px = end;
        }
    }
}

void OsdRenderer::addQuad(float left, float top, float right, float bottom, int texelX, int texelY) {
    // All four corners share the UV of one texel's centre, so each quad is a flat colour. For
    // example, texelX 0 gives u = 0.5 / kOsdSheetWidth.
    const float u = (texelX + 0.5f) / kOsdSheetWidth;
    const float v = (texelY + 0.5f) / kOsdSheetHeight;
    const uint32_t b = uint32_t(vertices_.size());
    vertices_.push_back({left, top, u, v, kOpaqueWhite});
    vertices_.push_back({right, top, u, v, kOpaqueWhite});
    vertices_.push_back({right, bottom, u, v, kOpaqueWhite});
    vertices_.push_back({left, bottom, u, v, kOpaqueWhite});
    // Two triangles: (b, b+1, b+2) and (b, b+2, b+3).
    for (uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3}) indices_.push_back(i);
}

void OsdRenderer::renderRgba(OsdGrid grid, void* pixels, uint32_t width, uint32_t height, uint64_t rowBytes, int style,
                             int rows, bool inset, float ratio) {
    AVQ_ASSERT(pixels && rowBytes >= uint64_t(width) * 4);
    uint8_t* base = static_cast<uint8_t*>(pixels);
    // Only the width * 4 bytes of each row are cleared; any padding up to rowBytes is left as it
    // was.
    for (uint64_t y = 0; y < height; ++y) std::memset(base + y * rowBytes, 0, size_t(width) * 4);

    const DrawData& data = buildDrawData(grid, float(width), float(height), style, rows, inset, ratio);
    const DrawVertex* v = data.lists[0].vertices;
    // addQuad writes corners in the order top-left, top-right, bottom-right, bottom-left. Vertices
    // 0 and 1 therefore give the x span, and vertices 0 and 2 give the y span.
    for (int32_t q = 0; q + 3 < data.lists[0].vertexCount; q += 4) {
        int64_t x0, x1, y0, y1;
        coveredSpan(v[q].x, v[q + 1].x, width, x0, x1);
        coveredSpan(v[q].y, v[q + 2].y, height, y0, y1);
        // u * width gives texelX + 0.5, which truncates back to texelX. The clamp keeps the index
        // inside the sheet.
        int tx = std::clamp(int(v[q].u * kOsdSheetWidth), 0, kOsdSheetWidth - 1);
        int ty = std::clamp(int(v[q].v * kOsdSheetHeight), 0, kOsdSheetHeight - 1);
        uint32_t texel = sheet_[size_t(ty) * kOsdSheetWidth + tx];
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* row = base + uint64_t(y) * rowBytes;
            for (int64_t x = x0; x < x1; ++x) std::memcpy(row + x * 4, &texel, 4);
        }
    }
}

}  // namespace avq
