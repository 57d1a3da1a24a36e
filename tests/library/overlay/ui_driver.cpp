/*
 * Drives an Overlay in tests by mouse. Each render advances a sixtieth of a second and is checked,
 * and show decodes the frame's text into last, plus a space-joined copy in flat. click, press and
 * slider find their targets only in last, so show must run after whatever changed the screen.
 * clickAt, moveTo and drag send mouse events, with a frame after each move and two after a
 * release.
 */
#include "tests/library/overlay/ui_driver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/library/overlay/draw_checks.h"
#include "tests/library/overlay/overlay_test_support.h"

namespace avq::overlaytest {

const DrawData* UiDriver::frame() {
    const DrawData* data = overlay.render(1.0f / 60);
    if (data) expectValidDrawData(*data);
    return data;
}

std::string UiDriver::show() {
    const DrawData* data = frame();
    last = data ? OverlayHarness::decoder().decode(*data) : std::vector<TextRun>{};
    flat.clear();
    for (const TextRun& run : last) flat += run.text + " ";
    return flat;
}

void UiDriver::clickAt(ImVec2 at) {
    moveTo(at);
    overlay.mouseButton(0, true);
    overlay.mouseButton(0, false);
    frame();
    frame();
}

bool UiDriver::click(const std::string& text) {
    const TextRun* run = findRun(last, text);
    if (!run) return false;
    clickAt(textCentre(*run, text));
    return true;
}

bool UiDriver::press(const std::string& text) {
    const std::vector<Word> all = words(last);
    const Word* found = nullptr;
    // There is no break, so the last exact match wins.
    for (const Word& word : all)
        if (word.text == text) found = &word;
    if (!found) return false;
    clickAt(found->centre);
    return true;
}

ImVec2 UiDriver::slider(const std::string& label) {
    const TextRun* name = nullptr;
    for (const TextRun& run : last)
        if (run.text == label) name = &run;
    EXPECT_NE(name, nullptr) << label << "\n" << screenText(last);
    if (!name) return {};
    const TextRun* value = nullptr;
    // Picks the run nearest to the label's left whose y is within 2 pixels of the label's: the
    // slider's value text.
    for (const TextRun& run : last)
        if (std::fabs(run.y - name->y) < 2 && run.x() < name->x() && (!value || run.x() > value->x())) value = &run;
    EXPECT_NE(value, nullptr) << label;
    return value ? textCentre(*value, value->text) : ImVec2{};
}

void UiDriver::moveTo(ImVec2 at) {
    overlay.mouseMove(at.x, at.y);
    frame();
}

void UiDriver::drag(ImVec2 from, float dx, int steps) {
    moveTo(from);
    overlay.mouseButton(0, true);
    frame();
    // Step i of steps moves to from.x + dx × i / steps, so the last step lands exactly on from.x +
    // dx. For example, dx 30 in 3 steps visits +10, +20 and +30.
    for (int i = 1; i <= steps; ++i) moveTo(ImVec2(from.x + dx * i / steps, from.y));
    overlay.mouseButton(0, false);
    frame();
    frame();
}

}  // namespace avq::overlaytest
