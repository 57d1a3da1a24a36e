#pragma once
// Copies a Dear ImGui frame into the exported draw records, with 32-bit
// indices that already include each command's vertex offset. The buffers grow
// to the largest frame seen and are reused, so a steady frame allocates
// nothing.
#include <cstdint>
#include <vector>

#include "library/frame/draw_data.h"

struct ImDrawData;

namespace avq {

class DrawExport {
public:
    // Null data gives a frame without lists. The result and everything it
    // points to stay valid until the next call.
    const DrawData* exportFrame(const ImDrawData* data, float displayWidth, float displayHeight);

private:
    struct ListBuffers {
        std::vector<DrawVertex> vertices;
        std::vector<uint32_t> indices;
        std::vector<DrawCmd> commands;
    };
    std::vector<ListBuffers> buffers_;
    std::vector<DrawList> lists_;
    DrawData data_{};
};

}  // namespace avq
