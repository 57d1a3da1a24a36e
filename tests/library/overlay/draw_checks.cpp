/*
 * Gtest helpers over exported DrawData: expectValidDrawData walks every list and its commands,
 * checking counts, positions, index range and command fields against each other and against the
 * frame's totals. listBounds unions the clipped positions of the vertices that one list's commands
 * draw. The ASSERT macros inside the void helper return from it on the first failure, and the
 * calling test goes on.
 */
#include "tests/library/overlay/draw_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace avq::overlaytest {

void expectValidDrawData(const DrawData& data) {
    ASSERT_GE(data.listCount, 0);
    // Summed in 64 bits so many large lists cannot wrap before they are compared with the totals.
    int64_t vertices = 0, indices = 0;
    for (int l = 0; l < data.listCount; ++l) {
        const DrawList& list = data.lists[l];
        ASSERT_GE(list.vertexCount, 0);
        ASSERT_GE(list.indexCount, 0);
        vertices += list.vertexCount;
        indices += list.indexCount;
        for (int i = 0; i < list.vertexCount; ++i) {
            const DrawVertex& v = list.vertices[i];
            // A NaN coordinate fails too, since every comparison with NaN is false.
            ASSERT_TRUE(std::fabs(v.x) < 1e6f && std::fabs(v.y) < 1e6f) << "list " << l << " vertex " << i;
        }
        for (int i = 0; i < list.indexCount; ++i)
            ASSERT_LT(list.indices[i], static_cast<uint32_t>(list.vertexCount)) << "list " << l << " index " << i;
        for (int c = 0; c < list.commandCount; ++c) {
            const DrawCmd& cmd = list.commands[c];
            EXPECT_GT(cmd.elementCount, 0u);
            EXPECT_EQ(cmd.elementCount % 3, 0u);
            // Widened so an offset near the top of uint32_t cannot wrap the sum and pass.
            EXPECT_LE(uint64_t{cmd.indexOffset} + cmd.elementCount, static_cast<uint64_t>(list.indexCount));
            EXPECT_EQ(cmd.vertexOffset, 0u);
            EXPECT_EQ(cmd.reserved, 0u);
            EXPECT_TRUE(cmd.textureId == 1 || cmd.textureId == 2) << cmd.textureId;
            EXPECT_LE(cmd.clipMinX, cmd.clipMaxX);
            EXPECT_LE(cmd.clipMinY, cmd.clipMaxY);
        }
    }
    EXPECT_EQ(data.totalVertexCount, vertices);
    EXPECT_EQ(data.totalIndexCount, indices);
}

Box listBounds(const DrawData& data, int list) {
    const DrawList& l = data.lists[list];
    // Starts inverted so the first vertex sets every edge; a list with no commands comes back with
    // x1 - x0 = -2e9.
    Box box{1e9f, 1e9f, -1e9f, -1e9f};
    for (int c = 0; c < l.commandCount; ++c) {
        const DrawCmd& cmd = l.commands[c];
        for (uint32_t i = cmd.indexOffset; i < cmd.indexOffset + cmd.elementCount; ++i) {
            const DrawVertex& v = l.vertices[l.indices[i] + cmd.vertexOffset];
            // A vertex outside its command's clip counts at the clip edge: x = 1300 against
            // clipMaxX 1280 gives 1280. std::clamp needs min <= max, which expectValidDrawData
            // checks.
            const float x = std::clamp(v.x, cmd.clipMinX, cmd.clipMaxX);
            const float y = std::clamp(v.y, cmd.clipMinY, cmd.clipMaxY);
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x);
            box.y1 = std::max(box.y1, y);
        }
    }
    return box;
}

}  // namespace avq::overlaytest
