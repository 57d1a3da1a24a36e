/*
 * Reads the desktop's keyboard and mouse while the game's window is in front and passes changes on
 * to an InputSink. poll must run first each frame. It finds the front window, decides once per
 * window whether that window belongs to the game, and walks a fixed table of keys, keeping a state
 * for each key so that only changes reach the sink. pollMouse then reads the pointer of the window
 * poll found. When the game loses the front, releaseAll lets go of everything the sink saw pressed
 * and marks every key unseen.
 */
#include "host/game_input.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "host/host_log.h"
#include "host/host_protocol.h"
#include "include/aviqor.h"

namespace avq::host {

namespace {

using platform::NamedKey;

// State of a key not yet seen up since the start or since the game came to the front; such a key
// must be let go once before a press counts.
constexpr uint8_t kUnseen = 255;
constexpr int kEscapeCode = 27;
constexpr size_t kGameNameLength = 12;

struct KeyRow {
    int code;        // the library's key code
    unsigned scan;   // read by position when non-zero
    NamedKey named;  // else read by what the key is
};

// For these rows the `named` field is filler, because keycodeOf looks only at scan when scan is
// non-zero.
constexpr KeyRow pos(char c, unsigned scan) { return {c, scan, NamedKey::Tab}; }
constexpr KeyRow named(int code, NamedKey k) { return {code, 0, k}; }

// Letters and digits by position, so the library gets the US key of that
// place on any layout; the rest by what the key is.
constexpr KeyRow kKeys[GameInput::kRows] = {
    pos('Q', 0x10),
    pos('W', 0x11),
    pos('E', 0x12),
    pos('R', 0x13),
    pos('T', 0x14),
    pos('Y', 0x15),
    pos('U', 0x16),
    pos('I', 0x17),
    pos('O', 0x18),
    pos('P', 0x19),
    pos('A', 0x1E),
    pos('S', 0x1F),
    pos('D', 0x20),
    pos('F', 0x21),
    pos('G', 0x22),
    pos('H', 0x23),
    pos('J', 0x24),
    pos('K', 0x25),
    pos('L', 0x26),
    pos('Z', 0x2C),
    pos('X', 0x2D),
    pos('C', 0x2E),
    pos('V', 0x2F),
    pos('B', 0x30),
    pos('N', 0x31),
    pos('M', 0x32),
    pos('1', 0x02),
    pos('2', 0x03),
    pos('3', 0x04),
    pos('4', 0x05),
    pos('5', 0x06),
    pos('6', 0x07),
    pos('7', 0x08),
    pos('8', 0x09),
    pos('9', 0x0A),
    pos('0', 0x0B),
    named(9, NamedKey::Tab),
    named(13, NamedKey::Enter),
    named(27, NamedKey::Escape),
    named(32, NamedKey::Space),
    named(256, NamedKey::Left),
    named(257, NamedKey::Right),
    named(258, NamedKey::Up),
    named(259, NamedKey::Down),
    named(260, NamedKey::PageUp),
    named(261, NamedKey::PageDown),
    named(262, NamedKey::Home),
    named(263, NamedKey::End),
    named(264, NamedKey::Insert),
    named(265, NamedKey::Delete),
    named(266, NamedKey::Backspace),
    named(267, NamedKey::LeftShift),
    named(268, NamedKey::RightShift),
    named(269, NamedKey::LeftControl),
    named(270, NamedKey::RightControl),
    named(271, NamedKey::LeftAlt),
    named(272, NamedKey::RightAlt),
    named(273, NamedKey::F1),
    named(274, NamedKey::F2),
    named(275, NamedKey::F3),
    named(276, NamedKey::F4),
    named(277, NamedKey::F5),
    named(278, NamedKey::F6),
    named(279, NamedKey::F7),
    named(280, NamedKey::F8),
    named(281, NamedKey::F9),
    named(282, NamedKey::F10),
    named(283, NamedKey::F11),
    named(284, NamedKey::F12),
};

// Only Y, F and F7 (code 279 in kKeys) raise events; every other key only reaches the sink.
uint32_t pressEvent(int code) {
    switch (code) {
    case 'Y':
        return event_bit::kMoveCarHere;
    case 279:
        return event_bit::kF7;
    case 'F':
        return event_bit::kBackToCar;
    default:
        return 0;
    }
}

}  // namespace

InputSink libraryInputSink() { return {avq_input_key, avq_overlay_mouse_move, avq_overlay_mouse_button}; }

GameInput::GameInput(HostLog& log, InputSink sink, std::string gameName)
    : log_(log), sink_(sink), gameName_(std::move(gameName)) {
    std::memset(state_, kUnseen, sizeof state_);
}

GameInput::~GameInput() = default;

platform::WindowId GameInput::gameWindow() {
    if (!triedOpen_) {
        triedOpen_ = true;
        std::string why;
        // Opened only once. After a failure, which is logged once, every later call returns 0 and
        // input stays off.
        desktop_ = platform::DesktopInput::open(why);
        if (!desktop_) log_.logf(LogLevel::Warning, "game window input off: %s", why.c_str());
    }
    if (!desktop_) return 0;
    const platform::WindowId active = desktop_->activeWindow();
    // The process name is looked up only when the front window changes, not every frame.
    if (active != cachedWindow_) {
        cachedWindow_ = active;
        const std::string image = platform::processImageName(desktop_->windowPid(active));
        // Only the first 12 characters count: a 20-character gameName is matched by its first 12,
        // an 8-character one by all 8. An empty gameName never matches, and neither does window 0.
        const size_t n = std::min(kGameNameLength, gameName_.size());
        cachedIsGame_ =
            active != 0 && n > 0 && image.size() >= n && strncasecmp(image.c_str(), gameName_.c_str(), n) == 0;
    }
    return cachedIsGame_ ? active : 0;
}

unsigned GameInput::keycodeOf(int row) {
    // A key with no keycode also stays 0, so it is looked up again on each poll. desktop_ is
    // non-null here because poll returns before its loop when gameWindow has no desktop.
    if (keycodes_[row] == 0) {
        const KeyRow& k = kKeys[row];
        keycodes_[row] = k.scan ? platform::DesktopInput::keycodeOfEventCode(k.scan) : desktop_->keycodeOf(k.named);
    }
    return keycodes_[row];
}

bool GameInput::poll(bool overlayWantsInput, uint32_t& events) {
    window_ = gameWindow();
    if (!window_) {
        releaseAll();
        return false;
    }
    desktop_->readKeys();
    for (int row = 0; row < kRows; ++row) {
        const int code = kKeys[row].code;
        const unsigned keycode = keycodeOf(row);
        const bool down = keycode != 0 && desktop_->keyDown(keycode);
        uint8_t& state = state_[row];
        if (!down) {
            // A key held before the game came to the front is let go here like any other, even
            // though its press was never passed on.
            if (state == 1) sink_.key(code, 0);
            state = 0;
        } else if (state == kUnseen) {
            state = 1;  // held before the game came to the front: no press
        } else if (state == 0) {
            state = 1;
            // While the overlay takes input, the key still goes to the sink but raises no event.
            if (!overlayWantsInput) events |= pressEvent(code);
            sink_.key(code, 1);
        }
        // This is also true for an Escape that was held before the game came to the front.
        if (code == kEscapeCode) escapeDown_ = state == 1;
    }
    return true;
}

void GameInput::pollMouse() {
    if (!window_ || !desktop_) return;
    platform::DesktopInput::Pointer p;
    if (!desktop_->pointer(window_, p)) return;
    sink_.mouseMove(static_cast<float>(p.x), static_cast<float>(p.y));
    const bool left = p.physicalButtons & 1u, right = p.physicalButtons & 2u, middle = p.physicalButtons & 4u;
    const bool swapped = p.buttonsSwapped;
    // With swapped buttons the physical right button is the logical left one. mouseButtons_ keeps
    // logical buttons 0, 1 and 2 as bits 0, 1 and 2.
    const bool held[3] = {swapped ? right : left, swapped ? left : right, middle};
    for (int i = 0; i < 3; ++i) {
        const uint32_t bit = 1u << i;
        // Only changes are passed on to the sink.
        if (held[i] != ((mouseButtons_ & bit) != 0)) sink_.mouseButton(i, held[i] ? 1 : 0);
    }
    mouseButtons_ = (held[0] ? 1u : 0u) | (held[1] ? 2u : 0u) | (held[2] ? 4u : 0u);
}

void GameInput::releaseAll() {
    for (int row = 0; row < kRows; ++row) {
        if (state_[row] == 1) sink_.key(kKeys[row].code, 0);
        // Marked unseen rather than up, so a key still held when the game returns is not taken as
        // a new press.
        state_[row] = kUnseen;
    }
    for (int i = 0; i < 3; ++i) {
        if (mouseButtons_ & (1u << i)) sink_.mouseButton(i, 0);
    }
    mouseButtons_ = 0;
    escapeDown_ = false;
}

}  // namespace avq::host
