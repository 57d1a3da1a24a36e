/*
 * Holds one debug mode and a fixed array of int16 debug values in file-local state. Writes and
 * reads are bounds-checked: out-of-range indexes are ignored on write and read as 0.
 */
#include "firmware/base/debug_output.h"

#include <cmath>

namespace avq::fw {

namespace {

struct DebugOutput {
    uint8_t mode;
    int16_t values[kDebugValueCount];
};

DebugOutput output = {};

}  // namespace

uint8_t activeDebugMode() { return output.mode; }
void setActiveDebugMode(uint8_t mode) { output.mode = mode; }

void setDebugValue(int index, int32_t value) {
    if (index < 0 || index >= kDebugValueCount) return;
    // Narrowed to int16 without clamping, so 40000 wraps to -25536.
    output.values[index] = int16_t(value);
}

void setDebugValueRounded(int index, float value) { setDebugValue(index, int32_t(std::lrintf(value))); }

int16_t readDebugValue(int index) {
    if (index < 0 || index >= kDebugValueCount) return 0;
    return output.values[index];
}

const int16_t* debugValues() { return output.values; }

void resetDebugOutput() { output = {}; }

}  // namespace avq::fw
