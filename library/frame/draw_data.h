#pragma once
// Textured triangle lists as the game reads them. The layout is the exported
// interface's draw data byte for byte (little-endian, 8-byte pointers), so a
// list built here is handed to the game as it stands.
#include <cstddef>
#include <cstdint>

#include "include/aviqor.h"

namespace avq {

struct DrawVertex {
    float x, y;  // display pixels, origin top left
    float u, v;
    uint32_t color;  // bytes R, G, B, A in memory
};
static_assert(sizeof(DrawVertex) == 20);
static_assert(offsetof(DrawVertex, u) == 8 && offsetof(DrawVertex, color) == 16);

struct DrawCmd {
    float clipMinX, clipMinY, clipMaxX, clipMaxY;
    uint64_t textureId;
    uint32_t indexOffset;
    uint32_t elementCount;
    uint32_t vertexOffset;
    uint32_t reserved;
};
static_assert(sizeof(DrawCmd) == 40);
static_assert(offsetof(DrawCmd, textureId) == 16 && offsetof(DrawCmd, indexOffset) == 24);
static_assert(offsetof(DrawCmd, elementCount) == 28 && offsetof(DrawCmd, vertexOffset) == 32);

struct DrawList {
    const DrawVertex* vertices;
    int32_t vertexCount;
    int32_t unused0;
    const uint32_t* indices;
    int32_t indexCount;
    int32_t unused1;
    const DrawCmd* commands;
    int32_t commandCount;
    int32_t unused2;
};
static_assert(sizeof(DrawList) == 48);
static_assert(offsetof(DrawList, indices) == 16 && offsetof(DrawList, indexCount) == 24);
static_assert(offsetof(DrawList, commands) == 32 && offsetof(DrawList, commandCount) == 40);

struct DrawData {
    float displayWidth, displayHeight;
    int32_t listCount;
    int32_t unused;
    const DrawList* lists;
    int32_t totalVertexCount;
    int32_t totalIndexCount;
};
static_assert(sizeof(DrawData) == 32);
static_assert(offsetof(DrawData, lists) == 16 && offsetof(DrawData, totalVertexCount) == 24);

static_assert(sizeof(avq_draw_data) == sizeof(DrawData) && offsetof(avq_draw_data, lists) == offsetof(DrawData, lists));
static_assert(sizeof(avq_draw_list) == sizeof(DrawList) &&
              offsetof(avq_draw_list, commands) == offsetof(DrawList, commands));
static_assert(sizeof(avq_draw_cmd) == sizeof(DrawCmd) &&
              offsetof(avq_draw_cmd, vertex_offset) == offsetof(DrawCmd, vertexOffset));
static_assert(sizeof(avq_draw_vertex) == sizeof(DrawVertex));

// The game's view of draw data built here.
inline const avq_draw_data* exportedDrawData(const DrawData* data) {
    return reinterpret_cast<const avq_draw_data*>(data);
}

}  // namespace avq
