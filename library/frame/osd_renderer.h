#pragma once
// Draws the firmware's OSD character grid with the OSD fonts, as textured
// quads on the glyph sheet (texture 2) or into an RGBA image.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "library/frame/draw_data.h"
#include "library/frame/osd_layout.h"

namespace avq {

constexpr uint64_t kOsdSheetTextureId = 2;
constexpr uint32_t kOsdSheetRevision = 1;

using OsdGrid = std::span<const uint8_t, kOsdGridBytes>;  // 16 rows of 30 codes

class OsdRenderer {
public:
    // Loads the two fonts from the folder (fonts are read only here).
    explicit OsdRenderer(const std::filesystem::path& fontFolder);

    // The glyph sheet, 384 x 288 RGBA texels; it never changes after loading.
    std::span<const uint32_t> sheet() const { return sheet_; }

    // Quads of the grid in a width x height rectangle. The record and its
    // arrays belong to the renderer and stay valid until the next build; an
    // unchanged request returns the previous result without rebuilding.
    const DrawData& buildDrawData(OsdGrid grid, float width, float height, int style, int rows, bool inset,
                                  float ratio);

    // Clears width x 4 bytes of each row (rowBytes apart; bytes beyond stay
    // as they are) and draws the grid's glyphs into them.
    void renderRgba(OsdGrid grid, void* pixels, uint32_t width, uint32_t height, uint64_t rowBytes, int style, int rows,
                    bool inset, float ratio);

    // How many times a build actually ran (cache misses).
    uint64_t builds() const { return builds_; }

private:
    struct CacheKey {
        std::array<uint8_t, kOsdGridBytes> grid;
        float width, height, ratio;
        int style, rows;
        bool inset;
        bool operator==(const CacheKey&) const = default;
    };

    void build(OsdGrid grid, const OsdLayout& layout, int style);
    void addGlyphQuads(uint8_t code, const OsdLayout& layout, int row, int column, int fontX);
    void addQuad(float left, float top, float right, float bottom, int texelX, int texelY);

    std::vector<uint32_t> sheet_;
    std::vector<DrawVertex> vertices_;
    std::vector<uint32_t> indices_;
    std::vector<DrawCmd> commands_;
    DrawList list_{};
    DrawData data_{};
    CacheKey key_{};
    bool haveResult_ = false;
    uint64_t builds_ = 0;
};

// $AVIQOR_FONT_DIR when set and not empty, else the shipped "aviqor-fonts".
std::filesystem::path osdFontFolder();

// The process's renderer, made with the fonts of osdFontFolder on first use
// and kept for the process; used under the library's lock only.
OsdRenderer& processOsdRenderer();

}  // namespace avq
