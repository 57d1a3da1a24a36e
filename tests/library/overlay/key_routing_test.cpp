/*
 * Drives the overlay's key routing against a real InputManager and checks where each key ends up:
 * in the overlay's widgets, in a key capture, or in the game's held controls and radio channels.
 * The KeyRouting fixture binds three hold controls and puts a widget page on tab 0. Its helpers
 * route keys, render frames and poll the manager on a clock of their own. The tests cover the
 * toggle key, the blocking of flight keys while the overlay is open, the order in which Escape
 * closes things, text editing, and capturing new control and toggle keys.
 */
#include <gtest/gtest.h>

#include "library/input/input_manager.h"
#include "library/input/key_codes.h"
#include "library/overlay/overlay_keys.h"
#include "tests/library/input/input_test_support.h"
#include "tests/library/overlay/overlay_test_support.h"

namespace avq::overlaytest {
namespace {

// Index into ChannelFrame::channels, compared between two managers in the throttle test.
constexpr int kThrottleChannel = 2;  // radio channel 3

// Codes with a name print that name. Every other code prints as "key" and its number: lowercase
// 97, 256, 266 and 267 beside the navigation keys, 285 just past F12 (284), zero, negatives and
// INT32_MAX.
TEST(KeyNames, NamesOfLibraryKeyCodes) {
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {
        {280, "F8"},        {273, "F1"},
        {284, "F12"},       {65, "A"},
        {90, "Z"},          {48, "0"},
        {57, "9"},          {9, "Tab"},
        {13, "Enter"},      {27, "Esc"},
        {32, "Space"},      {260, "Page Up"},
        {261, "Page Down"}, {262, "Home"},
        {263, "End"},       {264, "Insert"},
        {265, "Delete"},    {256, "key 256"},
        {97, "key 97"},     {266, "key 266"},
        {267, "key 267"},   {285, "key 285"},
        {511, "key 511"},   {0, "key 0"},
        {-1, "key -1"},     {2147483647, "key 2147483647"},
    };
    // The code is streamed into the message so a failure names its case.
    for (const auto& c : cases) EXPECT_STREQ(keyName(c.code), c.name) << c.code;
}

// The overlay with a real input manager behind it: keyboard flying and game
// controls show where each key went.
class KeyRouting : public ::testing::Test {
protected:
    // Links the manager into the host and binds control 1 to G, control 2 to code 300 and control
    // 3 to 280, which the table above names F8, so held(3) tells whether F8 reached the game. The
    // first argument of show is a tab index (11 is About in the core tests), so the widget page
    // takes the Fly tab.
    void SetUp() override {
        h.host.inputManager = &input;
        using inputtest::control;
        input.setControls({control(1, "probe", kControlHold, letterKey('G')), control(2, "far", kControlHold, 300),
                           control(3, "f8", kControlHold, 280)});
        h.overlay.show(0, &ProbeOverlay::widgetPage);
    }
    // Each poll moves the fixture clock on by 0.05 s and passes that same step as dt; the
    // disconnect flags are discarded. Polling any manager through here advances the one shared
    // clock.
    ChannelFrame poll(InputManager& manager) {
        ChannelFrame frame;
        uint8_t disconnected = 0;
        now += 0.05;
        manager.pollChannels(now, 0.05f, frame, disconnected);
        return frame;
    }
    // Always polls before reading, so each call also moves the clock on by 0.05 s.
    bool held(int32_t id) {
        poll(input);
        return input.controlHeld(id);
    }
    void key(int32_t code, bool down) { h.overlay.routeKey(code, down); }
    // Press and release land in separate frames, so the widgets see the key down for one whole
    // frame.
    void tap(int32_t code) {
        key(code, true);
        h.frame();
        key(code, false);
        h.frame();
    }
    std::string screen() { return screenText(h.text()); }
    // Renders once so h.last holds the current runs, then clicks 40 px left of the label at its
    // vertical centre. An ASSERT failure here returns only from this helper.
    void clickField() {
        h.text();
        // The field is left of its label.
        const std::vector<Word> all = words(h.last);
        const Word* label = findWord(all, "Field");
        ASSERT_NE(label, nullptr);
        h.clickAt(ImVec2(label->x - 40, label->centre.y));
        ASSERT_TRUE(h.overlay.wantsText());
    }

    InputManager input;
    OverlayHarness h;
    // Fake time in seconds, advanced only by poll().
    double now = 0;
};

TEST_F(KeyRouting, TheToggleKeyOpensOnPressOnlyAndClosesOnTheNextPress) {
    key(kKeyF8, true);
    EXPECT_TRUE(h.overlay.isOpen());
    key(kKeyF8, false);
    EXPECT_TRUE(h.overlay.isOpen());
    key(kKeyF8, true);
    EXPECT_FALSE(h.overlay.isOpen());
    key(kKeyF8, false);
    EXPECT_FALSE(h.overlay.isOpen());
    // Every F8 press went to the overlay, so control 3, bound to F8, never held.
    EXPECT_FALSE(held(3));
}

TEST_F(KeyRouting, AnotherToggleKeyLeavesF8ToTheGame) {
    h.host.toggleKey = letterKey('O');
    key(kKeyF8, true);
    EXPECT_FALSE(h.overlay.isOpen());
    // With O as the toggle key, F8 is an ordinary key and holds control 3.
    EXPECT_TRUE(held(3));
    key(letterKey('O'), true);
    EXPECT_TRUE(h.overlay.isOpen());
}

TEST_F(KeyRouting, NoKeyFliesWhileTheOverlayIsOpen) {
    key(letterKey('G'), true);
    key(300, true);
    EXPECT_TRUE(held(1));
    EXPECT_TRUE(held(2));
    key(kKeyF8, true);
    // Held as the overlay opened: its next event lets go of it.
    key(letterKey('G'), true);
    key(300, true);
    // Both controls now read as released, though neither key was let go.
    EXPECT_FALSE(held(1));
    EXPECT_FALSE(held(2));
    key(kKeyF8, true);
    key(letterKey('G'), true);
    // After closing, a new press of G holds control 1 again.
    EXPECT_TRUE(held(1));
}

TEST_F(KeyRouting, ThrottleKeysDoNothingWhileOpen) {
    // This manager never receives keys, so its throttle channel gives the idle value to compare
    // against.
    InputManager untouched;
    key(kKeyF8, true);
    const int32_t w = letterKey('W');
    for (int i = 0; i < 10; ++i) {
        key(w, true);
        h.frame();
        // Both polls share the fixture clock, so each pass advances it by 0.1 s.
        const ChannelFrame routed = poll(input), quiet = poll(untouched);
        ASSERT_EQ(routed.channels[kThrottleChannel], quiet.channels[kThrottleChannel]) << i;
    }
    key(w, false);
    key(kKeyF8, true);
    // W was released while the overlay was still open, and F8 then closed it; W pressed after that
    // must raise the throttle within eleven polls.
    const float before = poll(input).channels[kThrottleChannel];
    key(w, true);
    for (int i = 0; i < 10; ++i) poll(input);
    EXPECT_GT(poll(input).channels[kThrottleChannel], before);
}

TEST_F(KeyRouting, EscapeClosesAPopupFirstThenTheOverlay) {
    // Opens the overlay and renders two frames before clicking. Clicking "first" opens the popup,
    // and one Escape tap must shut only the popup.
    auto popupThenEscape = [&] {
        h.overlay.setOpen(true);
        h.text();
        h.text();
        ASSERT_TRUE(h.clickWord("first"));
        ASSERT_NE(screen().find("popup open"), std::string::npos);
        tap(kKeyEscape);
        EXPECT_TRUE(h.overlay.isOpen());
        EXPECT_NE(screen().find("popup shut"), std::string::npos);
    };
    popupThenEscape();
    // With no popup left, this Escape closes the overlay.
    key(kKeyEscape, true);
    EXPECT_FALSE(h.overlay.isOpen());
    key(kKeyEscape, false);
    // Opened again, Escape is a fresh press for the next popup.
    popupThenEscape();
}

TEST_F(KeyRouting, EscapeInATextFieldLeavesTheFieldAndKeepsTheOverlay) {
    h.overlay.setOpen(true);
    clickField();
    h.overlay.addText("abc");
    EXPECT_NE(findRun(h.waitForText("text [abc]"), "text [abc]"), nullptr);
    tap(kKeyEscape);
    // Dear ImGui tells that the field let go one frame later.
    h.frame();
    EXPECT_TRUE(h.overlay.isOpen());
    EXPECT_FALSE(h.overlay.wantsText());
    // Only once the field has let go does Escape close the overlay.
    key(kKeyEscape, true);
    EXPECT_FALSE(h.overlay.isOpen());
}

TEST_F(KeyRouting, EditingKeysAndModifiersReachTheField) {
    h.overlay.setOpen(true);
    clickField();
    h.overlay.addText("hello");
    h.frame();
    // Backspace removes the last letter of "hello", giving "hell".
    tap(kKeyBackspace);
    EXPECT_NE(findRun(h.waitForText("text [hell]"), "text [hell]"), nullptr);
    // Ctrl+A selects everything, so typing replaces it.
    key(kKeyRightCtrl, true);
    tap(letterKey('A'));
    key(kKeyRightCtrl, false);
    h.overlay.addText("x");
    EXPECT_NE(findRun(h.waitForText("text [x]"), "text [x]"), nullptr);
    // Enter pressed and released between two frames still counts.
    key(kKeyEnter, true);
    key(kKeyEnter, false);
    for (int i = 0; i < 3; ++i) h.frame();
    // Three frames follow and the count is exactly one, so the press is neither lost nor repeated.
    EXPECT_EQ(h.overlay.enters, 1);
}

TEST_F(KeyRouting, TextReachesTheOverlayOnlyWhileOpen) {
    h.overlay.setOpen(true);
    clickField();
    h.overlay.setOpen(false);
    // Text added while closed is dropped, even though the field had focus.
    h.overlay.addText("lost");
    h.overlay.setOpen(true);
    EXPECT_EQ(screen().find("lost"), std::string::npos);
    // A null string is passed with nothing checked afterwards, so the call only has to return.
    h.overlay.addText(nullptr);
}

TEST_F(KeyRouting, CapturingAControlKey) {
    // Delete and Backspace clear the binding to 0. Other keys, F8 and code 300 among them, are
    // stored as they are. Escape cancels and keeps the old key.
    const struct {
        int32_t code;
        int32_t stored;  // -1: the old key stays
    } cases[] = {
        {kKeyDelete, 0},  {kKeyBackspace, 0}, {letterKey('K'), letterKey('K')},
        {kKeyF8, kKeyF8}, {300, 300},         {kKeyEscape, -1},
    };
    h.overlay.setOpen(true);
    for (const auto& c : cases) {
        // Each case resets the host's key map and save count and rebinds probe to G, so nothing
        // carries over from the previous case.
        h.host.controlKeys.clear();
        h.host.saves = 0;
        input.bindControlKey("probe", letterKey('G'));
        h.overlay.capturingControl = "probe";
        EXPECT_TRUE(h.overlay.isCapturingKey());
        key(c.code, true);
        EXPECT_FALSE(h.overlay.isCapturingKey()) << c.code;
        // Neither F8 nor Escape closes the overlay when it ends a capture.
        EXPECT_TRUE(h.overlay.isOpen()) << c.code;
        // front() is control 1, "probe", the first control given to setControls.
        const int32_t bound = input.controls().front().key;
        if (c.stored < 0) {
            EXPECT_TRUE(h.host.controlKeys.empty());
            EXPECT_EQ(h.host.saves, 0);
            EXPECT_EQ(bound, letterKey('G'));
        } else {
            EXPECT_EQ(h.host.controlKeys["probe"], c.stored) << c.code;
            EXPECT_EQ(h.host.saves, 1);
            EXPECT_EQ(bound, c.stored) << c.code;
        }
        // The release ends the press before the next case starts capturing.
        key(c.code, false);
    }
}

TEST_F(KeyRouting, CapturingTheToggleKey) {
    // Unlike a control capture, Delete is stored as the toggle key instead of clearing it. F8
    // stays F8, and Escape cancels, leaving F8.
    const struct {
        int32_t code;
        int32_t toggle;
    } cases[] = {{letterKey('P'), letterKey('P')}, {kKeyDelete, kKeyDelete}, {kKeyF8, kKeyF8}, {kKeyEscape, kKeyF8}};
    for (const auto& c : cases) {
        // Each case starts with F8 as the toggle key and the overlay open.
        h.host.toggleKey = kKeyF8;
        h.overlay.setOpen(true);
        h.overlay.capturingToggleKey = true;
        // A release first belongs to the widgets and ends nothing.
        key(c.code, false);
        EXPECT_TRUE(h.overlay.isCapturingKey());
        key(c.code, true);
        EXPECT_FALSE(h.overlay.isCapturingKey());
        EXPECT_EQ(h.host.toggleKey, c.toggle) << c.code;
        EXPECT_TRUE(h.overlay.isOpen()) << c.code;
    }
}

TEST_F(KeyRouting, ACapturePendingWhileClosedTakesTheNextPress) {
    h.overlay.capturingControl = "probe";
    key(letterKey('J'), false);
    key(letterKey('J'), true);
    EXPECT_FALSE(h.overlay.isOpen());
    EXPECT_EQ(h.host.controlKeys["probe"], letterKey('J'));
    // The capturing press is not passed on, so control 1 stays released.
    EXPECT_FALSE(held(1));
}

}  // namespace
}  // namespace avq::overlaytest
