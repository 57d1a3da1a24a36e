// The 521 setting rows in their fixed order. Each row is written against the
// record of its parameter group, so its offset is the field's own and the
// compiler checks that the value fits the field.
#include "firmware/io/settings_table.h"

#include <array>
#include <cstddef>
#include <strings.h>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/serial.h"

namespace avq::fw {

namespace {

// A row as written below, with the size of the field it points at.
struct RowSource {
    // The setting's name as findSetting matches it, without regard to case; FIELD rows get it by
    // stringizing the field's own identifier, and NAMED rows get it from a literal, so renaming a
    // field renames a FIELD row's setting too.
    const char* name;
    // Type, section and mode bits combined into one byte by the row builders below; valueBytes and
    // footprint mask out just the part each needs.
    uint8_t type;
    // What this word holds depends on the mode. Direct rows hold the 16-bit minimum and maximum,
    // or for U32 only the maximum. Lookup rows hold the value-name list index, array rows the
    // element count and bitset rows the bit number. String rows hold the minimum in byte 0 and the
    // maximum in byte 1.
    uint32_t config;  // little-endian bytes of the row's config
    // Parameter group number of the record the field lives in; each group macro below supplies it,
    // so every row of one record carries the same number.
    uint16_t group;
    // Byte offset of the field inside its group's record, taken with offsetof so it follows the
    // record's layout when fields move.
    uint16_t offset;
    // Size of the field the row was written against. Only the compile-time check
    // everyRowFitsItsField reads it, and buildRows does not carry it into SettingRow.
    uint16_t fieldBytes;
};

// Short aliases so each row below fits on one line; they are the plain type codes without section
// or mode bits, which is what dir compares against.
constexpr uint8_t U8 = kSettingU8, I8 = kSettingI8, U16 = kSettingU16, I16 = kSettingI16, U32 = kSettingU32;
// The section a setting belongs to, combined into the row's type byte alongside the type and the
// mode.
constexpr uint8_t MASTER = kSectionMaster, PROFILE = kSectionProfile, RATES = kSectionRates,
                  HARDWARE = kSectionHardware;

// Width in bytes of one value of the row's type. The mask drops the section and mode bits first,
// so a full type byte can be passed. Every type other than the 8- and 16-bit ones counts as 4
// bytes.
constexpr int valueBytes(uint8_t type) {
    switch (type & kSettingTypeMask) {
    case kSettingU8:
    case kSettingI8:
        return 1;
    case kSettingU16:
    case kSettingI16:
        return 2;
    default:
        return 4;
    }
}

// Packs two values as 16-bit halves, low first: pack16(-1000, 1000) is 0xFC18 | 0x03E8 << 16 =
// 0x03E8FC18. Each value is cut to its low 16 bits, so only bounds inside the signed or unsigned
// 16-bit range read back unchanged; the 8- and 16-bit direct rows below stay within -32000..65535.
constexpr uint32_t pack16(int32_t low, int32_t high) {
    return uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16;
}

// Builds a direct, range-checked row. The type is compared while it is still the plain code,
// before the section and mode are added. A U32 row keeps its maximum as the whole 32-bit word and
// ignores min, because its minimum reads back as 0. Every other type packs min and max into two
// halves, which settingMinimum and settingMaximum read back as signed or unsigned by type.
constexpr RowSource dir(uint8_t type, uint8_t section, int64_t min, int64_t max, const char* name, uint16_t group,
                        uint16_t offset, uint16_t bytes) {
    uint32_t config = 0;
    if (type == U32) {
        config = uint32_t(max);  // the minimum is 0
    } else {
        config = pack16(int32_t(min), int32_t(max));
    }
    // Type, section and mode share this one byte; the type and mode masks used by valueBytes,
    // footprint and the row accessors split it apart again.
    return RowSource{name, uint8_t(type | section | kModeDirect), config, group, offset, bytes};
}
// Builds a lookup row: the stored value is an index into the value-name list given by list, and
// settingRange bounds it by that list's length. everyRowFitsItsField rejects a list number at or
// past kValueNameListCount.
constexpr RowSource lut(uint8_t type, uint8_t section, uint8_t list, const char* name, uint16_t group, uint16_t offset,
                        uint16_t bytes) {
    return RowSource{name, uint8_t(type | section | kModeLookup), list, group, offset, bytes};
}
// An on/off switch is a lookup into the shared on/off list, so its accepted range is that list's
// 0..count-1.
constexpr RowSource onoff(uint8_t type, uint8_t section, const char* name, uint16_t group, uint16_t offset,
                          uint16_t bytes) {
    return lut(type, section, kOnOffList, name, group, offset, bytes);
}
// Builds an array row of count elements of the type placed back to back from the offset, so its
// footprint is count times the value width; arr(U8, ..., 8, ...) needs a field of at least 8
// bytes. Arrays have no single range, so settingAccepts refuses every value for them.
constexpr RowSource arr(uint8_t type, uint8_t section, uint8_t count, const char* name, uint16_t group, uint16_t offset,
                        uint16_t bytes) {
    return RowSource{name, uint8_t(type | section | kModeArray), count, group, offset, bytes};
}
// Builds one bit of a 32-bit mask field. The type is always U32, so the field must hold 4 bytes
// and number must be under 32. Several rows can share one field with a bit each, as the
// blackbox_disable rows share fieldsDisabledMask, and settingRange gives each of them 0..1.
constexpr RowSource bit(uint8_t section, uint8_t number, const char* name, uint16_t group, uint16_t offset,
                        uint16_t bytes) {
    return RowSource{name, uint8_t(U32 | section | kModeBitset), number, group, offset, bytes};
}
// Builds a text row with min in byte 0 and max in byte 1, so str(..., 1, 16, ...) stores 0x1001.
// The maximum also serves as the footprint, so the field must have at least max bytes.
constexpr RowSource str(uint8_t section, uint8_t min, uint8_t max, const char* name, uint16_t group, uint16_t offset,
                        uint16_t bytes) {
    return RowSource{name, uint8_t(U8 | section | kModeString), uint32_t(min) | uint32_t(max) << 8, group, offset,
                     bytes};
}

// Offset and size of a field of a group's record.
#define AT(S, f) uint16_t(offsetof(S, f)), uint16_t(sizeof(((S*)nullptr)->f))
// A row named like its field, and a row with a name of its own.
#define FIELD(group, S, f) #f, group, AT(S, f)
// NAMED takes the name as given, for rows whose setting name differs from the field identifier or
// that point at one array element. Both FIELD and NAMED expand to the trailing name, group, offset
// and size arguments that every builder takes.
#define NAMED(name, group, S, f) name, group, AT(S, f)

// Each group macro fixes the group number and record type for a block of rows, so a row names only
// its field, and the offset and size come from that record.
#define GYRO(f) FIELD(10, GyroConfig, f)
#define ACC(f) FIELD(35, AccConfig, f)
#define MAG(f) FIELD(40, CompassConfig, f)
#define BARO(f) FIELD(38, BaroConfig, f)
#define RX(f) FIELD(24, ReceiverConfig, f)
#define BLACKBOX(name, f) NAMED(name, 5, RecorderConfig, f)
#define MOTOR(f) FIELD(6, MotorConfig, f)
#define FAILSAFE(f) FIELD(1, FailsafeConfig, f)
#define BATTERY(f) FIELD(11, BatteryConfig, f)
#define MIXER(f) FIELD(20, MixerConfig, f)
#define MODE3D(name, f) NAMED(name, 26, Mode3dConfig, f)
#define RATE(f) FIELD(12, RateProfile, f)
#define RATE_AS(name, f) NAMED(name, 12, RateProfile, f)
#define IMU(f) FIELD(22, ImuConfig, f)
#define GPS(name, f) NAMED(name, 30, GpsConfig, f)
#define RESCUE(f) FIELD(55, GpsRescueConfig, f)
#define PID(f) FIELD(14, PidTuningSet, f)
#define PID_AS(name, f) NAMED(name, 14, PidTuningSet, f)
#define OSD(f) FIELD(501, OsdConfig, f)
// A position row points at one element of the positions array, so its offset is that element's and
// its size is one element's; the second argument is the element index.
#define POS(name, element) name, 2045, AT(OsdElementConfig, positions[element])
#define SYSTEM(f) FIELD(18, SystemConfig, f)
#define AUTOPILOT(f) FIELD(60, AutopilotConfig, f)

// The rows in the table's fixed order. A row's index here is its index in settingRows(), so
// inserting a row shifts every row after it. Each builder call ends with the name, group, offset
// and size that a group macro expands to.
constexpr RowSource kSources[] = {
    // gyro
    lut(U8, MASTER, 14, GYRO(gyro_hardware_lpf)),
    lut(U8, MASTER, 21, GYRO(gyro_lpf1_type)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_lpf1_static_hz)),
    lut(U8, MASTER, 21, GYRO(gyro_lpf2_type)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_lpf2_static_hz)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_notch1_hz)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_notch1_cutoff)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_notch2_hz)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_notch2_cutoff)),
    dir(U16, MASTER, 50, 3000, GYRO(gyro_calib_duration)),
    dir(U8, MASTER, 0, 255, GYRO(gyro_calib_noise_limit)),
    dir(I16, MASTER, -1000, 1000, GYRO(gyro_offset_yaw)),
    lut(U8, MASTER, 28, GYRO(gyro_overflow_detect)),
    lut(U8, MASTER, 41, GYRO(yaw_spin_recovery)),
    dir(U16, MASTER, 500, 1950, GYRO(yaw_spin_threshold)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_lpf1_dyn_min_hz)),
    dir(U16, MASTER, 0, 1000, GYRO(gyro_lpf1_dyn_max_hz)),
    dir(U8, MASTER, 0, 10, GYRO(gyro_lpf1_dyn_expo)),
    lut(U8, MASTER, 39, GYRO(gyro_filter_debug_axis)),
    // accelerometer
    lut(U8, HARDWARE, 15, ACC(acc_hardware)),
    dir(U16, MASTER, 0, 500, ACC(acc_lpf_hz)),
    dir(I16, MASTER, -300, 300, ACC(acc_trim_pitch)),
    dir(I16, MASTER, -300, 300, ACC(acc_trim_roll)),
    // The three offsets and the calibrated marker after them.
    arr(I16, MASTER, 4, "acc_calibration", 35, uint16_t(offsetof(AccConfig, acc_calibration)),
        uint16_t(sizeof(AccConfig::acc_calibration) + sizeof(AccConfig::accCalibrationDone))),
    // compass
    lut(U8, HARDWARE, 2, MAG(align_mag)),
    dir(I16, HARDWARE, -3600, 3600, MAG(mag_align_roll)),
    dir(I16, HARDWARE, -3600, 3600, MAG(mag_align_pitch)),
    dir(I16, HARDWARE, -3600, 3600, MAG(mag_align_yaw)),
    lut(U8, HARDWARE, 26, MAG(mag_bustype)),
    dir(I8, HARDWARE, 0, 5, MAG(mag_i2c_device)),
    dir(U8, HARDWARE, 0, 119, MAG(mag_i2c_address)),
    dir(I8, HARDWARE, 0, 5, MAG(mag_spi_device)),
    lut(U8, HARDWARE, 17, MAG(mag_hardware)),
    arr(I16, MASTER, 3, MAG(mag_calibration)),
    // barometer
    lut(U8, HARDWARE, 26, BARO(baro_bustype)),
    dir(I8, HARDWARE, 0, 5, BARO(baro_spi_device)),
    dir(I8, HARDWARE, 0, 5, BARO(baro_i2c_device)),
    dir(U8, HARDWARE, 0, 119, BARO(baro_i2c_address)),
    lut(U8, HARDWARE, 16, BARO(baro_hardware)),
    // receiver
    dir(U16, MASTER, 1200, 1700, RX(mid_rc)),
    dir(U16, MASTER, 750, 2250, RX(min_check)),
    dir(U16, MASTER, 750, 2250, RX(max_check)),
    dir(U8, MASTER, 0, 18, RX(rssi_channel)),
    onoff(U8, MASTER, RX(rssi_src_frame_errors)),
    dir(U8, MASTER, 1, 255, RX(rssi_scale)),
    dir(I8, MASTER, -100, 100, RX(rssi_offset)),
    onoff(U8, MASTER, RX(rssi_invert)),
    dir(U8, MASTER, 0, 255, RX(rssi_src_frame_lpf_period)),
    dir(U8, MASTER, 0, 255, RX(rssi_smoothing)),
    onoff(U8, MASTER, RX(rc_smoothing)),
    dir(U8, MASTER, 0, 250, RX(rc_smoothing_auto_factor)),
    dir(U8, MASTER, 0, 250, RX(rc_smoothing_auto_factor_throttle)),
    dir(U8, MASTER, 0, 255, RX(rc_smoothing_setpoint_cutoff)),
    dir(U8, MASTER, 0, 255, RX(rc_smoothing_throttle_cutoff)),
    lut(U8, MASTER, 34, RX(rc_smoothing_debug_axis)),
    dir(U8, MASTER, 0, 90, RX(fpv_mix_degrees)),
    dir(U8, MASTER, 0, 14, RX(max_aux_channels)),
    dir(U8, MASTER, 0, 100, RX(airmode_start_throttle_percent)),
    dir(U16, MASTER, 750, 2250, RX(rx_min_usec)),
    dir(U16, MASTER, 750, 2250, RX(rx_max_usec)),
    onoff(U8, HARDWARE, RX(serialrx_halfduplex)),
    dir(U32, MASTER, 0, 262143, RX(msp_override_channels_mask)),
    onoff(U8, MASTER, RX(msp_override_failsafe)),
    // flight recorder
    lut(U8, MASTER, 11, BLACKBOX("blackbox_sample_rate", sample_rate)),
    lut(U8, MASTER, 9, BLACKBOX("blackbox_device", device)),
    bit(MASTER, 0, BLACKBOX("blackbox_disable_pids", fieldsDisabledMask)),
    bit(MASTER, 1, BLACKBOX("blackbox_disable_rc", fieldsDisabledMask)),
    bit(MASTER, 2, BLACKBOX("blackbox_disable_setpoint", fieldsDisabledMask)),
    bit(MASTER, 3, BLACKBOX("blackbox_disable_bat", fieldsDisabledMask)),
    bit(MASTER, 4, BLACKBOX("blackbox_disable_mag", fieldsDisabledMask)),
    bit(MASTER, 5, BLACKBOX("blackbox_disable_alt", fieldsDisabledMask)),
    bit(MASTER, 6, BLACKBOX("blackbox_disable_rssi", fieldsDisabledMask)),
    bit(MASTER, 7, BLACKBOX("blackbox_disable_gyro", fieldsDisabledMask)),
    bit(MASTER, 14, BLACKBOX("blackbox_disable_gyrounfilt", fieldsDisabledMask)),
    bit(MASTER, 9, BLACKBOX("blackbox_disable_acc", fieldsDisabledMask)),
    bit(MASTER, 8, BLACKBOX("blackbox_disable_attitude", fieldsDisabledMask)),
    bit(MASTER, 10, BLACKBOX("blackbox_disable_debug", fieldsDisabledMask)),
    bit(MASTER, 11, BLACKBOX("blackbox_disable_motors", fieldsDisabledMask)),
    bit(MASTER, 13, BLACKBOX("blackbox_disable_rpm", fieldsDisabledMask)),
    bit(MASTER, 12, BLACKBOX("blackbox_disable_gps", fieldsDisabledMask)),
    lut(U8, MASTER, 10, BLACKBOX("blackbox_mode", mode)),
    onoff(U8, MASTER, BLACKBOX("blackbox_high_resolution", high_resolution)),
    // motors
    dir(U16, MASTER, 750, 2250, MOTOR(max_throttle)),
    dir(U16, MASTER, 750, 2250, MOTOR(min_command)),
    dir(U16, MASTER, 1, 40000, MOTOR(motor_kv)),
    dir(U16, MASTER, 0, 2000, MOTOR(motor_idle)),
    onoff(U8, MASTER, MOTOR(dshot_bidir)),
    lut(U8, MASTER, 20, MOTOR(dshot_edt)),
    onoff(U8, MASTER, MOTOR(use_unsynced_pwm)),
    lut(U8, MASTER, 19, MOTOR(motor_pwm_protocol)),
    dir(U16, MASTER, 200, 32000, MOTOR(motor_pwm_rate)),
    onoff(U8, MASTER, MOTOR(motor_pwm_inversion)),
    dir(U8, MASTER, 4, 255, MOTOR(motor_poles)),
    arr(U8, MASTER, 8, MOTOR(motor_output_reordering)),
    dir(U8, MASTER, 0, 150, FIELD(39, ThrottleCorrectionConfig, thr_corr_value)),
    dir(U16, MASTER, 1, 900, FIELD(39, ThrottleCorrectionConfig, thr_corr_angle)),
    // failsafe
    dir(U8, MASTER, 1, 200, FAILSAFE(failsafe_delay)),
    dir(U8, MASTER, 0, 250, FAILSAFE(failsafe_landing_time)),
    dir(U16, MASTER, 750, 2250, FAILSAFE(failsafe_throttle)),
    lut(U8, MASTER, 24, FAILSAFE(failsafe_switch_mode)),
    dir(U16, MASTER, 0, 300, FAILSAFE(failsafe_throttle_low_delay)),
    lut(U8, MASTER, 23, FAILSAFE(failsafe_procedure)),
    dir(U16, MASTER, 1, 200, FAILSAFE(failsafe_recovery_delay)),
    dir(U8, MASTER, 0, 50, FAILSAFE(failsafe_stick_threshold)),
    // board alignment, degrees
    dir(I16, MASTER, -180, 360, FIELD(2, BoardAlignmentConfig, align_board_roll)),
    dir(I16, MASTER, -180, 360, FIELD(2, BoardAlignmentConfig, align_board_pitch)),
    dir(I16, MASTER, -180, 360, FIELD(2, BoardAlignmentConfig, align_board_yaw)),
    // battery
    dir(U16, MASTER, 0, 20000, BATTERY(bat_capacity)),
    dir(U16, MASTER, 100, 500, BATTERY(vbat_max_cell_voltage)),
    dir(U16, MASTER, 100, 500, BATTERY(vbat_full_cell_voltage)),
    dir(U16, MASTER, 100, 500, BATTERY(vbat_min_cell_voltage)),
    dir(U16, MASTER, 100, 500, BATTERY(vbat_warning_cell_voltage)),
    dir(U8, MASTER, 0, 250, BATTERY(vbat_hysteresis)),
    lut(U8, MASTER, 12, BATTERY(current_meter)),
    lut(U8, MASTER, 13, BATTERY(battery_meter)),
    dir(U16, MASTER, 0, 2000, BATTERY(vbat_detect_cell_voltage)),
    onoff(U8, MASTER, BATTERY(use_vbat_alerts)),
    onoff(U8, MASTER, BATTERY(use_cbat_alerts)),
    dir(U8, MASTER, 0, 100, BATTERY(cbat_alert_percent)),
    dir(U8, MASTER, 0, 100, BATTERY(vbat_cutoff_percent)),
    dir(U8, MASTER, 0, 24, BATTERY(force_battery_cell_count)),
    dir(U8, MASTER, 1, 255, BATTERY(vbat_display_lpf_period)),
    dir(U8, MASTER, 1, 255, BATTERY(vbat_sag_lpf_period)),
    dir(U8, MASTER, 0, 255, BATTERY(ibat_lpf_period)),
    dir(U8, MASTER, 0, 150, BATTERY(vbat_duration_for_warning)),
    dir(U8, MASTER, 0, 150, BATTERY(vbat_duration_for_critical)),
    dir(U8, MASTER, 0, 255, FIELD(258, VoltageSensorConfig, vbat_scale)),
    dir(U8, MASTER, 1, 255, FIELD(258, VoltageSensorConfig, vbat_divider)),
    dir(U8, MASTER, 1, 255, FIELD(258, VoltageSensorConfig, vbat_multiplier)),
    dir(I16, MASTER, -16000, 16000, NAMED("ibata_scale", 256, CurrentSensorConfig, scale)),
    dir(I16, MASTER, -32000, 32000, NAMED("ibata_offset", 256, CurrentSensorConfig, offset)),
    dir(I16, MASTER, -16000, 16000, NAMED("ibatv_scale", 257, CurrentSensorConfig, scale)),
    dir(I16, MASTER, -32000, 32000, NAMED("ibatv_offset", 257, CurrentSensorConfig, offset)),
    // beeper
    onoff(U8, HARDWARE, FIELD(503, BeeperOutputConfig, beeper_inversion)),
    onoff(U8, HARDWARE, FIELD(503, BeeperOutputConfig, beeper_od)),
    dir(U16, HARDWARE, 0, 16000, FIELD(503, BeeperOutputConfig, beeper_frequency)),
    dir(U8, MASTER, 1, 5, FIELD(502, BeeperConfig, beeper_dshot_beacon_tone)),
    // mixer
    onoff(I8, MASTER, MIXER(yaw_motors_reversed)),
    lut(U8, MASTER, 46, MIXER(mixer_type)),
    dir(U8, MASTER, 0, 100, MIXER(crashflip_motor_percent)),
    dir(U8, MASTER, 0, 250, MIXER(crashflip_rate)),
    // 3-D mode
    dir(U16, MASTER, 750, 1500, MODE3D("3d_deadband_low", deadband3d_low)),
    dir(U16, MASTER, 1500, 2250, MODE3D("3d_deadband_high", deadband3d_high)),
    dir(U16, MASTER, 750, 2250, MODE3D("3d_neutral", neutral3d)),
    dir(U16, MASTER, 1, 100, MODE3D("3d_deadband_throttle", deadband3d_throttle)),
    dir(U16, MASTER, 1000, 1500, MODE3D("3d_limit_low", limit3d_low)),
    dir(U16, MASTER, 1500, 2000, MODE3D("3d_limit_high", limit3d_high)),
    onoff(U8, MASTER, MODE3D("3d_switched_mode", switched_mode3d)),
    // rate profile
    str(RATES, 1, 8, RATE(rateprofile_name)),
    dir(U8, RATES, 0, 100, RATE(thr_mid)),
    dir(U8, RATES, 0, 100, RATE(thr_expo)),
    dir(U8, RATES, 0, 100, RATE(thr_hover)),
    lut(U8, RATES, 29, RATE(rates_type)),
    onoff(U8, RATES, RATE(quickrates_rc_expo)),
    dir(U8, RATES, 1, 255, RATE_AS("roll_rc_rate", rcRates[0])),
    dir(U8, RATES, 1, 255, RATE_AS("pitch_rc_rate", rcRates[1])),
    dir(U8, RATES, 1, 255, RATE_AS("yaw_rc_rate", rcRates[2])),
    dir(U8, RATES, 0, 100, RATE_AS("roll_expo", rcExpo[0])),
    dir(U8, RATES, 0, 100, RATE_AS("pitch_expo", rcExpo[1])),
    dir(U8, RATES, 0, 100, RATE_AS("yaw_expo", rcExpo[2])),
    dir(U8, RATES, 0, 255, RATE_AS("roll_srate", rates[0])),
    dir(U8, RATES, 0, 255, RATE_AS("pitch_srate", rates[1])),
    dir(U8, RATES, 0, 255, RATE_AS("yaw_srate", rates[2])),
    lut(U8, RATES, 30, RATE(throttle_limit_type)),
    dir(U8, RATES, 25, 100, RATE(throttle_limit_percent)),
    dir(U16, RATES, 200, 1998, RATE_AS("roll_rate_limit", rateLimit[0])),
    dir(U16, RATES, 200, 1998, RATE_AS("pitch_rate_limit", rateLimit[1])),
    dir(U16, RATES, 200, 1998, RATE_AS("yaw_rate_limit", rateLimit[2])),
    // serial ports
    dir(U8, MASTER, 48, 126, FIELD(13, SerialEndpointConfig, reboot_character)),
    dir(U16, MASTER, 100, 2000, FIELD(13, SerialEndpointConfig, serial_update_rate_hz)),
    // attitude and arming
    dir(U16, MASTER, 0, 32000, IMU(imu_dcm_kp)),
    dir(U16, MASTER, 0, 32000, IMU(imu_dcm_ki)),
    dir(U8, MASTER, 0, 180, IMU(small_angle)),
    dir(U8, MASTER, 1, 4, IMU(imu_process_denom)),
    dir(I16, MASTER, -300, 300, IMU(mag_declination)),
    dir(U8, MASTER, 0, 60, FIELD(16, ArmingConfig, auto_disarm_delay)),
    onoff(U8, MASTER, FIELD(16, ArmingConfig, gyro_cal_on_first_arm)),
    onoff(U8, MASTER, FIELD(16, ArmingConfig, prearm_allow_rearm)),
    // GPS
    lut(U8, MASTER, 3, GPS("gps_provider", provider)),
    lut(U8, MASTER, 4, GPS("gps_sbas_mode", sbasMode)),
    onoff(U8, MASTER, GPS("gps_auto_config", autoConfig)),
    onoff(U8, MASTER, GPS("gps_auto_baud", autoBaud)),
    lut(U8, MASTER, 5, GPS("gps_ublox_acquire_model", acquireModel)),
    lut(U8, MASTER, 5, GPS("gps_ublox_flight_model", flightModel)),
    dir(U8, MASTER, 1, 20, GPS("gps_update_rate_hz", updateRateHz)),
    lut(U8, MASTER, 6, GPS("gps_ublox_utc_standard", utcStandard)),
    onoff(U8, MASTER, GPS("gps_ublox_use_galileo", useGalileo)),
    onoff(U8, MASTER, GPS("gps_set_home_point_once", setHomePointOnce)),
    onoff(U8, MASTER, GPS("gps_use_3d_speed", use3dSpeed)),
    onoff(U8, MASTER, GPS("gps_sbas_integrity", sbasIntegrity)),
    str(MASTER, 1, 64, GPS("gps_nmea_custom_commands", nmeaCustomCommands)),
    // GPS rescue
    dir(U16, MASTER, 10, 30, RESCUE(gps_rescue_min_start_dist)),
    lut(U8, MASTER, 8, RESCUE(gps_rescue_alt_mode)),
    dir(U16, MASTER, 0, 100, RESCUE(gps_rescue_initial_climb)),
    dir(U16, MASTER, 50, 2500, RESCUE(gps_rescue_ascend_rate)),
    dir(U16, MASTER, 5, 1000, RESCUE(gps_rescue_return_alt)),
    dir(U16, MASTER, 0, 3000, RESCUE(gps_rescue_ground_speed)),
    dir(U8, MASTER, 30, 60, RESCUE(gps_rescue_max_angle)),
    dir(U8, MASTER, 0, 250, RESCUE(gps_rescue_roll_mix)),
    dir(U8, MASTER, 10, 255, RESCUE(gps_rescue_pitch_cutoff)),
    dir(U8, MASTER, 5, 20, RESCUE(gps_rescue_imu_yaw_gain)),
    dir(U16, MASTER, 10, 500, RESCUE(gps_rescue_descent_dist)),
    dir(U16, MASTER, 25, 500, RESCUE(gps_rescue_descend_rate)),
    dir(U8, MASTER, 1, 250, RESCUE(gps_rescue_disarm_threshold)),
    lut(U8, MASTER, 7, RESCUE(gps_rescue_sanity_checks)),
    dir(U8, MASTER, 5, 50, RESCUE(gps_rescue_min_sats)),
    onoff(U8, MASTER, RESCUE(gps_rescue_allow_arming_without_fix)),
    dir(U8, MASTER, 0, 200, RESCUE(gps_rescue_velocity_p)),
    dir(U8, MASTER, 0, 200, RESCUE(gps_rescue_velocity_i)),
    dir(U8, MASTER, 0, 200, RESCUE(gps_rescue_velocity_d)),
    dir(U8, MASTER, 0, 200, RESCUE(gps_rescue_yaw_p)),
    onoff(U8, MASTER, RESCUE(gps_rescue_use_mag)),
    // sticks and PID loop
    dir(U8, MASTER, 0, 32, FIELD(25, DeadbandConfig, deadband)),
    dir(U8, MASTER, 0, 100, FIELD(25, DeadbandConfig, yaw_deadband)),
    onoff(U8, MASTER, FIELD(25, DeadbandConfig, yaw_control_reversed)),
    dir(U8, MASTER, 1, 16, FIELD(504, PidLoopConfig, pid_process_denom)),
    onoff(U8, MASTER, FIELD(504, PidLoopConfig, runaway_takeoff_prevention)),
    dir(U16, MASTER, 100, 1000, FIELD(504, PidLoopConfig, runaway_takeoff_deactivate_delay)),
    dir(U8, MASTER, 0, 100, FIELD(504, PidLoopConfig, runaway_takeoff_deactivate_throttle_percent)),
    // PID profile
    str(PROFILE, 1, 8, PID(profile_name)),
    dir(U16, PROFILE, 0, 1000, PID(dterm_lpf1_dyn_min_hz)),
    dir(U16, PROFILE, 0, 1000, PID(dterm_lpf1_dyn_max_hz)),
    dir(U8, PROFILE, 0, 10, PID(dterm_lpf1_dyn_expo)),
    lut(U8, PROFILE, 22, PID(dterm_lpf1_type)),
    dir(I16, PROFILE, 0, 1000, PID(dterm_lpf1_static_hz)),
    lut(U8, PROFILE, 22, PID(dterm_lpf2_type)),
    dir(I16, PROFILE, 0, 1000, PID(dterm_lpf2_static_hz)),
    dir(U16, PROFILE, 0, 1000, PID(dterm_notch_hz)),
    dir(U16, PROFILE, 0, 1000, PID(dterm_notch_cutoff)),
    dir(U8, PROFILE, 0, 150, PID(vbat_sag_compensation)),
    onoff(U8, PROFILE, PID(pid_at_min_throttle)),
    dir(U8, PROFILE, 0, 250, PID(anti_gravity_gain)),
    dir(U8, PROFILE, 2, 50, PID(anti_gravity_cutoff_hz)),
    dir(U8, PROFILE, 0, 250, PID(anti_gravity_p_gain)),
    dir(U16, PROFILE, 0, 500, PID(acc_limit_yaw)),
    dir(U16, PROFILE, 0, 500, PID(acc_limit)),
    dir(U16, PROFILE, 10, 2000, PID(crash_dthreshold)),
    dir(U16, PROFILE, 100, 2000, PID(crash_gthreshold)),
    dir(U16, PROFILE, 50, 2000, PID(crash_setpoint_threshold)),
    dir(U16, PROFILE, 100, 5000, PID(crash_time)),
    dir(U16, PROFILE, 0, 500, PID(crash_delay)),
    dir(U8, PROFILE, 5, 30, PID(crash_recovery_angle)),
    dir(U8, PROFILE, 50, 255, PID(crash_recovery_rate)),
    dir(U16, PROFILE, 0, 1000, PID(crash_limit_yaw)),
    lut(U8, PROFILE, 25, PID(crash_recovery)),
    onoff(U8, PROFILE, PID(iterm_rotation)),
    lut(U8, PROFILE, 32, PID(iterm_relax)),
    lut(U8, PROFILE, 33, PID(iterm_relax_type)),
    dir(U8, PROFILE, 1, 50, PID(iterm_relax_cutoff)),
    dir(U8, PROFILE, 20, 100, PID(iterm_windup)),
    dir(U16, PROFILE, 100, 1000, PID(pidsum_limit)),
    dir(U16, PROFILE, 100, 1000, PID(pidsum_limit_yaw)),
    dir(U16, PROFILE, 0, 500, PID(yaw_lowpass_hz)),
    dir(U8, PROFILE, 0, 100, PID(throttle_boost)),
    dir(U8, PROFILE, 5, 50, PID(throttle_boost_cutoff)),
    dir(U8, PROFILE, 0, 250, PID_AS("p_pitch", pid[kPidPitch].p)),
    dir(U8, PROFILE, 0, 250, PID_AS("i_pitch", pid[kPidPitch].i)),
    dir(U8, PROFILE, 0, 250, PID_AS("d_pitch", pid[kPidPitch].d)),
    dir(U16, PROFILE, 0, 1000, PID_AS("f_pitch", pid[kPidPitch].f)),
    dir(U8, PROFILE, 0, 250, PID_AS("p_roll", pid[kPidRoll].p)),
    dir(U8, PROFILE, 0, 250, PID_AS("i_roll", pid[kPidRoll].i)),
    dir(U8, PROFILE, 0, 250, PID_AS("d_roll", pid[kPidRoll].d)),
    dir(U16, PROFILE, 0, 1000, PID_AS("f_roll", pid[kPidRoll].f)),
    dir(U8, PROFILE, 0, 250, PID_AS("p_yaw", pid[kPidYaw].p)),
    dir(U8, PROFILE, 0, 250, PID_AS("i_yaw", pid[kPidYaw].i)),
    dir(U8, PROFILE, 0, 250, PID_AS("d_yaw", pid[kPidYaw].d)),
    dir(U16, PROFILE, 0, 1000, PID_AS("f_yaw", pid[kPidYaw].f)),
    dir(U8, PROFILE, 0, 200, PID_AS("angle_p_gain", pid[kPidLevel].p)),
    // The low byte of the level slot's 16-bit feedforward word.
    dir(U8, PROFILE, 0, 200, PID_AS("angle_feedforward", pid[kPidLevel].f)),
    dir(U8, PROFILE, 10, 250, PID(angle_feedforward_smoothing_ms)),
    dir(U8, PROFILE, 10, 80, PID(angle_limit)),
    dir(U8, PROFILE, 0, 100, PID(angle_earth_ref)),
    dir(U8, PROFILE, 0, 100, PID_AS("horizon_level_strength", pid[kPidLevel].i)),
    dir(U8, PROFILE, 10, 200, PID_AS("horizon_limit_sticks", pid[kPidLevel].d)),
    dir(U8, PROFILE, 10, 250, PID(horizon_limit_degrees)),
    onoff(U8, PROFILE, PID(horizon_ignore_sticks)),
    dir(U16, PROFILE, 10, 5000, PID(horizon_delay_ms)),
    dir(U8, PROFILE, 0, 20, PID(abs_control_gain)),
    dir(U8, PROFILE, 10, 255, PID(abs_control_limit)),
    dir(U8, PROFILE, 1, 45, PID(abs_control_error_limit)),
    dir(U8, PROFILE, 1, 45, PID(abs_control_cutoff)),
    onoff(U8, PROFILE, PID(use_integrated_yaw)),
    dir(U8, PROFILE, 0, 255, PID(integrated_yaw_relax)),
    dir(U8, PROFILE, 0, 250, PID_AS("d_max_roll", d_max[0])),
    dir(U8, PROFILE, 0, 250, PID_AS("d_max_pitch", d_max[1])),
    dir(U8, PROFILE, 0, 250, PID_AS("d_max_yaw", d_max[2])),
    dir(U8, PROFILE, 0, 100, PID(d_max_gain)),
    dir(U8, PROFILE, 0, 200, PID(d_max_advance)),
    dir(U8, PROFILE, 1, 100, PID(motor_output_limit)),
    dir(I8, PROFILE, -1, 8, PID(auto_profile_cell_count)),
    lut(U8, PROFILE, 36, PID(launch_control_mode)),
    onoff(U8, PROFILE, PID(launch_trigger_allow_reset)),
    dir(U8, PROFILE, 0, 90, PID(launch_trigger_throttle_percent)),
    dir(U8, PROFILE, 0, 80, PID(launch_angle_limit)),
    dir(U8, PROFILE, 0, 200, PID(launch_control_gain)),
    dir(U8, PROFILE, 0, 150, PID(thrust_linear)),
    dir(U8, PROFILE, 0, 30, PID(transient_throttle_limit)),
    dir(U8, PROFILE, 0, 100, PID(feedforward_transition)),
    lut(U8, PROFILE, 42, PID(feedforward_averaging)),
    dir(U8, PROFILE, 0, 95, PID(feedforward_smooth_factor)),
    dir(U8, PROFILE, 0, 20, PID(feedforward_jitter_factor)),
    dir(U8, PROFILE, 0, 50, PID(feedforward_boost)),
    dir(U8, PROFILE, 0, 200, PID(feedforward_max_rate_limit)),
    dir(U8, PROFILE, 0, 100, PID(feedforward_yaw_hold_gain)),
    dir(U8, PROFILE, 10, 250, PID(feedforward_yaw_hold_time)),
    dir(U8, PROFILE, 0, 200, PID(dyn_idle_min_rpm)),
    dir(U8, PROFILE, 1, 250, PID(dyn_idle_p_gain)),
    dir(U8, PROFILE, 1, 250, PID(dyn_idle_i_gain)),
    dir(U8, PROFILE, 0, 250, PID(dyn_idle_d_gain)),
    dir(U8, PROFILE, 10, 255, PID(dyn_idle_max_increase)),
    onoff(U8, PROFILE, PID(level_race_mode)),
    lut(U8, PROFILE, 47, PID(simplified_pids_mode)),
    dir(U8, PROFILE, 0, 200, PID(simplified_master_multiplier)),
    dir(U8, PROFILE, 0, 200, PID(simplified_i_gain)),
    dir(U8, PROFILE, 0, 200, PID(simplified_d_gain)),
    dir(U8, PROFILE, 0, 200, PID(simplified_pi_gain)),
    dir(U8, PROFILE, 0, 200, PID(simplified_d_max_gain)),
    dir(U8, PROFILE, 0, 200, PID(simplified_feedforward_gain)),
    dir(U8, PROFILE, 0, 200, PID(simplified_pitch_d_gain)),
    dir(U8, PROFILE, 0, 200, PID(simplified_pitch_pi_gain)),
    onoff(U8, PROFILE, PID(simplified_dterm_filter)),
    dir(U8, PROFILE, 10, 200, PID(simplified_dterm_filter_multiplier)),
    onoff(U8, MASTER, GYRO(simplified_gyro_filter)),
    dir(U8, MASTER, 10, 200, GYRO(simplified_gyro_filter_multiplier)),
    lut(U8, PROFILE, 37, PID(tpa_mode)),
    dir(U8, PROFILE, 0, 100, PID(tpa_rate)),
    dir(U16, PROFILE, 1000, 2000, PID(tpa_breakpoint)),
    dir(I8, PROFILE, 0, 100, PID(tpa_low_rate)),
    dir(U16, PROFILE, 1000, 2000, PID(tpa_low_breakpoint)),
    onoff(U8, PROFILE, PID(tpa_low_always)),
    dir(U8, PROFILE, 0, 200, PID(ez_landing_threshold)),
    dir(U8, PROFILE, 0, 75, PID(ez_landing_limit)),
    dir(U8, PROFILE, 0, 250, PID(ez_landing_speed)),
    dir(U8, PROFILE, 0, 250, PID(landing_disarm_threshold)),
    // OSD
    lut(U8, MASTER, 1, OSD(osd_units)),
    dir(U32, MASTER, 0, 4294967295u, OSD(osd_warn_bitmask)),
    dir(U8, MASTER, 0, 100, OSD(osd_rssi_alarm)),
    dir(U16, MASTER, 0, 300, OSD(osd_link_quality_alarm)),
    dir(I16, MASTER, -130, 20, OSD(osd_rssi_dbm_alarm)),
    dir(I16, MASTER, -30, 20, OSD(osd_rsnr_alarm)),
    dir(U16, MASTER, 0, 20000, OSD(osd_cap_alarm)),
    dir(U16, MASTER, 0, 10000, OSD(osd_alt_alarm)),
    dir(U16, MASTER, 0, 65535, OSD(osd_distance_alarm)),
    dir(U8, MASTER, 0, 255, OSD(osd_esc_temp_alarm)),
    dir(I16, MASTER, -1, 32767, OSD(osd_esc_rpm_alarm)),
    dir(I16, MASTER, -1, 32767, OSD(osd_esc_current_alarm)),
    dir(U8, MASTER, 0, 90, OSD(osd_ah_max_pit)),
    dir(U8, MASTER, 0, 90, OSD(osd_ah_max_rol)),
    onoff(U8, MASTER, OSD(osd_ah_invert)),
    lut(U8, MASTER, 45, OSD(osd_logo_on_arming)),
    dir(U8, MASTER, 5, 50, OSD(osd_logo_on_arming_duration)),
    dir(U8, MASTER, 0, 3, OSD(osd_arming_logo)),
    dir(U16, MASTER, 0, 32767, OSD(osd_tim1)),
    dir(U16, MASTER, 0, 32767, OSD(osd_tim2)),
    dir(U16, MASTER, 0, 65535, POS("osd_vbat_pos", 1)),
    dir(U16, MASTER, 0, 65535, POS("osd_rssi_pos", 0)),
    dir(U16, MASTER, 0, 65535, POS("osd_link_quality_pos", 46)),
    dir(U16, MASTER, 0, 65535, POS("osd_link_tx_power_pos", 61)),
    dir(U16, MASTER, 0, 65535, POS("osd_rssi_dbm_pos", 55)),
    dir(U16, MASTER, 0, 65535, POS("osd_rsnr_pos", 65)),
    dir(U16, MASTER, 0, 65535, POS("osd_tim_1_pos", 5)),
    dir(U16, MASTER, 0, 65535, POS("osd_tim_2_pos", 6)),
    dir(U16, MASTER, 0, 65535, POS("osd_remaining_time_estimate_pos", 37)),
    dir(U16, MASTER, 0, 65535, POS("osd_flymode_pos", 7)),
    dir(U16, MASTER, 0, 65535, POS("osd_anti_gravity_pos", 41)),
    dir(U16, MASTER, 0, 65535, POS("osd_g_force_pos", 42)),
    dir(U16, MASTER, 0, 65535, POS("osd_throttle_pos", 9)),
    dir(U16, MASTER, 0, 65535, POS("osd_vtx_channel_pos", 10)),
    dir(U16, MASTER, 0, 65535, POS("osd_crosshairs_pos", 2)),
    dir(U16, MASTER, 0, 65535, POS("osd_ah_sbar_pos", 4)),
    dir(U16, MASTER, 0, 65535, POS("osd_ah_pos", 3)),
    dir(U16, MASTER, 0, 65535, POS("osd_current_pos", 11)),
    dir(U16, MASTER, 0, 65535, POS("osd_mah_drawn_pos", 12)),
    dir(U16, MASTER, 0, 65535, POS("osd_wh_drawn_pos", 62)),
    dir(U16, MASTER, 0, 65535, POS("osd_motor_diag_pos", 43)),
    dir(U16, MASTER, 0, 65535, POS("osd_craft_name_pos", 8)),
    dir(U16, MASTER, 0, 65535, POS("osd_pilot_name_pos", 50)),
    dir(U16, MASTER, 0, 65535, POS("osd_custom_msg0_pos", 81)),
    dir(U16, MASTER, 0, 65535, POS("osd_custom_msg1_pos", 82)),
    dir(U16, MASTER, 0, 65535, POS("osd_custom_msg2_pos", 83)),
    dir(U16, MASTER, 0, 65535, POS("osd_custom_msg3_pos", 84)),
    dir(U16, MASTER, 0, 65535, POS("osd_gps_speed_pos", 13)),
    dir(U16, MASTER, 0, 65535, POS("osd_gps_lon_pos", 23)),
    dir(U16, MASTER, 0, 65535, POS("osd_gps_lat_pos", 24)),
    dir(U16, MASTER, 0, 65535, POS("osd_gps_sats_pos", 14)),
    dir(U16, MASTER, 0, 65535, POS("osd_home_dir_pos", 30)),
    dir(U16, MASTER, 0, 65535, POS("osd_home_dist_pos", 31)),
    dir(U16, MASTER, 0, 65535, POS("osd_flight_dist_pos", 47)),
    dir(U16, MASTER, 0, 65535, POS("osd_compass_bar_pos", 34)),
    dir(U16, MASTER, 0, 65535, POS("osd_altitude_pos", 15)),
    dir(U16, MASTER, 0, 65535, POS("osd_pid_roll_pos", 16)),
    dir(U16, MASTER, 0, 65535, POS("osd_pid_pitch_pos", 17)),
    dir(U16, MASTER, 0, 65535, POS("osd_pid_yaw_pos", 18)),
    dir(U16, MASTER, 0, 65535, POS("osd_debug_pos", 25)),
    dir(U16, MASTER, 0, 65535, POS("osd_debug2_pos", 80)),
    dir(U16, MASTER, 0, 65535, POS("osd_power_pos", 19)),
    dir(U16, MASTER, 0, 65535, POS("osd_pidrate_profile_pos", 20)),
    dir(U16, MASTER, 0, 65535, POS("osd_warnings_pos", 21)),
    dir(U16, MASTER, 0, 65535, POS("osd_avg_cell_voltage_pos", 22)),
    dir(U16, MASTER, 0, 65535, POS("osd_pit_ang_pos", 26)),
    dir(U16, MASTER, 0, 65535, POS("osd_rol_ang_pos", 27)),
    dir(U16, MASTER, 0, 65535, POS("osd_battery_usage_pos", 28)),
    dir(U16, MASTER, 0, 65535, POS("osd_disarmed_pos", 29)),
    dir(U16, MASTER, 0, 65535, POS("osd_nheading_pos", 32)),
    dir(U16, MASTER, 0, 65535, POS("osd_up_down_reference_pos", 60)),
    dir(U16, MASTER, 0, 65535, POS("osd_ready_mode_pos", 64)),
    dir(U16, MASTER, 0, 65535, POS("osd_nvario_pos", 33)),
    dir(U16, MASTER, 0, 65535, POS("osd_esc_tmp_pos", 35)),
    dir(U16, MASTER, 0, 65535, POS("osd_esc_rpm_pos", 36)),
    dir(U16, MASTER, 0, 65535, POS("osd_esc_rpm_freq_pos", 51)),
    dir(U16, MASTER, 0, 65535, POS("osd_rtc_date_time_pos", 38)),
    dir(U16, MASTER, 0, 65535, POS("osd_adjustment_range_pos", 39)),
    dir(U16, MASTER, 0, 65535, POS("osd_flip_arrow_pos", 45)),
    dir(U16, MASTER, 0, 65535, POS("osd_log_status_pos", 44)),
    dir(U16, MASTER, 0, 65535, POS("osd_rate_profile_name_pos", 52)),
    dir(U16, MASTER, 0, 65535, POS("osd_pid_profile_name_pos", 53)),
    dir(U16, MASTER, 0, 65535, POS("osd_profile_name_pos", 54)),
    dir(U16, MASTER, 0, 65535, POS("osd_rcchannels_pos", 56)),
    dir(U16, MASTER, 0, 65535, POS("osd_camera_frame_pos", 57)),
    dir(U16, MASTER, 0, 65535, POS("osd_efficiency_pos", 58)),
    dir(U16, MASTER, 0, 65535, POS("osd_total_flights_pos", 59)),
    dir(U16, MASTER, 0, 65535, POS("osd_aux_pos", 63)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_goggle_voltage_pos", 66)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_vtx_voltage_pos", 67)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_bitrate_pos", 68)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_delay_pos", 69)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_distance_pos", 70)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_lq_pos", 71)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_goggle_dvr_pos", 72)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_vtx_dvr_pos", 73)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_warnings_pos", 74)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_vtx_temp_pos", 75)),
    dir(U16, MASTER, 0, 65535, POS("osd_sys_fan_speed_pos", 76)),
    dir(U32, MASTER, 0, 4294967295u, OSD(osd_stat_bitmask)),
    dir(U8, MASTER, 1, 3, OSD(osd_profile)),
    str(MASTER, 1, 16, OSD(osd_profile_1_name)),
    str(MASTER, 1, 16, OSD(osd_profile_2_name)),
    str(MASTER, 1, 16, OSD(osd_profile_3_name)),
    onoff(U8, MASTER, OSD(osd_gps_sats_show_pdop)),
    lut(U8, MASTER, 44, OSD(osd_displayport_device)),
    arr(I8, MASTER, 4, OSD(osd_rcchannels)),
    dir(U8, MASTER, 2, 30, OSD(osd_camera_frame_width)),
    dir(U8, MASTER, 2, 16, OSD(osd_camera_frame_height)),
    onoff(U8, MASTER, OSD(osd_stat_avg_cell_value)),
    // The refresh rate divides a second: 0 is no rate.
    dir(U16, MASTER, 1, 60, OSD(osd_framerate_hz)),
    lut(U8, MASTER, 48, OSD(osd_menu_background)),
    dir(U8, MASTER, 1, 18, OSD(osd_aux_channel)),
    dir(U16, MASTER, 1, 1000, OSD(osd_aux_scale)),
    dir(U8, MASTER, 0, 255, OSD(osd_aux_symbol)),
    onoff(U8, MASTER, OSD(osd_craftname_msgs)),
    // system
    onoff(U8, MASTER, SYSTEM(task_statistics)),
    lut(U8, MASTER, kDebugModeList, SYSTEM(debug_mode)),
    onoff(U8, MASTER, SYSTEM(rate_6pos_switch)),
    dir(U8, MASTER, 0, 30, SYSTEM(pwr_on_arm_grace)),
    onoff(U8, MASTER, SYSTEM(enable_stick_arming)),
    // video system and display ports
    lut(U8, MASTER, 31, FIELD(514, VideoSystemConfig, vcd_video_system)),
    dir(I8, MASTER, -32, 31, FIELD(514, VideoSystemConfig, vcd_h_offset)),
    dir(I8, MASTER, -15, 16, FIELD(514, VideoSystemConfig, vcd_v_offset)),
    dir(I8, MASTER, -6, 0, FIELD(512, MspDisplayPortConfig, displayport_msp_col_adjust)),
    dir(I8, MASTER, -3, 0, FIELD(512, MspDisplayPortConfig, displayport_msp_row_adjust)),
    arr(U8, MASTER, 4, FIELD(512, MspDisplayPortConfig, displayport_msp_fonts)),
    onoff(U8, MASTER, FIELD(512, MspDisplayPortConfig, displayport_msp_use_device_blink)),
    dir(I8, HARDWARE, -6, 0, FIELD(513, Max7456Config, displayport_max7456_col_adjust)),
    dir(I8, HARDWARE, -3, 0, FIELD(513, Max7456Config, displayport_max7456_row_adjust)),
    onoff(U8, HARDWARE, FIELD(513, Max7456Config, displayport_max7456_inv)),
    dir(U8, HARDWARE, 0, 3, FIELD(513, Max7456Config, displayport_max7456_blk)),
    dir(U8, HARDWARE, 0, 3, FIELD(513, Max7456Config, displayport_max7456_wht)),
    // ESC sensor and camera control
    onoff(U8, HARDWARE, FIELD(517, EscSensorConfig, esc_sensor_halfduplex)),
    dir(U16, MASTER, 0, 16000, FIELD(517, EscSensorConfig, esc_sensor_current_offset)),
    dir(U8, MASTER, 0, 10, FIELD(539, CameraControlConfig, rcdevice_init_dev_attempts)),
    dir(U32, MASTER, 0, 5000, FIELD(539, CameraControlConfig, rcdevice_init_dev_attempt_interval)),
    dir(U8, MASTER, 0, 1, FIELD(539, CameraControlConfig, rcdevice_protocol_version)),
    dir(U16, MASTER, 0, 65535, FIELD(539, CameraControlConfig, rcdevice_feature)),
    // gyro device
    lut(U8, HARDWARE, 26, FIELD(540, GyroDeviceConfig, gyro_1_bustype)),
    dir(I8, HARDWARE, 0, 5, FIELD(540, GyroDeviceConfig, gyro_1_spibus)),
    dir(U8, HARDWARE, 0, 5, FIELD(540, GyroDeviceConfig, gyro_1_i2cBus)),
    dir(U8, HARDWARE, 0, 119, FIELD(540, GyroDeviceConfig, gyro_1_i2c_address)),
    dir(I16, HARDWARE, -3600, 3600, FIELD(540, GyroDeviceConfig, gyro_1_align_roll)),
    dir(I16, HARDWARE, -3600, 3600, FIELD(540, GyroDeviceConfig, gyro_1_align_pitch)),
    dir(I16, HARDWARE, -3600, 3600, FIELD(540, GyroDeviceConfig, gyro_1_align_yaw)),
    // scheduler, MSP, clock
    dir(U16, MASTER, 0, 500, FIELD(556, SchedulerConfig, scheduler_relax_rx)),
    dir(U16, MASTER, 0, 500, FIELD(556, SchedulerConfig, scheduler_relax_osd)),
    // A task index: the low byte of the word.
    dir(U8, MASTER, 0, 24, FIELD(556, SchedulerConfig, scheduler_debug_task)),
    dir(U16, MASTER, 0, 100, FIELD(556, SchedulerConfig, cpu_late_limit_permille)),
    onoff(U8, MASTER, FIELD(557, MspConfig, serialmsp_halfduplex)),
    dir(I16, MASTER, -780, 780, FIELD(526, TimeZoneConfig, timezone_offset_minutes)),
    // RPM filter
    dir(U8, MASTER, 0, 3, FIELD(544, RpmFilterConfig, rpm_filter_harmonics)),
    arr(U8, MASTER, 3, FIELD(544, RpmFilterConfig, rpm_filter_weights)),
    dir(U16, MASTER, 250, 3000, FIELD(544, RpmFilterConfig, rpm_filter_q)),
    dir(U8, MASTER, 30, 200, FIELD(544, RpmFilterConfig, rpm_filter_min_hz)),
    dir(U16, MASTER, 0, 1000, FIELD(544, RpmFilterConfig, rpm_filter_fade_range_hz)),
    dir(U16, MASTER, 100, 500, FIELD(544, RpmFilterConfig, rpm_filter_lpf_hz)),
    // flight statistics and names
    dir(I8, MASTER, -1, 127, FIELD(547, StatsConfig, stats_min_armed_time_s)),
    dir(U32, MASTER, 0, 4294967295u, FIELD(547, StatsConfig, stats_total_flights)),
    dir(U32, MASTER, 0, 4294967295u, FIELD(547, StatsConfig, stats_total_time_s)),
    dir(U32, MASTER, 0, 4294967295u, FIELD(547, StatsConfig, stats_total_dist_m)),
    dir(U8, MASTER, 0, 255, FIELD(547, StatsConfig, stats_save_move_limit)),
    str(MASTER, 1, 16, FIELD(47, NamesConfig, craft_name)),
    str(MASTER, 1, 16, FIELD(47, NamesConfig, pilot_name)),
    // altitude and autopilot
    lut(I8, MASTER, 40, FIELD(56, AltitudeConfig, altitude_source)),
    dir(I8, MASTER, 0, 100, FIELD(56, AltitudeConfig, altitude_prefer_baro)),
    dir(U16, MASTER, 10, 1000, FIELD(56, AltitudeConfig, altitude_lpf)),
    dir(U16, MASTER, 10, 1000, FIELD(56, AltitudeConfig, altitude_d_lpf)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_landing_altitude_m)),
    dir(U16, MASTER, 1100, 1700, AUTOPILOT(ap_hover_throttle)),
    dir(U16, MASTER, 1050, 1400, AUTOPILOT(ap_throttle_min)),
    dir(U16, MASTER, 1400, 2000, AUTOPILOT(ap_throttle_max)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_altitude_p)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_altitude_i)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_altitude_d)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_altitude_f)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_position_p)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_position_i)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_position_d)),
    dir(U8, MASTER, 0, 200, AUTOPILOT(ap_position_a)),
    dir(U8, MASTER, 10, 250, AUTOPILOT(ap_position_cutoff)),
    dir(U8, MASTER, 10, 70, AUTOPILOT(ap_max_angle)),
    // user mode-box names: four 16-byte texts back to back, no terminator
    str(HARDWARE, 1, 16, NAMED("box_user_1_name", 553, ModeBoxNamesConfig, names[0])),
    str(HARDWARE, 1, 16, NAMED("box_user_2_name", 553, ModeBoxNamesConfig, names[1])),
    str(HARDWARE, 1, 16, NAMED("box_user_3_name", 553, ModeBoxNamesConfig, names[2])),
    str(HARDWARE, 1, 16, NAMED("box_user_4_name", 553, ModeBoxNamesConfig, names[3])),
};

#undef AT
#undef FIELD
#undef NAMED
#undef GYRO
#undef ACC
#undef MAG
#undef BARO
#undef RX
#undef BLACKBOX
#undef MOTOR
#undef FAILSAFE
#undef BATTERY
#undef MIXER
#undef MODE3D
#undef RATE
#undef RATE_AS
#undef IMU
#undef GPS
#undef RESCUE
#undef PID
#undef PID_AS
#undef OSD
#undef POS
#undef SYSTEM
#undef AUTOPILOT

// Adding or removing a row without matching kSettingRowCount stops the build here, and so does
// changing the count without the rows.
static_assert(sizeof(kSources) / sizeof(kSources[0]) == kSettingRowCount);

// Bytes a row's value occupies from its offset, as written. Array rows take the element width
// times the count in config's low byte, so arr(I16, ..., 4, ...) takes 2 * 4 = 8. String rows take
// the maximum in byte 1. Every other mode takes one value's width, which for a bitset row is
// always 4 because bit() always uses U32.
constexpr int footprint(const RowSource& s) {
    switch (s.type & kSettingModeMask) {
    case kModeArray:
        // The count sits in the low byte because arr takes it as a uint8_t, so an array is at most
        // 255 elements.
        return valueBytes(s.type) * int(s.config & 0xFF);
    case kModeString:
        // The maximum length written by str, in bits 8..15.
        return int((s.config >> 8) & 0xFF);
    default:
        return valueBytes(s.type);
    }
}

// Every value lies inside the field it was written against.
constexpr bool everyRowFitsItsField() {
    // Checks each source row in turn; the first rule one breaks makes the whole check false.
    for (const RowSource& s : kSources) {
        // A value wider than its field would spill into the next one. For example, a U16 row
        // written against a one-byte field gives 2 > 1.
        if (footprint(s) > s.fieldBytes) return false;
        // A bitset row's bit has to lie inside its value: with the U32 type that means bits 0..31.
        if ((s.type & kSettingModeMask) == kModeBitset && int(s.config) >= 8 * valueBytes(s.type)) return false;
        // A lookup row has to name an existing value-name list.
        if ((s.type & kSettingModeMask) == kModeLookup && s.config >= uint32_t(kValueNameListCount)) return false;
    }
    return true;
}
// A row breaking any of these rules fails the build instead of reaching the running table.
static_assert(everyRowFitsItsField());

// Turns each source row into the stored SettingRow at compile time. The name, type byte, group and
// offset carry over, config is split into four bytes, and fieldBytes is dropped.
constexpr std::array<SettingRow, kSettingRowCount> buildRows() {
    // Value-initialized, so every row is zeroed before the loop fills all kSettingRowCount of
    // them.
    std::array<SettingRow, kSettingRowCount> rows{};
    for (int i = 0; i < kSettingRowCount; ++i) {
        // Source and stored row share one index, so the order of kSources is the order of the
        // table.
        const RowSource& s = kSources[i];
        // The config word is stored little-endian: 0x03E8FC18 becomes {0x18, 0xFC, 0xE8, 0x03},
        // which configHalf and configWord join back together.
        rows[i] =
            SettingRow{s.name,
                       s.type,
                       {uint8_t(s.config), uint8_t(s.config >> 8), uint8_t(s.config >> 16), uint8_t(s.config >> 24)},
                       s.group,
                       s.offset};
    }
    return rows;
}

// Computed by buildRows during compilation, so the running code only reads this table; settingRows
// and findSetting return pointers into it.
constexpr std::array<SettingRow, kSettingRowCount> kRows = buildRows();
// The row count as the 16-bit value settingRowCount returns; kSettingRowCount was already checked
// against the length of kSources.
constexpr uint16_t kRowCount = kSettingRowCount;

// One signed 16-bit half of config: half 0 joins bytes 0 and 1, and half 1 joins bytes 2 and 3.
// From {0x18, 0xFC, 0xE8, 0x03}, half 0 is 0xFC18 = -1000 and half 1 is 0x03E8 = 1000.
int16_t configHalf(const SettingRow& row, int half) {
    return int16_t(uint16_t(row.config[2 * half] | row.config[2 * half + 1] << 8));
}

// The four config bytes as one 32-bit word with byte 0 lowest: the U32 maximum written by dir, or
// the number held by a lookup, array or bitset row.
uint32_t configWord(const SettingRow& row) {
    return uint32_t(row.config[0]) | uint32_t(row.config[1]) << 8 | uint32_t(row.config[2]) << 16 |
           uint32_t(row.config[3]) << 24;
}

}  // namespace

// The first row of the table; settingRowCount() rows follow it in the order of kSources.
const SettingRow* settingRows() { return kRows.data(); }
uint16_t settingRowCount() { return kRowCount; }

// Width of one value, 1, 2 or 4 bytes, from the type bits; the whole size of an array or string
// row comes from settingFootprintBytes instead.
int settingValueBytes(const SettingRow& row) { return valueBytes(row.type); }

// Lower bound of a direct row, read back from the config that dir wrote.
int64_t settingMinimum(const SettingRow& row) {
    switch (settingType(row)) {
    // dir keeps no minimum for U32 rows, so the bound is 0.
    case kSettingU32:
        return 0;
    case kSettingI32:
        return -int64_t(int32_t(configWord(row)));
    case kSettingU8:
    case kSettingU16:
        // Unsigned 8- and 16-bit bounds are read as unsigned 16-bit values. A stored 40000 comes
        // back from configHalf as int16 -25536, and the cast restores 40000.
        return uint16_t(configHalf(row, 0));
    default:
        // Signed types keep the half as signed, so a stored -1000 reads back as -1000.
        return configHalf(row, 0);
    }
}

// Upper bound of a direct row, read from the same config as settingMinimum but from the high half
// or the whole word.
int64_t settingMaximum(const SettingRow& row) {
    switch (settingType(row)) {
    case kSettingU32:
        // The whole word widened to 64 bits without sign: a maximum of 4294967295 stays 4294967295
        // and does not become -1.
        return configWord(row);
    case kSettingI32:
        return int32_t(configWord(row));
    case kSettingU8:
    case kSettingU16:
        // The upper half read as unsigned: a 0..65535 row stores 0xFFFF, which comes back as 65535
        // and not as -1.
        return uint16_t(configHalf(row, 1));
    default:
        return configHalf(row, 1);
    }
}

// Fills low and high for the modes that have a numeric range and returns true. For any other mode
// it returns false and leaves both outputs untouched.
bool settingRange(const SettingRow& row, int64_t* low, int64_t* high) {
    switch (settingMode(row)) {
    // The bounds come straight from the row's config through settingMinimum and settingMaximum.
    case kModeDirect:
        *low = settingMinimum(row);
        *high = settingMaximum(row);
        return true;
    // A lookup value is an index into its list, so a list of two names gives 0..1. An empty list
    // would give high -1, below low, and settingAccepts would then take no value.
    case kModeLookup:
        *low = 0;
        *high = valueNameList(settingLookupList(row)).count - 1;
        return true;
    // A single bit takes only 0 or 1, whatever the rest of the mask holds.
    case kModeBitset:
        *low = 0;
        *high = 1;
        return true;
    // Array and string rows have no single numeric range, so callers get false.
    default:
        return false;
    }
}

// True only when the row has a range and value lies inside it, both ends included. Array and
// string rows always give false, because settingRange does. For example, a row written dir(U8,
// ..., 1, 255, ...) refuses both 0 and 256.
bool settingAccepts(const SettingRow& row, int64_t value) {
    int64_t low = 0, high = 0;
    return settingRange(row, &low, &high) && value >= low && value <= high;
}

// Runtime counterpart of footprint, built on the row accessors: the number of bytes a value
// occupies from the row's offset in its group's record.
int settingFootprintBytes(const SettingRow& row) {
    switch (settingMode(row)) {
    case kModeArray:
        // Array rows take one value's width times the element count, as in footprint.
        return settingValueBytes(row) * settingArrayLength(row);
    case kModeString:
        // String rows take their maximum length, the same byte count that everyRowFitsItsField
        // checked against the field.
        return settingStringMaximum(row);
    default:
        return settingValueBytes(row);
    }
}

// Linear search through every row in table order, comparing names with strcasecmp so case does not
// matter. The first match wins, and nullptr comes back when no name matches, so callers have to
// check the result before using it.
const SettingRow* findSetting(const char* name) {
    for (const SettingRow& row : kRows) {
        if (strcasecmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

}  // namespace avq::fw
