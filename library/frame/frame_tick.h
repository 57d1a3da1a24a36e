#pragma once
// avq_drone_tick: once per rendered frame the server's two latest snapshots
// become the pose to draw, the three views, the OSD, the video-link picture
// effects and the sound scene, and the game's frame record is filled.
#include <cstdint>
#include <vector>

#include "core/sim_records.h"
#include "library/frame/audio_scene.h"
#include "library/frame/surroundings.h"
#include "library/frame/views.h"
#include "world/video_link.h"
#include "world/wind_shelter.h"

namespace avq {

struct ChannelActivity {
    float values[kChannelCount] = {};
    double movedAt = -1e9;  // shared-clock seconds of the last movement
};

// What the tick carries from one frame to the next. It lives as long as the
// process (like the library's context) and is touched only under the
// context's mutex.
struct FrameTickState {
    uint32_t lastSnapshotGeneration = 0;
    ChaseCamera chase;
    PilotBasis pilot;
    WindShelterCache windProbe;
    AudioProbe audio;
    ListenerYaw listenerYaw;
    ChannelActivity activity;
    VideoLinkState videoLink;
    uint8_t osdCache[kOsdRows * kOsdColumns] = {};
    uint32_t osdRevision = 0;  // only grows
    std::vector<ContactEvent> contacts;
    RcLineOfSight lineOfSight;
};

FrameTickState& frameTickState();

// A new drone or a placement: the chase camera jumps to its spot, the
// pilot's view and the wind and room probes start over.
void forgetDroneState(FrameTickState& state);

// Seconds the radio counts as active after a stick or switch moved.
constexpr double kRadioActiveSeconds = 3.0;

}  // namespace avq
