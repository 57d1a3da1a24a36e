#pragma once
// Drives an overlay as a player does, with the mouse on the text it draws:
// every frame is checked and its text read back.
#include <imgui.h>

#include <string>
#include <vector>

#include "library/frame/draw_data.h"
#include "library/overlay/overlay.h"
#include "tests/library/overlay/draw_text.h"

namespace avq::overlaytest {

class UiDriver {
public:
    explicit UiDriver(Overlay& overlay) : overlay(overlay) {}

    const DrawData* frame();
    // Renders one frame and reads its text; runs joined by spaces so that
    // wrapped sentences read whole.
    std::string show();
    bool shows(const std::string& text) const { return flat.find(text) != std::string::npos; }

    void clickAt(ImVec2 at);
    // The first run that holds the text.
    bool click(const std::string& text);
    // The last word that is exactly the text (a button drawn after a heading
    // or tab of the same word).
    bool press(const std::string& word);
    // The centre of the slider labelled so: its value is drawn centred in its
    // frame, on the label's line to its left.
    ImVec2 slider(const std::string& label);
    void moveTo(ImVec2 at);
    // Presses at from, moves dx pixels in steps, releases.
    void drag(ImVec2 from, float dx, int steps);

    Overlay& overlay;
    std::vector<TextRun> last;
    std::string flat;
};

}  // namespace avq::overlaytest
