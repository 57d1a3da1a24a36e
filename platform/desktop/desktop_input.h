#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The desktop's keyboard, pointer and active window, read by polling (the
// reader owns no window and gets no events). Backed by an X display.
namespace avq::platform {

using WindowId = uint64_t;  // 0: none

// Keys read by what they are rather than where they sit.
enum class NamedKey {
    Tab,
    Enter,
    Escape,
    Space,
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    Delete,
    Backspace,
    LeftShift,
    RightShift,
    LeftControl,
    RightControl,
    LeftAlt,
    RightAlt,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

class DesktopInput {
public:
    // Null, with the reason, under Wayland or when no X display can be opened.
    static std::unique_ptr<DesktopInput> open(std::string& why);
    ~DesktopInput();
    DesktopInput(const DesktopInput&) = delete;
    DesktopInput& operator=(const DesktopInput&) = delete;

    // The window the window manager names active, 0 when none.
    WindowId activeWindow();
    // The process that owns the window, as it names itself; -1 when unknown.
    int windowPid(WindowId window);
    // Refreshes the key bitmap read by keyDown.
    bool readKeys();
    // Whether the key with this keycode was down at the last readKeys.
    bool keyDown(unsigned keycode) const;
    // The keycode of a key by position (Linux input event code), or by symbol.
    static unsigned keycodeOfEventCode(unsigned eventCode) { return eventCode + 8; }
    // 0 when the keyboard has no such key.
    unsigned keycodeOf(NamedKey key);
    struct Pointer {
        int x = 0, y = 0;              // relative to the window's origin
        uint32_t physicalButtons = 0;  // bit 0 left, bit 1 right, bit 2 middle, whatever the mapping
        bool buttonsSwapped = false;   // primary and secondary swapped (a left-handed mapping)
    };
    // The button mapping can change at any time: it is read with the pointer.
    bool pointer(WindowId window, Pointer& out);

private:
    explicit DesktopInput(void* display);
    void* display_;
    char keys_[32] = {};
};

// The executable's file name (after the last slash) of a process; empty when unknown.
std::string processImageName(int pid);

}  // namespace avq::platform
