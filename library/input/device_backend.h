#pragma once
#include <string>
#include <vector>

#include "library/input/input_device.h"

namespace avq {

// Where the input manager reads devices from; the SDL one in the product, a
// scripted one in tests.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // Runs before the backend is shared; false with a reason.
    virtual bool startBackend(std::string& error) = 0;
    // Closes every device. A started backend is always stopped before it is
    // destroyed.
    virtual void stopBackend() = 0;
    // Rewrites the list with the devices connected now and their state.
    virtual void pollBackend(std::vector<InputDevice>& devices) = 0;
};

}  // namespace avq
