#pragma once
// The "Camera & sound" page: onboard and chase camera, volumes, where the
// drone is heard from, the video-feed effects, what the current drone's
// camera and link show, and the collision view's settings.
#include <cstdint>
#include <string>

namespace avq {

struct CameraSpec;
// The Camera & sound page's camera line: model, aspect, shown aspect, system.
std::string cameraLineText(const CameraSpec& camera, int32_t videoSystem);

}  // namespace avq
