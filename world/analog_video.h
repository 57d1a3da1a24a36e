#pragma once
// The picture faults of an FM analog video link, one video frame at a time.
#include <cstdint>

#include "world/video_link_records.h"

namespace avq {

// Writes the analog fields of the effects, one record per scan line of the field.
void simulateAnalogVideo(VideoLinkState& s, const VideoLinkConfig& config, const VideoLinkInput& in, float framePeriod,
                         VideoFrameEffects& out);

// Encodings of the line record's bytes.
uint8_t videoLevelByte(float v);             // round(255 v), v clamped to 0..1
uint16_t videoLineOffsetWord(float offset);  // offset limited to +-0.24 of the line
uint8_t videoHueByte(float phaseRad);

// Clicks an FM demodulator makes over one active line at this carrier to noise.
float fmClicksPerLine(float cnrDb);

}  // namespace avq
