#pragma once
#include <cstdint>

// Camera control over a serial camera device: the CAMERA CONTROL boxes press
// the camera's buttons, the sticks (while disarmed) drive its five-key menu,
// and the camera may ask for the attitude.

namespace avq::fw {

struct SerialEndpoint;

bool hasCameraDevice();
// Forgets the switches' states and opens the camera device.
void startCameraControl();
// Opens the port with the camera function and probes the device.
void openCameraDevice();
// The probe on a port already open (openCameraDevice's second half).
void attachCameraPort(SerialEndpoint* port);
void runCameraControlTask(uint32_t now);
bool isCameraMenuOpen();
// Power-on state: no port, nothing pending.
void resetCameraControl();

}  // namespace avq::fw
