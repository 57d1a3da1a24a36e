/*
 * Queues the game's mouse, key and text events and hands them to a Dear ImGui 1.86 context frame
 * by frame. The mouse, key and character methods record changes through push, which bounds the
 * queue. Once the queue passes kMaxPending, the oldest event is written straight into the io that
 * attach gave. applyFrame drains the queue in order until an event would overwrite a change
 * already taken that frame, then derives the modifier flags from KeysDown. keyDown_ and
 * buttonDown_ track the state the queue leads to, so events that change nothing are dropped before
 * they are queued.
 */
#include "library/overlay/overlay_input.h"

#include <imgui.h>

#include <algorithm>
#include <bitset>
#include <iterator>

#include "library/input/key_codes.h"

namespace avq {

// Key indices from keyIndex are written into KeysDown directly, so it must have exactly one slot
// per library key code.
static_assert(sizeof(ImGuiIO::KeysDown) / sizeof(bool) == kKeyCodeCount);
static_assert(sizeof(ImGuiIO::MouseDown) / sizeof(bool) == 5);

void OverlayInput::attach(ImGuiIO& io) {
    io_ = &io;
    // Points each ImGui navigation key, and the letters ImGui's text shortcuts use, at the library
    // code it arrives as. ImGui then looks that key up in KeysDown at that code.
    const struct {
        ImGuiKey key;
        int32_t code;
    } map[] = {
        {ImGuiKey_Tab, kKeyTab},           {ImGuiKey_LeftArrow, kKeyLeft}, {ImGuiKey_RightArrow, kKeyRight},
        {ImGuiKey_UpArrow, kKeyUp},        {ImGuiKey_DownArrow, kKeyDown}, {ImGuiKey_PageUp, kKeyPageUp},
        {ImGuiKey_PageDown, kKeyPageDown}, {ImGuiKey_Home, kKeyHome},      {ImGuiKey_End, kKeyEnd},
        {ImGuiKey_Insert, kKeyInsert},     {ImGuiKey_Delete, kKeyDelete},  {ImGuiKey_Backspace, kKeyBackspace},
        {ImGuiKey_Space, kKeySpace},       {ImGuiKey_Enter, kKeyEnter},    {ImGuiKey_Escape, kKeyEscape},
        {ImGuiKey_A, letterKey('A')},      {ImGuiKey_C, letterKey('C')},   {ImGuiKey_V, letterKey('V')},
        {ImGuiKey_X, letterKey('X')},      {ImGuiKey_Y, letterKey('Y')},   {ImGuiKey_Z, letterKey('Z')},
    };
    for (const auto& m : map) io.KeyMap[m.key] = m.code;
}

// For example 'q' and 'Q' both give index 'Q', so Shift never splits one key into two slots. Codes
// outside these ranges, such as punctuation, give -1.
int32_t OverlayInput::keyIndex(int32_t code) {
    if (code >= 'a' && code <= 'z') return code - 'a' + 'A';
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return code;
    if (code == kKeyTab || code == kKeyEnter || code == kKeyEscape || code == kKeySpace) return code;
    if (code >= kKeyLeft && code <= kKeyF12) return code;
    return -1;
}

// From the 513th waiting event on, the front one is applied rather than discarded, so its end
// state still reaches ImGui. Before attach it is only dropped.
void OverlayInput::push(const Event& e) {
    events_.push_back(e);
    if (events_.size() <= kMaxPending) return;
    // Nobody draws frames (the overlay is closed): the oldest event settles
    // into the state at once and only its transition is lost.
    if (io_) applyNow(*io_, events_.front());
    events_.pop_front();
}

// Consecutive moves collapse into one, since only the latest position matters between other
// events.
void OverlayInput::mouseMove(float x, float y) {
    if (!events_.empty() && events_.back().kind == kMove) {
        events_.back().x = x;
        events_.back().y = y;
        return;
    }
    push({kMove, false, 0, x, y});
}

// buttonDown_ changes here, at queue time, so a second press queued before its release is dropped
// even though ImGui has not seen the first yet.
void OverlayInput::mouseButton(int32_t button, bool down) {
    if (button < 0 || button >= 5 || buttonDown_[button] == down) return;
    buttonDown_[button] = down;
    push({kButton, down, button, 0, 0});
}

// Consecutive wheel events add into one, so several notches between frames scroll by their sum.
void OverlayInput::mouseWheel(float horizontal, float vertical) {
    if (!events_.empty() && events_.back().kind == kWheel) {
        events_.back().x += horizontal;
        events_.back().y += vertical;
        return;
    }
    push({kWheel, false, 0, horizontal, vertical});
}

void OverlayInput::key(int32_t code, bool down) {
    int32_t index = keyIndex(code);
    if (index < 0 || keyDown_[index] == down) return;
    keyDown_[index] = down;
    push({kKey, down, index, 0, 0});
}

void OverlayInput::character(uint32_t codepoint) {
    if (codepoint == 0) return;
    push({kChar, false, static_cast<int32_t>(codepoint), 0, 0});
}

void OverlayInput::releaseKeys() {
    // Keys and text still waiting were meant for widgets that are gone.
    std::erase_if(events_, [](const Event& e) { return e.kind == kKey || e.kind == kChar; });
    std::fill(std::begin(keyDown_), std::end(keyDown_), false);
    if (!io_) return;
    // Each key ImGui still holds gets a queued release, which the next applyFrame takes in order.
    for (int32_t i = 0; i < kKeyCodeCount; ++i)
        if (io_->KeysDown[i]) push({kKey, false, i, 0, 0});
}

void OverlayInput::applyNow(ImGuiIO& io, const Event& e) {
    switch (e.kind) {
    case kMove:
        io.MousePos = ImVec2(e.x, e.y);
        break;
    case kButton:
        io.MouseDown[e.code] = e.down;
        break;
    case kWheel:
        io.MouseWheelH += e.x;
        io.MouseWheel += e.y;
        break;
    case kKey:
        io.KeysDown[e.code] = e.down;
        break;
    case kChar:
        io.AddInputCharacter(static_cast<unsigned>(e.code));
        break;
    }
}

// For example, a press and release of button 0 queued between frames: the press is applied and
// sets bit 0, and the release waits. This frame sees the button down and the next sees it up,
// which ImGui reads as a click. A move queued after the press also waits, so the click lands where
// it was pressed.
void OverlayInput::applyFrame(ImGuiIO& io) {
    std::bitset<kKeyCodeCount> keysChanged;
    unsigned buttonsChanged = 0;
    bool text = false;
    while (!events_.empty()) {
        const Event& e = events_.front();
        // An event waits for the next frame when taking it now would hide an
        // earlier change: a second change of one key or button, a click
        // moved away from where it was pressed, text and keys out of order.
        bool wait = false;
        switch (e.kind) {
        case kMove:
        case kWheel:
            wait = buttonsChanged != 0;
            break;
        case kButton:
            wait = (buttonsChanged >> e.code) & 1u;
            break;
        case kKey:
            wait = keysChanged.test(e.code) || text;
            break;
        case kChar:
            wait = keysChanged.any();
            break;
        }
        if (wait) break;
        applyNow(io, e);
        if (e.kind == kButton) buttonsChanged |= 1u << e.code;
        if (e.kind == kKey) keysChanged.set(e.code);
        if (e.kind == kChar) text = true;
        events_.pop_front();
    }
    // Modifiers are derived after this frame's keys are applied, so Ctrl and C taken in the same
    // frame act as Ctrl+C.
    io.KeyShift = io.KeysDown[kKeyLeftShift] || io.KeysDown[kKeyRightShift];
    io.KeyCtrl = io.KeysDown[kKeyLeftCtrl] || io.KeysDown[kKeyRightCtrl];
    io.KeyAlt = io.KeysDown[kKeyLeftAlt] || io.KeysDown[kKeyRightAlt];
    io.KeySuper = false;
}

}  // namespace avq
