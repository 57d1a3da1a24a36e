/*
 * Derives a PID profile's gains and the D-term and gyro low-pass cut-offs from slider values kept
 * in the same structures, and overwrites the stored numbers in place. Sliders are percentages
 * turned into factors. Each gain is a fixed base times the factors that apply to it, truncated and
 * limited. applySimplifiedTuning runs the three steps, and each step checks its own switch.
 * disableSimplifiedTuning only clears the switches and leaves the values already written.
 */
#include "firmware/flight/simplified_tuning.h"

#include <algorithm>
#include <cstdint>

#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

constexpr int kGainLimit = 250;
constexpr int kFeedforwardLimit = 1000;

// Every product is a single-precision result taken left to right (the build
// allows no contraction), truncated, then limited.
int limitGain(float product, int highest) { return std::clamp(int(product), 0, highest); }

uint8_t gain(float product) { return uint8_t(limitGain(product, kGainLimit)); }
uint16_t feedforward(float product) { return uint16_t(limitGain(product, kFeedforwardLimit)); }

// 100 percent is a factor of 1.0, so 150 gives 1.5.
float slider(uint8_t percent) { return float(percent) / 100.0f; }

}  // namespace

void computeSimplifiedPids(PidTuningSet* profile) {
    const float m = slider(profile->simplified_master_multiplier);
    const float pi = slider(profile->simplified_pi_gain);
    const float ig = slider(profile->simplified_i_gain);
    const float dg = slider(profile->simplified_d_gain);
    const float dm = slider(profile->simplified_d_max_gain);
    const float ff = slider(profile->simplified_feedforward_gain);
    const float pd = slider(profile->simplified_pitch_d_gain);
    const float pp = slider(profile->simplified_pitch_pi_gain);

    PidGainSlot& roll = profile->pid[kPidRoll];
    // With every slider at 100, roll gets P 45, I 80, D 30 and F 120.
    roll.p = gain(45.0f * m * pi);
    roll.i = gain(80.0f * m * pi * ig);
    roll.d = gain(m * 30.0f * dg);
    roll.f = feedforward(120.0f * m * ff);
    // The D-max slider blends between the D gain (slider 0: 30/40 · 40 = 30) and 40 (slider 100).
    // With m and dg at 1 and dm at 0.5, it is (0.375 + 0.5) · 40 = 35.
    profile->d_max[kPidRoll] = gain((30.0f * (1.0f - dm) / 40.0f + dm) * (40.0f * m * dg));

    // When called directly with the mode OFF, roll has still been written.
    if (profile->simplified_pids_mode == kSimplifiedOff) return;
    PidGainSlot& pitch = profile->pid[kPidPitch];
    pitch.p = gain(47.0f * m * pi * pp);
    pitch.i = gain(84.0f * m * pi * ig * pp);
    pitch.d = gain(m * 34.0f * dg * pd);
    pitch.f = feedforward(125.0f * m * pp * ff);
    profile->d_max[kPidPitch] = gain((34.0f * (1.0f - dm) / 46.0f + dm) * (46.0f * m * dg * pd));

    if (profile->simplified_pids_mode != kSimplifiedRpy) return;
    PidGainSlot& yaw = profile->pid[kPidYaw];
    yaw.p = roll.p;
    yaw.i = roll.i;
    yaw.d = 0;
    yaw.f = roll.f;
    profile->d_max[kPidYaw] = 0;
}

void applySimplifiedPidTuning(PidTuningSet* profile) {
    if (profile->simplified_pids_mode != kSimplifiedOff) computeSimplifiedPids(profile);
}

// A cut-off of 0 is a filter switched off and stays so.
void applySimplifiedDtermFilterTuning(PidTuningSet* profile) {
    if (!profile->simplified_dterm_filter) return;
    const int k = profile->simplified_dterm_filter_multiplier;
    if (profile->dterm_lpf1_dyn_min_hz != 0) {
        // With multiplier 100 the dynamic range becomes 75..150 and the static stages 75 and 150.
        // dyn_max is rewritten only together with a nonzero dyn_min.
        profile->dterm_lpf1_dyn_min_hz = uint16_t(k * 75 / 100);
        profile->dterm_lpf1_dyn_max_hz = uint16_t(k * 150 / 100);
    }
    if (profile->dterm_lpf1_static_hz != 0) profile->dterm_lpf1_static_hz = int16_t(k * 75 / 100);
    if (profile->dterm_lpf2_static_hz != 0) profile->dterm_lpf2_static_hz = int16_t(k * 150 / 100);
}

void applySimplifiedGyroFilterTuning(GyroConfig* gyro) {
    if (!gyro->simplified_gyro_filter) return;
    const int g = gyro->simplified_gyro_filter_multiplier;
    // The gyro second stage and the dynamic maximum are five times the multiplier, capped at 1000,
    // so 100 gives 500 and 200 or more gives 1000. First-stage cut-offs are 2.5 times the
    // multiplier with no cap (100 gives 250).
    const uint16_t lpf2 = uint16_t(std::min(g * 5, 1000));
    if (gyro->gyro_lpf1_dyn_min_hz != 0) {
        gyro->gyro_lpf1_dyn_min_hz = uint16_t(g * 250 / 100);
        gyro->gyro_lpf1_dyn_max_hz = lpf2;
    }
    if (gyro->gyro_lpf1_static_hz != 0) gyro->gyro_lpf1_static_hz = uint16_t(g * 250 / 100);
    if (gyro->gyro_lpf2_static_hz != 0) gyro->gyro_lpf2_static_hz = lpf2;
}

void applySimplifiedTuning(PidTuningSet* profile, GyroConfig* gyro) {
    applySimplifiedPidTuning(profile);
    applySimplifiedDtermFilterTuning(profile);
    applySimplifiedGyroFilterTuning(gyro);
}

void disableSimplifiedTuning(PidTuningSet* profile, GyroConfig* gyro) {
    profile->simplified_pids_mode = kSimplifiedOff;
    profile->simplified_dterm_filter = 0;
    gyro->simplified_gyro_filter = 0;
}

}  // namespace avq::fw
