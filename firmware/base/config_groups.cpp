/*
 * Defines the live storage of this module's parameter groups and what each one resets to. Most
 * groups have a const template of default values. The spare groups 524 and 543 and the motor group
 * instead have a reset function that writes into the storage it is handed. The templates follow
 * the field order of the header, whose static_asserts pin every offset to the EEPROM layout.
 */
#include "firmware/base/config_groups.h"

#include <cstring>

#include "firmware/base/param_group.h"

namespace avq::fw {

// Live storage of the groups declared with this module.
AVQ_PARAM_GROUP_STORAGE(BeeperConfig, beeperConfig)
AVQ_PARAM_GROUP_STORAGE(RpmFilterConfig, rpmFilterConfig)
AVQ_PARAM_GROUP_STORAGE(Mode3dConfig, mode3dConfig)
AVQ_PARAM_GROUP_STORAGE(TimeZoneConfig, timeZoneConfig)
AVQ_PARAM_GROUP_STORAGE(SystemConfig, systemConfig)
AVQ_PARAM_GROUP_STORAGE(FeatureConfig, featureConfig)
AVQ_PARAM_GROUP_STORAGE(BeeperOutputConfig, beeperOutputConfig)
AVQ_PARAM_GROUP_STORAGE(SpareGroup524, spareGroup524)
AVQ_PARAM_GROUP_STORAGE(MotorConfig, motorConfig)
AVQ_PARAM_GROUP_STORAGE(SchedulerConfig, schedulerConfig)
AVQ_PARAM_GROUP_STORAGE(SpareGroup543, spareGroup543)

const TimeZoneConfig kTimeZoneConfigDefaults = {0};

// configurationState starts at 0, the header's never-configured value. Both profile indexes start
// at 0, inside their 0..3 range.
const SystemConfig kSystemConfigDefaults = {
    .pidProfileIndex = 0,
    .rateProfileIndex = 0,
    .debug_mode = 0,
    .task_statistics = 1,
    .rate_6pos_switch = 0,
    .reserved5 = 1,
    .pwr_on_arm_grace = 5,
    .boardIdentifier = {'S', 'I', 'T', 'L', 0},
    .unused12 = {0, 0},
    .configurationState = 0,
    .enable_stick_arming = 0,
};

const FeatureConfig kFeatureConfigDefaults = {kDefaultFeatures};

const BeeperOutputConfig kBeeperOutputConfigDefaults = {
    .ioTag = 0, .beeper_inversion = 0, .beeper_od = 1, .reserved3 = 0, .beeper_frequency = 0};

const SchedulerConfig kSchedulerConfigDefaults = {
    .scheduler_relax_rx = 25, .scheduler_relax_osd = 25, .cpu_late_limit_permille = 10, .scheduler_debug_task = 0};

// Takes untyped storage so it fits a generic reset hook; the pointer must really address a
// SpareGroup524.
void resetGroup524Defaults(void* storage) {
    auto* g = static_cast<SpareGroup524*>(storage);
    g->word0 = 1;
    g->byte2 = 1;
    g->byte3 = 0;
}

void resetGroup543Defaults(void* storage) {
    auto* g = static_cast<SpareGroup543*>(storage);
    // The fill comes first, so all eight values are 0xFFFF before the table is applied.
    std::memset(g, 0xFF, sizeof(*g));
    // UART1..UART5 rows written again from their table.
    static const struct {
        uint8_t portId;
        uint16_t value;
    } kRows[5] = {{51, 0xFFFF}, {52, 0xFFFF}, {53, 0xFFFF}, {54, 0xFFFF}, {55, 0xFFFF}};
    // Port ids 51 to 55 map to indexes 0 to 4 by subtracting 51; for example, 53 writes values[2].
    // values[5] to values[7] keep the fill, and since every row holds 0xFFFF the result equals the
    // fill.
    for (const auto& row : kRows) g->values[row.portId - 51] = row.value;
}

// Only the named fields are written. use_unsynced_pwm, motor_pwm_inversion, the bytes at offsets 5
// and 17, ioTags and the reserved bytes keep whatever the storage held.
void resetMotorGroup(void* storage) {
    auto* m = static_cast<MotorConfig*>(storage);
    m->motor_pwm_rate = 480;
    m->motor_pwm_protocol = kProtocolDshot600;
    m->dshot_bidir = 0;
    m->dshot_edt = 0;
    // Identity mapping: output i drives motor i.
    for (uint8_t i = 0; i < 8; ++i) m->motor_output_reordering[i] = i;
    m->motor_idle = 550;
    m->max_throttle = 2000;
    m->min_command = 1000;
    m->motor_kv = 1960;
    m->motor_poles = 14;
}

// Positional in declaration order: deadband low 1406, high 1514, neutral 1460, throttle deadband
// 50, limits 1000 to 2000, switched mode 0, reserved 0.
const Mode3dConfig kMode3dConfigDefaults = {1406, 1514, 1460, 50, 1000, 2000, 0, 0};

const RpmFilterConfig kRpmFilterConfigDefaults = {3, {100, 100, 100}, 100, 0, 50, 500, 150};

const BeeperConfig kBeeperConfigDefaults = {
    .beeperOffFlags = 0, .beeper_dshot_beacon_tone = 1, .reserved5 = {0, 0, 0}, .dshotBeaconOffFlags = 0x202};

}  // namespace avq::fw
