#pragma once
#include <cstddef>
#include <cstdint>

// Sensor and battery parameter groups of the flight control. Their byte
// layouts are stored raw in the EEPROM image.

namespace avq::fw {

// Gyro filter types (`gyro_lpf1_type`, `dterm_lpf1_type`, ...).
enum FilterKind : uint8_t { kFilterPt1 = 0, kFilterBiquad = 1, kFilterPt2 = 2, kFilterPt3 = 3 };

// Group 10: gyro.
struct GyroConfig {
    uint8_t gyro_calib_noise_limit;
    uint8_t gyro_hardware_lpf;
    uint8_t gyroToUse;      // mask, 1
    uint8_t gyrosDetected;  // mask
    uint16_t gyro_lpf1_static_hz;
    uint16_t gyro_lpf2_static_hz;
    uint16_t gyro_notch1_hz;
    uint16_t gyro_notch1_cutoff;
    uint16_t gyro_notch2_hz;
    uint16_t gyro_notch2_cutoff;
    int16_t gyro_offset_yaw;  // 0.01 deg/s
    uint16_t yaw_spin_threshold;
    uint16_t gyro_calib_duration;  // 10 ms
    uint16_t gyro_lpf1_dyn_min_hz;
    uint16_t gyro_lpf1_dyn_max_hz;
    uint8_t gyro_overflow_detect;
    uint8_t gyro_lpf1_type;
    uint8_t gyro_lpf2_type;
    uint8_t yaw_spin_recovery;
    uint8_t gyro_filter_debug_axis;
    uint8_t gyro_lpf1_dyn_expo;
    uint8_t simplified_gyro_filter;
    uint8_t simplified_gyro_filter_multiplier;
    uint8_t reserved34[2];
};
static_assert(sizeof(GyroConfig) == 36);
static_assert(offsetof(GyroConfig, gyro_lpf1_static_hz) == 4);
static_assert(offsetof(GyroConfig, gyro_offset_yaw) == 16);

// Group 35: accelerometer.
struct AccConfig {
    uint16_t acc_lpf_hz;
    uint8_t acc_hardware;
    uint8_t reserved3;
    int16_t acc_calibration[3];   // zero offsets x, y, z
    uint16_t accCalibrationDone;  // set when any offset is not 0
    int16_t acc_trim_roll;
    int16_t acc_trim_pitch;
};
static_assert(sizeof(AccConfig) == 16);
static_assert(offsetof(AccConfig, acc_calibration) == 4);
static_assert(offsetof(AccConfig, accCalibrationDone) == 10);

// Group 2: board alignment (degrees). Stored as 32-bit words whose low halves
// the settings write; read as those halves, every stored word in range keeps
// its value and a negative setting keeps its sign.
struct BoardAlignmentConfig {
    int16_t align_board_roll;
    int16_t reserved2;
    int16_t align_board_pitch;
    int16_t reserved6;
    int16_t align_board_yaw;
    int16_t reserved10;
};
static_assert(sizeof(BoardAlignmentConfig) == 12);
static_assert(offsetof(BoardAlignmentConfig, align_board_pitch) == 4);
static_assert(offsetof(BoardAlignmentConfig, align_board_yaw) == 8);

// Group 38: barometer.
struct BaroConfig {
    uint8_t baro_bustype;
    uint8_t baro_spi_device;
    uint8_t baro_i2c_device;
    uint8_t baro_i2c_address;
    uint8_t baro_hardware;
    uint8_t reserved5[3];
};
static_assert(sizeof(BaroConfig) == 8);

// Sensor alignment kinds (`align_mag`, the gyro device's alignment).
enum SensorAlignment : uint8_t {
    kAlignDefault = 0,
    kAlignCw0 = 1,
    kAlignCw90 = 2,
    kAlignCw180 = 3,
    kAlignCw270 = 4,
    kAlignCw0Flip = 5,
    kAlignCw90Flip = 6,
    kAlignCw180Flip = 7,
    kAlignCw270Flip = 8,
    kAlignCustom = 9,
};

// Group 40: compass.
struct CompassConfig {
    uint8_t align_mag;
    uint8_t mag_hardware;
    uint8_t mag_bustype;
    uint8_t mag_i2c_device;
    uint8_t mag_i2c_address;
    uint8_t mag_spi_device;
    int16_t mag_calibration[3];
    uint8_t reserved12[4];
    int16_t mag_align_roll;  // 0.1 degree
    int16_t mag_align_pitch;
    int16_t mag_align_yaw;
};
static_assert(sizeof(CompassConfig) == 22);
static_assert(offsetof(CompassConfig, align_mag) == 0);
static_assert(offsetof(CompassConfig, mag_align_roll) == 16);

// Group 540: gyro device.
struct GyroDeviceConfig {
    uint8_t gyro_1_bustype;
    uint8_t gyro_1_spibus;
    uint8_t gyro_1_i2cBus;
    uint8_t gyro_1_i2c_address;
    uint8_t reserved4[3];
    uint8_t alignment;          // byte 7
    int16_t gyro_1_align_roll;  // 0.1 degree
    int16_t gyro_1_align_pitch;
    int16_t gyro_1_align_yaw;
    uint8_t reserved14[2];
};
static_assert(sizeof(GyroDeviceConfig) == 16);
static_assert(offsetof(GyroDeviceConfig, alignment) == 7);

// Group 258: voltage sensor scaling.
struct VoltageSensorConfig {
    uint8_t vbat_scale;
    uint8_t vbat_divider;
    uint8_t vbat_multiplier;
};
static_assert(sizeof(VoltageSensorConfig) == 3);

// Groups 256 (ADC) and 257 (virtual): current sensor scale and offset.
struct CurrentSensorConfig {
    int16_t scale;   // ibata_scale / ibatv_scale
    int16_t offset;  // ibata_offset / ibatv_offset
};
static_assert(sizeof(CurrentSensorConfig) == 4);

// Group 517: ESC sensor.
struct EscSensorConfig {
    uint8_t esc_sensor_halfduplex;
    uint8_t reserved1;
    uint16_t esc_sensor_current_offset;
};
static_assert(sizeof(EscSensorConfig) == 4);

enum BatteryMeterKind : uint32_t { kVoltageMeterNone = 0, kVoltageMeterAdc = 1, kVoltageMeterEsc = 2 };
enum CurrentMeterKind : uint32_t {
    kCurrentMeterNone = 0,
    kCurrentMeterAdc = 1,
    kCurrentMeterVirtual = 2,
    kCurrentMeterEsc = 3,
    kCurrentMeterMsp = 4,
};

// Group 11: battery (0.01 V per cell).
struct BatteryConfig {
    uint16_t vbat_max_cell_voltage;
    uint16_t vbat_min_cell_voltage;
    uint16_t vbat_warning_cell_voltage;
    uint16_t vbat_detect_cell_voltage;
    uint8_t vbat_cutoff_percent;
    uint8_t reserved9[3];
    uint32_t battery_meter;
    uint32_t current_meter;
    uint16_t bat_capacity;
    uint8_t use_vbat_alerts;
    uint8_t use_cbat_alerts;
    uint8_t cbat_alert_percent;
    uint8_t vbat_hysteresis;
    uint16_t vbat_full_cell_voltage;
    uint8_t force_battery_cell_count;
    uint8_t vbat_display_lpf_period;
    uint8_t ibat_lpf_period;
    uint8_t vbat_duration_for_warning;
    uint8_t vbat_duration_for_critical;
    uint8_t vbat_sag_lpf_period;
    uint8_t reserved34[2];
};
static_assert(sizeof(BatteryConfig) == 36);
static_assert(offsetof(BatteryConfig, vbat_cutoff_percent) == 8);
static_assert(offsetof(BatteryConfig, battery_meter) == 12);
static_assert(offsetof(BatteryConfig, current_meter) == 16);
static_assert(offsetof(BatteryConfig, bat_capacity) == 20);
static_assert(offsetof(BatteryConfig, vbat_full_cell_voltage) == 26);
static_assert(offsetof(BatteryConfig, force_battery_cell_count) == 28);
static_assert(offsetof(BatteryConfig, vbat_sag_lpf_period) == 33);

enum GpsProvider : uint8_t { kGpsNmea = 0, kGpsUblox = 1, kGpsMsp = 2, kGpsVirtual = 3 };

// Group 30: GPS; fields in the order of the gps_ settings: gps_provider,
// gps_sbas_mode, gps_auto_config, gps_auto_baud, gps_ublox_acquire_model,
// gps_ublox_flight_model, gps_update_rate_hz, gps_ublox_use_galileo,
// gps_set_home_point_once, gps_use_3d_speed, gps_sbas_integrity,
// gps_ublox_utc_standard, gps_nmea_custom_commands.
struct GpsConfig {
    uint8_t provider;
    uint8_t sbasMode;
    uint8_t autoConfig;
    uint8_t autoBaud;
    uint8_t acquireModel;
    uint8_t flightModel;
    uint8_t updateRateHz;
    uint8_t useGalileo;
    uint8_t setHomePointOnce;
    uint8_t use3dSpeed;
    uint8_t sbasIntegrity;
    uint8_t utcStandard;
    char nmeaCustomCommands[65];
};
static_assert(sizeof(GpsConfig) == 77);
static_assert(offsetof(GpsConfig, nmeaCustomCommands) == 12);

// Live storage of these groups.
GpsConfig& gpsConfig();
GyroConfig& gyroConfig();
AccConfig& accConfig();
BoardAlignmentConfig& boardAlignmentConfig();
BaroConfig& baroConfig();
CompassConfig& compassConfig();
GyroDeviceConfig& gyroDeviceConfig();
VoltageSensorConfig& voltageSensorConfig();
CurrentSensorConfig& virtualCurrentSensorConfig();
CurrentSensorConfig& adcCurrentSensorConfig();
EscSensorConfig& escSensorConfig();
BatteryConfig& batteryConfig();

void resetGyroGroup(void* storage);
void resetAccGroup(void* storage);
void resetBaroGroup(void* storage);
void resetCompassGroup(void* storage);
void resetGyroDeviceGroup(void* storage);
void resetVoltageSensorGroup(void* storage);
extern const BoardAlignmentConfig kBoardAlignmentConfigDefaults;
extern const CurrentSensorConfig kAdcCurrentSensorConfigDefaults;
extern const EscSensorConfig kEscSensorConfigDefaults;
extern const BatteryConfig kBatteryConfigDefaults;
extern const GpsConfig kGpsConfigDefaults;

}  // namespace avq::fw
