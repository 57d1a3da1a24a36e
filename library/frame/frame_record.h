#pragma once
// How the frame record is filled from the server's snapshots: the blend of
// the two latest ones and every field the game reads, in its axes and units.
#include <cstdint>
#include <string>
#include <vector>

#include "core/sim_records.h"
#include "include/aviqor.h"
#include "library/coord_transform.h"
#include "world/video_link.h"

namespace avq {

struct DronePreset;

constexpr uint32_t kFrameSize = sizeof(avq_frame);
static_assert(kFrameSize == 4632);
static_assert(sizeof(VideoFrameEffects) == sizeof(avq_frame::video_link));

// The drone as it is drawn at this instant (simulation frame).
struct BlendedState {
    Vec3 position, velocity, angularRate;
    Quat orientation;
};

// Shortest-way blend of two unit quaternions by t in 0..1.
Quat blendOrientation(Quat q0, Quat q1, float t);

// The pose at t between the snapshots; the latest alone without a previous
// drone. The angular rate is always the latest.
BlendedState blendSnapshots(const FlightSnapshot& previous, const FlightSnapshot& latest, float t);

// The frame's bits read from the snapshot (armed to OSD off).
uint32_t snapshotFlags(const FlightSnapshot& latest);

// "BOMB" when the warhead holds the motors, then the name of every set
// blocker bit ("UNKNOWN" past the list), blank-separated; cut to 95 bytes.
void formatArmingText(const FlightSnapshot& latest, const std::vector<std::string>& names,
                      char (&out)[sizeof(avq_frame::arming_text)]);

void fillPose(const CoordTransform& t, const BlendedState& state, const FlightSnapshot& latest, avq_frame& frame);
void fillMotorsAndBattery(const CoordTransform& t, const FlightSnapshot& latest, const DronePreset& preset,
                          avq_frame& frame);
// The first 16 events; the count says how many were written.
void fillContacts(const CoordTransform& t, const std::vector<ContactEvent>& events, avq_frame& frame);

// The warhead's marks on the firmware's grid while the setting asks for them.
void markWarheadOnOsd(int32_t warheadState, int rows, uint8_t (&grid)[kOsdRows * kOsdColumns]);

// Channels, wind, portal fields and cargo (blended by t like the pose).
void fillTail(const CoordTransform& t, const FlightSnapshot& previous, const FlightSnapshot& latest, float blend,
              avq_frame& frame);

// What the video link model gets from this frame.
struct VideoInputSettings {
    bool gameDrawsEffects = false;  // configuration flag
    bool videoNoise = false;
    bool videoResolution = false;
    int32_t osdStyle = 0;
};
VideoLinkInput videoLinkInputs(const FlightSnapshot& latest, const avq_frame& frame,
                               const std::vector<ContactEvent>& events, const VideoInputSettings& settings);

}  // namespace avq
