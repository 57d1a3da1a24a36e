#pragma once
// One overlay page open on a fake library, read back from its draw data as
// lines: runs of spaces squeezed, one run a line.
#include <gtest/gtest.h>

#include <string>

#include "tests/library/overlay/overlay_test_support.h"

namespace avq::overlaytest {

class PageFixture : public ::testing::Test {
protected:
    void open(Overlay::Page page) {
        h.overlay.setDisplay(1920, 1200, 1);
        h.overlay.setEmbedded(true);
        h.overlay.setOpen(true);
        h.overlay.requestedPage = page;
        h.frame();
        h.frame();
        show();
    }
    std::string show() {
        h.text();
        flat.clear();
        for (const TextRun& run : h.last) {
            for (char c : run.text)
                if (c != ' ' || (!flat.empty() && flat.back() != ' ' && flat.back() != '\n')) flat += c;
            flat += '\n';
        }
        return flat;
    }
    bool shows(const std::string& text) const { return flat.find(text) != std::string::npos; }
    // Tables take a few frames to fit new contents; half a second also keeps
    // two clicks from making a double click.
    void settle() {
        for (int i = 0; i < 30; ++i) h.frame();
        show();
    }
    // Clicks the n-th word that is exactly the text (counted from 0).
    bool clickNth(const std::string& text, int n) {
        int seen = 0;
        for (const Word& w : words(h.last)) {
            if (w.text != text || seen++ != n) continue;
            h.clickAt(w.centre);
            settle();
            return true;
        }
        return false;
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const Word& w : words(h.last)) n += w.text == text;
        return n;
    }
    uint32_t colourOf(const std::string& text) const {
        const TextRun* run = findRun(h.last, text);
        return run ? run->colour : 0;
    }

    OverlayHarness h;
    std::string flat;
};

}  // namespace avq::overlaytest
