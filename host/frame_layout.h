#pragma once
#include <cstddef>
#include <cstdint>

#include "include/aviqor.h"

// Where the host reads and moves fields of the library's frame record, taken
// from the public header's records (which pin every offset) so that they
// cannot drift from it.
namespace avq::host::frame_field {

constexpr size_t kRecordSize = sizeof(avq_frame);
constexpr size_t kSimTime = offsetof(avq_frame, time);  // f64
constexpr size_t kFlags = offsetof(avq_frame, flags);
constexpr size_t kPosition = offsetof(avq_frame, position);
constexpr size_t kRotation = offsetof(avq_frame, rotation);
constexpr size_t kVelocity = offsetof(avq_frame, velocity);
constexpr size_t kAngularVelocity = offsetof(avq_frame, angular_velocity);
constexpr size_t kOnboardCamera = offsetof(avq_frame, onboard_camera);
constexpr size_t kChaseCamera = offsetof(avq_frame, chase_camera);
constexpr size_t kPilotCamera = offsetof(avq_frame, pilot_camera);
// Inside a camera record.
constexpr size_t kCameraPosition = offsetof(avq_camera, position);
constexpr size_t kCameraRotation = offsetof(avq_camera, rotation);
constexpr size_t kCameraForward = offsetof(avq_camera, forward);
constexpr size_t kCameraUp = offsetof(avq_camera, up);
constexpr size_t kCameraRight = offsetof(avq_camera, right);
constexpr size_t kMotors = offsetof(avq_frame, motors);
constexpr size_t kMotorSize = sizeof(avq_motor);
constexpr size_t kMotorPosition = offsetof(avq_motor, position);  // inside a motor record
constexpr size_t kOsd = offsetof(avq_frame, osd);
constexpr size_t kChannels = offsetof(avq_frame, channels);
constexpr size_t kCargoFlags = offsetof(avq_frame, cargo_flags);
constexpr size_t kCargoPosition = offsetof(avq_frame, cargo_position);
constexpr size_t kCargoVelocity = offsetof(avq_frame, cargo_velocity);
constexpr size_t kVideoLink = offsetof(avq_frame, video_link);

// Bits of the record's flags.
constexpr uint32_t kFlagArmed = AVQ_FRAME_ARMED;
constexpr uint32_t kFlagPausedOrStalled = AVQ_FRAME_PAUSED;

}  // namespace avq::host::frame_field
