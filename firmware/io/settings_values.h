#pragma once
// The value-name lists of the settings that take a name; a stored number is
// the index of its name.
#include <cstdint>

namespace avq::fw {

struct ValueNameList {
    const char* const* names;
    uint8_t count;
};
static_assert(sizeof(ValueNameList) == 16);

constexpr int kValueNameListCount = 49;
constexpr int kOnOffList = 0;
constexpr int kDebugModeList = 18;
constexpr int kGyroHardwareList = 35;
constexpr int kDisplayDeviceList = 44;

const ValueNameList& valueNameList(int index);

}  // namespace avq::fw
