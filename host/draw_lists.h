#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/bytes.h"
#include "host/host_protocol.h"
#include "host/png_writer.h"
#include "include/aviqor.h"

// The lists the mod draws: the overlay's indexed triangles turned into
// screen rectangles plus loose triangles, and the OSD grid laid out as one
// rectangle per character on a glyph atlas built from the OSD font sheet.
namespace avq::host {

// u factor of each texture id: textures widened by one transparent column
// are drawn with u scaled onto the file's width. Ids above 3 use 1.
struct TextureUScales {
    float s[4] = {1, 1, 1, 1};
    float of(uint64_t id) const { return id < 4 ? s[id] : 1.0f; }
};

// Appends one encoded list per overlay list that has something to draw.
void encodeOverlayLists(const avq_draw_data* data, const TextureUScales& scales, ListBuffers& buffers, Bytes& reply,
                        uint32_t& listCount);

// Where the OSD's 30 columns and its rows fall on the display.
struct OsdLayout {
    float ax = 0, ay = 0, aw = 0, ah = 0;  // the OSD area
    float x0 = 0, y0 = 0;                  // top left of the first cell
    float cw = 0, ch = 0;                  // cell size
    int rows = 0;
    int gw = 0, gh = 0;  // glyph size on the display in whole pixels
    // Glyph size in the atlas: the displayed size, scaled down to at most
    // kMaxAtlasGlyph a side; the mod stretches it to the displayed size.
    int atlasGw = 0, atlasGh = 0;
};

// Keeps the atlas within 4096 x 4096 pixels whatever the display's size.
constexpr int kMaxAtlasGlyph = 256;

namespace video_system {
constexpr uint32_t kNtsc = 0;
}

// Empty when the glyphs would have no pixels, or the display's size is not a
// number or far past any screen's. Style 1 is the HD look; a row count of 0 means the video
// system's own (13 NTSC, 16 otherwise).
std::optional<OsdLayout> osdLayout(float width, float height, int style, uint32_t videoSystem, uint32_t rowCount);

// The OSD font sheet: two fonts of 16 x 16 glyphs of 12 x 18 texels side by
// side, the HD one on the right.
constexpr int kSheetGlyphWidth = 12;
constexpr int kSheetGlyphHeight = 18;
constexpr int kSheetHdFontX = 192;

struct RgbaImage {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
};

// The rows of a 16 gw x 16 gh atlas of the sheet's glyphs resampled to
// gw x gh (nearest texel at each pixel's centre), made as they are written;
// texels outside the sheet give transparent pixels. gw and gh are above 0.
RowSource glyphAtlasRows(const RgbaImage& sheet, int gw, int gh, int style);
// The whole atlas; false when it is too large for memory.
bool buildGlyphAtlas(const RgbaImage& sheet, int gw, int gh, int style, Bytes& out);

// One rectangle per visible character (0 and space are skipped) on texture
// 3, clipped to the OSD area; nothing is appended for an empty grid.
void encodeOsdGlyphs(const uint8_t* grid, const OsdLayout& layout, float atlasUScale, ListBuffers& buffers,
                     Bytes& reply, uint32_t& listCount);

}  // namespace avq::host
