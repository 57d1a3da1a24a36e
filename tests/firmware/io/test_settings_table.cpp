// The settings table against the counts and rows it must have, and against
// the parameter groups and the EEPROM image it points into.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/flight/pid_groups.h"
#include "firmware/flight/control_groups.h"
#include "firmware/io/settings_table.h"
#include "firmware/base/config.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/param_group.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

// Row names in table order, separated by spaces. Stream extraction splits on any whitespace, so
// the trailing space adds no empty name. A setting added to, removed from or moved in the table
// has to change here at the same position.
const char* const kNamesInOrder =
    "gyro_hardware_lpf gyro_lpf1_type gyro_lpf1_static_hz gyro_lpf2_type gyro_lpf2_static_hz "
    "gyro_notch1_hz gyro_notch1_cutoff gyro_notch2_hz gyro_notch2_cutoff gyro_calib_duration "
    "gyro_calib_noise_limit gyro_offset_yaw gyro_overflow_detect yaw_spin_recovery yaw_spin_threshold "
    "gyro_lpf1_dyn_min_hz gyro_lpf1_dyn_max_hz gyro_lpf1_dyn_expo gyro_filter_debug_axis acc_hardware "
    "acc_lpf_hz acc_trim_pitch acc_trim_roll acc_calibration align_mag mag_align_roll mag_align_pitch "
    "mag_align_yaw mag_bustype mag_i2c_device mag_i2c_address mag_spi_device mag_hardware "
    "mag_calibration baro_bustype baro_spi_device baro_i2c_device baro_i2c_address baro_hardware mid_rc "
    "min_check max_check rssi_channel rssi_src_frame_errors rssi_scale rssi_offset rssi_invert "
    "rssi_src_frame_lpf_period rssi_smoothing rc_smoothing rc_smoothing_auto_factor "
    "rc_smoothing_auto_factor_throttle rc_smoothing_setpoint_cutoff rc_smoothing_throttle_cutoff "
    "rc_smoothing_debug_axis fpv_mix_degrees max_aux_channels airmode_start_throttle_percent rx_min_usec "
    "rx_max_usec serialrx_halfduplex msp_override_channels_mask msp_override_failsafe "
    "blackbox_sample_rate blackbox_device blackbox_disable_pids blackbox_disable_rc "
    "blackbox_disable_setpoint blackbox_disable_bat blackbox_disable_mag blackbox_disable_alt "
    "blackbox_disable_rssi blackbox_disable_gyro blackbox_disable_gyrounfilt blackbox_disable_acc "
    "blackbox_disable_attitude blackbox_disable_debug blackbox_disable_motors blackbox_disable_rpm "
    "blackbox_disable_gps blackbox_mode blackbox_high_resolution max_throttle min_command motor_kv "
    "motor_idle dshot_bidir dshot_edt use_unsynced_pwm motor_pwm_protocol motor_pwm_rate "
    "motor_pwm_inversion motor_poles motor_output_reordering thr_corr_value thr_corr_angle "
    "failsafe_delay failsafe_landing_time failsafe_throttle failsafe_switch_mode "
    "failsafe_throttle_low_delay failsafe_procedure failsafe_recovery_delay failsafe_stick_threshold "
    "align_board_roll align_board_pitch align_board_yaw bat_capacity vbat_max_cell_voltage "
    "vbat_full_cell_voltage vbat_min_cell_voltage vbat_warning_cell_voltage vbat_hysteresis "
    "current_meter battery_meter vbat_detect_cell_voltage use_vbat_alerts use_cbat_alerts "
    "cbat_alert_percent vbat_cutoff_percent force_battery_cell_count vbat_display_lpf_period "
    "vbat_sag_lpf_period ibat_lpf_period vbat_duration_for_warning vbat_duration_for_critical vbat_scale "
    "vbat_divider vbat_multiplier ibata_scale ibata_offset ibatv_scale ibatv_offset beeper_inversion "
    "beeper_od beeper_frequency beeper_dshot_beacon_tone yaw_motors_reversed mixer_type "
    "crashflip_motor_percent crashflip_rate 3d_deadband_low 3d_deadband_high 3d_neutral "
    "3d_deadband_throttle 3d_limit_low 3d_limit_high 3d_switched_mode rateprofile_name thr_mid thr_expo "
    "thr_hover rates_type quickrates_rc_expo roll_rc_rate pitch_rc_rate yaw_rc_rate roll_expo pitch_expo "
    "yaw_expo roll_srate pitch_srate yaw_srate throttle_limit_type throttle_limit_percent "
    "roll_rate_limit pitch_rate_limit yaw_rate_limit reboot_character serial_update_rate_hz imu_dcm_kp "
    "imu_dcm_ki small_angle imu_process_denom mag_declination auto_disarm_delay gyro_cal_on_first_arm "
    "prearm_allow_rearm gps_provider gps_sbas_mode gps_auto_config gps_auto_baud gps_ublox_acquire_model "
    "gps_ublox_flight_model gps_update_rate_hz gps_ublox_utc_standard gps_ublox_use_galileo "
    "gps_set_home_point_once gps_use_3d_speed gps_sbas_integrity gps_nmea_custom_commands "
    "gps_rescue_min_start_dist gps_rescue_alt_mode gps_rescue_initial_climb gps_rescue_ascend_rate "
    "gps_rescue_return_alt gps_rescue_ground_speed gps_rescue_max_angle gps_rescue_roll_mix "
    "gps_rescue_pitch_cutoff gps_rescue_imu_yaw_gain gps_rescue_descent_dist gps_rescue_descend_rate "
    "gps_rescue_disarm_threshold gps_rescue_sanity_checks gps_rescue_min_sats "
    "gps_rescue_allow_arming_without_fix gps_rescue_velocity_p gps_rescue_velocity_i "
    "gps_rescue_velocity_d gps_rescue_yaw_p gps_rescue_use_mag deadband yaw_deadband "
    "yaw_control_reversed pid_process_denom runaway_takeoff_prevention runaway_takeoff_deactivate_delay "
    "runaway_takeoff_deactivate_throttle_percent profile_name dterm_lpf1_dyn_min_hz "
    "dterm_lpf1_dyn_max_hz dterm_lpf1_dyn_expo dterm_lpf1_type dterm_lpf1_static_hz dterm_lpf2_type "
    "dterm_lpf2_static_hz dterm_notch_hz dterm_notch_cutoff vbat_sag_compensation pid_at_min_throttle "
    "anti_gravity_gain anti_gravity_cutoff_hz anti_gravity_p_gain acc_limit_yaw acc_limit "
    "crash_dthreshold crash_gthreshold crash_setpoint_threshold crash_time crash_delay "
    "crash_recovery_angle crash_recovery_rate crash_limit_yaw crash_recovery iterm_rotation iterm_relax "
    "iterm_relax_type iterm_relax_cutoff iterm_windup pidsum_limit pidsum_limit_yaw yaw_lowpass_hz "
    "throttle_boost throttle_boost_cutoff p_pitch i_pitch d_pitch f_pitch p_roll i_roll d_roll f_roll "
    "p_yaw i_yaw d_yaw f_yaw angle_p_gain angle_feedforward angle_feedforward_smoothing_ms angle_limit "
    "angle_earth_ref horizon_level_strength horizon_limit_sticks horizon_limit_degrees "
    "horizon_ignore_sticks horizon_delay_ms abs_control_gain abs_control_limit abs_control_error_limit "
    "abs_control_cutoff use_integrated_yaw integrated_yaw_relax d_max_roll d_max_pitch d_max_yaw "
    "d_max_gain d_max_advance motor_output_limit auto_profile_cell_count launch_control_mode "
    "launch_trigger_allow_reset launch_trigger_throttle_percent launch_angle_limit launch_control_gain "
    "thrust_linear transient_throttle_limit feedforward_transition feedforward_averaging "
    "feedforward_smooth_factor feedforward_jitter_factor feedforward_boost feedforward_max_rate_limit "
    "feedforward_yaw_hold_gain feedforward_yaw_hold_time dyn_idle_min_rpm dyn_idle_p_gain "
    "dyn_idle_i_gain dyn_idle_d_gain dyn_idle_max_increase level_race_mode simplified_pids_mode "
    "simplified_master_multiplier simplified_i_gain simplified_d_gain simplified_pi_gain "
    "simplified_d_max_gain simplified_feedforward_gain simplified_pitch_d_gain simplified_pitch_pi_gain "
    "simplified_dterm_filter simplified_dterm_filter_multiplier simplified_gyro_filter "
    "simplified_gyro_filter_multiplier tpa_mode tpa_rate tpa_breakpoint tpa_low_rate tpa_low_breakpoint "
    "tpa_low_always ez_landing_threshold ez_landing_limit ez_landing_speed landing_disarm_threshold "
    "osd_units osd_warn_bitmask osd_rssi_alarm osd_link_quality_alarm osd_rssi_dbm_alarm osd_rsnr_alarm "
    "osd_cap_alarm osd_alt_alarm osd_distance_alarm osd_esc_temp_alarm osd_esc_rpm_alarm "
    "osd_esc_current_alarm osd_ah_max_pit osd_ah_max_rol osd_ah_invert osd_logo_on_arming "
    "osd_logo_on_arming_duration osd_arming_logo osd_tim1 osd_tim2 osd_vbat_pos osd_rssi_pos "
    "osd_link_quality_pos osd_link_tx_power_pos osd_rssi_dbm_pos osd_rsnr_pos osd_tim_1_pos "
    "osd_tim_2_pos osd_remaining_time_estimate_pos osd_flymode_pos osd_anti_gravity_pos osd_g_force_pos "
    "osd_throttle_pos osd_vtx_channel_pos osd_crosshairs_pos osd_ah_sbar_pos osd_ah_pos osd_current_pos "
    "osd_mah_drawn_pos osd_wh_drawn_pos osd_motor_diag_pos osd_craft_name_pos osd_pilot_name_pos "
    "osd_custom_msg0_pos osd_custom_msg1_pos osd_custom_msg2_pos osd_custom_msg3_pos osd_gps_speed_pos "
    "osd_gps_lon_pos osd_gps_lat_pos osd_gps_sats_pos osd_home_dir_pos osd_home_dist_pos "
    "osd_flight_dist_pos osd_compass_bar_pos osd_altitude_pos osd_pid_roll_pos osd_pid_pitch_pos "
    "osd_pid_yaw_pos osd_debug_pos osd_debug2_pos osd_power_pos osd_pidrate_profile_pos osd_warnings_pos "
    "osd_avg_cell_voltage_pos osd_pit_ang_pos osd_rol_ang_pos osd_battery_usage_pos osd_disarmed_pos "
    "osd_nheading_pos osd_up_down_reference_pos osd_ready_mode_pos osd_nvario_pos osd_esc_tmp_pos "
    "osd_esc_rpm_pos osd_esc_rpm_freq_pos osd_rtc_date_time_pos osd_adjustment_range_pos "
    "osd_flip_arrow_pos osd_log_status_pos osd_rate_profile_name_pos osd_pid_profile_name_pos "
    "osd_profile_name_pos osd_rcchannels_pos osd_camera_frame_pos osd_efficiency_pos "
    "osd_total_flights_pos osd_aux_pos osd_sys_goggle_voltage_pos osd_sys_vtx_voltage_pos "
    "osd_sys_bitrate_pos osd_sys_delay_pos osd_sys_distance_pos osd_sys_lq_pos osd_sys_goggle_dvr_pos "
    "osd_sys_vtx_dvr_pos osd_sys_warnings_pos osd_sys_vtx_temp_pos osd_sys_fan_speed_pos "
    "osd_stat_bitmask osd_profile osd_profile_1_name osd_profile_2_name osd_profile_3_name "
    "osd_gps_sats_show_pdop osd_displayport_device osd_rcchannels osd_camera_frame_width "
    "osd_camera_frame_height osd_stat_avg_cell_value osd_framerate_hz osd_menu_background "
    "osd_aux_channel osd_aux_scale osd_aux_symbol osd_craftname_msgs task_statistics debug_mode "
    "rate_6pos_switch pwr_on_arm_grace enable_stick_arming vcd_video_system vcd_h_offset vcd_v_offset "
    "displayport_msp_col_adjust displayport_msp_row_adjust displayport_msp_fonts "
    "displayport_msp_use_device_blink displayport_max7456_col_adjust displayport_max7456_row_adjust "
    "displayport_max7456_inv displayport_max7456_blk displayport_max7456_wht esc_sensor_halfduplex "
    "esc_sensor_current_offset rcdevice_init_dev_attempts rcdevice_init_dev_attempt_interval "
    "rcdevice_protocol_version rcdevice_feature gyro_1_bustype gyro_1_spibus gyro_1_i2cBus "
    "gyro_1_i2c_address gyro_1_align_roll gyro_1_align_pitch gyro_1_align_yaw scheduler_relax_rx "
    "scheduler_relax_osd scheduler_debug_task cpu_late_limit_permille serialmsp_halfduplex "
    "timezone_offset_minutes rpm_filter_harmonics rpm_filter_weights rpm_filter_q rpm_filter_min_hz "
    "rpm_filter_fade_range_hz rpm_filter_lpf_hz stats_min_armed_time_s stats_total_flights "
    "stats_total_time_s stats_total_dist_m stats_save_move_limit craft_name pilot_name altitude_source "
    "altitude_prefer_baro altitude_lpf altitude_d_lpf ap_landing_altitude_m ap_hover_throttle "
    "ap_throttle_min ap_throttle_max ap_altitude_p ap_altitude_i ap_altitude_d ap_altitude_f "
    "ap_position_p ap_position_i ap_position_d ap_position_a ap_position_cutoff ap_max_angle "
    "box_user_1_name box_user_2_name box_user_3_name box_user_4_name ";

// Collects the address of each of the settingRowCount() entries of settingRows(), in table order,
// so every test below can walk the table with a range-for.
std::vector<const SettingRow*> allRows() {
    std::vector<const SettingRow*> rows;
    for (int i = 0; i < settingRowCount(); ++i) rows.push_back(&settingRows()[i]);
    return rows;
}

// Bytes of one profile of a profile or rates row's group, else the group.
int recordBytes(const SettingRow& row) {
    // The group is found by the row's group id and dereferenced without a null check.
    // EveryRowLiesInsideItsGroupAndNoTwoOverlap is the test that asserts the lookup succeeds for
    // each row.
    const int bytes = paramGroupBytes(*findParamGroup(row.group));
    // A profile or rates group holds its records back to back. A row's offset counts from the
    // start of one record, so the bound it must fit in is the group size divided by the record
    // count.
    if (settingSection(row) == kSectionProfile) return bytes / kPidProfileCount;
    if (settingSection(row) == kSectionRates) return bytes / kRateProfileCount;
    return bytes;
}

// Tallies every row by section, value mode and value type, and checks each tally against fixed
// totals. Each family of tallies adds up to the 521 rows: sections give 352 + 113 + 20 + 36, modes
// 391 + 97 + 6 + 15 + 12, and types 281 + 19 + 173 + 26 + 22 + 0.
TEST(SettingsTable, CountsAreThoseOfTheTable) {
    // Section codes are shifted right by three and mode codes by five to index these slots. Types
    // index directly, so the array sizes fix how many slots the expectations below read.
    int sections[4] = {}, modes[5] = {}, types[6] = {}, onOff = 0;
    for (const SettingRow* row : allRows()) {
        ++sections[settingSection(*row) >> 3];
        ++modes[settingMode(*row) >> 5];
        ++types[settingType(*row)];
        // The comparison is a bool that adds as 0 or 1, so onOff counts lookup rows that use the
        // on/off list. The && tests the mode first, so a row that is not a lookup is never asked
        // for its list.
        onOff += settingMode(*row) == kModeLookup && settingLookupList(*row) == kOnOffList;
    }
    // Every tally is exact, so adding, removing or reclassifying one setting breaks at least one
    // expectation here.
    EXPECT_EQ(settingRowCount(), 521);
    EXPECT_EQ(sections[0], 352);
    EXPECT_EQ(sections[1], 113);
    EXPECT_EQ(sections[2], 20);
    EXPECT_EQ(sections[3], 36);
    EXPECT_EQ(modes[0], 391);
    EXPECT_EQ(modes[1], 97);
    EXPECT_EQ(modes[2], 6);
    EXPECT_EQ(modes[3], 15);
    EXPECT_EQ(modes[4], 12);
    EXPECT_EQ(types[kSettingU8], 281);
    EXPECT_EQ(types[kSettingI8], 19);
    EXPECT_EQ(types[kSettingU16], 173);
    EXPECT_EQ(types[kSettingI16], 26);
    EXPECT_EQ(types[kSettingU32], 22);
    EXPECT_EQ(types[kSettingI32], 0);
    EXPECT_EQ(onOff, 48);
    EXPECT_EQ(valueNameList(kDebugModeList).count, 99);
}

TEST(SettingsTable, NamesComeInTheirFixedOrder) {
    std::istringstream names(kNamesInOrder);
    std::string name;
    int i = 0;
    // Each name is compared with the row at the same index. ASSERT_LT stops the test before
    // settingRows() is indexed past the table when the list is longer than the table.
    while (names >> name) {
        ASSERT_LT(i, settingRowCount());
        EXPECT_EQ(settingRows()[i].name, name) << "row " << i;
        ++i;
    }
    // This final count catches a list shorter than the table, which the loop alone would accept.
    EXPECT_EQ(i, 521);
}

// Spot-checks chosen rows field by field: type, section, mode, group id and byte offset. It then
// checks the pair a and b, read in the way the row's mode gives.
TEST(SettingsTable, TellingRowsAreExact) {
    // Field b is read only for direct and string rows. Every other entry sets it to 0.
    struct Telling {
        const char* name;
        SettingType type;
        SettingSection section;
        SettingMode mode;
        int64_t a, b;  // minimum and maximum, list, count, bit, or string lengths
        uint16_t group, offset;
    };
    // For example, blackbox_disable_gyrounfilt's 14 is its bit number, motor_output_reordering's 8
    // is its array length, and rates_type's 29 is its lookup list index.
    const Telling rows[] = {
        {"gyro_lpf1_static_hz", kSettingU16, kSectionMaster, kModeDirect, 0, 1000, 10, 4},
        {"gyro_offset_yaw", kSettingI16, kSectionMaster, kModeDirect, -1000, 1000, 10, 16},
        {"acc_calibration", kSettingI16, kSectionMaster, kModeArray, 4, 0, 35, 4},
        {"align_mag", kSettingU8, kSectionHardware, kModeLookup, 2, 0, 40, 0},
        {"mag_align_roll", kSettingI16, kSectionHardware, kModeDirect, -3600, 3600, 40, 16},
        {"fpv_mix_degrees", kSettingU8, kSectionMaster, kModeDirect, 0, 90, 24, 24},
        {"msp_override_channels_mask", kSettingU32, kSectionMaster, kModeDirect, 0, 262143, 24, 44},
        {"blackbox_disable_pids", kSettingU32, kSectionMaster, kModeBitset, 0, 0, 5, 0},
        {"blackbox_disable_gyrounfilt", kSettingU32, kSectionMaster, kModeBitset, 14, 0, 5, 0},
        {"motor_pwm_protocol", kSettingU8, kSectionMaster, kModeLookup, 19, 0, 6, 2},
        {"dshot_bidir", kSettingU8, kSectionMaster, kModeLookup, 0, 0, 6, 6},
        {"motor_output_reordering", kSettingU8, kSectionMaster, kModeArray, 8, 0, 6, 19},
        {"crashflip_rate", kSettingU8, kSectionMaster, kModeDirect, 0, 250, 20, 3},
        {"small_angle", kSettingU8, kSectionMaster, kModeDirect, 0, 180, 22, 4},
        {"gps_nmea_custom_commands", kSettingU8, kSectionMaster, kModeString, 1, 64, 30, 12},
        {"rateprofile_name", kSettingU8, kSectionRates, kModeString, 1, 8, 12, 20},
        {"rates_type", kSettingU8, kSectionRates, kModeLookup, 29, 0, 12, 2},
        {"roll_rc_rate", kSettingU8, kSectionRates, kModeDirect, 1, 255, 12, 3},
        {"profile_name", kSettingU8, kSectionProfile, kModeString, 1, 8, 14, 120},
        {"dterm_lpf1_static_hz", kSettingI16, kSectionProfile, kModeDirect, 0, 1000, 14, 2},
        {"p_roll", kSettingU8, kSectionProfile, kModeDirect, 0, 250, 14, 8},
        {"f_roll", kSettingU16, kSectionProfile, kModeDirect, 0, 1000, 14, 12},
        {"auto_profile_cell_count", kSettingI8, kSectionProfile, kModeDirect, -1, 8, 14, 118},
        {"osd_warn_bitmask", kSettingU32, kSectionMaster, kModeDirect, 0, 4294967295, 501, 12},
        {"osd_vbat_pos", kSettingU16, kSectionMaster, kModeDirect, 0, 65535, 2045, 2},
        {"osd_rcchannels", kSettingI8, kSectionMaster, kModeArray, 4, 0, 501, 59},
        {"debug_mode", kSettingU8, kSectionMaster, kModeLookup, 18, 0, 18, 2},
        {"vcd_video_system", kSettingU8, kSectionMaster, kModeLookup, 31, 0, 514, 0},
        {"craft_name", kSettingU8, kSectionMaster, kModeString, 1, 16, 47, 0},
        {"box_user_1_name", kSettingU8, kSectionHardware, kModeString, 1, 16, 553, 0},
        {"timezone_offset_minutes", kSettingI16, kSectionMaster, kModeDirect, -780, 780, 526, 0},
        {"stats_total_flights", kSettingU32, kSectionMaster, kModeDirect, 0, 4294967295, 547, 0},
        {"ap_max_angle", kSettingU8, kSectionMaster, kModeDirect, 10, 70, 60, 17},
    };
    for (const Telling& t : rows) {
        // Tags every failure in this iteration with the row's name, since the entries carry no
        // index.
        SCOPED_TRACE(t.name);
        const SettingRow* row = findSetting(t.name);
        // Ends the test on an unknown name before the null row is dereferenced below.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(settingType(*row), t.type);
        EXPECT_EQ(settingSection(*row), t.section);
        EXPECT_EQ(settingMode(*row), t.mode);
        EXPECT_EQ(row->group, t.group);
        EXPECT_EQ(row->offset, t.offset);
        switch (t.mode) {
        case kModeDirect:
            EXPECT_EQ(settingMinimum(*row), t.a);
            EXPECT_EQ(settingMaximum(*row), t.b);
            break;
        case kModeLookup:
            EXPECT_EQ(settingLookupList(*row), t.a);
            break;
        case kModeArray:
            EXPECT_EQ(settingArrayLength(*row), t.a);
            break;
        case kModeBitset:
            EXPECT_EQ(settingBitNumber(*row), t.a);
            break;
        case kModeString:
            EXPECT_EQ(settingStringMinimum(*row), t.a);
            EXPECT_EQ(settingStringMaximum(*row), t.b);
            // String rows must also carry no string flags.
            EXPECT_EQ(settingStringFlags(*row), 0);
            break;
        }
    }
    // The four user box names lie back to back.
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "box_user_" + std::to_string(i) + "_name";
        // For i = 3 the expected offset is 16 * 2 = 32. The four 16-byte names therefore fill
        // offsets 0 to 63 of their group with no gap.
        EXPECT_EQ(findSetting(name.c_str())->offset, 16 * (i - 1));
    }
}

// Checks each row against its group, its value-name list and its own range. It then checks every
// pair of rows in one group for overlapping bytes.
TEST(SettingsTable, EveryRowLiesInsideItsGroupAndNoTwoOverlap) {
    // A row's half-open byte range [begin, end) within one record of its group.
    struct Span {
        const SettingRow* row;
        int begin, end;
    };
    std::vector<Span> spans;
    for (const SettingRow* row : allRows()) {
        SCOPED_TRACE(row->name);
        const ParamGroupEntry* group = findParamGroup(row->group);
        ASSERT_NE(group, nullptr);
        // For a profile or rates row the range is relative to one record, which is why
        // recordBytes, not the whole group size, bounds it.
        const int end = row->offset + settingFootprintBytes(*row);
        EXPECT_LE(end, recordBytes(*row));
        if (settingMode(*row) == kModeLookup) {
            // The list index is checked before valueNameList reads it. A one-byte value allows at
            // most 128 names, a wider one at most 32768.
            EXPECT_LT(settingLookupList(*row), kValueNameListCount);
            // Every index fits the value type.
            EXPECT_LE(valueNameList(settingLookupList(*row)).count, settingValueBytes(*row) == 1 ? 128 : 32768);
        }
        if (settingMode(*row) == kModeDirect) {
            // A direct row whose minimum exceeds its maximum would have no legal value.
            EXPECT_LE(settingMinimum(*row), settingMaximum(*row));
        }
        spans.push_back({row, row->offset, end});
    }
    // Visits each unordered pair once, since j starts after i: 521 * 520 / 2 = 135460 pairs.
    for (size_t i = 0; i < spans.size(); ++i) {
        for (size_t j = i + 1; j < spans.size(); ++j) {
            const Span& a = spans[i];
            const Span& b = spans[j];
            // Skips pairs in different groups and pairs that only touch or lie apart. For example,
            // [4,6) and [6,8) touch, because end 6 <= begin 6.
            if (a.row->group != b.row->group || a.end <= b.begin || b.end <= a.begin) continue;
            // Only bits of one word share their bytes.
            const bool sameWordBits = settingMode(*a.row) == kModeBitset && settingMode(*b.row) == kModeBitset &&
                                      a.begin == b.begin && settingBitNumber(*a.row) != settingBitNumber(*b.row);
            // Any other overlap fails and names both rows. Offsets are per record, so two profile
            // rows overlap either in every profile or in none.
            EXPECT_TRUE(sameWordBits) << a.row->name << " overlaps " << b.row->name;
        }
    }
}

// A value for each row and profile that differs between neighbours.
void writeProbe(const SettingRow& row, uint8_t* at, int salt) {
    // Writes at a row's address within one record, which the caller computes. The caller raises
    // salt for each row and profile, so rows next to each other get different bytes.
    switch (settingMode(row)) {
    case kModeString:
        std::memset(at, 0, settingStringMaximum(row));
        // Every byte up to the string maximum gets a letter that shifts with salt. For example,
        // salt 2 with maximum 8 gives CDEFGHIJ.
        for (int i = 0; i < settingStringMaximum(row); ++i) at[i] = uint8_t('A' + (salt + i) % 26);
        return;
    case kModeBitset:
        // Toggles only this row's bit, so the other bitset rows sharing the word keep their own
        // probes. For example, bit 14 flips mask 0x40 in byte 1.
        at[settingBitNumber(row) / 8] ^= uint8_t(1u << (settingBitNumber(row) % 8));
        return;
    case kModeLookup:
        // Writes one byte in the range 1 to count - 1, never index 0. For example, a 4-name list
        // with salt 5 gives 1 + 5 % 3 = 3.
        at[0] = uint8_t(1 + salt % (valueNameList(settingLookupList(row)).count - 1));
        return;
    default:
        // Direct and array rows get one byte per footprint byte, wrapping at 256. For example,
        // salt 3 fills 22, 23, 24 and so on.
        for (int i = 0; i < settingFootprintBytes(row); ++i) at[i] = uint8_t(salt * 7 + i + 1);
        return;
    }
}

using SettingsImage = test::CliFixture;

// Probes every row of every record and snapshots all group storage. It then writes an image,
// resets the groups, loads the image back, and requires each row's bytes to equal the snapshot.
TEST_F(SettingsImage, EverySettingComesBackFromASavedImage) {
    const ParamGroupEntry* registry = paramGroupRegistry();
    std::vector<std::vector<uint8_t>> written;
    int salt = 0;
    for (const SettingRow* row : allRows()) {
        // Profile and rates rows are probed once per record, all other rows once.
        const int profiles = settingSection(*row) == kSectionProfile ? kPidProfileCount
                             : settingSection(*row) == kSectionRates ? kRateProfileCount
                                                                     : 1;
        for (int p = 0; p < profiles; ++p) {
            // Record p of the group starts p * recordBytes into its storage.
            uint8_t* base = static_cast<uint8_t*>(findParamGroup(row->group)->storage) + p * recordBytes(*row);
            // Pre-increment starts salt at 1 and gives every row and record its own value.
            writeProbe(*row, base + row->offset, ++salt);
        }
    }
    // The snapshot is taken after all probes and kept in registry order, including bytes that no
    // row covers.
    for (int i = 0; i < paramGroupRegistryCount(); ++i) {
        const uint8_t* s = static_cast<const uint8_t*>(registry[i].storage);
        written.emplace_back(s, s + paramGroupBytes(registry[i]));
    }
    // The image as the store writes it, without the repairs of a save.
    ASSERT_TRUE(writeConfigImage());
    // Groups are reset between writing and loading. The comparison below therefore checks the
    // bytes the load put back, not the probes left from before.
    resetAllParamGroups();
    // Storage is opened, the stored image is validated, and only then is it loaded. Each step is
    // asserted, so the first failing step ends the test.
    ASSERT_TRUE(openConfigStorage());
    ASSERT_TRUE(isStoredImageValid());
    ASSERT_TRUE(loadParamGroupsFromImage());
    for (const SettingRow* row : allRows()) {
        SCOPED_TRACE(row->name);
        const ParamGroupEntry* group = findParamGroup(row->group);
        // The index comes from pointer subtraction, so findParamGroup must return an entry of the
        // registry array, in the same order as written.
        const int index = int(group - registry);
        // This is 1 for rows outside profile and rates groups, and the record count for rows
        // inside them.
        const int profiles = paramGroupBytes(*group) / recordBytes(*row);
        for (int p = 0; p < profiles; ++p) {
            const int at = p * recordBytes(*row) + row->offset;
            const uint8_t* now = static_cast<const uint8_t*>(group->storage) + at;
            // Compares against the snapshot rather than re-deriving the probe. Bitset rows toggled
            // bits in a shared word, so only the final bytes of that word are meaningful.
            EXPECT_EQ(std::memcmp(now, written[index].data() + at, size_t(settingFootprintBytes(*row))), 0)
                << "profile " << p;
        }
    }
}

}  // namespace
}  // namespace avq::fw
