#pragma once
#include <cstddef>
#include <cstdint>

// Parameter groups owned by the firmware base: their byte layout is the
// EEPROM image's, so every size and stated offset is pinned.

namespace avq::fw {

// Group 526: time zone.
struct TimeZoneConfig {
    int16_t timezone_offset_minutes;
};
static_assert(sizeof(TimeZoneConfig) == 2);

// Group 18: system configuration.
struct SystemConfig {
    uint8_t pidProfileIndex;   // 0..3
    uint8_t rateProfileIndex;  // 0..3
    uint8_t debug_mode;
    uint8_t task_statistics;
    uint8_t rate_6pos_switch;
    uint8_t reserved5;  // 1 by default, read by nothing
    uint8_t pwr_on_arm_grace;
    char boardIdentifier[5];  // "SITL"
    uint8_t unused12[2];
    uint8_t configurationState;  // 0 never configured, 1 configured
    uint8_t enable_stick_arming;
};
static_assert(sizeof(SystemConfig) == 16);
static_assert(offsetof(SystemConfig, debug_mode) == 2);
static_assert(offsetof(SystemConfig, pwr_on_arm_grace) == 6);
static_assert(offsetof(SystemConfig, boardIdentifier) == 7);
static_assert(offsetof(SystemConfig, configurationState) == 14);
static_assert(offsetof(SystemConfig, enable_stick_arming) == 15);

// Group 19: configured feature set (FeatureBit, firmware/base/config.h).
struct FeatureConfig {
    uint32_t enabledFeatures;
};
static_assert(sizeof(FeatureConfig) == 4);
// GPS, TELEMETRY, the simulator receiver, OSD, AIRMODE, ANTI_GRAVITY.
constexpr uint32_t kDefaultFeatures = 0x10444480u;

// Group 6: motors.
struct MotorConfig {
    uint16_t motor_pwm_rate;
    uint8_t motor_pwm_protocol;
    uint8_t use_unsynced_pwm;
    uint8_t motor_pwm_inversion;
    uint8_t forceBidirUnsupported;  // byte 5: no setting writes it
    uint8_t dshot_bidir;
    uint8_t dshot_edt;
    uint8_t ioTags[8];
    uint8_t reserved16;
    uint8_t bidirPinsChecked;  // byte 17: no setting writes it
    uint8_t reserved18;
    uint8_t motor_output_reordering[8];
    uint8_t reserved27;
    uint16_t motor_idle;  // 0.01 %
    uint16_t max_throttle;
    uint16_t min_command;
    uint16_t motor_kv;
    uint8_t motor_poles;
    uint8_t reserved37;
};
static_assert(sizeof(MotorConfig) == 38);
static_assert(offsetof(MotorConfig, motor_pwm_protocol) == 2);
static_assert(offsetof(MotorConfig, forceBidirUnsupported) == 5);
static_assert(offsetof(MotorConfig, dshot_bidir) == 6);
static_assert(offsetof(MotorConfig, ioTags) == 8);
static_assert(offsetof(MotorConfig, bidirPinsChecked) == 17);
static_assert(offsetof(MotorConfig, motor_output_reordering) == 19);

// Motor protocols (`motor_pwm_protocol`).
enum MotorProtocol : uint8_t {
    kProtocolPwm = 0,
    kProtocolOneshot125 = 1,
    kProtocolOneshot42 = 2,
    kProtocolMultishot = 3,
    kProtocolBrushed = 4,
    kProtocolDshot150 = 5,
    kProtocolDshot300 = 6,
    kProtocolDshot600 = 7,
    kProtocolProshot1000 = 8,
    kProtocolDisabled = 9,
};

// Group 503: beeper output.
struct BeeperOutputConfig {
    uint8_t ioTag;
    uint8_t beeper_inversion;
    uint8_t beeper_od;
    uint8_t reserved3;
    uint16_t beeper_frequency;
};
static_assert(sizeof(BeeperOutputConfig) == 6);

// Group 556: scheduler.
struct SchedulerConfig {
    uint16_t scheduler_relax_rx;
    uint16_t scheduler_relax_osd;
    uint16_t cpu_late_limit_permille;
    uint16_t scheduler_debug_task;
};
static_assert(sizeof(SchedulerConfig) == 8);

// Group 524: spare, read by no module.
struct SpareGroup524 {
    uint16_t word0;
    uint8_t byte2;
    uint8_t byte3;
};
static_assert(sizeof(SpareGroup524) == 4);

// Group 543: spare group of eight u16, read by no module.
struct SpareGroup543 {
    uint16_t values[8];
};
static_assert(sizeof(SpareGroup543) == 16);

// Group 26: 3-D mode.
struct Mode3dConfig {
    uint16_t deadband3d_low;       // 3d_deadband_low
    uint16_t deadband3d_high;      // 3d_deadband_high
    uint16_t neutral3d;            // 3d_neutral
    uint16_t deadband3d_throttle;  // 3d_deadband_throttle
    uint16_t limit3d_low;          // 3d_limit_low
    uint16_t limit3d_high;         // 3d_limit_high
    uint8_t switched_mode3d;       // 3d_switched_mode
    uint8_t reserved13;
};
static_assert(sizeof(Mode3dConfig) == 14);

// Group 544: RPM filter.
struct RpmFilterConfig {
    uint8_t rpm_filter_harmonics;
    uint8_t rpm_filter_weights[3];
    uint8_t rpm_filter_min_hz;
    uint8_t reserved5;
    uint16_t rpm_filter_fade_range_hz;
    uint16_t rpm_filter_q;  // hundredths
    uint16_t rpm_filter_lpf_hz;
};
static_assert(sizeof(RpmFilterConfig) == 12);
static_assert(offsetof(RpmFilterConfig, rpm_filter_fade_range_hz) == 6);
static_assert(offsetof(RpmFilterConfig, rpm_filter_lpf_hz) == 10);

// Group 502: beeper modes.
struct BeeperConfig {
    uint32_t beeperOffFlags;  // bit id - 1 set = muted
    uint8_t beeper_dshot_beacon_tone;
    uint8_t reserved5[3];
    uint32_t dshotBeaconOffFlags;
};
static_assert(sizeof(BeeperConfig) == 12);
static_assert(offsetof(BeeperConfig, dshotBeaconOffFlags) == 8);

// Live storage of these groups.
BeeperConfig& beeperConfig();
RpmFilterConfig& rpmFilterConfig();
Mode3dConfig& mode3dConfig();
TimeZoneConfig& timeZoneConfig();
SystemConfig& systemConfig();
FeatureConfig& featureConfig();
MotorConfig& motorConfig();
BeeperOutputConfig& beeperOutputConfig();
SchedulerConfig& schedulerConfig();
SpareGroup524& spareGroup524();
SpareGroup543& spareGroup543();

// Reset functions and templates of these groups.
void resetGroup524Defaults(void* storage);
void resetGroup543Defaults(void* storage);
void resetMotorGroup(void* storage);
extern const TimeZoneConfig kTimeZoneConfigDefaults;
extern const SystemConfig kSystemConfigDefaults;
extern const FeatureConfig kFeatureConfigDefaults;
extern const BeeperOutputConfig kBeeperOutputConfigDefaults;
extern const SchedulerConfig kSchedulerConfigDefaults;
extern const Mode3dConfig kMode3dConfigDefaults;
extern const RpmFilterConfig kRpmFilterConfigDefaults;
extern const BeeperConfig kBeeperConfigDefaults;

}  // namespace avq::fw
