#pragma once
#include <cstddef>

namespace avq::platform {

// Creates or truncates the file, writes every byte and flushes it to the
// disk before closing. False when any of these steps fails; a file that was
// opened but not filled is removed.
bool writeFileDurably(const char* path, const void* data, size_t size);

}  // namespace avq::platform
