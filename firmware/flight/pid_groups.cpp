/*
 * Supplies the factory defaults for the PID tuning record and resets the stored profile group.
 * resetPidProfiles gives each of the four records the same defaults through
 * fillPidProfileDefaults. That function zeroes the record, sets the named fields, and then writes
 * the raw reserved tuning bytes at fixed record offsets. Multi-byte reserved values go through
 * putU16, so their byte order does not depend on the host.
 */
#include "firmware/flight/pid_groups.h"

#include <cstring>

#include "firmware/base/param_group.h"

namespace avq::fw {

// Live storage of the groups declared with this module.
AVQ_PARAM_GROUP_STORAGE(PidProfileSet, pidProfileSet)

namespace {

// Writes the low byte first, so the stored byte order is little-endian on any host. For example,
// 1000 (0x03E8) is stored as 0xE8, 0x03.
void putU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

// The defaults of every tuning field, one line each in the stored record's order: a table, kept whole so the
// list reads against the record; it runs past the usual function length for that reason.
void fillPidProfileDefaults(PidTuningSet* p) {
    // Every field that is not named below keeps this zero, such as dterm_notch_hz, acc_limit,
    // profile_name and the reserved bytes that no later line touches.
    std::memset(p, 0, sizeof(*p));
    p->yaw_lowpass_hz = 100;
    p->dterm_lpf1_static_hz = 75;
    // The braces fill p, i, d, reserved3, f and reserved6 in that order, so roll gets P 45, I 80,
    // D 30 and F 120.
    p->pid[kPidRoll] = {45, 80, 30, 0, 120, 0};
    p->pid[kPidPitch] = {47, 84, 34, 0, 125, 0};
    p->pid[kPidYaw] = {45, 80, 0, 0, 120, 0};
    // Level slot: angle_p_gain, horizon_level_strength, horizon_limit_sticks, angle_feedforward.
    p->pid[kPidLevel] = {50, 75, 75, 0, 50, 0};
    // Only P is set for the mag slot. holdHeading in the PID loop scales its yaw correction by
    // this value divided by 30.
    p->pid[kPidMag] = {40, 0, 0, 0, 0, 0};
    p->dterm_lpf1_type = 0;  // PT1
    p->iterm_windup = 80;
    p->pidsum_limit = 500;
    p->pidsum_limit_yaw = 400;
    p->pid_at_min_throttle = 1;
    p->angle_limit = 60;
    p->horizon_limit_degrees = 135;
    p->horizon_ignore_sticks = 0;
    p->anti_gravity_gain = 80;
    p->crash_dthreshold = 50;
    p->crash_gthreshold = 400;
    p->crash_setpoint_threshold = 350;
    p->crash_time = 500;
    p->crash_delay = 0;
    p->crash_recovery_angle = 10;
    p->crash_recovery_rate = 100;
    p->crash_limit_yaw = 200;
    p->reserved78 = 400;
    p->dterm_lpf2_static_hz = 150;
    p->crash_recovery = 0;
    p->throttle_boost = 5;
    p->throttle_boost_cutoff = 15;
    p->iterm_rotation = 0;
    p->iterm_relax_type = 1;  // SETPOINT
    p->iterm_relax_cutoff = 15;
    p->iterm_relax = 1;  // RP
    p->reserved89 = 20;
    p->reserved91 = 75;
    p->reserved92 = 50;
    p->abs_control_gain = 0;
    p->abs_control_limit = 90;
    p->abs_control_error_limit = 20;
    p->abs_control_cutoff = 11;
    p->dterm_lpf2_type = 0;  // PT1
    p->dterm_lpf1_dyn_min_hz = 75;
    p->dterm_lpf1_dyn_max_hz = 150;
    p->launch_control_mode = 1;  // PITCHONLY
    p->launch_trigger_throttle_percent = 20;
    p->launch_angle_limit = 0;
    p->launch_control_gain = 40;
    p->launch_trigger_allow_reset = 1;
    p->use_integrated_yaw = 0;
    p->integrated_yaw_relax = 200;
    p->thrust_linear = 0;
    p->d_max[0] = 40;
    p->d_max[1] = 46;
    p->d_max[2] = 0;
    p->d_max_gain = 37;
    p->d_max_advance = 20;
    p->motor_output_limit = 100;
    p->auto_profile_cell_count = 0;
    p->transient_throttle_limit = 0;
    p->dyn_idle_min_rpm = 0;
    p->dyn_idle_p_gain = 50;
    p->dyn_idle_i_gain = 50;
    p->dyn_idle_d_gain = 50;
    p->dyn_idle_max_increase = 150;
    p->feedforward_transition = 0;
    p->feedforward_averaging = 1;  // 2_POINT
    p->feedforward_smooth_factor = 65;
    p->feedforward_jitter_factor = 7;
    p->feedforward_boost = 15;
    p->feedforward_max_rate_limit = 90;
    p->feedforward_yaw_hold_gain = 15;
    p->feedforward_yaw_hold_time = 100;
    p->dterm_lpf1_dyn_expo = 5;
    p->level_race_mode = 0;
    p->vbat_sag_compensation = 0;
    p->simplified_pids_mode = 2;  // RPY
    p->simplified_master_multiplier = 100;
    p->simplified_pitch_d_gain = 100;
    p->simplified_i_gain = 100;
    p->simplified_d_gain = 100;
    p->simplified_pi_gain = 100;
    p->simplified_d_max_gain = 100;
    p->simplified_feedforward_gain = 100;
    p->simplified_dterm_filter = 1;
    p->simplified_dterm_filter_multiplier = 100;
    p->simplified_pitch_pi_gain = 100;
    p->anti_gravity_cutoff_hz = 5;
    p->anti_gravity_p_gain = 100;
    p->tpa_mode = 1;  // D
    p->tpa_rate = 65;
    p->tpa_breakpoint = 1350;
    p->angle_feedforward_smoothing_ms = 80;
    p->angle_earth_ref = 100;
    p->horizon_delay_ms = 500;
    p->tpa_low_rate = 20;
    p->tpa_low_breakpoint = 1050;
    p->tpa_low_always = 0;
    p->ez_landing_threshold = 25;
    p->ez_landing_limit = 15;
    p->ez_landing_speed = 50;
    p->landing_disarm_threshold = 0;

    // Reserved tuning words, stored with their defaults (offsets from 192).
    uint8_t* r = p->reservedTuning;
    // These eleven words land at reservedTuning bytes 0 to 21, which are record offsets 192 to
    // 213. Offsets 214 to 219 stay zero from the memset.
    static const uint16_t kWords[] = {30, 200, 70, 20, 1000, 50, 370, 1000, 1000, 2000, 2520};
    // The count comes from the array size and the stride is two bytes, so adding a word to kWords
    // moves the run one slot further.
    for (unsigned i = 0; i < sizeof(kWords) / sizeof(kWords[0]); ++i) putU16(r + 2 * i, kWords[i]);
    // Each index is written as record offset minus 192, so it reads against the record layout.
    // Here 220 - 192 = 28.
    r[220 - 192] = 3;
    r[221 - 192] = 30;
    putU16(r + 222 - 192, 230);
    putU16(r + 224 - 192, 230);
    putU16(r + 226 - 192, 180);
    r[228 - 192] = 2;
    // This value fills offsets 230 and 231. Offset 232 is the last byte set, so offset 233 keeps
    // its zero.
    putU16(r + 230 - 192, 6000);
    r[232 - 192] = 20;
}

// Treats the untyped storage as a PidProfileSet, so the caller must pass storage of that type.
void resetPidProfiles(void* storage) {
    auto* set = static_cast<PidProfileSet*>(storage);
    for (PidTuningSet& p : set->profiles) fillPidProfileDefaults(&p);
}

}  // namespace avq::fw
