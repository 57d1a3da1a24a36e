// The collision view's primitives on a bare draw list: colour packing, near
// plane clipping, lens grids, fog and segments.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>

#include "library/overlay/view_draw.h"

namespace avq {
namespace {

// A Dear ImGui context and a draw list without anti-aliasing: a filled
// triangle is 3 vertices, a line piece 4.
class Primitives : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // tests run side by side in one folder
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.DisplaySize = ImVec2(1000, 1000);
        ImGui::NewFrame();
        list_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        list_->_ResetForNewFrame();
        list_->Flags = ImDrawListFlags_None;
        list_->PushClipRectFullScreen();
        list_->PushTextureID(io.Fonts->TexID);
        camera_.size = ImVec2(1000, 1000);
        camera_.forward = {0, 0, 1};
        camera_.up = {0, 1, 0};
        camera_.right = {1, 0, 0};
    }
    void TearDown() override {
        list_.reset();
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }
    void clear() {
        list_->_ResetForNewFrame();
        list_->Flags = ImDrawListFlags_None;
        list_->PushClipRectFullScreen();
    }
    int vertices() const { return list_->VtxBuffer.Size; }
    void lens() {
        camera_.k1 = 0.55f;
        camera_.k2 = 0.25f;
        camera_.lensScale = 1.8f;
        camera_.lensOn = true;
    }

    ImGuiContext* context_ = nullptr;
    std::unique_ptr<ImDrawList> list_;
    ViewCamera camera_;
};

TEST(PackColor, ComponentsRoundAndClamp) {
    EXPECT_EQ(packColor(1, 0.5f, 0, 1), 0xFF0080FFu);
    EXPECT_EQ(packColorStrong(0, 0, 0), 0xE6000000u);
    EXPECT_EQ(packColorOpaque(2, -1, NAN), 0xFF0000FFu);
    // All four at once as each on its own, at and between the rounding steps.
    for (int k = -40; k <= 1060; ++k) {
        const float c = static_cast<float>(k) / 1000.0f, d = static_cast<float>(k) / 510.0f;
        EXPECT_EQ(packColor(c, d, 1 - c, 1 - d),
                  packComponent(c) | packComponent(d) << 8 | packComponent(1 - c) << 16 | packComponent(1 - d) << 24)
            << k;
    }
}

TEST_F(Primitives, TheNearPlaneCutsATriangleAndIsNeverOutlined) {
    const uint32_t fill = 0xFFFFFFFFu, edge = 0xFF00FF00u;
    const struct {
        Vec3 c0, c1, c2;
        int fills, edges;
    } cases[] = {
        {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, 1, 3},     // whole
        {{0, 0, -1}, {1, 0, 2}, {0, 1, 2}, 2, 3},    // one behind: a quadrilateral
        {{0, 0, -1}, {1, 0, -1}, {0, 1, 2}, 1, 2},   // two behind: the cut side is not drawn
        {{0, 0, -1}, {1, 0, -1}, {0, 1, -2}, 0, 0},  // wholly behind
        {{50, 0, 2}, {51, 0, 2}, {50, 1, 2}, 0, 0},  // wholly outside the picture
    };
    for (const auto& c : cases) {
        clear();
        drawTriangle3D(list_.get(), camera_, c.c0, c.c1, c.c2, fill, 0, 1, 7, 0);
        EXPECT_EQ(vertices(), 3 * c.fills) << c.fills;
        clear();
        drawTriangle3D(list_.get(), camera_, c.c0, c.c1, c.c2, 0, edge, 1, 7, 0);
        EXPECT_EQ(vertices(), 4 * c.edges) << c.edges;
    }
    // The mask picks source edges: only corner 0 to 1 here.
    clear();
    drawTriangle3D(list_.get(), camera_, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, 0, edge, 1, 1, 0);
    EXPECT_EQ(vertices(), 4);
}

TEST_F(Primitives, TheLensCutsTrianglesOnAGridBySize) {
    lens();
    // About 90 px wide through the lens (50 px without): level 2, 16 small
    // triangles, edges of 12 pieces each.
    const float z = 10, w = 50.0f / 500.0f * z;  // 500 px per unit at depth 1
    drawTriangle3D(list_.get(), camera_, {0, 0, z}, {w, 0, z}, {0, -w, z}, 0xFFFFFFFFu, 0, 1, 7, 0);
    EXPECT_EQ(vertices(), 16 * 3);
    clear();
    drawTriangle3D(list_.get(), camera_, {0, 0, z}, {w, 0, z}, {0, -w, z}, 0, 0xFFFFFFFFu, 1, 7, 0);
    EXPECT_EQ(vertices(), 3 * 12 * 4);
    // About 11 px wide: one triangle with straight edges.
    clear();
    const float s = 6.0f / 500.0f * z;
    drawTriangle3D(list_.get(), camera_, {0, 0, z}, {s, 0, z}, {0, -s, z}, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 7, 0);
    EXPECT_LE(std::abs(list_->VtxBuffer[1].pos.x - list_->VtxBuffer[0].pos.x), 13.5f);
    EXPECT_EQ(vertices(), 3 + 3 * 4);
}

TEST_F(Primitives, FogFadesTowardsTheBackground) {
    // An opaque fill keeps its alpha and moves 80 % of the way at the fog distance.
    drawTriangle3D(list_.get(), camera_, {0, 0, 20}, {1, 0, 20}, {0, 1, 20}, packColor(1, 1, 1, 1), 0, 1, 7, 10);
    for (int i = 0; i < 3; ++i) {
        const uint32_t c = list_->VtxBuffer[i].col;
        EXPECT_EQ(c >> 24, 255u);
        EXPECT_NEAR(static_cast<float>(c & 0xff), (1 + 0.8f * (0.075f - 1)) * 255, 1.0f);
    }
    // A translucent one loses up to half of its alpha: 0.22 becomes 0.132.
    clear();
    drawTriangle3D(list_.get(), camera_, {0, 0, 20}, {1, 0, 20}, {0, 1, 20}, packColor(1, 1, 1, 0.22f), 0, 1, 7, 10);
    EXPECT_EQ(list_->VtxBuffer[0].col >> 24, packColor(0, 0, 0, 0.132f) >> 24);
    // Without a fog distance the fill is as given.
    clear();
    drawTriangle3D(list_.get(), camera_, {0, 0, 20}, {1, 0, 20}, {0, 1, 20}, 0x80123456u, 0, 1, 7, 0);
    EXPECT_EQ(list_->VtxBuffer[0].col, 0x80123456u);
}

TEST_F(Primitives, OnlyOpaqueFillsGrowToCloseSeams) {
    fillTriangle2D(list_.get(), {0, 0}, {30, 0}, {0, 30}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, true);
    EXPECT_LT(list_->VtxBuffer[0].pos.x, 0);
    EXPECT_GT(list_->VtxBuffer[1].pos.x, 30);
    fillTriangle2D(list_.get(), {0, 0}, {30, 0}, {0, 30}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false);
    EXPECT_EQ(list_->VtxBuffer[3].pos.x, 0);
    EXPECT_EQ(list_->IdxBuffer.Size, 6);
    EXPECT_EQ(list_->IdxBuffer[5], 5);
}

TEST_F(Primitives, SegmentsClipAtTheNearPlaneAndBendWithTheLens) {
    camera_.near = 0.05f;
    // From z = -1 to 3: it starts at z = 0.05, where x = 0.05 + 1 = 1.05 along the line x = z + 1.
    drawSegment3D(list_.get(), camera_, {0, 0, -1}, {4, 0, 3}, 0xFFFFFFFFu);
    ASSERT_EQ(vertices(), 4);
    const float startX = 500 + 1.05f / 0.05f * 0.5f * 1000;
    const float endX = 500 + 4.0f / 3.0f * 0.5f * 1000;
    EXPECT_NEAR(std::min(list_->VtxBuffer[0].pos.x, list_->VtxBuffer[2].pos.x), std::min(startX, endX), 1.0f);
    clear();
    drawSegment3D(list_.get(), camera_, {0, 0, -1}, {4, 0, -3}, 0xFFFFFFFFu);
    EXPECT_EQ(vertices(), 0);
    drawSegment3D(list_.get(), camera_, {0, 0, 1}, {1, 0, 1}, 0x00FFFFFFu);
    EXPECT_EQ(vertices(), 0);
    lens();
    drawSegment3D(list_.get(), camera_, {0, 0, 1}, {1, 0, 1}, 0xFFFFFFFFu);
    EXPECT_EQ(vertices(), 12 * 4);
}

// The written lines stand in for Dear ImGui's own: the same vertices and
// indices as AddLine, whenever the list draws lines from the baked texture.
TEST_F(Primitives, WrittenLinesAreDearImGuisLines) {
    const struct {
        ImVec2 a, b;
        float thickness;
        uint32_t colour;
    } cases[] = {
        {{10.3f, 20.7f}, {13.1f, 22.2f}, 1, 0xCC112233u},  // short and slanted
        {{100, 100}, {100, 400}, 1, 0xFFFFFFFFu},          // vertical
        {{5, 5}, {5, 5}, 1, 0xFFFFFFFFu},                  // no length
        {{-20, 7.5f}, {900.25f, -3}, 2, 0x80FF0000u},      // two pixels, leaving the picture
        {{1, 2}, {30, 40}, 0.5f, 0xFF00FF00u},             // thinner: one pixel
        {{1, 2}, {30, 40}, 1.5f, 0xFF00FF00u},             // no baked texture: Dear ImGui draws it
        {{1, 2}, {30, 40}, 1, 0x00FFFFFFu},                // transparent: nothing
    };
    ImDrawList theirs(ImGui::GetDrawListSharedData());
    const ImDrawListFlags flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex;
    for (const auto& c : cases) {
        theirs._ResetForNewFrame();
        theirs.Flags = flags;
        theirs.PushClipRectFullScreen();
        theirs.AddLine(c.a, c.b, c.colour, c.thickness);
        clear();
        list_->Flags = flags;
        {
            DrawWriter writer(list_.get(), true);
            writer.line(c.a, c.b, c.colour, c.thickness);
        }
        ASSERT_EQ(list_->VtxBuffer.Size, theirs.VtxBuffer.Size) << c.thickness;
        ASSERT_EQ(list_->IdxBuffer.Size, theirs.IdxBuffer.Size);
        EXPECT_EQ(list_->CmdBuffer.back().ElemCount, theirs.CmdBuffer.back().ElemCount);
        EXPECT_EQ(list_->_VtxCurrentIdx, theirs._VtxCurrentIdx);
        for (int i = 0; i < theirs.VtxBuffer.Size; ++i) {
            const ImDrawVert &mine = list_->VtxBuffer[i], &want = theirs.VtxBuffer[i];
            EXPECT_FLOAT_EQ(mine.pos.x, want.pos.x) << i;
            EXPECT_FLOAT_EQ(mine.pos.y, want.pos.y) << i;
            EXPECT_EQ(mine.uv.x, want.uv.x);
            EXPECT_EQ(mine.uv.y, want.uv.y);
            EXPECT_EQ(mine.col, want.col);
        }
        for (int i = 0; i < theirs.IdxBuffer.Size; ++i) EXPECT_EQ(list_->IdxBuffer[i], theirs.IdxBuffer[i]) << i;
    }
}

// Reserving in blocks still moves to a new vertex offset before 16-bit
// indices would run out, and hands back what it did not write.
TEST_F(Primitives, BlocksOfTrianglesSplitTheListBefore65536Vertices) {
    list_->Flags = ImDrawListFlags_AllowVtxOffset;
    constexpr int kTriangles = 50000;
    {
        DrawWriter writer(list_.get(), true);
        for (int k = 0; k < kTriangles; ++k) {
            const float x = static_cast<float>(k);
            writer.triangle({x, 0}, {x, 1}, {x, 2}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
        }
    }
    ASSERT_EQ(list_->VtxBuffer.Size, 3 * kTriangles);
    ASSERT_EQ(list_->IdxBuffer.Size, 3 * kTriangles);
    int commands = 0;
    unsigned int elements = 0;
    for (const ImDrawCmd& cmd : list_->CmdBuffer) {
        if (cmd.ElemCount == 0) continue;
        ++commands;
        for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
            const unsigned int vertex = cmd.VtxOffset + list_->IdxBuffer[static_cast<int>(i)];
            ASSERT_LT(vertex, static_cast<unsigned int>(list_->VtxBuffer.Size));
            // Each index finds its own triangle's vertex.
            ASSERT_EQ(list_->VtxBuffer[static_cast<int>(vertex)].pos.x, static_cast<float>(i / 3)) << i;
        }
        elements += cmd.ElemCount;
    }
    EXPECT_GE(commands, 3);
    EXPECT_EQ(elements, static_cast<unsigned int>(list_->IdxBuffer.Size));
}

}  // namespace
}  // namespace avq
