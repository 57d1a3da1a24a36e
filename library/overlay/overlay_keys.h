#pragma once
// Keys in the overlay: their names, and where a key goes while the overlay
// is shown.
#include <cstdint>

namespace avq {

// Text for a library key code; the buffer is shared and the next call
// overwrites it.
const char* keyName(int32_t code);

}  // namespace avq
