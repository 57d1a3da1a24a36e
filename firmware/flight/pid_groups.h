/*
 * Defines the byte layout of one PID tuning record and the four-record set that holds them. Each
 * field sits at its natural alignment, and reserved members fill every gap, so the compiler adds
 * no padding. The static_asserts pin the sizes and key offsets, so moving a field fails the build
 * instead of silently shifting the stored image. pidProfileSet gives access to the live set, and
 * the two functions declared at the end fill it with defaults.
 */
#pragma once
#include <cstddef>
#include <cstdint>

// The PID profiles (group 14): four packed 234-byte records stored raw in the
// EEPROM image, so every offset below is a file format.

namespace avq::fw {

constexpr int kPidProfileCount = 4;

// One gain slot: P, I, D, F.
struct PidGainSlot {
    uint8_t p;
    uint8_t i;
    uint8_t d;
    uint8_t reserved3;
    uint16_t f;
    uint16_t reserved6;
};
// Five slots of 8 bytes make up offsets 8 to 47 of the record, and the pid offset assert checks
// where they start.
static_assert(sizeof(PidGainSlot) == 8);

// These values index PidTuningSet::pid. The level and mag slots reuse the P/I/D/F fields with the
// meanings given at pid.
enum PidSlot : int { kPidRoll = 0, kPidPitch = 1, kPidYaw = 2, kPidLevel = 3, kPidMag = 4 };

// Every field sits at its natural alignment, and explicit reserved members such as reserved59,
// reserved99 and reserved167 fill the gaps. The record therefore needs no packing directive, and
// its alignment of 2 leaves no tail padding after byte 233.
struct PidTuningSet {
    uint16_t yaw_lowpass_hz;
    int16_t dterm_lpf1_static_hz;
    uint16_t dterm_notch_hz;
    uint16_t dterm_notch_cutoff;
    // roll, pitch, yaw (p_/i_/d_/f_ settings), level (angle_p_gain,
    // horizon_level_strength, horizon_limit_sticks, angle_feedforward), mag
    PidGainSlot pid[5];
    uint8_t dterm_lpf1_type;  // 48
    uint8_t iterm_windup;
    uint16_t pidsum_limit;
    uint16_t pidsum_limit_yaw;
    uint8_t pid_at_min_throttle;
    uint8_t angle_limit;
    uint8_t horizon_limit_degrees;
    uint8_t horizon_ignore_sticks;
    uint8_t anti_gravity_gain;
    uint8_t reserved59;
    uint16_t acc_limit_yaw;  // 60
    uint16_t acc_limit;
    uint16_t crash_dthreshold;
    uint16_t crash_gthreshold;
    uint16_t crash_setpoint_threshold;
    uint16_t crash_time;
    uint16_t crash_delay;
    uint8_t crash_recovery_angle;
    uint8_t crash_recovery_rate;
    uint16_t crash_limit_yaw;  // 76
    uint16_t reserved78;
    int16_t dterm_lpf2_static_hz;  // 80
    uint8_t crash_recovery;
    uint8_t throttle_boost;
    uint8_t throttle_boost_cutoff;
    uint8_t iterm_rotation;
    uint8_t iterm_relax_type;
    uint8_t iterm_relax_cutoff;
    uint8_t iterm_relax;  // 88
    uint8_t reserved89;
    uint8_t reserved90;
    uint8_t reserved91;
    uint8_t reserved92;
    uint8_t reserved93;
    uint8_t abs_control_gain;  // 94
    uint8_t abs_control_limit;
    uint8_t abs_control_error_limit;
    uint8_t abs_control_cutoff;
    uint8_t dterm_lpf2_type;  // 98
    uint8_t reserved99;
    uint16_t dterm_lpf1_dyn_min_hz;  // 100
    uint16_t dterm_lpf1_dyn_max_hz;
    uint8_t launch_control_mode;  // 104
    uint8_t launch_trigger_throttle_percent;
    uint8_t launch_angle_limit;
    uint8_t launch_control_gain;
    uint8_t launch_trigger_allow_reset;
    uint8_t use_integrated_yaw;
    uint8_t integrated_yaw_relax;
    uint8_t thrust_linear;
    // Indexed by axis 0 to 2, matching kPidRoll, kPidPitch and kPidYaw.
    uint8_t d_max[3];  // 112: d_max_roll, d_max_pitch, d_max_yaw
    uint8_t d_max_gain;
    uint8_t d_max_advance;
    uint8_t motor_output_limit;
    int8_t auto_profile_cell_count;  // 118
    uint8_t transient_throttle_limit;
    // Nine bytes leave the next byte fields at odd offsets, starting at 129, which is why only
    // 8-bit fields follow until offset 134.
    char profile_name[9];      // 120
    uint8_t dyn_idle_min_rpm;  // 129
    uint8_t dyn_idle_p_gain;
    uint8_t dyn_idle_i_gain;
    uint8_t dyn_idle_d_gain;
    uint8_t dyn_idle_max_increase;
    uint8_t feedforward_transition;  // 134
    uint8_t feedforward_averaging;
    uint8_t feedforward_smooth_factor;
    uint8_t feedforward_jitter_factor;
    uint8_t feedforward_boost;
    uint8_t feedforward_max_rate_limit;
    uint8_t feedforward_yaw_hold_gain;
    uint8_t feedforward_yaw_hold_time;
    uint8_t dterm_lpf1_dyn_expo;  // 142
    uint8_t level_race_mode;
    uint8_t vbat_sag_compensation;  // 144
    uint8_t simplified_pids_mode;
    uint8_t simplified_master_multiplier;
    uint8_t simplified_pitch_d_gain;
    uint8_t simplified_i_gain;
    uint8_t simplified_d_gain;
    uint8_t simplified_pi_gain;
    uint8_t simplified_d_max_gain;
    uint8_t simplified_feedforward_gain;
    uint8_t simplified_dterm_filter;
    uint8_t simplified_dterm_filter_multiplier;
    uint8_t simplified_pitch_pi_gain;
    uint8_t anti_gravity_cutoff_hz;  // 156
    uint8_t anti_gravity_p_gain;
    uint8_t tpa_mode;
    uint8_t tpa_rate;
    uint16_t tpa_breakpoint;  // 160
    uint8_t angle_feedforward_smoothing_ms;
    uint8_t angle_earth_ref;
    uint16_t horizon_delay_ms;  // 164
    // Signed, unlike tpa_rate, so a stored byte above 127 reads back as negative.
    int8_t tpa_low_rate;        // 166
    uint8_t reserved167;
    uint16_t tpa_low_breakpoint;  // 168
    uint8_t tpa_low_always;       // 170
    uint8_t ez_landing_threshold;
    uint8_t ez_landing_limit;
    uint8_t ez_landing_speed;
    uint8_t landing_disarm_threshold;  // 174
    // Seventeen bytes at offsets 175 to 191 bring reservedTuning to exactly offset 192.
    uint8_t reserved175[17];
    uint8_t reservedTuning[42];  // 192..233
};
// 234 bytes, matching the 192 + 42 end of reservedTuning.
static_assert(sizeof(PidTuningSet) == 234);
static_assert(offsetof(PidTuningSet, dterm_lpf1_static_hz) == 2);
static_assert(offsetof(PidTuningSet, dterm_notch_cutoff) == 6);
static_assert(offsetof(PidTuningSet, pid) == 8);
static_assert(offsetof(PidTuningSet, dterm_lpf1_type) == 48);
static_assert(offsetof(PidTuningSet, pidsum_limit) == 50);
static_assert(offsetof(PidTuningSet, anti_gravity_gain) == 58);
static_assert(offsetof(PidTuningSet, acc_limit_yaw) == 60);
static_assert(offsetof(PidTuningSet, crash_recovery_angle) == 74);
static_assert(offsetof(PidTuningSet, crash_limit_yaw) == 76);
static_assert(offsetof(PidTuningSet, dterm_lpf2_static_hz) == 80);
static_assert(offsetof(PidTuningSet, iterm_relax) == 88);
static_assert(offsetof(PidTuningSet, abs_control_gain) == 94);
static_assert(offsetof(PidTuningSet, dterm_lpf2_type) == 98);
static_assert(offsetof(PidTuningSet, dterm_lpf1_dyn_min_hz) == 100);
static_assert(offsetof(PidTuningSet, launch_control_mode) == 104);
static_assert(offsetof(PidTuningSet, d_max) == 112);
static_assert(offsetof(PidTuningSet, motor_output_limit) == 117);
static_assert(offsetof(PidTuningSet, auto_profile_cell_count) == 118);
static_assert(offsetof(PidTuningSet, profile_name) == 120);
static_assert(offsetof(PidTuningSet, dyn_idle_min_rpm) == 129);
static_assert(offsetof(PidTuningSet, feedforward_transition) == 134);
static_assert(offsetof(PidTuningSet, dterm_lpf1_dyn_expo) == 142);
static_assert(offsetof(PidTuningSet, vbat_sag_compensation) == 144);
static_assert(offsetof(PidTuningSet, simplified_pitch_pi_gain) == 155);
static_assert(offsetof(PidTuningSet, anti_gravity_cutoff_hz) == 156);
static_assert(offsetof(PidTuningSet, tpa_breakpoint) == 160);
static_assert(offsetof(PidTuningSet, horizon_delay_ms) == 164);
static_assert(offsetof(PidTuningSet, tpa_low_rate) == 166);
static_assert(offsetof(PidTuningSet, tpa_low_breakpoint) == 168);
static_assert(offsetof(PidTuningSet, landing_disarm_threshold) == 174);
static_assert(offsetof(PidTuningSet, reservedTuning) == 192);

struct PidProfileSet {
    PidTuningSet profiles[kPidProfileCount];
};
// 4 × 234 = 936, so the records sit back to back with no padding between them.
static_assert(sizeof(PidProfileSet) == 936);

// Returns the live storage that AVQ_PARAM_GROUP_STORAGE declares in pid_groups.cpp.
PidProfileSet& pidProfileSet();

void resetPidProfiles(void* storage);
void fillPidProfileDefaults(PidTuningSet* profile);

}  // namespace avq::fw
