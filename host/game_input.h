#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/desktop/desktop_input.h"

// The game window's keyboard and mouse, read by the host while the game's
// window is in front and passed to the library and its overlay.
namespace avq::host {

class HostLog;

// Where keys and buttons go; the library's exports by default.
struct InputSink {
    int (*key)(int code, int down);
    void (*mouseMove)(float x, float y);
    void (*mouseButton)(int button, int down);
};
InputSink libraryInputSink();

class GameInput {
public:
    static constexpr int kRows = 69;

    // `gameName`: the start of the game's executable name, case-insensitive.
    GameInput(HostLog& log, InputSink sink, std::string gameName);
    ~GameInput();

    // Once per frame: passes key changes to the library and returns the
    // events of F7, F and Y; false when the game's window is not in front
    // (everything was released instead and the mouse is not read).
    bool poll(bool overlayWantsInput, uint32_t& events);
    // The pointer's position and buttons, after a poll that returned true.
    void pollMouse();
    // Releases in the library every key and button the host pressed.
    void releaseAll();
    bool escapeDown() const { return escapeDown_; }

private:
    platform::WindowId gameWindow();
    unsigned keycodeOf(int row);

    HostLog& log_;
    InputSink sink_;
    std::string gameName_;
    std::unique_ptr<platform::DesktopInput> desktop_;
    bool triedOpen_ = false;
    platform::WindowId cachedWindow_ = 0;
    bool cachedIsGame_ = false;
    platform::WindowId window_ = 0;  // the game's, while in front
    uint8_t state_[kRows];           // 255 not seen, 0 up, 1 down
    unsigned keycodes_[kRows] = {};  // 0: not looked up or no such key
    uint32_t mouseButtons_ = 0;
    bool escapeDown_ = false;
};

}  // namespace avq::host
