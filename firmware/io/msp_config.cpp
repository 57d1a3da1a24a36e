// Configuration reads: the lists of settings, and the replies built from
// records that are not settings (mode and adjustment rules, serial ports,
// channel map and failsafe, features).
#include "firmware/io/msp_config.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/serial.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/msp_osd.h"
#include "firmware/io/msp_payload.h"

namespace avq::fw {

namespace {

// Each list gives, in wire order, a setting name and its byte width. A null name is a gap that is
// sent as zeros and skipped on set. A name starting with "@" comes from computedField and is sent
// but never set. These six failsafe fields total 8 bytes.
constexpr MspField kFailsafeFields[] = {
    {"failsafe_delay", 1},       {"failsafe_landing_time", 1},       {"failsafe_throttle", 2},
    {"failsafe_switch_mode", 1}, {"failsafe_throttle_low_delay", 2}, {"failsafe_procedure", 1},
};
// The null slot keeps small_angle at offset 2 even though nothing fills offset 1.
constexpr MspField kArmingFields[] = {
    {"auto_disarm_delay", 1},
    {nullptr, 1},
    {"small_angle", 1},
    {"gyro_cal_on_first_arm", 1},
};
constexpr MspField kBoardAlignmentFields[] = {
    {"align_board_roll", 2},
    {"align_board_pitch", 2},
    {"align_board_yaw", 2},
};
// Three hardware bytes, then two zero bytes: 5 bytes in all.
constexpr MspField kSensorFields[] = {
    {"acc_hardware", 1}, {"baro_hardware", 1}, {"mag_hardware", 1}, {nullptr, 1}, {nullptr, 1},
};
// "@1" and "@99" send the numbers 1 and 99, and "@gyro_to_use" sends gyroConfig().gyroToUse.
// takeMspFields never writes any of the three back.
constexpr MspField kAdvancedFields[] = {
    {"@1", 1},
    {"pid_process_denom", 1},
    {"use_unsynced_pwm", 1},
    {"motor_pwm_protocol", 1},
    {"motor_pwm_rate", 2},
    {"motor_idle", 2},
    {nullptr, 1},
    {"motor_pwm_inversion", 1},
    {nullptr, 1},
    {"@gyro_to_use", 1},
    {"gyro_calib_noise_limit", 1},
    {"gyro_calib_duration", 2},
    {"gyro_offset_yaw", 2},
    {"gyro_overflow_detect", 1},
    {"debug_mode", 1},
    {"@99", 1},
};
// The first byte carries only the low 8 bits of gyro_lpf1_static_hz, through "@gyro_lpf1_low". The
// full value appears later as the 2-byte gyro_lpf1_static_hz field.
constexpr MspField kFilterFields[] = {
    {"@gyro_lpf1_low", 1},
    {"dterm_lpf1_static_hz", 2},
    {"yaw_lowpass_hz", 2},
    {"gyro_notch1_hz", 2},
    {"gyro_notch1_cutoff", 2},
    {"dterm_notch_hz", 2},
    {"dterm_notch_cutoff", 2},
    {"gyro_notch2_hz", 2},
    {"gyro_notch2_cutoff", 2},
    {"dterm_lpf1_type", 1},
    {"gyro_hardware_lpf", 1},
    {nullptr, 1},
    {"gyro_lpf1_static_hz", 2},
    {"gyro_lpf2_static_hz", 2},
    {"gyro_lpf1_type", 1},
    {"gyro_lpf2_type", 1},
    {"dterm_lpf2_static_hz", 2},
    {"dterm_lpf2_type", 1},
    {"gyro_lpf1_dyn_min_hz", 2},
    {"gyro_lpf1_dyn_max_hz", 2},
    {"dterm_lpf1_dyn_min_hz", 2},
    {"dterm_lpf1_dyn_max_hz", 2},
    {nullptr, 1},
    {nullptr, 1},
    {nullptr, 2},
    {nullptr, 2},
    {"rpm_filter_harmonics", 1},
    {"rpm_filter_min_hz", 1},
    {nullptr, 2},
    {"dterm_lpf1_dyn_expo", 1},
    {nullptr, 1},
};
// The null gaps fix every named offset; for example, feedforward_transition sits at byte 2 + 2 + 2
// + 1 + 1 = 8.
constexpr MspField kPidAdvancedFields[] = {
    {nullptr, 2},
    {nullptr, 2},
    {nullptr, 2},
    {nullptr, 1},
    {nullptr, 1},
    {"feedforward_transition", 1},
    {nullptr, 4},
    {"acc_limit", 2},
    {"acc_limit_yaw", 2},
    {"angle_limit", 1},
    {nullptr, 1},
    {nullptr, 2},
    {"anti_gravity_gain", 2},
    {nullptr, 2},
    {"iterm_rotation", 1},
    {nullptr, 1},
    {"iterm_relax", 1},
    {"iterm_relax_type", 1},
    {"abs_control_gain", 1},
    {"throttle_boost", 1},
    {nullptr, 1},
    {"f_roll", 2},
    {"f_pitch", 2},
    {"f_yaw", 2},
    {"d_max_roll", 1},
    {"d_max_pitch", 1},
    {"d_max_yaw", 1},
    {"d_max_gain", 1},
    {"d_max_advance", 1},
    {"use_integrated_yaw", 1},
    {"integrated_yaw_relax", 1},
    {"iterm_relax_cutoff", 1},
    {"motor_output_limit", 1},
    {"auto_profile_cell_count", 1},
    {"dyn_idle_min_rpm", 1},
    {"feedforward_averaging", 1},
    {"feedforward_smooth_factor", 1},
    {"feedforward_boost", 1},
    {"feedforward_max_rate_limit", 1},
    {"feedforward_jitter_factor", 1},
    {"vbat_sag_compensation", 1},
    {"thrust_linear", 1},
    {"tpa_mode", 1},
    {"tpa_rate", 1},
    {"tpa_breakpoint", 2},
};
// The 2-byte gap fills offsets 8 and 9, which puts yaw_expo at offset 10, after thr_expo at 7.
constexpr MspField kRateFields[] = {
    {"roll_rc_rate", 1},
    {"roll_expo", 1},
    {"roll_srate", 1},
    {"pitch_srate", 1},
    {"yaw_srate", 1},
    {nullptr, 1},
    {"thr_mid", 1},
    {"thr_expo", 1},
    {nullptr, 2},
    {"yaw_expo", 1},
    {"yaw_rc_rate", 1},
    {"pitch_rc_rate", 1},
    {"pitch_expo", 1},
    {"throttle_limit_type", 1},
    {"throttle_limit_percent", 1},
    {"roll_rate_limit", 2},
    {"pitch_rate_limit", 2},
    {"yaw_rate_limit", 2},
    {"rates_type", 1},
    {"thr_hover", 1},
};
constexpr MspField kMode3dFields[] = {
    {"3d_deadband_low", 2},
    {"3d_deadband_high", 2},
    {"3d_neutral", 2},
};
constexpr MspField kDeadbandFields[] = {
    {"deadband", 1},
    {"yaw_deadband", 1},
    {nullptr, 1},
    {"3d_deadband_throttle", 2},
};
constexpr MspField kGpsFields[] = {
    {"gps_provider", 1},  {"gps_sbas_mode", 1},           {"gps_auto_config", 1},
    {"gps_auto_baud", 1}, {"gps_set_home_point_once", 1}, {"gps_ublox_use_galileo", 1},
};
constexpr MspField kCompassFields[] = {{"mag_declination", 2}};
constexpr MspField kRescueFields[] = {
    {"gps_rescue_max_angle", 2},    {"gps_rescue_return_alt", 2},     {"gps_rescue_descent_dist", 2},
    {"gps_rescue_ground_speed", 2}, {"ap_throttle_min", 2},           {"ap_throttle_max", 2},
    {"ap_hover_throttle", 2},       {"gps_rescue_sanity_checks", 1},  {"gps_rescue_min_sats", 1},
    {"gps_rescue_ascend_rate", 2},  {"gps_rescue_descend_rate", 2},   {"gps_rescue_allow_arming_without_fix", 1},
    {"gps_rescue_alt_mode", 1},     {"gps_rescue_min_start_dist", 2}, {"gps_rescue_initial_climb", 2},
};
constexpr MspField kRescueGainFields[] = {
    {"ap_altitude_p", 2},         {"ap_altitude_i", 2},         {"ap_altitude_d", 2},    {"gps_rescue_velocity_p", 2},
    {"gps_rescue_velocity_i", 2}, {"gps_rescue_velocity_d", 2}, {"gps_rescue_yaw_p", 2},
};
constexpr MspField kAccTrimFields[] = {{"acc_trim_pitch", 2}, {"acc_trim_roll", 2}};
constexpr MspField kRssiFields[] = {{"rssi_channel", 1}};
// Roll, pitch, yaw, level and the fifth triple (sent as zeros).
constexpr MspField kPidGainFields[] = {
    {"p_roll", 1},
    {"i_roll", 1},
    {"d_roll", 1},
    {"p_pitch", 1},
    {"i_pitch", 1},
    {"d_pitch", 1},
    {"p_yaw", 1},
    {"i_yaw", 1},
    {"d_yaw", 1},
    {"angle_p_gain", 1},
    {"horizon_level_strength", 1},
    {"horizon_limit_sticks", 1},
    {nullptr, 3},
};
// The dterm and gyro cutoffs already in kFilterFields appear again here, so both command pairs
// read and write the same settings.
constexpr MspField kSimplifiedFields[] = {
    {"simplified_pids_mode", 1},
    {"simplified_master_multiplier", 1},
    {"simplified_pitch_d_gain", 1},
    {"simplified_i_gain", 1},
    {"simplified_d_gain", 1},
    {"simplified_pi_gain", 1},
    {"simplified_d_max_gain", 1},
    {"simplified_feedforward_gain", 1},
    {"simplified_pitch_pi_gain", 1},
    {nullptr, 4},
    {nullptr, 4},
    {"simplified_dterm_filter", 1},
    {"simplified_dterm_filter_multiplier", 1},
    {"dterm_lpf1_static_hz", 2},
    {"dterm_lpf2_static_hz", 2},
    {"dterm_lpf1_dyn_min_hz", 2},
    {"dterm_lpf1_dyn_max_hz", 2},
    {nullptr, 4},
    {nullptr, 4},
    {"simplified_gyro_filter", 1},
    {"simplified_gyro_filter_multiplier", 1},
    {"gyro_lpf1_static_hz", 2},
    {"gyro_lpf2_static_hz", 2},
    {"gyro_lpf1_dyn_min_hz", 2},
    {"gyro_lpf1_dyn_max_hz", 2},
    {nullptr, 4},
    {nullptr, 4},
};

// The count is derived from each array's size, so adding a field to a list needs no other change
// here.
#define LIST(read, set, fields) \
    MspFieldList { read, set, fields, int(sizeof fields / sizeof fields[0]) }
// Each entry pairs a read id with a set id. The pairs are not ordered by value (240 reads what 239
// sets), which is why lookups compare both.
constexpr MspFieldList kLists[] = {
    LIST(75, 76, kFailsafeFields),    LIST(61, 62, kArmingFields),       LIST(38, 39, kBoardAlignmentFields),
    LIST(96, 97, kSensorFields),      LIST(90, 91, kAdvancedFields),     LIST(92, 93, kFilterFields),
    LIST(94, 95, kPidAdvancedFields), LIST(111, 204, kRateFields),       LIST(124, 217, kMode3dFields),
    LIST(125, 218, kDeadbandFields),  LIST(132, 223, kGpsFields),        LIST(133, 224, kCompassFields),
    LIST(135, 225, kRescueFields),    LIST(136, 226, kRescueGainFields), LIST(240, 239, kAccTrimFields),
    LIST(50, 51, kRssiFields),        LIST(140, 141, kSimplifiedFields), LIST(112, 202, kPidGainFields),
};
#undef LIST

void putSetting(MspFrame* r, const char* name, int bytes) { mspPutSetting(r, name, bytes); }

// Fields named "@...": values that are not settings, sent and never set.
uint32_t computedField(const char* name) {
    // "@gyro_lpf1_low" sends the low byte of gyro_lpf1_static_hz. Every other name is read as a
    // decimal number after the "@", so "@99" gives 99 and a name with no leading digits gives 0.
    if (std::strcmp(name, "@gyro_to_use") == 0) return gyroConfig().gyroToUse;
    if (std::strcmp(name, "@gyro_lpf1_low") == 0) return gyroConfig().gyro_lpf1_static_hz & 0xFF;
    return uint32_t(std::atoi(name + 1));
}

void putBatteryConfig(MspFrame* r) {
    // The three cell voltages first go out as one byte each, rounded to a tenth as (v + 5) / 10,
    // so 345 sends 35 and 344 sends 34. The same three values then follow at full width as 2-byte
    // settings.
    for (const char* name : {"vbat_min_cell_voltage", "vbat_max_cell_voltage", "vbat_warning_cell_voltage"})
        mspPutU8(r, uint8_t((mspSettingValue(name) + 5) / 10));
    putSetting(r, "bat_capacity", 2);
    putSetting(r, "battery_meter", 1);
    putSetting(r, "current_meter", 1);
    putSetting(r, "vbat_min_cell_voltage", 2);
    putSetting(r, "vbat_max_cell_voltage", 2);
    putSetting(r, "vbat_warning_cell_voltage", 2);
}

void putModeRanges(MspFrame* r) {
    // One 4-byte record goes out per rule; a rule whose boxId matches no box sends permanent id 0.
    for (const ModeSwitchRule& rule : modeSwitchConfig().rules) {
        const ModeBoxEntry* box = findBoxById(rule.boxId);
        mspPutU8(r, box ? box->permanentId : 0);
        mspPutU8(r, rule.auxChannelIndex);
        mspPutU8(r, rule.startStep);
        mspPutU8(r, rule.endStep);
    }
}

void putModeLinks(MspFrame* r) {
    // The rule count comes first, then three bytes per rule; an unknown box or linked box also
    // sends 0.
    mspPutU8(r, kModeSwitchRuleCount);
    for (const ModeSwitchRule& rule : modeSwitchConfig().rules) {
        const ModeBoxEntry* box = findBoxById(rule.boxId);
        const ModeBoxEntry* linked = findBoxById(rule.linkedTo);
        mspPutU8(r, box ? box->permanentId : 0);
        mspPutU8(r, uint8_t(rule.logic));
        mspPutU8(r, linked ? linked->permanentId : 0);
    }
}

void putCurrentMeterConfig(MspFrame* r) {
    // Two meters follow, each introduced by its length 6: id and type take one byte each, and
    // scale and offset take two bytes each.
    mspPutU8(r, 2);
    const struct {
        uint8_t id, type;
        const char *scale, *offset;
    } meters[] = {{10, 1, "ibata_scale", "ibata_offset"}, {80, 0, "ibatv_scale", "ibatv_offset"}};
    for (const auto& m : meters) {
        mspPutU8(r, 6);
        mspPutU8(r, m.id);
        mspPutU8(r, m.type);
        putSetting(r, m.scale, 2);
        putSetting(r, m.offset, 2);
    }
}

void putReceiverConfig(MspFrame* r) {
    const ReceiverConfig& rx = receiverConfig();
    mspPutU8(r, rx.serialProvider);
    putSetting(r, "max_check", 2);
    putSetting(r, "mid_rc", 2);
    putSetting(r, "min_check", 2);
    mspPutU8(r, rx.reserved13);
    putSetting(r, "rx_min_usec", 2);
    putSetting(r, "rx_max_usec", 2);
    // Zero runs fill the places of fields sent as zeros here, which keeps each named setting at
    // its fixed offset.
    mspPutZeros(r, 2);
    // The percent becomes a 16-bit value as percent * 10 + 1000, so 25 sends 1250.
    mspPutU16(r, uint16_t(mspSettingValue("airmode_start_throttle_percent") * 10 + 1000));
    mspPutZeros(r, 1 + 4 + 1);
    putSetting(r, "fpv_mix_degrees", 1);
    mspPutZeros(r, 2);
    putSetting(r, "rc_smoothing_setpoint_cutoff", 1);
    mspPutZeros(r, 4);
    putSetting(r, "rc_smoothing_auto_factor", 1);
    putSetting(r, "rc_smoothing", 1);
    mspPutZeros(r, 6 + 1);
}

void putAdjustmentRanges(MspFrame* r) {
    for (const AdjustmentRange& a : adjustmentRangeConfig().ranges) {
        // Each range's record starts with a 0 byte, for six bytes per range.
        mspPutU8(r, 0);
        mspPutU8(r, a.auxChannelIndex);
        mspPutU8(r, a.startStep);
        mspPutU8(r, a.endStep);
        mspPutU8(r, a.adjustmentIndex);
        mspPutU8(r, a.auxSwitchChannelIndex);
    }
}

// Counts the same entries that putSerialPorts writes, so the extended reply's count byte matches
// the records that follow it.
int knownPortCount() {
    int n = 0;
    for (const SerialPortEntry& port : serialEndpointConfig().ports)
        if (port.identifier != SERIAL_PORT_NONE) ++n;
    return n;
}

void putSerialPorts(MspFrame* r, bool extended) {
    if (extended) mspPutU8(r, uint8_t(knownPortCount()));
    for (const SerialPortEntry& port : serialEndpointConfig().ports) {
        if (port.identifier == SERIAL_PORT_NONE) continue;
        mspPutU8(r, uint8_t(port.identifier));
        // The extended form sends the whole 32-bit function mask, 9 bytes per port. The plain form
        // keeps only the mask's low 16 bits, 7 bytes per port.
        if (extended)
            mspPutU32(r, port.functionMask);
        else
            mspPutU16(r, uint16_t(port.functionMask));
        mspPutBytes(r, port.baudIndexes, 4);
    }
}

void putChannelFailsafe(MspFrame* r) {
    for (const RxFailsafeRule& rule : rxFailsafeConfig().rules) {
        mspPutU8(r, rule.mode);
        // Each step is 25 units above 750, so step 30 sends 1500.
        mspPutU16(r, uint16_t(rule.step * 25 + 750));
    }
}

void putMotorConfig(MspFrame* r) {
    mspPutU16(r, 0);
    putSetting(r, "max_throttle", 2);
    putSetting(r, "min_command", 2);
    mspPutU8(r, readMotorCount());
    putSetting(r, "motor_poles", 1);
    putSetting(r, "dshot_bidir", 1);
    mspPutU8(r, hasConfiguredFeature(kFeatureEscSensor) ? 1 : 0);
}

void putSensorAlignment(MspFrame* r) {
    const uint8_t alignment = gyroDeviceConfig().alignment;
    // The gyro alignment fills both of the first two bytes.
    mspPutU8(r, alignment);
    mspPutU8(r, alignment);
    putSetting(r, "align_mag", 1);
    mspPutU8(r, readGyroDetectionMask());
    mspPutU8(r, 0);
    putSetting(r, "mag_align_roll", 2);
    putSetting(r, "mag_align_pitch", 2);
    putSetting(r, "mag_align_yaw", 2);
}

void putRecorderConfig(MspFrame* r) {
    const RecorderConfig& rec = recorderConfig();
    // A period that is zero or negative is taken as 1, so the division below never divides by
    // zero.
    const int32_t loopUs = pidLoopPeriodUs() > 0 ? pidLoopPeriodUs() : 1;
    // For a loopUs of 125 this is 32000 / 125 = 256.
    const int32_t iInterval = 32000 / loopUs;
    int32_t pInterval = recorderPSpacing(rec);
    if (pInterval > iInterval) pInterval = 0;
    mspPutU8(r, 1);
    mspPutU8(r, rec.device);
    mspPutU8(r, 1);
    // With an iInterval of 256 and a pInterval of 4, the ratio sent next is 256 / 4 = 64.
    mspPutU8(r, uint8_t(pInterval));
    // With P frames off every logged iteration is an I frame.
    mspPutU16(r, uint16_t(pInterval ? iInterval / pInterval : iInterval));
    mspPutU8(r, rec.sample_rate);
    mspPutU32(r, rec.fieldsDisabledMask);
}

void putBeeperConfig(MspFrame* r) {
    mspPutU32(r, beeperConfig().beeperOffFlags);
    mspPutU8(r, beeperConfig().beeper_dshot_beacon_tone);
    mspPutU32(r, beeperConfig().dshotBeaconOffFlags);
}

// The craft: its name, features, mixer, motors, sensor alignment, beeper and PID names.
bool answerCraftConfigRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 10:
        mspPutText(r, namesConfig().craft_name);
        return true;
    case 36:
        mspPutU32(r, featureConfig().enabledFeatures);
        return true;
    case 42:
        mspPutU8(r, mixerConfig().mixerMode);
        putSetting(r, "yaw_motors_reversed", 1);
        return true;
    case 117:
        mspPutText(r, "ROLL;PITCH;YAW;LEVEL;MAG;");
        return true;
    case 126:
        putSensorAlignment(r);
        return true;
    case 131:
        putMotorConfig(r);
        return true;
    case 184:
        putBeeperConfig(r);
        return true;
    case 0x3001:
        mspPutU8(r, 8);
        // A count byte of 8 precedes the eight reordering bytes.
        mspPutBytes(r, motorConfig().motor_output_reordering, 8);
        return true;
    default:
        return false;
    }
}

// The battery and its voltage and current meters.
bool answerPowerConfigRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 32:
        putBatteryConfig(r);
        return true;
    case 40:
        putCurrentMeterConfig(r);
        return true;
    case 56:
        // Four fixed bytes precede the three voltage settings.
        for (uint8_t b : {1, 5, 10, 0}) mspPutU8(r, b);
        putSetting(r, "vbat_scale", 1);
        putSetting(r, "vbat_divider", 1);
        putSetting(r, "vbat_multiplier", 1);
        return true;
    default:
        return false;
    }
}

// The receiver: its settings, channel map and failsafe, and the modes and adjustments on its channels.
bool answerReceiverConfigRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 34:
        putModeRanges(r);
        return true;
    case 44:
        putReceiverConfig(r);
        return true;
    case 52:
        putAdjustmentRanges(r);
        return true;
    case 64:
        // Exactly eight map bytes are sent.
        mspPutBytes(r, receiverConfig().channelMap, 8);
        return true;
    case 77:
        putChannelFailsafe(r);
        return true;
    case 238:
        putModeLinks(r);
        return true;
    default:
        return false;
    }
}

// The serial ports, the flight recorder and the OSD.
bool answerPortConfigRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 54:
        // Ids 54 and 0x1009 share putSerialPorts; only the extended form adds the count byte and
        // the wider mask.
        putSerialPorts(r, false);
        return true;
    case 0x1009:
        putSerialPorts(r, true);
        return true;
    case 80:
        putRecorderConfig(r);
        return true;
    case 84:
        putMspOsdConfig(r);
        return true;
    case 189:
        mspPutU8(r, osdConfig().canvasColumns);
        mspPutU8(r, osdConfig().canvasRows);
        return true;
    default:
        return false;
    }
}

// Replies that never change on this board.
bool answerFixedConfigRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 58:
        mspPutU32(r, 0);
        return true;
    case 59:
        mspPutU8(r, 1);
        return true;
    case 70:
        mspPutZeros(r, 13);
        return true;
    case 79:
        mspPutZeros(r, 11);
        return true;
    case 82:
        mspPutU8(r, 0);
        return true;
    case 164:
        mspPutU8(r, 0);
        return true;
    default:
        return false;
    }
}

}  // namespace

const MspFieldList* findMspFieldList(int16_t command) {
    // Returns the first list whose read id or set id matches, or null when none does.
    for (const MspFieldList& list : kLists)
        if (list.readCommand == command || list.setCommand == command) return &list;
    return nullptr;
}

void putMspFields(MspFrame* reply, const MspField* fields, int count) {
    for (int i = 0; i < count; ++i) {
        const char* name = fields[i].name;
        if (!name) {
            mspPutZeros(reply, fields[i].bytes);
        } else if (name[0] == '@') {
            const uint32_t v = computedField(name);
            // Only the first fields[i].bytes bytes of v are copied, so a 1-byte "@99" sends the
            // single byte 99.
            mspPutBytes(reply, &v, fields[i].bytes);  // little-endian
        } else {
            mspPutSetting(reply, name, fields[i].bytes);
        }
    }
}

void takeMspFields(MspSetter* s, const MspField* fields, int count) {
    // The loop stops at the first field the request has too few bytes left for, so a short request
    // sets only the leading fields. For example, 3 bytes against kBoardAlignmentFields set
    // align_board_roll and leave the last byte unread.
    for (int i = 0; i < count && mspBytesLeft(s->request) >= fields[i].bytes; ++i) {
        // Null and "@" fields are consumed without being applied, which keeps every later field
        // aligned.
        if (fields[i].name && fields[i].name[0] != '@')
            mspTakeSetting(s, fields[i].name, fields[i].bytes);
        else
            mspSkip(s->request, fields[i].bytes);
    }
}

bool answerMspConfigRead(int16_t command, MspFrame* r) {
    const MspFieldList* list = findMspFieldList(command);
    // findMspFieldList also matches set ids, so this check keeps a set command from being answered
    // as a read of its list.
    if (list && list->readCommand == command) {
        putMspFields(r, list->fields, list->count);
        return true;
    }
    // No id belongs to two groups: asked in turn, they answer as one switch would.
    return answerCraftConfigRead(command, r) || answerPowerConfigRead(command, r) ||
           answerReceiverConfigRead(command, r) || answerPortConfigRead(command, r) ||
           answerFixedConfigRead(command, r);
}

}  // namespace avq::fw
