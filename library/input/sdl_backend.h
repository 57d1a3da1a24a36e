#pragma once
// The device backend on SDL's joystick and game controller layer.
#include <memory>
#include <string_view>

#include "library/input/device_backend.h"

namespace avq {

std::unique_ptr<DeviceBackend> makeSdlBackend();

// True when the name carries a word that radio transmitters use, in any case.
bool isRadioName(std::string_view name);

}  // namespace avq
