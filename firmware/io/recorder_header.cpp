#include "firmware/io/recorder_header.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/assert.h"
#include "firmware/base/config.h"
#include "firmware/base/firmware_identity.h"
#include "firmware/base/number_text.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/recorder_device.h"
#include "firmware/io/settings_table.h"

namespace avq::fw {

namespace {

struct FieldSpec {
    const char* name;
    int8_t index;  // -1: a plain field
    // Written as 0 or 1 in the "signed" column.
    uint8_t isSigned;
    uint8_t predictor[2];  // I and P (the other tables use the first)
    uint8_t encoding[2];
    uint8_t condition;
};

// The predictor and encoding numbers go into the header lines exactly as they stand. The row order
// is also the order of the names on each line.
constexpr FieldSpec kMainFields[] = {
    {"loopIteration", -1, 0, {0, 6}, {1, 9}, 0}, {"time", -1, 0, {0, 2}, {1, 0}, 0},
    {"axisP", 0, 1, {0, 1}, {0, 0}, 24},         {"axisP", 1, 1, {0, 1}, {0, 0}, 24},
    {"axisP", 2, 1, {0, 1}, {0, 0}, 24},         {"axisI", 0, 1, {0, 1}, {0, 7}, 24},
    {"axisI", 1, 1, {0, 1}, {0, 7}, 24},         {"axisI", 2, 1, {0, 1}, {0, 7}, 24},
    {"axisD", 0, 1, {0, 1}, {0, 0}, 25},         {"axisD", 1, 1, {0, 1}, {0, 0}, 26},
    {"axisD", 2, 1, {0, 1}, {0, 0}, 27},         {"axisF", 0, 1, {0, 1}, {0, 0}, 24},
    {"axisF", 1, 1, {0, 1}, {0, 0}, 24},         {"axisF", 2, 1, {0, 1}, {0, 0}, 24},
    {"rcCommand", 0, 1, {0, 1}, {0, 8}, 28},     {"rcCommand", 1, 1, {0, 1}, {0, 8}, 28},
    {"rcCommand", 2, 1, {0, 1}, {0, 8}, 28},     {"rcCommand", 3, 0, {0, 1}, {1, 8}, 28},
    {"setpoint", 0, 1, {0, 1}, {0, 8}, 29},      {"setpoint", 1, 1, {0, 1}, {0, 8}, 29},
    {"setpoint", 2, 1, {0, 1}, {0, 8}, 29},      {"setpoint", 3, 1, {0, 1}, {0, 8}, 29},
    {"vbatLatest", -1, 0, {9, 1}, {3, 6}, 20},   {"amperageLatest", -1, 1, {0, 1}, {0, 6}, 21},
    {"magADC", 0, 1, {0, 1}, {0, 6}, 18},        {"magADC", 1, 1, {0, 1}, {0, 6}, 18},
    {"magADC", 2, 1, {0, 1}, {0, 6}, 18},        {"baroAlt", -1, 1, {0, 1}, {0, 6}, 19},
    {"rssi", -1, 0, {0, 1}, {1, 6}, 23},         {"gyroADC", 0, 1, {0, 3}, {0, 0}, 31},
    {"gyroADC", 1, 1, {0, 3}, {0, 0}, 31},       {"gyroADC", 2, 1, {0, 3}, {0, 0}, 31},
    {"gyroUnfilt", 0, 1, {0, 3}, {0, 0}, 32},    {"gyroUnfilt", 1, 1, {0, 3}, {0, 0}, 32},
    {"gyroUnfilt", 2, 1, {0, 3}, {0, 0}, 32},    {"accSmooth", 0, 1, {0, 3}, {0, 0}, 33},
    {"accSmooth", 1, 1, {0, 3}, {0, 0}, 33},     {"accSmooth", 2, 1, {0, 3}, {0, 0}, 33},
    {"imuQuaternion", 0, 1, {0, 3}, {0, 0}, 35}, {"imuQuaternion", 1, 1, {0, 3}, {0, 0}, 35},
    {"imuQuaternion", 2, 1, {0, 3}, {0, 0}, 35}, {"debug", 0, 1, {0, 3}, {0, 0}, 34},
    {"debug", 1, 1, {0, 3}, {0, 0}, 34},         {"debug", 2, 1, {0, 3}, {0, 0}, 34},
    {"debug", 3, 1, {0, 3}, {0, 0}, 34},         {"debug", 4, 1, {0, 3}, {0, 0}, 34},
    {"debug", 5, 1, {0, 3}, {0, 0}, 34},         {"debug", 6, 1, {0, 3}, {0, 0}, 34},
    {"debug", 7, 1, {0, 3}, {0, 0}, 34},         {"motor", 0, 0, {11, 3}, {1, 0}, 1},
    {"motor", 1, 0, {5, 3}, {0, 0}, 2},          {"motor", 2, 0, {5, 3}, {0, 0}, 3},
    {"motor", 3, 0, {5, 3}, {0, 0}, 4},          {"motor", 4, 0, {5, 3}, {0, 0}, 5},
    {"motor", 5, 0, {5, 3}, {0, 0}, 6},          {"motor", 6, 0, {5, 3}, {0, 0}, 7},
    {"motor", 7, 0, {5, 3}, {0, 0}, 8},          {"eRPM", 0, 0, {0, 1}, {1, 0}, 10},
    {"eRPM", 1, 0, {0, 1}, {1, 0}, 11},          {"eRPM", 2, 0, {0, 1}, {1, 0}, 12},
    {"eRPM", 3, 0, {0, 1}, {1, 0}, 13},          {"eRPM", 4, 0, {0, 1}, {1, 0}, 14},
    {"eRPM", 5, 0, {0, 1}, {1, 0}, 15},          {"eRPM", 6, 0, {0, 1}, {1, 0}, 16},
    {"eRPM", 7, 0, {0, 1}, {1, 0}, 17},
};

// The frames' field plan reads the conditions from the header's list.
constexpr bool conditionsMatch() {
    // Each row's condition is compared with the same row of kMainFieldConditions. Because this
    // runs in a constexpr context, a mismatch fails the build through the static_assert below.
    for (int row = 0; row < kMainFieldRows; ++row) {
        if (kMainFields[row].condition != kMainFieldConditions[row]) return false;
    }
    return true;
}
static_assert(conditionsMatch());
// Together with the loop above, this ties the table row for row to kMainFieldConditions, so
// neither can gain or lose a row alone.
static_assert(std::size(kMainFields) == kMainFieldRows);

// These rows are never filtered: only the main and GPS tables are conditional. Their condition
// values are therefore unused.
constexpr FieldSpec kHomeFields[] = {
    {"GPS_home", 0, 1, {0, 0}, {0, 0}, 0},
    {"GPS_home", 1, 1, {0, 0}, {0, 0}, 0},
    {"GPS_home", 2, 1, {0, 0}, {0, 0}, 0},
};

// The GPS table is filtered, and so are its rows with condition 0: they are kept only while bit 0
// of the conditions mask is set. The time row needs bit 30.
constexpr FieldSpec kGpsFields[] = {
    {"time", -1, 0, {10, 0}, {1, 0}, 30},
    {"GPS_numSat", -1, 0, {0, 0}, {1, 0}, 0},
    {"GPS_coord", 0, 1, {7, 0}, {0, 0}, 0},
    {"GPS_coord", 1, 1, {7, 0}, {0, 0}, 0},
    {"GPS_altitude", -1, 1, {0, 0}, {0, 0}, 0},
    {"GPS_speed", -1, 0, {0, 0}, {1, 0}, 0},
    {"GPS_ground_course", -1, 0, {0, 0}, {1, 0}, 0},
};

// These rows are not filtered. Their condition is never read.
constexpr FieldSpec kSlowFields[] = {
    {"flightModeFlags", -1, 0, {0, 0}, {1, 0}, 0},       {"stateFlags", -1, 0, {0, 0}, {1, 0}, 0},
    {"failsafePhase", -1, 0, {0, 0}, {7, 0}, 0},         {"rxSignalReceived", -1, 0, {0, 0}, {7, 0}, 0},
    {"rxFlightChannelsValid", -1, 0, {0, 0}, {7, 0}, 0},
};

// A table's rows, with the letter that heads its field lines unless the column names another
// letter.
struct FieldTable {
    char letter;
    const FieldSpec* rows;
    int count;
};

// Picked by kTables[which], so this order must match the RecorderFieldTable values.
constexpr FieldTable kTables[] = {
    {'I', kMainFields, int(std::size(kMainFields))},
    {'H', kHomeFields, int(std::size(kHomeFields))},
    {'G', kGpsFields, int(std::size(kGpsFields))},
    {'S', kSlowFields, int(std::size(kSlowFields))},
};

// Column -> (line title, which byte of the row).
struct Column {
    // With letter 0 the line takes the table's own letter, as every column of the home, GPS and
    // slow tables does.
    char letter;  // 0: the table's own
    const char* title;
    int what;  // 0 name, 1 signed, 2 predictor, 3 encoding
    int slot;  // 0 I, 1 P
};
// The main table's six columns: name, signed, predictor and encoding under 'I', then predictor and
// encoding again under 'P' from slot 1. The names and signedness are listed only once, under 'I'.
constexpr Column kMainColumns[] = {{'I', "name", 0, 0},     {'I', "signed", 1, 0},    {'I', "predictor", 2, 0},
                                   {'I', "encoding", 3, 0}, {'P', "predictor", 2, 1}, {'P', "encoding", 3, 1}};
constexpr Column kOtherColumns[] = {
    {0, "name", 0, 0}, {0, "signed", 1, 0}, {0, "predictor", 2, 0}, {0, "encoding", 3, 0}};

}  // namespace

// Builds the whole line in a string and hands it to the device in one write. For example, which =
// kFieldsMain and column 4 gives "H Field P predictor:" followed by each kept row's predictor[1],
// which starts "6,2" for loopIteration and time when bit 0 is set.
bool writeFieldDefinitionLine(RecorderFieldTable which, int column, uint64_t conditions) {
    const FieldTable& table = kTables[which];
    const bool main = which == kFieldsMain;
    // Past the last column nothing is written. The false return tells the caller to stop.
    if (column >= (main ? 6 : 4)) return false;
    const Column& c = main ? kMainColumns[column] : kOtherColumns[column];
    const bool conditional = which == kFieldsMain || which == kFieldsGps;
    std::string line = "H Field ";
    line += c.letter ? c.letter : table.letter;
    line += ' ';
    line += c.title;
    line += ':';
    bool first = true;
    char number[16];
    for (int i = 0; i < table.count; ++i) {
        const FieldSpec& row = table.rows[i];
        // A skipped row adds no comma. first stays true until a row is actually written, so the
        // list never starts with a comma.
        if (conditional && !(conditions & (uint64_t(1) << row.condition))) continue;
        if (!first) line += ',';
        first = false;
        // The name column writes "name[index]" for indexed fields, such as "axisP[0]", and the
        // bare name when the index is -1.
        if (c.what == 0) {
            line += row.name;
            if (row.index >= 0) {
                std::snprintf(number, sizeof number, "[%d]", row.index);
                line += number;
            }
            continue;
        }
        // what 1 reads signedness, what 2 the predictor and what 3 the encoding, each from the
        // column's slot.
        const int value = c.what == 1 ? row.isSigned : c.what == 2 ? row.predictor[c.slot] : row.encoding[c.slot];
        std::snprintf(number, sizeof number, "%d", value);
        line += number;
    }
    line += '\n';
    // The line ends with '\n' whether or not any row was kept. With every row filtered out it is
    // just the heading.
    recorderWriteString(line.c_str());
    return true;
}

namespace {

// A key's position here is the index that writeSpecial compares for the first seven keys, 0
// through 6. Inserting a key above "Craft name" moves those meanings.
const char* const kSettingsHeaderKeys[] = {
    "Firmware type",
    "Firmware revision",
    "Firmware date",
    "DeviceUID",
    "Board information",
    "Log start datetime",
    "Craft name",
    "I interval",
    "P interval",
    "P ratio",
    "maxthrottle",
    "gyro_scale",
    "motorOutput",
    "motor_kv",
    "acc_1G",
    "vbat_scale",
    "vbatcellvoltage",
    "vbatref",
    "currentSensor",
    "looptime",
    "gyro_sync_denom",
    "pid_process_denom",
    "thr_mid",
    "thr_expo",
    "thr_hover",
    "tpa_mode",
    "tpa_rate",
    "tpa_breakpoint",
    "tpa_low_rate",
    "tpa_low_breakpoint",
    "tpa_low_always",
    "mixer_type",
    "ez_landing_threshold",
    "ez_landing_limit",
    "ez_landing_speed",
    "landing_disarm_threshold",
    "rc_rates",
    "rc_expo",
    "rates",
    "rate_limits",
    "rollPID",
    "pitchPID",
    "yawPID",
    "levelPID",
    "magPID",
    "d_max",
    "d_max_gain",
    "d_max_advance",
    "dterm_lpf1_type",
    "dterm_lpf1_static_hz",
    "dterm_lpf1_dyn_hz",
    "dterm_lpf1_dyn_expo",
    "dterm_lpf2_type",
    "dterm_lpf2_static_hz",
    "yaw_lowpass_hz",
    "dterm_notch_hz",
    "dterm_notch_cutoff",
    "iterm_windup",
    "iterm_relax",
    "iterm_relax_type",
    "iterm_relax_cutoff",
    "pid_at_min_throttle",
    "anti_gravity_gain",
    "anti_gravity_cutoff_hz",
    "anti_gravity_p_gain",
    "abs_control_gain",
    "use_integrated_yaw",
    "ff_weight",
    "feedforward_transition",
    "feedforward_averaging",
    "feedforward_smooth_factor",
    "feedforward_jitter_factor",
    "feedforward_boost",
    "feedforward_max_rate_limit",
    "angle_feedforward",
    "angle_feedforward_smoothing_ms",
    "feedforward_yaw_hold_gain",
    "feedforward_yaw_hold_time",
    "angle_limit",
    "angle_earth_ref",
    "horizon_limit_degrees",
    "horizon_delay_ms",
    "acc_limit_yaw",
    "acc_limit",
    "pidsum_limit",
    "pidsum_limit_yaw",
    "deadband",
    "yaw_deadband",
    "gyro_hardware_lpf",
    "gyro_lpf1_type",
    "gyro_lpf1_static_hz",
    "gyro_lpf1_dyn_hz",
    "gyro_lpf1_dyn_expo",
    "gyro_lpf2_type",
    "gyro_lpf2_static_hz",
    "gyro_notch_hz",
    "gyro_notch_cutoff",
    "gyro_enable_bitmask",
    "gyro_debug_axis",
    "dshot_bidir",
    "motor_poles",
    "rpm_filter_harmonics",
    "rpm_filter_weights",
    "rpm_filter_q",
    "rpm_filter_min_hz",
    "rpm_filter_fade_range_hz",
    "rpm_filter_lpf_hz",
    "acc_lpf_hz",
    "acc_hardware",
    "baro_hardware",
    "altitude_source",
    "altitude_prefer_baro",
    "altitude_lpf",
    "altitude_d_lpf",
    "ap_landing_altitude_m",
    "ap_hover_throttle",
    "ap_throttle_min",
    "ap_throttle_max",
    "ap_altitude_p",
    "ap_altitude_i",
    "ap_altitude_d",
    "ap_altitude_f",
    "ap_position_p",
    "ap_position_i",
    "ap_position_d",
    "ap_position_a",
    "ap_position_cutoff",
    "ap_max_angle",
    "mag_hardware",
    "gyro_cal_on_first_arm",
    "airmode_activate_throttle",
    "serialrx_provider",
    "use_unsynced_pwm",
    "motor_pwm_protocol",
    "motor_pwm_rate",
    "motor_idle",
    "debug_mode",
    "features",
    "rc_smoothing",
    "rc_smoothing_auto_factor",
    "rc_smoothing_auto_factor_throttle",
    "rc_smoothing_setpoint_cutoff",
    "rc_smoothing_throttle_cutoff",
    "rc_smoothing_debug_axis",
    "rc_smoothing_active_cutoffs_ff_sp_thr",
    "rc_smoothing_rx_smoothed",
    "rates_type",
    "fields_disabled_mask",
    "blackbox_high_resolution",
    "vbat_sag_compensation",
    "dyn_idle_min_rpm",
    "dyn_idle_p_gain",
    "dyn_idle_i_gain",
    "dyn_idle_d_gain",
    "dyn_idle_max_increase",
    "simplified_pids_mode",
    "simplified_master_multiplier",
    "simplified_i_gain",
    "simplified_d_gain",
    "simplified_pi_gain",
    "simplified_d_max_gain",
    "simplified_feedforward_gain",
    "simplified_pitch_d_gain",
    "simplified_pitch_pi_gain",
    "simplified_dterm_filter",
    "simplified_dterm_filter_multiplier",
    "simplified_gyro_filter",
    "simplified_gyro_filter_multiplier",
    "motor_output_limit",
    "throttle_limit_type",
    "throttle_limit_percent",
    "throttle_boost",
    "throttle_boost_cutoff",
    "thrust_linear",
    "gps_provider",
    "gps_set_home_point_once",
    "gps_use_3d_speed",
    "gps_rescue_min_start_dist",
    "gps_rescue_alt_mode",
    "gps_rescue_initial_climb",
    "gps_rescue_ascend_rate",
    "gps_rescue_return_alt",
    "gps_rescue_ground_speed",
    "gps_rescue_max_angle",
    "gps_rescue_roll_mix",
    "gps_rescue_pitch_cutoff",
    "gps_rescue_imu_yaw_gain",
    "gps_rescue_descent_dist",
    "gps_rescue_descend_rate",
    "gps_rescue_disarm_threshold",
    "gps_rescue_sanity_checks",
    "gps_rescue_min_sats",
    "gps_rescue_allow_arming_without_fix",
    "gps_rescue_velocity_p",
    "gps_rescue_velocity_i",
    "gps_rescue_velocity_d",
    "gps_rescue_yaw_p",
    "gps_rescue_use_mag",
};
// Keeps the list's length equal to the count that callers loop over.
static_assert(std::size(kSettingsHeaderKeys) == kSettingsHeaderCount);

// Keys whose value is several settings joined with commas.
struct JoinedKey {
    const char* key;
    const char* names[3];
};
// Up to three setting names per key, and a nullptr ends the list early. A key whose first name is
// nullptr, such as fields_disabled_mask, is never matched here.
constexpr JoinedKey kJoinedKeys[] = {
    {"rc_rates", {"roll_rc_rate", "pitch_rc_rate", "yaw_rc_rate"}},
    {"rc_expo", {"roll_expo", "pitch_expo", "yaw_expo"}},
    {"rates", {"roll_srate", "pitch_srate", "yaw_srate"}},
    {"rate_limits", {"roll_rate_limit", "pitch_rate_limit", "yaw_rate_limit"}},
    {"rollPID", {"p_roll", "i_roll", "d_roll"}},
    {"pitchPID", {"p_pitch", "i_pitch", "d_pitch"}},
    {"yawPID", {"p_yaw", "i_yaw", "d_yaw"}},
    {"levelPID", {"angle_p_gain", "horizon_level_strength", "horizon_limit_sticks"}},
    {"d_max", {"d_max_roll", "d_max_pitch", "d_max_yaw"}},
    {"dterm_lpf1_dyn_hz", {"dterm_lpf1_dyn_min_hz", "dterm_lpf1_dyn_max_hz", nullptr}},
    {"gyro_lpf1_dyn_hz", {"gyro_lpf1_dyn_min_hz", "gyro_lpf1_dyn_max_hz", nullptr}},
    {"ff_weight", {"f_roll", "f_pitch", "f_yaw"}},
    {"gyro_notch_hz", {"gyro_notch1_hz", "gyro_notch2_hz", nullptr}},
    {"gyro_notch_cutoff", {"gyro_notch1_cutoff", "gyro_notch2_cutoff", nullptr}},
    {"vbatcellvoltage", {"vbat_min_cell_voltage", "vbat_warning_cell_voltage", "vbat_max_cell_voltage"}},
    {"currentSensor", {"ibata_offset", "ibata_scale", nullptr}},
    {"maxthrottle", {"max_throttle", nullptr, nullptr}},
    {"magPID", {"p_mag", nullptr, nullptr}},
    {"fields_disabled_mask", {nullptr, nullptr, nullptr}},
};

bool writeJoined(const char* key) {
    for (const JoinedKey& j : kJoinedKeys) {
        // A key with no names is passed over, so writeJoined returns false for it. The caller then
        // treats it as a plain setting unless writeSpecial has already written it.
        if (std::strcmp(j.key, key) != 0 || !j.names[0]) continue;
        std::string value;
        // Names are joined with commas but no spaces. For example, rollPID with values 45, 80 and
        // 30 writes "45,80,30", and maxthrottle, with one name, writes just its value.
        for (const char* name : j.names) {
            if (!name) break;
            if (!value.empty()) value += ',';
            value += std::to_string(settingValueByName(name));
        }
        writeHeaderLine(key, "%s", value.c_str());
        return true;
    }
    return false;
}

// Reads the first three bytes stored at the setting's address. This relies on the setting holding
// at least three bytes. Without the setting the line still appears, as "0,0,0".
void writeRpmWeights(const char* key) {
    const SettingRow* row = findSetting("rpm_filter_weights");
    const uint8_t* v = row ? settingValueAddress(*row) : nullptr;
    if (v)
        writeHeaderLine(key, "%d,%d,%d", v[0], v[1], v[2]);
    else
        writeHeaderLine(key, "%d,%d,%d", 0, 0, 0);
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Keys whose value is no setting of the table but a field of a group or of
// the running firmware; false for any other key.
bool writeRuntimeValue(const char* key) {
    if (is(key, "gyro_enable_bitmask")) {
        writeHeaderLine(key, "%d", int(gyroConfig().gyroToUse));
    } else if (is(key, "gyro_debug_axis")) {
        writeHeaderLine(key, "%d", int(gyroConfig().gyro_filter_debug_axis));
    } else if (is(key, "airmode_activate_throttle")) {
        writeHeaderLine(key, "%d", int(receiverConfig().airmode_start_throttle_percent));
    } else if (is(key, "serialrx_provider")) {
        writeHeaderLine(key, "%d", int(receiverConfig().serialProvider));
    } else if (is(key, "features")) {
        writeHeaderLine(key, "%d", int(runningFeatures()));
    } else if (is(key, "rc_smoothing_active_cutoffs_ff_sp_thr")) {
        const RcSmoothingState& rc = rcSmoothingState();
        writeHeaderLine(key, "%d,%d", int(rc.setpointCutoff), int(rc.throttleCutoff));
    } else if (is(key, "rc_smoothing_rx_smoothed")) {
        // The receiver frame rate is rounded to the nearest whole hertz, so 249.6 is written as
        // 250.
        writeHeaderLine(key, "%d", int(std::lrint(readRxFrameRateHz())));
    } else {
        return false;
    }
    return true;
}

// Keys with a value of their own; false when the key is a plain setting.
bool writeSpecial(int index, const char* key, const HeaderContext& c) {
    // The first seven keys are matched by index and the rest by comparing names. A true return
    // means the key is done, even when no line was written for it.
    if (index == 0) {
        writeHeaderLine(key, "%s", kFirmwareName);
    } else if (index == 1) {
        writeHeaderLine(key, "%s %s (%s) %s", kFirmwareName, kFirmwareVersion, kBuildRevision, kTargetName);
    } else if (index == 2) {
        writeHeaderLine(key, "%s %s", kBuildDate, kBuildTime);
    } else if (index == 3) {
        writeHeaderLine(key, "%08x%08x%08x", 0u, 1u, 2u);
    } else if (index == 4) {
        writeHeaderLine(key, "%s %s", readManufacturerId(), readBoardName());
    } else if (index == 5) {
        // Written as it stands when the clock cannot be read, so the key still gets a line.
        char text[40] = "0000-01-01T00:00:00.000";
        DateTime dt;
        if (readClockDateTime(&dt)) formatDateTimeIso(text, &dt);
        writeHeaderLine(key, "%s", text);
    } else if (index == 6) {
        writeHeaderLine(key, "%s", namesConfig().craft_name);
    } else if (is(key, "I interval")) {
        writeHeaderLine(key, "%d", c.iInterval);
    } else if (is(key, "P interval")) {
        writeHeaderLine(key, "%d", c.pInterval);
    } else if (is(key, "P ratio")) {
        writeHeaderLine(key, "%d", c.pRatio);
    } else if (is(key, "gyro_scale")) {
        // The float 1.0's bit pattern, written in hex.
        writeHeaderLine(key, "0x%x", unsigned(floatBitsAsU32(1.0f)));
    } else if (is(key, "motorOutput")) {
        // Both ends are rounded to integers and kept to their low 16 bits. For example, a floor of
        // 47.6 is written as 48.
        writeHeaderLine(key, "%d,%d", int(std::lrint(readMotorFloor())) & 0xFFFF,
                        int(std::lrint(readMotorCeiling())) & 0xFFFF);
    } else if (is(key, "acc_1G")) {
        writeHeaderLine(key, "%u", unsigned(accOneG()));
    } else if (is(key, "vbat_scale") || is(key, "vbatcellvoltage") || is(key, "vbatref")) {
        // With the battery condition off, the three battery keys get no line at all. Returning
        // true also keeps them from being read as plain settings.
        if (!(c.conditions & (uint64_t(1) << kCondBattery))) return true;
        if (is(key, "vbat_scale"))
            writeHeaderLine(key, "%u", unsigned(settingValueByName("vbat_scale")));
        else if (is(key, "vbatref"))
            writeHeaderLine(key, "%u", unsigned(c.vbatReference));
        else
            writeHeaderLine(key, "%u,%u,%u", unsigned(settingValueByName("vbat_min_cell_voltage")),
                            unsigned(settingValueByName("vbat_warning_cell_voltage")),
                            unsigned(settingValueByName("vbat_max_cell_voltage")));
    } else if (is(key, "currentSensor")) {
        // Only a meter setting whose value is 1 gets the joined offset and scale. Otherwise
        // currentSensor writes nothing but still counts as handled.
        const SettingRow* meter = findSetting("current_meter");
        // Lookup value 1 is ADC.
        if (meter && readSettingValue(*meter) == 1) writeJoined(key);
    } else if (is(key, "looptime")) {
        writeHeaderLine(key, "%d", int(gyroSamplePeriodUs()));
    } else if (is(key, "gyro_sync_denom")) {
        writeHeaderLine(key, "%d", 1);
    } else if (is(key, "mixer_type")) {
        // By name, from the setting's own value list.
        const SettingRow* row = findSetting(key);
        // The setting must be a lookup. Its value picks the name, and a value outside the list's
        // range falls back to the first name.
        AVQ_ASSERT(row && settingMode(*row) == kModeLookup);
        const ValueNameList& names = valueNameList(settingLookupList(*row));
        const int64_t v = readSettingValue(*row);
        writeHeaderLine(key, "%s", names.names[v >= 0 && v < names.count ? v : 0]);
    } else if (is(key, "rpm_filter_weights")) {
        writeRpmWeights(key);
    } else if (is(key, "fields_disabled_mask")) {
        writeHeaderLine(key, "%d", int(recorderConfig().fieldsDisabledMask));
    } else {
        // A key that is neither a runtime value nor a joined key returns false, and
        // writeSettingsHeaderLine then reads it from the settings table.
        return writeRuntimeValue(key) || writeJoined(key);
    }
    return true;
}

}  // namespace

// There is no range check: index must lie in [0, kSettingsHeaderCount).
const char* settingsHeaderKey(int index) { return kSettingsHeaderKeys[index]; }

// Special handling goes first, so a key that writeSpecial handles by writing nothing gets no line
// here either.
void writeSettingsHeaderLine(int index, const HeaderContext& context) {
    const char* key = kSettingsHeaderKeys[index];
    if (writeSpecial(index, key, context)) return;
    const SettingRow* row = findSetting(key);
    // Every key left at this point must name a setting. If it does not and the assert does not
    // stop, the line is still written, with the value 0.
    AVQ_ASSERT(row && "every other header key is a setting");
    writeHeaderLine(key, "%d", row ? int(readSettingValue(*row)) : 0);
}

}  // namespace avq::fw
