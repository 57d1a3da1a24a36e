/*
 * Defines the live storage and the defaults of the flight-control parameter groups. Some groups
 * get constant default records; others get reset functions that fill the group's storage in place,
 * using loops, per-channel rules or text parsing. The constant records use positional or
 * designated initializers in the header's member order, so reordering a struct changes which field
 * receives each number. parseChannelMap turns a letter string into the receiver's channel map, and
 * the receiver reset uses it.
 */
#include "firmware/flight/control_groups.h"

#include <cstring>

#include "firmware/base/param_group.h"

namespace avq::fw {

// Live storage of the groups declared with this module.
AVQ_PARAM_GROUP_STORAGE(RxFailsafeConfig, rxFailsafeConfig)
AVQ_PARAM_GROUP_STORAGE(RxChannelRangeConfig, rxChannelRangeConfig)
AVQ_PARAM_GROUP_STORAGE(ThrottleCorrectionConfig, throttleCorrectionConfig)
AVQ_PARAM_GROUP_STORAGE(ArmingConfig, armingConfig)
AVQ_PARAM_GROUP_STORAGE(DeadbandConfig, deadbandConfig)
AVQ_PARAM_GROUP_STORAGE(ModeSwitchConfig, modeSwitchConfig)
AVQ_PARAM_GROUP_STORAGE(RateProfileSet, rateProfileSet)
AVQ_PARAM_GROUP_STORAGE(AdjustmentRangeConfig, adjustmentRangeConfig)
AVQ_PARAM_GROUP_STORAGE(FailsafeConfig, failsafeConfig)
AVQ_PARAM_GROUP_STORAGE(MotorMixConfig, motorMixConfig)
AVQ_PARAM_GROUP_STORAGE(MixerConfig, mixerConfig)
AVQ_PARAM_GROUP_STORAGE(ImuConfig, imuConfig)
AVQ_PARAM_GROUP_STORAGE(PidLoopConfig, pidLoopConfig)
AVQ_PARAM_GROUP_STORAGE(AltitudeConfig, altitudeConfig)
AVQ_PARAM_GROUP_STORAGE(AutopilotConfig, autopilotConfig)
AVQ_PARAM_GROUP_STORAGE(BoardInfoConfig, boardInfoConfig)
AVQ_PARAM_GROUP_STORAGE(GpsRescueConfig, gpsRescueConfig)
AVQ_PARAM_GROUP_STORAGE(ReceiverConfig, receiverConfig)
AVQ_PARAM_GROUP_STORAGE(StatsConfig, statsConfig)

const ArmingConfig kArmingConfigDefaults = {0, 5, 0};
const DeadbandConfig kDeadbandConfigDefaults = {0, 0, 0};

// Designated initializers must follow member order here; reserved11 is listed so that every byte
// of the stored layout gets a value.
const FailsafeConfig kFailsafeConfigDefaults = {
    .failsafe_throttle = 1000,
    .failsafe_throttle_low_delay = 100,
    .failsafe_delay = 15,
    .failsafe_landing_time = 60,
    .failsafe_switch_mode = 0,  // STAGE1
    .failsafe_procedure = kFailsafeDrop,
    .failsafe_recovery_delay = 5,
    .failsafe_stick_threshold = 30,
    .reserved11 = 0,
};

// In member order: imu_dcm_kp 2500, imu_dcm_ki 0, small_angle 25, imu_process_denom 2,
// mag_declination 0 (tenths of a degree).
const ImuConfig kImuConfigDefaults = {2500, 0, 25, 2, 0};
// thr_corr_angle 800 is 80.0 degrees in the header's 0.1 degree unit; thr_corr_value is 0.
const ThrottleCorrectionConfig kThrottleCorrectionConfigDefaults = {800, 0, 0};
// In member order: pid_process_denom 1, runaway_takeoff_prevention 1, deactivate delay 500,
// deactivate throttle 20 percent, reserved 0.
const PidLoopConfig kPidLoopConfigDefaults = {1, 1, 500, 20, 0};
// altitude_source 0, altitude_prefer_baro 100, altitude_lpf 300 (3.00 Hz in 0.01 Hz steps),
// altitude_d_lpf 100.
const AltitudeConfig kAltitudeConfigDefaults = {0, 100, 300, 100};

const AutopilotConfig kAutopilotConfigDefaults = {
    .ap_landing_altitude_m = 4,
    .reserved1 = 0,
    .ap_hover_throttle = 1275,
    .ap_throttle_min = 1100,
    .ap_throttle_max = 1700,
    .ap_altitude_p = 15,
    .ap_altitude_i = 15,
    .ap_altitude_d = 15,
    .ap_altitude_f = 15,
    .ap_position_p = 30,
    .ap_position_i = 30,
    .ap_position_d = 30,
    .ap_position_a = 30,
    .ap_position_cutoff = 80,
    .ap_max_angle = 50,
};

const GpsRescueConfig kGpsRescueConfigDefaults = {
    .gps_rescue_max_angle = 45,
    .reserved1 = 0,
    .gps_rescue_return_alt = 30,
    .gps_rescue_descent_dist = 20,
    .gps_rescue_ground_speed = 750,
    .gps_rescue_yaw_p = 20,
    .gps_rescue_min_sats = 8,
    .gps_rescue_velocity_p = 8,
    .gps_rescue_velocity_i = 40,
    .gps_rescue_velocity_d = 12,
    .reserved13 = 0,
    .gps_rescue_min_start_dist = 15,
    .gps_rescue_sanity_checks = 2,  // RESCUE_SANITY_FS_ONLY
    .gps_rescue_allow_arming_without_fix = 0,
    .gps_rescue_use_mag = 1,
    .gps_rescue_alt_mode = 0,  // MAX_ALT
    .gps_rescue_ascend_rate = 750,
    .gps_rescue_descend_rate = 150,
    .gps_rescue_initial_climb = 10,
    .gps_rescue_roll_mix = 150,
    .gps_rescue_disarm_threshold = 30,
    .gps_rescue_pitch_cutoff = 75,
    .gps_rescue_imu_yaw_gain = 10,
};

// stats_min_armed_time_s -1 leaves statistics off; stats_save_move_limit is 20 and the reserved
// bytes are zero.
const StatsConfig kStatsConfigDefaults = {0, 0, 0, -1, 20, {}};

void resetRxFailsafeGroup(void* storage) {
    auto* c = static_cast<RxFailsafeConfig*>(storage);
    // In mode 2 a step becomes a value of step x 25 + 750 us, so 30 would give 1500 us and 5 would
    // give 875 us.
    for (int i = 0; i < kMaxSupportedRcChannels; ++i) {
        // Flight channels auto (throttle low), auxiliaries hold.
        c->rules[i].mode = i < 4 ? 0 : 1;
        c->rules[i].step = i == 3 ? 5 : 30;
    }
}

void fillDefaultChannelRanges(RxChannelRange* ranges) {
    // Each of the four ranges becomes 1000 to 2000 us.
    for (int i = 0; i < kRxChannelRangeCount; ++i) ranges[i] = {1000, 2000};
}

void resetRxChannelRangeGroup(void* storage) {
    fillDefaultChannelRanges(static_cast<RxChannelRangeConfig*>(storage)->ranges);
}

void resetReceiverGroup(void* storage) {
    auto* r = static_cast<ReceiverConfig*>(storage);
    // Members not named here (serialProvider, serialrx_halfduplex, reserved13, reserved38) keep
    // whatever the storage already held.
    r->reserved14 = 1;
    r->rssi_channel = 0;
    r->rssi_scale = 100;
    r->rssi_invert = 0;
    r->mid_rc = 1500;
    r->min_check = 1050;
    r->max_check = 1900;
    r->fpv_mix_degrees = 0;
    r->airmode_start_throttle_percent = 25;
    r->rx_min_usec = 885;
    r->rx_max_usec = 2115;
    r->max_aux_channels = 6;
    r->rssi_src_frame_errors = 0;
    r->rssi_offset = 0;
    r->rc_smoothing = 1;
    r->rc_smoothing_setpoint_cutoff = 0;
    r->rc_smoothing_throttle_cutoff = 0;
    r->rc_smoothing_debug_axis = 0;  // ROLL
    r->rc_smoothing_auto_factor = 30;
    r->rc_smoothing_auto_factor_throttle = 30;
    r->rssi_src_frame_lpf_period = 30;
    r->rssi_smoothing = 125;
    r->reserved41 = 1;
    r->reserved42 = 1;
    r->msp_override_channels_mask = 0;
    r->msp_override_failsafe = 0;
    // "AETR1234" puts A, E, T, R at positions 0, 1, 2, 3, so the T and R slots swap and the map
    // becomes {0,1,3,2,4,5,6,7}.
    parseChannelMap("AETR1234", r->channelMap);
}

void resetRateProfiles(void* storage) {
    auto* set = static_cast<RateProfileSet*>(storage);
    for (RateProfile& p : set->profiles) {
        // Zeroing first clears rateprofile_name and reserved31, which are not set below.
        std::memset(&p, 0, sizeof(p));
        p.thr_mid = 50;
        p.thr_expo = 0;
        p.rates_type = kRatesActual;
        for (int axis = 0; axis < 3; ++axis) {
            p.rcRates[axis] = 7;
            p.rcExpo[axis] = 0;
            p.rates[axis] = 67;
            p.rateLimit[axis] = 1998;
        }
        p.throttle_limit_type = 0;
        p.throttle_limit_percent = 100;
        p.quickrates_rc_expo = 0;
        p.thr_hover = 50;
    }
}

void resetMixerGroup(void* storage) {
    auto* m = static_cast<MixerConfig*>(storage);
    m->mixerMode = kMixerQuadX;
    m->yaw_motors_reversed = 0;
    m->crashflip_motor_percent = 0;
    m->crashflip_rate = 0;
    m->mixer_type = 0;  // LEGACY
}

void parseChannelMap(const char* text, uint8_t* map) {
    // The slot order is the first eight letters, A E R T 1 2 3 4; strchr finds the other letters,
    // but the index test skips them.
    static const char kLetters[] = "AERT12345678abcdefgh";
    for (int p = 0; text[p]; ++p) {
        const char* hit = std::strchr(kLetters, text[p]);
        // Each letter stores the position where it was found into its own slot. Unknown letters
        // are ignored and unnamed slots keep their old values. A letter given twice ends up with
        // its later position.
        if (hit && hit - kLetters < 8) map[hit - kLetters] = uint8_t(p);
    }
}

}  // namespace avq::fw
