#pragma once
#include <cstdint>

// Camera control over a serial camera device, driven by the CAMERA CONTROL boxes.

namespace avq::fw {

bool hasCameraDevice();
void startCameraControl();
void runCameraControlTask(uint32_t now);

}  // namespace avq::fw
