/*
 * Tests the overlay's input queue, which holds mouse, key and character events between frames and
 * writes them into an ImGui IO record one frame at a time. Each test queues events through
 * OverlayInput's setters and then calls the fixture's frame(), which clears the per-frame fields
 * the way a new ImGui frame would and lets applyFrame write the next batch. Results are read back
 * from io's MouseDown, KeysDown, MousePos, wheel fields and character queue. The queue stops a
 * frame's batch before an event that must wait, merges back-to-back moves and wheels, and holds at
 * most kMaxPending events.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include "library/input/key_codes.h"
#include "library/overlay/overlay_input.h"

namespace avq {
namespace {

// The input queue against a bare IO record: each applyFrame is one frame.
class InputQueue : public ::testing::Test {
protected:
    // attach fills io's key map, which KeyCodesTheWidgetsKnow checks without running a single
    // frame.
    void SetUp() override { input.attach(io); }
    void frame() {
        // Characters and wheel deltas only count for one frame, so they are cleared here;
        // otherwise AClickLandsWhereItWasPressed would see wheel values add up across frames
        // instead of 0 and then 1.
        io.InputQueueCharacters.resize(0);
        io.MouseWheel = io.MouseWheelH = 0;
        input.applyFrame(io);
    }
    std::vector<ImWchar> typed() const {
        return std::vector<ImWchar>(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
    }

    ImGuiIO io;
    OverlayInput input;
};

TEST_F(InputQueue, APressAndReleaseBetweenFramesIsSeenAsBoth) {
    input.mouseButton(0, true);
    input.mouseButton(0, false);
    input.key(kKeyEnter, true);
    input.key(kKeyEnter, false);
    // Events stay in order: each frame takes them up to the first that must
    // wait.
    const bool expected[][2] = {{true, false}, {false, true}, {false, false}};
    for (const auto& e : expected) {
        frame();
        EXPECT_EQ(io.MouseDown[0], e[0]);
        EXPECT_EQ(io.KeysDown[kKeyEnter], e[1]);
    }
}

TEST_F(InputQueue, AClickLandsWhereItWasPressed) {
    input.mouseMove(10, 20);
    input.mouseButton(1, true);
    input.mouseMove(300, 400);
    input.mouseWheel(0, 1);
    // The press fixes the pointer at (10, 20), so the later move and the wheel wait; the second
    // frame moves to (300, 400) and adds the wheel of 1.
    frame();
    EXPECT_TRUE(io.MouseDown[1]);
    EXPECT_EQ(io.MousePos.x, 10);
    EXPECT_EQ(io.MousePos.y, 20);
    EXPECT_EQ(io.MouseWheel, 0);
    frame();
    EXPECT_EQ(io.MousePos.x, 300);
    EXPECT_EQ(io.MouseWheel, 1);
}

TEST_F(InputQueue, MovesAndWheelsMergeWhileNothingElseComesBetween) {
    input.mouseMove(1, 1);
    input.mouseMove(2, 2);
    input.mouseMove(3, 4);
    input.mouseWheel(1, 2);
    input.mouseWheel(0.5f, 1);
    // The three moves merge into one event at (3, 4) and the two wheels into another: horizontal 1
    // + 0.5 = 1.5, vertical 2 + 1 = 3, which makes two pending events.
    EXPECT_EQ(input.pending(), 2u);
    frame();
    EXPECT_EQ(io.MousePos.x, 3);
    EXPECT_EQ(io.MousePos.y, 4);
    EXPECT_EQ(io.MouseWheelH, 1.5f);
    EXPECT_EQ(io.MouseWheel, 3);
}

TEST_F(InputQueue, KeysAndTextKeepTheirOrder) {
    const int a = letterKey('A'), b = letterKey('B');
    input.key(a, true);
    input.character('a');
    input.key(a, false);
    input.key(b, true);
    input.character('b');
    // A key press and the character it types arrive in separate frames: A down, then 'a', then A
    // up together with B down, then 'b'.
    frame();
    EXPECT_TRUE(io.KeysDown[a]);
    EXPECT_TRUE(typed().empty());
    frame();
    EXPECT_EQ(typed(), std::vector<ImWchar>{'a'});
    EXPECT_TRUE(io.KeysDown[a]);
    frame();
    EXPECT_FALSE(io.KeysDown[a]);
    EXPECT_TRUE(io.KeysDown[b]);
    EXPECT_TRUE(typed().empty());
    frame();
    EXPECT_EQ(typed(), std::vector<ImWchar>{'b'});
}

TEST_F(InputQueue, KeyCodesTheWidgetsKnow) {
    struct Case {
        int32_t code;
        int32_t index;  // -1: never reaches the widgets
    } cases[] = {
        {'A', 'A'},
        {'z', 'Z'},
        {'0', '0'},
        {kKeyTab, kKeyTab},
        {kKeySpace, kKeySpace},
        {kKeyEscape, kKeyEscape},
        {256, 256},
        {266, 266},
        {267, 267},
        {273, 273},
        {284, 284},
        {285, -1},
        {300, -1},
        {511, -1},
        {512, -1},
        {-1, -1},
        {'!', -1},
        {200, -1},
    };
    // Letters map to their uppercase index, so 'z' gives 'Z'; codes 256 to 284 pass through
    // unchanged; 285 and above, negative codes, '!' and 200 give -1.
    for (const Case& c : cases) EXPECT_EQ(OverlayInput::keyIndex(c.code), c.index) << c.code;
    EXPECT_EQ(io.KeyMap[ImGuiKey_Backspace], kKeyBackspace);
    EXPECT_EQ(io.KeyMap[ImGuiKey_A], 'A');
    EXPECT_EQ(io.KeyMap[ImGuiKey_KeyPadEnter], -1);
}

TEST_F(InputQueue, ModifiersFollowEitherSideKey) {
    struct Case {
        int32_t code;
        bool ImGuiIO::*flag;
    } cases[] = {{kKeyLeftShift, &ImGuiIO::KeyShift}, {kKeyRightShift, &ImGuiIO::KeyShift},
                 {kKeyLeftCtrl, &ImGuiIO::KeyCtrl},   {kKeyRightCtrl, &ImGuiIO::KeyCtrl},
                 {kKeyLeftAlt, &ImGuiIO::KeyAlt},     {kKeyRightAlt, &ImGuiIO::KeyAlt}};
    // Both the left and the right key set the one shared flag on press and clear it on release;
    // the member pointer picks which flag to check.
    for (const Case& c : cases) {
        input.key(c.code, true);
        frame();
        EXPECT_TRUE(io.*c.flag) << c.code;
        input.key(c.code, false);
        frame();
        EXPECT_FALSE(io.*c.flag) << c.code;
    }
}

TEST_F(InputQueue, AFloodWithoutFramesKeepsTheNewestTransitionsAndTheFinalState) {
    // 1001 alternating events that start with a press, so the last one (i = 1000) is a press; the
    // queue keeps no more than kMaxPending of them.
    for (int i = 0; i < 1001; ++i) input.mouseButton(0, i % 2 == 0);
    EXPECT_EQ(input.pending(), OverlayInput::kMaxPending);
    // The oldest settled at once; the newest are still seen one by one.
    bool state = io.MouseDown[0];
    int changes = 0;
    for (int i = 0; i < 600 && input.pending() > 0; ++i) {
        frame();
        changes += io.MouseDown[0] != state;
        state = io.MouseDown[0];
    }
    EXPECT_EQ(input.pending(), 0u);
    // At least kMaxPending - 1 visible changes shows that the kept events are still applied one
    // transition per frame; the button ends down, matching the last event.
    EXPECT_GE(changes, static_cast<int>(OverlayInput::kMaxPending) - 1);
    EXPECT_TRUE(io.MouseDown[0]);
}

TEST_F(InputQueue, ReleasingKeysDropsWaitingKeysAndTextAndLetsGoOfHeldOnes) {
    const int a = letterKey('A'), b = letterKey('B');
    input.key(a, true);
    frame();
    input.key(b, true);
    input.character('b');
    input.mouseButton(0, true);
    // releaseKeys drops the queued key and character events and lets go of A, which is already
    // held, but keeps the queued mouse press for the next frame.
    input.releaseKeys();
    frame();
    EXPECT_FALSE(io.KeysDown[a]);
    EXPECT_FALSE(io.KeysDown[b]);
    EXPECT_TRUE(typed().empty());
    EXPECT_TRUE(io.MouseDown[0]);
    // A key pressed again after the release is a new press.
    input.key(a, true);
    frame();
    EXPECT_TRUE(io.KeysDown[a]);
}

}  // namespace
}  // namespace avq
