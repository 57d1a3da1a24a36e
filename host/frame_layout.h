#pragma once
#include <cstddef>
#include <cstdint>

// Where the host reads and moves fields of the library's 4632-byte frame
// record. The program checks these against the public header's offsetof.
namespace avq::host::frame_field {

constexpr size_t kRecordSize = 4632;
constexpr size_t kSimTime = 8;  // f64
constexpr size_t kFlags = 16;
constexpr size_t kPosition = 120;
constexpr size_t kRotation = 132;
constexpr size_t kVelocity = 148;
constexpr size_t kAngularVelocity = 160;
constexpr size_t kOnboardCamera = 180;
constexpr size_t kChaseCamera = 268;
constexpr size_t kPilotCamera = 356;
// Inside a camera record.
constexpr size_t kCameraPosition = 0;
constexpr size_t kCameraRotation = 12;
constexpr size_t kCameraForward = 28;
constexpr size_t kCameraUp = 40;
constexpr size_t kCameraRight = 52;
constexpr size_t kMotors = 444;
constexpr size_t kMotorSize = 44;
constexpr size_t kMotorPosition = 24;  // inside a motor record
constexpr size_t kOsd = 1368;
constexpr size_t kChannels = 1852;
constexpr size_t kCargoFlags = 1920;
constexpr size_t kCargoPosition = 1924;
constexpr size_t kCargoVelocity = 1936;
constexpr size_t kVideoLink = 1948;

// Bits of the record's flags.
constexpr uint32_t kFlagArmed = 0x1;
constexpr uint32_t kFlagPausedOrStalled = 0x10;

}  // namespace avq::host::frame_field
