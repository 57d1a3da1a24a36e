/*
 * Page bodies and harness methods for the overlay tests. ProbeOverlay's pages draw widgets whose
 * state the tests read back from the rendered text. OverlayHarness renders a frame, checks its
 * draw data, decodes it into text runs stored in last, and clicks by moving the mouse over text
 * found in last, so click and clickWord depend on an earlier text() call.
 */
#include "tests/library/overlay/overlay_test_support.h"

#include "library/input/input_manager.h"

namespace avq::overlaytest {

void ProbeOverlay::widgetPage() {
    // ImGui's Combo takes its items as one string with each item ending in a zero byte.
    ImGui::Combo("Pick", &comboItem, "first\0second\0third\0");
    if (ImGui::InputText("Field", field, sizeof field, ImGuiInputTextFlags_EnterReturnsTrue)) ++enters;
    // Any open popup at any level counts, the combo's list included, so tests can read the popup's
    // state from the text.
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    ImGui::Text("popup %s", popup ? "open" : "shut");
    ImGui::Text("text [%s]", field);
}

void ProbeOverlay::manyRectsPage() {
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int k = 0; k < rects; ++k) {
        // 100 rectangles per row, 6 pixels apart across and 3 pixels apart down; rectangle 250
        // lands at (300, 6).
        const float x = static_cast<float>(k % 100) * 6, y = static_cast<float>(k / 100) * 3;
        list->AddRectFilled(ImVec2(x, y), ImVec2(x + 4, y + 2), IM_COL32(255, 255, 255, 255));
    }
    ImGui::TextUnformatted("many rects");
}

void ProbeOverlay::wizardPage() {
    if (InputManager* input = host().input()) drawRadioWizardPage(input->devices());
}

const GlyphDecoder& OverlayHarness::decoder() {
    // Built once, never freed, and shared by every harness.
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
    // last is replaced even when no draw data was produced, so a later click searches an empty
    // list.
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
    // The press and the release are queued together; the queue spreads them over the two frames
    // that follow, after the first frame has moved the pointer into place.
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
