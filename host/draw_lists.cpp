/*
 * Turns the library's draw data into the wire lists the mod draws. For each overlay list, every
 * draw command's indexed triangles are scanned six indices at a time. A pair forming an
 * axis-aligned quad of one colour becomes one rectangle record; any other in-range triangle
 * becomes three loose vertices. Each run of one kind becomes its own WireCmd carrying the source
 * command's clip and texture. For the OSD, osdLayout fits a 4:3 or 16:9 area into the display and
 * sizes the cells, glyphAtlasRows resamples the font sheet into a 16 x 16 atlas one row at a time,
 * and encodeOsdGlyphs emits one rectangle per visible character on that atlas.
 */
#include "host/draw_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace avq::host {

namespace {

constexpr int kOsdColumns = 30;
constexpr int kOsdMaxRows = 16;
constexpr uint32_t kGlyphAtlasTexture = 3;
// Upper bound on a cell side, so rounding a cell size to int cannot overflow.
constexpr float kMaxCellPixels = 1e6f;

enum class Kind { None, Rects, Triangles };

// One wire command being filled: only rectangles or only triangles.
struct OpenCmd {
    WireCmd cmd;
    Kind kind = Kind::None;
};

// Number of whole records of recordSize bytes already in b; used as the first index of a new
// command.
uint32_t count(const Bytes& b, size_t recordSize) { return static_cast<uint32_t>(b.size() / recordSize); }

// Only an open command is written, so closing twice or closing an empty OpenCmd adds nothing.
void closeCmd(OpenCmd& open, ListBuffers& buffers) {
    if (open.kind == Kind::None) return;
    putCmd(buffers.cmds, open.cmd);
    open.kind = Kind::None;
}

// Before a primitive of `kind`: a command holding the other kind is closed
// and a new one begun where the list's records now end.
void beginPrimitive(OpenCmd& open, Kind kind, ListBuffers& buffers) {
    if (open.kind == kind) return;
    closeCmd(open, buffers);
    open.kind = kind;
    // Indices count records, not bytes, so each command names a contiguous run of records appended
    // after it opens; clip and texture stay as set in encodeCommand.
    open.cmd.firstRect = count(buffers.rects, kWireRectSize);
    open.cmd.rectCount = 0;
    open.cmd.firstVertex = count(buffers.vertices, kWireVertexSize);
    open.cmd.vertexCount = 0;
}

// The two triangles (a, b, c) and (a, c, f) of one axis-aligned quad of a
// single colour, compared exactly.
bool isRectangle(const uint32_t* idx, const avq_draw_vertex* v) {
    if (idx[3] != idx[0] || idx[4] != idx[2]) return false;
    const avq_draw_vertex &a = v[idx[0]], &b = v[idx[1]], &c = v[idx[2]], &f = v[idx[5]];
    if (a.color != b.color || a.color != c.color || a.color != f.color) return false;
    return c.x == b.x && a.y == b.y && a.x == f.x && c.y == f.y && c.u == b.u && a.v == b.v && a.u == f.u && c.v == f.v;
}

// vertexLimit is counted from the command's vertex_offset, so indices are checked against the
// vertices the command can reach.
bool indicesInRange(const uint32_t* idx, int n, uint64_t vertexLimit) {
    for (int k = 0; k < n; ++k)
        if (idx[k] >= vertexLimit) return false;
    return true;
}

void encodeCommand(const avq_draw_list& list, const avq_draw_cmd& dc, float s, ListBuffers& buffers) {
    // A fresh OpenCmd per source command keeps runs from different draw commands in separate wire
    // commands, even when they share clip and texture.
    OpenCmd open;
    open.cmd.clip[0] = dc.clip_min_x;
    open.cmd.clip[1] = dc.clip_min_y;
    open.cmd.clip[2] = dc.clip_max_x;
    open.cmd.clip[3] = dc.clip_max_y;
    open.cmd.texture = static_cast<uint32_t>(dc.texture_id);
    // A command never reads outside its list's arrays.
    const uint64_t indexEnd = std::min<uint64_t>(uint64_t{dc.index_offset} + dc.element_count,
                                                 static_cast<uint64_t>(std::max(list.index_count, 0)));
    // With index_offset 10, element_count 12 and index_count 18, indexEnd is 18 and elements is 8.
    // One rectangle (6 indices) is emitted; the last 2 indices never make a triangle and are
    // dropped.
    const uint32_t elements = indexEnd > dc.index_offset ? static_cast<uint32_t>(indexEnd - dc.index_offset) : 0;
    const int64_t vertexLimit = int64_t{list.vertex_count} - dc.vertex_offset;
    if (vertexLimit <= 0 || !list.indices || !list.vertices) return;
    const uint32_t* idx = list.indices + dc.index_offset;
    const avq_draw_vertex* v = list.vertices + dc.vertex_offset;

    for (uint32_t i = 0; i + 3 <= elements;) {
        // If any of the six indices is out of range, only the first three are tried as a triangle.
        // The next three are then re-examined as the start of a new group.
        if (i + 6 <= elements && indicesInRange(idx + i, 6, vertexLimit) && isRectangle(idx + i, v)) {
            const avq_draw_vertex &a = v[idx[i]], &c = v[idx[i + 2]];
            beginPrimitive(open, Kind::Rects, buffers);
            // A rectangle keeps only corners a and c. u is multiplied by the texture's scale and v
            // is left as is.
            putRect(buffers.rects, {a.x, a.y, c.x, c.y, a.u * s, a.v, c.u * s, c.v, a.color});
            ++open.cmd.rectCount;
            i += 6;
            continue;
        }
        // A triangle with an out-of-range index is skipped, but i still advances past it.
        if (indicesInRange(idx + i, 3, vertexLimit)) {
            beginPrimitive(open, Kind::Triangles, buffers);
            for (int k = 0; k < 3; ++k) {
                const avq_draw_vertex& p = v[idx[i + k]];
                putVertex(buffers.vertices, {p.x, p.y, p.u * s, p.v, p.color});
            }
            open.cmd.vertexCount += 3;
        }
        i += 3;
    }
    closeCmd(open, buffers);
}

}  // namespace

void encodeOverlayLists(const avq_draw_data* data, const TextureUScales& scales, ListBuffers& buffers, Bytes& reply,
                        uint32_t& listCount) {
    // Each list's buffers are cleared before its commands are encoded, so records never carry over
    // from one list to the next.
    if (!data || data->list_count <= 0 || !data->lists) return;
    for (int32_t l = 0; l < data->list_count; ++l) {
        const avq_draw_list& list = data->lists[l];
        buffers.clear();
        for (int32_t c = 0; list.commands && c < list.command_count; ++c) {
            const avq_draw_cmd& dc = list.commands[c];
            encodeCommand(list, dc, scales.of(dc.texture_id), buffers);
        }
        putList(reply, buffers, listCount);
    }
}

std::optional<OsdLayout> osdLayout(float W, float H, int style, uint32_t videoSystem, uint32_t rowCount) {
    if (!std::isfinite(W) || !std::isfinite(H)) return std::nullopt;
    OsdLayout l;
    const bool hd = style == 1;
    const float aspect = hd ? 16.0f / 9.0f : 4.0f / 3.0f;
    // The area is letterboxed or pillarboxed to the aspect. A 1920 x 1080 display gets a 1440 x
    // 1080 area at ax 240 for the 4:3 look, or the full screen for 16:9.
    if (W >= H * aspect) {
        l.ah = H;
        l.aw = H * aspect;
    } else {
        l.aw = W;
        l.ah = W / aspect;
    }
    l.ax = (W - l.aw) / 2;
    l.ay = (H - l.ah) / 2;
    const bool ntsc = videoSystem == video_system::kNtsc;
    // HD always uses 16 rows. Otherwise a given row count is capped at 16, and 0 picks 13 for NTSC
    // or 16 for other systems.
    if (hd)
        l.rows = kOsdMaxRows;
    else if (rowCount > 0)
        l.rows = static_cast<int>(std::min<uint32_t>(rowCount, kOsdMaxRows));
    else
        l.rows = ntsc ? 13 : kOsdMaxRows;

    if (hd) {
        l.x0 = l.ax + 0.06f * l.aw;
        l.y0 = l.ay + 0.04f * l.ah;
        l.cw = 0.88f * l.aw / kOsdColumns;
        l.ch = 0.92f * l.ah / 16;
    } else if (l.rows == kOsdMaxRows && ntsc) {
        l.x0 = l.ax + 0.025f * l.aw;
        l.y0 = l.ay + 0.025f * l.ah;
        l.cw = 0.95f * l.aw / kOsdColumns;
        l.ch = 0.95f * l.ah / 16;
    } else if (l.rows == kOsdMaxRows) {
        l.x0 = l.ax + 0.0125f * l.aw;
        l.y0 = l.ay;
        l.cw = l.aw / kOsdColumns;
        l.ch = l.ah / 16;
    } else {
        l.x0 = l.ax + 0.0125f * l.aw;
        l.y0 = l.ay - l.ah / 120;
        l.cw = l.aw / kOsdColumns;
        l.ch = 0.075f * l.ah;
    }
    // Also keeps sizes past an int out of the casts below.
    if (!(l.cw >= 0.5f && l.ch >= 0.5f && l.cw < kMaxCellPixels && l.ch < kMaxCellPixels)) return std::nullopt;
    l.gw = static_cast<int>(std::round(l.cw));
    l.gh = static_cast<int>(std::round(l.ch));
    // Both sides scale alike, so the atlas keeps the glyph's shape.
    const int longer = std::max(l.gw, l.gh);
    l.atlasGw = l.gw;
    l.atlasGh = l.gh;
    if (longer > kMaxAtlasGlyph) {
        // Rounded division by the longer side. For gw 600 and gh 800: atlasGw = (153600 + 400) /
        // 800 = 192 and atlasGh = 256.
        l.atlasGw = std::max(1, (l.gw * kMaxAtlasGlyph + longer / 2) / longer);
        l.atlasGh = std::max(1, (l.gh * kMaxAtlasGlyph + longer / 2) / longer);
    }
    return l;
}

RowSource glyphAtlasRows(const RgbaImage& sheet, int gw, int gh, int style) {
    // The sheet's column of every atlas column, -1 outside the sheet.
    std::vector<int64_t> columns(16 * size_t(gw));
    const int64_t font = style == 1 ? kSheetHdFontX : 0;
    for (int gx = 0; gx < 16; ++gx)
        for (int px = 0; px < gw; ++px) {
            // (24px + 12) / (2gw) equals floor((px + 0.5) * 12 / gw), the texel under the pixel's
            // centre. With gw 24, pixels 0, 1, 2 map to texels 0, 0, 1. int64 keeps large gw from
            // overflowing.
            const int64_t tx = font + int64_t{kSheetGlyphWidth} * gx + (24 * int64_t{px} + 12) / (2 * int64_t{gw});
            columns[size_t(gx) * gw + px] = tx < sheet.width ? tx : -1;
        }
    // Only the RgbaImage, and so only the pixel pointer, is copied. The sheet's pixels must stay
    // valid for as long as rows are drawn, and out must hold 4 * 16 * gw bytes.
    return [sheet, gh, columns = std::move(columns)](uint32_t y, uint8_t* out) {
        const int64_t gy = y / gh, py = y % gh;
        // Same centre rule as columns, over the 18 texel rows of a glyph.
        const int64_t ty = int64_t{kSheetGlyphHeight} * gy + (36 * py + 18) / (2 * int64_t{gh});
        if (ty >= sheet.height) {
            std::fill_n(out, 4 * columns.size(), uint8_t{0});
            return;
        }
        const uint8_t* row = sheet.pixels + size_t(ty) * sheet.width * 4;
        for (size_t x = 0; x < columns.size(); ++x, out += 4) {
            if (columns[x] < 0)
                std::fill_n(out, 4, uint8_t{0});
            else
                std::memcpy(out, row + size_t(columns[x]) * 4, 4);
        }
    };
}

bool buildGlyphAtlas(const RgbaImage& sheet, int gw, int gh, int style, Bytes& out) {
    if (gw <= 0 || gh <= 0 || !sheet.pixels) return false;
    const size_t width = 16 * size_t(gw), height = 16 * size_t(gh);
    // Each side must fit in uint32 because rows are numbered in uint32, and width * height * 4
    // must fit in size_t.
    if (width > UINT32_MAX || height > UINT32_MAX || width > SIZE_MAX / 4 / height) return false;
    try {
        out.resize(width * height * 4);
        const RowSource rows = glyphAtlasRows(sheet, gw, gh, style);
        for (uint32_t y = 0; y < height; ++y) rows(y, out.data() + size_t(y) * width * 4);
    } catch (const std::bad_alloc&) {
        // A failed allocation in either the resize or the column table leaves out empty.
        out = {};
        return false;
    }
    return true;
}

void encodeOsdGlyphs(const uint8_t* grid, const OsdLayout& l, float s3, ListBuffers& buffers, Bytes& reply,
                     uint32_t& listCount) {
    buffers.clear();
    uint32_t rects = 0;
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < kOsdColumns; ++c) {
            const uint8_t k = grid[kOsdColumns * r + c];
            // Masking bit 5 makes 0x00 and 0x20 both test as zero.
            if ((k & 0xDF) == 0) continue;  // 0 and the space
            // Cell origins are rounded to whole pixels, and every glyph is gw x gh, so glyphs
            // never straddle pixel boundaries.
            const float x = std::round(l.x0 + c * l.cw);
            const float y = std::round(l.y0 + r * l.ch);
            // Character k sits at column k % 16 and row k / 16 of the atlas. For k = 65 that gives
            // u0 = s3 / 16 and v0 = 4 / 16.
            const float u0 = float(k % 16) / 16 * s3;
            const float v0 = float(k / 16) / 16;
            putRect(buffers.rects, {x, y, x + l.gw, y + l.gh, u0, v0, u0 + s3 / 16, v0 + 1.0f / 16, 0xFFFFFFFFu});
            ++rects;
        }
    // An empty grid adds neither a command nor a list.
    if (rects == 0) return;
    WireCmd cmd;
    cmd.clip[0] = l.ax;
    cmd.clip[1] = l.ay;
    cmd.clip[2] = l.ax + l.aw;
    cmd.clip[3] = l.ay + l.ah;
    cmd.texture = kGlyphAtlasTexture;
    cmd.rectCount = rects;
    putCmd(buffers.cmds, cmd);
    putList(reply, buffers, listCount);
}

}  // namespace avq::host
