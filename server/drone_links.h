#pragma once
// The radio-control and video links between the pilot and the drone.
//
// The line of sight is measured a part at a time over a cycle of 20 steps
// and smoothed; from it each step computes the video picture for the
// snapshot and the RC budget that the next radio frames are simulated with.

namespace avq {

// The picture the goggles show at a link margin in dB (analog: received
// power + 104; digital: power - sensitivity + 10).
struct VideoPicture {
    float noise, breakup, quality;
};
VideoPicture videoPicture(float marginDb);

}  // namespace avq
