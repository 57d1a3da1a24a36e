#pragma once
#include <cstdint>

// Library key codes 0..511: codes below 256 are characters (a letter key is its
// upper-case ASCII code, a digit its ASCII digit), named keys start at 256.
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
};

}  // namespace avq
