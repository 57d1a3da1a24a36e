#include "tests/library/overlay/overlay_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace avq::overlaytest {

void expectValidDrawData(const DrawData& data) {
    ASSERT_GE(data.listCount, 0);
    int64_t vertices = 0, indices = 0;
    for (int l = 0; l < data.listCount; ++l) {
        const DrawList& list = data.lists[l];
        ASSERT_GE(list.vertexCount, 0);
        ASSERT_GE(list.indexCount, 0);
        vertices += list.vertexCount;
        indices += list.indexCount;
        for (int i = 0; i < list.vertexCount; ++i) {
            const DrawVertex& v = list.vertices[i];
            ASSERT_TRUE(std::fabs(v.x) < 1e6f && std::fabs(v.y) < 1e6f) << "list " << l << " vertex " << i;
        }
        for (int i = 0; i < list.indexCount; ++i)
            ASSERT_LT(list.indices[i], static_cast<uint32_t>(list.vertexCount)) << "list " << l << " index " << i;
        for (int c = 0; c < list.commandCount; ++c) {
            const DrawCmd& cmd = list.commands[c];
            EXPECT_GT(cmd.elementCount, 0u);
            EXPECT_EQ(cmd.elementCount % 3, 0u);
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
    Box box{1e9f, 1e9f, -1e9f, -1e9f};
    for (int i = 0; i < l.vertexCount; ++i) {
        box.x0 = std::min(box.x0, l.vertices[i].x);
        box.y0 = std::min(box.y0, l.vertices[i].y);
        box.x1 = std::max(box.x1, l.vertices[i].x);
        box.y1 = std::max(box.y1, l.vertices[i].y);
    }
    return box;
}

void ProbeOverlay::widgetPage() {
    ImGui::Combo("Pick", &comboItem, "first\0second\0third\0");
    if (ImGui::InputText("Field", field, sizeof field, ImGuiInputTextFlags_EnterReturnsTrue)) ++enters;
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    ImGui::Text("popup %s", popup ? "open" : "shut");
    ImGui::Text("text [%s]", field);
}

void ProbeOverlay::manyRectsPage() {
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int k = 0; k < rects; ++k) {
        const float x = static_cast<float>(k % 100) * 6, y = static_cast<float>(k / 100) * 3;
        list->AddRectFilled(ImVec2(x, y), ImVec2(x + 4, y + 2), IM_COL32(255, 255, 255, 255));
    }
    ImGui::TextUnformatted("many rects");
}

const GlyphDecoder& OverlayHarness::decoder() {
    static const GlyphDecoder* shared = new GlyphDecoder();
    return *shared;
}

const DrawData* OverlayHarness::frame(float dt) {
    const DrawData* data = overlay.render(dt);
    if (data) expectValidDrawData(*data);
    return data;
}

std::vector<TextRun> OverlayHarness::text(float dt) {
    const DrawData* data = frame(dt);
    last = data ? decoder().decode(*data) : std::vector<TextRun>{};
    return last;
}

std::vector<TextRun> OverlayHarness::waitForText(const std::string& wanted, int frames) {
    for (int i = 0; i < frames; ++i)
        if (findRun(text(), wanted)) break;
    return last;
}

void OverlayHarness::clickAt(ImVec2 at) {
    overlay.mouseMove(at.x, at.y);
    frame();
    overlay.mouseButton(0, true);
    overlay.mouseButton(0, false);
    frame();
    frame();
}

bool OverlayHarness::clickWord(const std::string& wanted) {
    const std::vector<Word> all = words(last);
    const Word* word = findWord(all, wanted);
    if (!word) return false;
    clickAt(word->centre);
    return true;
}

bool OverlayHarness::click(const std::string& wanted) {
    const TextRun* run = findRun(last, wanted);
    if (!run) return false;
    clickAt(textCentre(*run, wanted));
    return true;
}

}  // namespace avq::overlaytest
