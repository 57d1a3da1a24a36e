#pragma once
#include <cstdint>

// Library key codes 0..511: codes below 256 are characters (a letter key is its
// upper-case ASCII code, a digit its ASCII digit), named keys start at 256.
// Further codes up to 511 are the game's own keys: held for keyboard flying and
// bindings, unknown to the overlay's widgets.
namespace avq {

constexpr int32_t kKeyCodeCount = 512;

constexpr int32_t letterKey(char upper) { return static_cast<int32_t>(upper); }

enum KeyCode : int32_t {
    kKeyTab = 9,
    kKeyEnter = 13,
    kKeyEscape = 27,
    kKeySpace = 32,
    kKeyLeft = 256,
    kKeyRight = 257,
    kKeyUp = 258,
    kKeyDown = 259,
    kKeyPageUp = 260,
    kKeyPageDown = 261,
    kKeyHome = 262,
    kKeyEnd = 263,
    kKeyInsert = 264,
    kKeyDelete = 265,
    kKeyBackspace = 266,
    kKeyLeftShift = 267,
    kKeyRightShift = 268,
    kKeyLeftCtrl = 269,
    kKeyRightCtrl = 270,
    kKeyLeftAlt = 271,
    kKeyRightAlt = 272,
    kKeyF1 = 273,  // F1..F12 are 273..284
    kKeyF8 = 280,
    kKeyF12 = 284,
};

}  // namespace avq
