/*
 * Provides the live storage for twelve sensor and battery parameter groups, along with their
 * power-on defaults. Some groups take their defaults from a const struct, while others use a reset
 * function that writes into the untyped group storage. These reset functions set only the fields
 * they name and leave the rest as storage holds them.
 */
#include "firmware/flight/sensor_groups.h"

#include "firmware/base/param_group.h"

namespace avq::fw {

// Live storage of the groups declared with this module.
AVQ_PARAM_GROUP_STORAGE(GpsConfig, gpsConfig)
AVQ_PARAM_GROUP_STORAGE(CompassConfig, compassConfig)
AVQ_PARAM_GROUP_STORAGE(AccConfig, accConfig)
AVQ_PARAM_GROUP_STORAGE(GyroConfig, gyroConfig)
AVQ_PARAM_GROUP_STORAGE(BoardAlignmentConfig, boardAlignmentConfig)
AVQ_PARAM_GROUP_STORAGE(BaroConfig, baroConfig)
AVQ_PARAM_GROUP_STORAGE(VoltageSensorConfig, voltageSensorConfig)
AVQ_PARAM_GROUP_STORAGE(CurrentSensorConfig, virtualCurrentSensorConfig)
AVQ_PARAM_GROUP_STORAGE(CurrentSensorConfig, adcCurrentSensorConfig)
AVQ_PARAM_GROUP_STORAGE(EscSensorConfig, escSensorConfig)
AVQ_PARAM_GROUP_STORAGE(GyroDeviceConfig, gyroDeviceConfig)
AVQ_PARAM_GROUP_STORAGE(BatteryConfig, batteryConfig)

const BoardAlignmentConfig kBoardAlignmentConfigDefaults = {};
const CurrentSensorConfig kAdcCurrentSensorConfigDefaults = {400, 0};
const EscSensorConfig kEscSensorConfigDefaults = {0, 0, 0};

// Designated initializers must list the fields in declaration order. Voltages are in 0.01 V per
// cell: 430 is a 4.30 V maximum, 330 the minimum, 350 the warning level and 410 a full cell.
const BatteryConfig kBatteryConfigDefaults = {
    .vbat_max_cell_voltage = 430,
    .vbat_min_cell_voltage = 330,
    .vbat_warning_cell_voltage = 350,
    .vbat_detect_cell_voltage = 300,
    .vbat_cutoff_percent = 100,
    .reserved9 = {0, 0, 0},
    .battery_meter = kVoltageMeterNone,
    .current_meter = kCurrentMeterVirtual,
    .bat_capacity = 0,
    .use_vbat_alerts = 1,
    .use_cbat_alerts = 0,
    .cbat_alert_percent = 10,
    .vbat_hysteresis = 1,
    .vbat_full_cell_voltage = 410,
    .force_battery_cell_count = 0,
    .vbat_display_lpf_period = 30,
    .ibat_lpf_period = 10,
    .vbat_duration_for_warning = 0,
    .vbat_duration_for_critical = 0,
    .vbat_sag_lpf_period = 2,
    .reserved34 = {0, 0},
};

// Casts the storage to GyroConfig. The notch fields, gyrosDetected and the reserved bytes are not
// touched. A calibration duration of 125 in 10 ms units is 1.25 s.
void resetGyroGroup(void* storage) {
    auto* g = static_cast<GyroConfig*>(storage);
    g->gyro_calib_noise_limit = 48;
    g->gyro_hardware_lpf = 0;  // NORMAL
    g->gyroToUse = 1;
    g->gyro_lpf1_static_hz = 250;
    g->gyro_lpf2_static_hz = 500;
    g->gyro_offset_yaw = 0;
    g->yaw_spin_threshold = 1950;
    g->gyro_calib_duration = 125;
    g->gyro_lpf1_dyn_min_hz = 250;
    g->gyro_lpf1_dyn_max_hz = 500;
    g->gyro_overflow_detect = 2;  // ALL
    g->gyro_lpf1_type = kFilterPt1;
    g->gyro_lpf2_type = kFilterPt1;
    g->yaw_spin_recovery = 2;       // AUTO
    g->gyro_filter_debug_axis = 0;  // ROLL
    g->gyro_lpf1_dyn_expo = 5;
    g->simplified_gyro_filter = 1;
    g->simplified_gyro_filter_multiplier = 100;
}

// Only the filter cutoff and the hardware choice are set; the calibration offsets, the done flag
// and the trims keep whatever storage holds.
void resetAccGroup(void* storage) {
    auto* a = static_cast<AccConfig*>(storage);
    a->acc_lpf_hz = 25;
    a->acc_hardware = 0;  // AUTO
}

void resetBaroGroup(void* storage) {
    static_cast<BaroConfig*>(storage)->baro_hardware = 1;  // NONE
}

void resetCompassGroup(void* storage) {
    auto* c = static_cast<CompassConfig*>(storage);
    c->align_mag = kAlignDefault;
    c->mag_hardware = 1;  // NONE
}

// Leaves the gyro device group's storage unchanged.
void resetGyroDeviceGroup(void*) {}

void resetVoltageSensorGroup(void* storage) {
    auto* v = static_cast<VoltageSensorConfig*>(storage);
    v->vbat_scale = 110;
    v->vbat_divider = 10;
    v->vbat_multiplier = 1;
}

// The same declaration-order rule as the battery defaults applies here; the provider defaults to
// the virtual GPS.
const GpsConfig kGpsConfigDefaults = {
    .provider = kGpsVirtual,
    .sbasMode = 5,  // NONE
    .autoConfig = 1,
    .autoBaud = 0,
    .acquireModel = 1,  // STATIONARY
    .flightModel = 7,   // AIRBORNE_4G
    .updateRateHz = 10,
    .useGalileo = 0,
    .setHomePointOnce = 0,
    .use3dSpeed = 0,
    .sbasIntegrity = 0,
    .utcStandard = 0,  // AUTO
    .nmeaCustomCommands = {},
};

}  // namespace avq::fw
