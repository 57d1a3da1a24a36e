/*
 * Tests of DrawExport on real Dear ImGui frames: each test builds a frame in the fixture's own
 * context, exports it at 1280 by 720 and checks the copy with expectValidDrawData before its own
 * checks. They cover a list past 16-bit vertex range that ImGui splits with vertex offsets, a
 * frame with fewer lists than the one before, callback and empty commands, null draw data, and
 * clip rectangles when the display position is not the origin.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <set>

#include "library/overlay/draw_export.h"
#include "tests/library/overlay/overlay_test_support.h"

namespace avq::overlaytest {
namespace {

// A Dear ImGui context of the test's own, set up as the overlay sets its own.
class ImGuiFrames : public ::testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        // No ini file, so window state neither loads from nor leaks into a file between tests.
        io.IniFilename = nullptr;
        // With this flag ImGui lets one list pass 65,535 vertices by giving later commands a
        // VtxOffset, which the first test needs.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels;
        int w, h;
        // The atlas must be built before NewFrame; the font texture gets id 1, one of the two ids
        // expectValidDrawData accepts.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    // One ImGui frame with the given content, exported and validated; callers read the result
    // before the next export.
    const DrawData* exportFrame(void (*content)()) {
        ImGui::NewFrame();
        content();
        ImGui::Render();
        const DrawData* out = exporter.exportFrame(ImGui::GetDrawData(), 1280, 720);
        expectValidDrawData(*out);
        return out;
    }

    ImGuiContext* context = nullptr;
    DrawExport exporter;
};

// Past what a 16-bit index reaches from one base, so ImGui must add vertex offsets.
constexpr int kRects = 20000;  // 80,000 vertices in one list

void manyRects() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin("rects");
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int k = 0; k < kRects; ++k) {
        // 200 rectangles a row on a 6-pixel pitch: k = 201 sits at (6, 6). Red holds the low byte
        // of k, green the next, and blue 0x80 marks a test rectangle.
        const float x = static_cast<float>(k % 200) * 6, y = static_cast<float>(k / 200) * 6;
        list->AddRectFilled(ImVec2(x, y), ImVec2(x + 4, y + 4), IM_COL32(k & 255, (k >> 8) & 255, 0x80, 255));
    }
    ImGui::End();
}

TEST_F(ImGuiFrames, AListPastSixtyFiveThousandVerticesKeepsEveryTriangleOnItsOwnVertices) {
    const DrawData* data = exportFrame(manyRects);
    ASSERT_GT(data->totalVertexCount, 70000);
    bool offsetUsed = false;
    // Reads ImGui's own commands: the test only proves something if some command really had a
    // nonzero VtxOffset for the export to fold in.
    for (int n = 0; n < ImGui::GetDrawData()->CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : ImGui::GetDrawData()->CmdLists[n]->CmdBuffer) offsetUsed |= cmd.VtxOffset != 0;
    ASSERT_TRUE(offsetUsed) << "the frame never needed a vertex offset";

    // Each rectangle is two triangles over its own four corners; its colour
    // tells which one it is.
    std::set<int> seen;
    for (int l = 0; l < data->listCount; ++l) {
        const DrawList& list = data->lists[l];
        for (int c = 0; c < list.commandCount; ++c) {
            const DrawCmd& cmd = list.commands[c];
            // Six indices per step, one rectangle; groups whose first vertex lacks blue 0x80 or
            // full alpha are passed over as other content.
            for (uint32_t i = cmd.indexOffset; i < cmd.indexOffset + cmd.elementCount; i += 6) {
                const DrawVertex& first = list.vertices[list.indices[i]];
                if ((first.color >> 16 & 255) != 0x80 || (first.color >> 24) != 255) continue;
                // Rebuilds k from red and green: red 44 and green 1 give 44 | 256 = 300.
                const int k = static_cast<int>((first.color & 255) | (first.color >> 8 & 255) << 8);
                ASSERT_LT(k, kRects);
                const float x = static_cast<float>(k % 200) * 6, y = static_cast<float>(k / 200) * 6;
                // A vertex taken from the wrong base would carry another rectangle's colour or
                // corners and fail here.
                for (uint32_t j = i; j < i + 6; ++j) {
                    const DrawVertex& v = list.vertices[list.indices[j]];
                    ASSERT_EQ(v.color, first.color) << "rectangle " << k;
                    ASSERT_TRUE(v.x == x || v.x == x + 4) << "rectangle " << k << " x " << v.x;
                    ASSERT_TRUE(v.y == y || v.y == y + 4) << "rectangle " << k << " y " << v.y;
                }
                EXPECT_TRUE(seen.insert(k).second) << "rectangle " << k << " twice";
            }
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRects));
}

// Sized windows show from their first frame.
void window(const char* name) {
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin(name);
}

void threeWindows() {
    for (const char* name : {"one", "two", "three"}) {
        window(name);
        ImGui::TextUnformatted(name);
        ImGui::End();
    }
}

void oneWindow() {
    window("one");
    ImGui::TextUnformatted("one");
    ImGui::End();
}

TEST_F(ImGuiFrames, AFrameWithFewerListsThanTheLastReportsOnlyItsOwn) {
    // After a three-list frame, counts and totals must shrink to the one list drawn now.
    EXPECT_EQ(exportFrame(threeWindows)->listCount, 3);
    const DrawData* data = exportFrame(oneWindow);
    EXPECT_EQ(data->listCount, 1);
    EXPECT_EQ(data->totalVertexCount, data->lists[0].vertexCount);
    EXPECT_EQ(data->totalIndexCount, data->lists[0].indexCount);
}

TEST_F(ImGuiFrames, CallbacksAndEmptyCommandsAreLeftOut) {
    ImGui::NewFrame();
    window("one");
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32_WHITE);
    list->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    list->AddRectFilled(ImVec2(30, 10), ImVec2(40, 20), IM_COL32_WHITE);
    ImGui::End();
    ImGui::Render();
    // An empty command in the middle, as a renderer may see one.
    ImDrawList* drawn = ImGui::GetDrawData()->CmdLists[0];
    // A default ImDrawCmd has no callback and ElemCount 0; it goes in after Render, between the
    // first command and the rest.
    drawn->CmdBuffer.insert(drawn->CmdBuffer.begin() + 1, ImDrawCmd());
    // skipped counts every command the export should drop, callbacks and empty ones alike.
    int callbacks = 0, empty = 0, skipped = 0;
    for (const ImDrawCmd& cmd : drawn->CmdBuffer) {
        callbacks += cmd.UserCallback != nullptr;
        empty += cmd.UserCallback == nullptr && cmd.ElemCount == 0;
        skipped += cmd.UserCallback != nullptr || cmd.ElemCount == 0;
    }
    // The frame must hold both kinds, or the checks below would pass without testing anything.
    ASSERT_GT(callbacks, 0);
    ASSERT_GT(empty, 0);

    const DrawData* data = exporter.exportFrame(ImGui::GetDrawData(), 1280, 720);
    expectValidDrawData(*data);
    ASSERT_EQ(data->listCount, 1);
    uint32_t elements = 0;
    for (int c = 0; c < data->lists[0].commandCount; ++c) elements += data->lists[0].commands[c].elementCount;
    // The kept commands together cover exactly the list's index count.
    EXPECT_EQ(elements, static_cast<uint32_t>(data->lists[0].indexCount));
    EXPECT_EQ(data->lists[0].commandCount, drawn->CmdBuffer.Size - skipped);
}

TEST_F(ImGuiFrames, NoListsGiveZeroTotals) {
    // Null draw data: no lists and zero totals, yet the given display size is still reported.
    const DrawData* data = exporter.exportFrame(nullptr, 640, 480);
    EXPECT_EQ(data->listCount, 0);
    EXPECT_EQ(data->totalVertexCount, 0);
    EXPECT_EQ(data->totalIndexCount, 0);
    EXPECT_EQ(data->displayWidth, 640);
    EXPECT_EQ(data->displayHeight, 480);
}

TEST_F(ImGuiFrames, ClipRectanglesAreInDisplayPixels) {
    ImGui::NewFrame();
    oneWindow();
    ImGui::Render();
    ImDrawData* drawn = ImGui::GetDrawData();
    // Taken before DisplayPos moves; the export is expected to subtract the display position, so
    // clip.x 60 with DisplayPos.x 100 would come out as -40.
    const ImVec4 clip = drawn->CmdLists[0]->CmdBuffer[0].ClipRect;
    drawn->DisplayPos = ImVec2(100, 50);
    const DrawData* data = exporter.exportFrame(drawn, 1280, 720);
    const DrawCmd& cmd = data->lists[0].commands[0];
    EXPECT_EQ(cmd.clipMinX, clip.x - 100);
    EXPECT_EQ(cmd.clipMinY, clip.y - 50);
    EXPECT_EQ(cmd.clipMaxX, clip.z - 100);
    EXPECT_EQ(cmd.clipMaxY, clip.w - 50);
}

}  // namespace
}  // namespace avq::overlaytest
