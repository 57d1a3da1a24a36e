#include "firmware/io/camera_control.h"

namespace avq::fw {

// No camera device is ever configured until the protocol exists.
bool hasCameraDevice()
{
    return false;
}

void startCameraControl() {}

void runCameraControlTask(uint32_t) {}

}  // namespace avq::fw
