#pragma once
// The 5.8 GHz first-person video link, per displayed video frame, and the
// propagation helpers that both radio links use.
#include <cstdint>

#include "core/path_loss.h"
#include "core/vec.h"
#include "world/video_link_records.h"

namespace avq {

struct DronePreset;

constexpr float kVideoWavelengthM = 0.051688354f;  // 5.8 GHz

void makeVideoLinkConfig(VideoLinkConfig& out, const DronePreset& preset);

float twoRayExcessLossDb(float distanceM, float height1M, float height2M, float wavelengthM);
float vtxAntennaGainDb(Vec3 direction, float frameShadowDb);
float goggleAntennaGainDb(float offAxisRad);

void advanceMultipathPhases(VideoLinkState& s, float dt);
void initVideoLinkState(VideoLinkState& s, uint32_t seed);
void updateVideoLink(VideoLinkState& s, float dt, const VideoLinkConfig& config, const VideoLinkInput& in,
                     VideoFrameEffects& out);
void simulateDigitalVideo(VideoLinkState& s, const VideoLinkConfig& config, const VideoLinkInput& in, float framePeriod,
                          VideoFrameEffects& out);

}  // namespace avq
