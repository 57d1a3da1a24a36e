#pragma once
#include <cstdint>

// Camera control over a serial camera device: the CAMERA CONTROL boxes press
// the camera's buttons, the sticks (while disarmed) drive its five-key menu,
// and the camera may ask for the attitude.

namespace avq::fw {

struct SerialEndpoint;

bool hasCameraDevice();
// Opens the port with the camera function and probes the device.
void startCameraControl();
// The probe on a port already open (startCameraControl's second half).
void attachCameraPort(SerialEndpoint* port);
void runCameraControlTask(uint32_t now);
bool isCameraMenuOpen();
// Power-on state: no port, nothing pending.
void resetCameraControl();

}  // namespace avq::fw
