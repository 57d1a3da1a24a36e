/*
 * Copies each Dear ImGui draw list of a frame into buffers kept here and returns a DrawData
 * pointing into them, so a renderer needs no Dear ImGui types. Vertices are copied byte for byte,
 * which the layout checks allow. Indices are widened to 32 bits, with each command's vertex offset
 * folded in. The buffers are reused across frames, so the returned pointers hold only until the
 * next exportFrame.
 */
#include "library/overlay/draw_export.h"

#include <imgui.h>

#include <cstring>

#include "core/assert.h"

namespace avq {

// The memcpy of vertices relies on these: the same size and the same offsets for position, uv and
// color.
static_assert(sizeof(ImDrawVert) == sizeof(DrawVertex));
static_assert(offsetof(ImDrawVert, pos) == offsetof(DrawVertex, x));
static_assert(offsetof(ImDrawVert, uv) == offsetof(DrawVertex, u));
static_assert(offsetof(ImDrawVert, col) == offsetof(DrawVertex, color));

namespace {

void exportList(const ImDrawList& in, ImVec2 origin, std::vector<DrawVertex>& vertices, std::vector<uint32_t>& indices,
                std::vector<DrawCmd>& commands) {
    vertices.resize(static_cast<size_t>(in.VtxBuffer.Size));
    if (!vertices.empty()) std::memcpy(vertices.data(), in.VtxBuffer.Data, vertices.size() * sizeof(DrawVertex));
    indices.clear();
    indices.reserve(static_cast<size_t>(in.IdxBuffer.Size));
    for (ImDrawIdx index : in.IdxBuffer) indices.push_back(index);
    commands.clear();
    for (const ImDrawCmd& cmd : in.CmdBuffer) {
        // Callback and empty commands are dropped; their indices stay in the buffer, but no
        // exported command refers to them.
        if (cmd.UserCallback || cmd.ElemCount == 0) continue;
        AVQ_ASSERT(cmd.IdxOffset + cmd.ElemCount <= indices.size());
        // Indices are widened here, so the command's vertex offset goes into
        // them and the exported offset is always 0.
        if (cmd.VtxOffset != 0)
            for (uint32_t i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) indices[i] += cmd.VtxOffset;
        DrawCmd out{};
        // Clip rectangles are shifted so that the display position becomes the origin.
        out.clipMinX = cmd.ClipRect.x - origin.x;
        out.clipMinY = cmd.ClipRect.y - origin.y;
        out.clipMaxX = cmd.ClipRect.z - origin.x;
        out.clipMaxY = cmd.ClipRect.w - origin.y;
        out.textureId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cmd.TextureId));
        out.indexOffset = cmd.IdxOffset;
        out.elementCount = cmd.ElemCount;
        commands.push_back(out);
    }
}

}  // namespace

const DrawData* DrawExport::exportFrame(const ImDrawData* data, float displayWidth, float displayHeight) {
    size_t used = 0;
    // Reset on each call. With null or invalid data the result has zero lists but still carries
    // the display size.
    data_ = DrawData{};
    if (data && data->Valid) {
        for (int n = 0; n < data->CmdListsCount; ++n) {
            // buffers_ only grows, so each list's vectors keep their capacity from frame to frame;
            // lists_ is cut to the lists used.
            if (used == buffers_.size()) buffers_.emplace_back();
            ListBuffers& b = buffers_[used++];
            exportList(*data->CmdLists[n], data->DisplayPos, b.vertices, b.indices, b.commands);
        }
    }
    lists_.resize(used);
    int64_t vertexTotal = 0, indexTotal = 0;
    for (size_t i = 0; i < used; ++i) {
        const ListBuffers& b = buffers_[i];
        DrawList& list = lists_[i];
        list = DrawList{};
        list.vertices = b.vertices.data();
        list.vertexCount = static_cast<int32_t>(b.vertices.size());
        list.indices = b.indices.data();
        list.indexCount = static_cast<int32_t>(b.indices.size());
        list.commands = b.commands.data();
        list.commandCount = static_cast<int32_t>(b.commands.size());
        vertexTotal += list.vertexCount;
        indexTotal += list.indexCount;
    }
    data_.displayWidth = displayWidth;
    data_.displayHeight = displayHeight;
    data_.listCount = static_cast<int32_t>(used);
    data_.lists = lists_.data();
    // Summed in 64 bits, then narrowed to the exported 32-bit fields.
    data_.totalVertexCount = static_cast<int32_t>(vertexTotal);
    data_.totalIndexCount = static_cast<int32_t>(indexTotal);
    return &data_;
}

}  // namespace avq
