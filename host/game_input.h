#pragma once
#include <cstdint>

// The game window's keyboard and mouse, read by the host while the game is
// in front. Not read on this system yet: the window is never seen in front,
// so no key or button is ever pressed in the library and Escape never
// counts as held.
namespace avq::host {

class GameInput {
public:
    // Once per frame: passes key changes to the library and returns the
    // events of F7, F and Y; false when the game's window is not in front
    // (everything was released instead and the mouse is not read).
    bool poll(bool overlayWantsInput, uint32_t& events);
    void pollMouse() {}
    // Releases in the library every key and button the host pressed.
    void releaseAll() {}
    bool escapeDown() const { return false; }
};

}  // namespace avq::host
