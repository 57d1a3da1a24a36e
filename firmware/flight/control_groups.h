/*
 * Declares the byte layouts of the flight-control parameter groups, together with their
 * live-storage accessors, reset functions and default records. Each struct is laid out member by
 * member, with reserved members holding the unused bytes, including those that alignment would
 * otherwise leave as padding. static_asserts pin the total sizes and key offsets, so a changed
 * member breaks the build rather than the stored layout. Step and unit encodings are noted beside
 * the fields that use them. The accessors return references into the storage defined with the
 * groups, so writes through them change the live configuration.
 */
#pragma once
#include <cstddef>
#include <cstdint>

// Receiver, arming, mode, rate, mixer and navigation parameter groups of the
// flight control. Their byte layouts are stored raw in the EEPROM image.

namespace avq::fw {

// Sizes of the fixed arrays below; changing one changes its group's size and fails that group's
// static_assert.
constexpr int kMaxSupportedRcChannels = 18;
constexpr int kRxChannelRangeCount = 4;
constexpr int kModeSwitchRuleCount = 20;
constexpr int kRateProfileCount = 4;
constexpr int kAdjustmentRangeCount = 30;
constexpr int kMotorMixRowCount = 8;

// Group 43 entry: per-channel receiver failsafe rule. Mode 0 auto, 1 hold,
// 2 set (value step x 25 + 750 us).
struct RxFailsafeRule {
    uint8_t mode;
    // In mode 2, a step of 40 stands for 40 x 25 + 750 = 1750 us.
    uint8_t step;
};
static_assert(sizeof(RxFailsafeRule) == 2);
struct RxFailsafeConfig {
    RxFailsafeRule rules[kMaxSupportedRcChannels];
};
// 18 rules of 2 bytes each give 36.
static_assert(sizeof(RxFailsafeConfig) == 36);

// Group 44 entry: channel range in us of the raw receiver value.
struct RxChannelRange {
    uint16_t min;
    uint16_t max;
};
static_assert(sizeof(RxChannelRange) == 4);
struct RxChannelRangeConfig {
    RxChannelRange ranges[kRxChannelRangeCount];
};
static_assert(sizeof(RxChannelRangeConfig) == 16);

// Group 24: receiver.
struct ReceiverConfig {
    uint8_t channelMap[8];
    uint8_t serialProvider;  // byte 8
    uint8_t serialrx_halfduplex;
    uint8_t rssi_channel;  // 0 none, else 1-based
    uint8_t rssi_scale;
    uint8_t rssi_invert;
    uint8_t reserved13;
    uint8_t reserved14;  // 1 by default
    uint8_t rc_smoothing;
    uint16_t mid_rc;
    uint16_t min_check;
    uint16_t max_check;
    uint8_t rssi_src_frame_errors;
    uint8_t max_aux_channels;
    uint8_t fpv_mix_degrees;
    uint8_t airmode_start_throttle_percent;
    uint16_t rx_min_usec;
    uint16_t rx_max_usec;
    int8_t rssi_offset;
    uint8_t rc_smoothing_setpoint_cutoff;
    uint8_t rc_smoothing_throttle_cutoff;
    uint8_t rc_smoothing_debug_axis;
    uint8_t rc_smoothing_auto_factor;
    uint8_t rc_smoothing_auto_factor_throttle;
    uint8_t rssi_src_frame_lpf_period;
    uint8_t rssi_smoothing;
    // These three bytes keep reserved41 at offset 41 and place msp_override_channels_mask 4-byte
    // aligned at 44.
    uint8_t reserved38[3];
    uint8_t reserved41;  // 1 by default
    uint8_t reserved42;  // 1 by default
    uint8_t msp_override_failsafe;
    uint32_t msp_override_channels_mask;
    uint8_t reserved48[4];
};
// Bytes 0-15 are single bytes, the three uint16 fields take 16-21 and the single bytes resume at
// 22, so nothing is padded.
static_assert(sizeof(ReceiverConfig) == 52);
static_assert(offsetof(ReceiverConfig, serialProvider) == 8);
static_assert(offsetof(ReceiverConfig, reserved14) == 14);
static_assert(offsetof(ReceiverConfig, fpv_mix_degrees) == 24);
static_assert(offsetof(ReceiverConfig, reserved41) == 41);
static_assert(offsetof(ReceiverConfig, msp_override_channels_mask) == 44);

// Group 16: arming.
struct ArmingConfig {
    uint8_t gyro_cal_on_first_arm;
    uint8_t auto_disarm_delay;
    uint8_t prearm_allow_rearm;
};
static_assert(sizeof(ArmingConfig) == 3);

// Group 25: stick deadbands.
struct DeadbandConfig {
    uint8_t deadband;
    uint8_t yaw_deadband;
    uint8_t yaw_control_reversed;
};
static_assert(sizeof(DeadbandConfig) == 3);

// Group 41 entry. A step s stands for 900 + 25 s us.
struct ModeSwitchRule {
    int32_t boxId;
    uint8_t auxChannelIndex;  // 0 = channel 5
    // startStep 24 stands for 900 + 25 x 24 = 1500 us, and endStep 48 stands for 2100 us.
    uint8_t startStep;
    uint8_t endStep;
    // Fills the byte before logic so that logic sits 4-byte aligned at offset 8 with no hidden
    // padding.
    uint8_t reserved7;
    int32_t logic;     // 0 OR, 1 AND
    int32_t linkedTo;  // 0 = no link
};
// 4 + four single bytes + 4 + 4 = 16, and 20 rules give 320.
static_assert(sizeof(ModeSwitchRule) == 16);
struct ModeSwitchConfig {
    ModeSwitchRule rules[kModeSwitchRuleCount];
};
static_assert(sizeof(ModeSwitchConfig) == 320);

// The values are fixed explicitly because rates_type stores them as a byte; resetRateProfiles
// picks kRatesActual, which is 3.
enum RatesType : uint8_t { kRatesSkyvane = 0, kRatesRaceflight = 1, kRatesKiss = 2, kRatesActual = 3, kRatesQuick = 4 };

// Group 12 entry: one rate profile.
struct RateProfile {
    uint8_t thr_mid;
    uint8_t thr_expo;
    uint8_t rates_type;
    uint8_t rcRates[3];  // roll_rc_rate, pitch_rc_rate, yaw_rc_rate
    uint8_t rcExpo[3];   // roll_expo, pitch_expo, yaw_expo
    uint8_t rates[3];    // roll_srate, pitch_srate, yaw_srate
    uint8_t throttle_limit_type;
    uint8_t throttle_limit_percent;
    // Starts at offset 14, 2-byte aligned after fourteen single bytes.
    uint16_t rateLimit[3];  // roll_rate_limit, pitch_rate_limit, yaw_rate_limit
    // The name takes offsets 20-28, and three single bytes then end the record at 32.
    char rateprofile_name[9];
    uint8_t quickrates_rc_expo;
    uint8_t thr_hover;
    uint8_t reserved31;
};
static_assert(sizeof(RateProfile) == 32);
static_assert(offsetof(RateProfile, rates_type) == 2);
static_assert(offsetof(RateProfile, rcRates) == 3);
static_assert(offsetof(RateProfile, rateprofile_name) == 20);
struct RateProfileSet {
    RateProfile profiles[kRateProfileCount];
};
static_assert(sizeof(RateProfileSet) == 128);

// Group 37 entry: in-flight adjustment rule.
struct AdjustmentRange {
    uint8_t auxChannelIndex;
    uint8_t startStep;
    uint8_t endStep;
    uint8_t adjustmentIndex;  // 1..31, 0 none
    uint8_t auxSwitchChannelIndex;
    uint8_t reserved5;
    // adjustmentCenter sits at 6 and adjustmentScale at 8 after six single bytes; 10 bytes per
    // range times 30 ranges give 300.
    uint16_t adjustmentCenter;
    uint16_t adjustmentScale;
};
static_assert(sizeof(AdjustmentRange) == 10);
struct AdjustmentRangeConfig {
    AdjustmentRange ranges[kAdjustmentRangeCount];
};
static_assert(sizeof(AdjustmentRangeConfig) == 300);

// failsafe_procedure holds these as a byte; the default record uses kFailsafeDrop, which is 1.
enum FailsafeProcedure : uint8_t { kFailsafeAutoLand = 0, kFailsafeDrop = 1, kFailsafeGpsRescue = 2 };

// Group 1: failsafe.
struct FailsafeConfig {
    uint16_t failsafe_throttle;
    uint16_t failsafe_throttle_low_delay;
    uint8_t failsafe_delay;
    uint8_t failsafe_landing_time;
    uint8_t failsafe_switch_mode;
    uint8_t failsafe_procedure;
    uint16_t failsafe_recovery_delay;
    uint8_t failsafe_stick_threshold;
    // Brings the record to 12 bytes, a multiple of the uint16 alignment.
    uint8_t reserved11;
};
static_assert(sizeof(FailsafeConfig) == 12);
// failsafe_delay is the first byte after the two uint16 fields; four single bytes then put
// failsafe_recovery_delay at 8.
static_assert(offsetof(FailsafeConfig, failsafe_delay) == 4);
static_assert(offsetof(FailsafeConfig, failsafe_procedure) == 7);
static_assert(offsetof(FailsafeConfig, failsafe_recovery_delay) == 8);
static_assert(offsetof(FailsafeConfig, failsafe_stick_threshold) == 10);

// Group 4 entry: custom motor mix row; throttle 0 ends the list.
struct MotorMixRow {
    float throttle;
    float roll;
    float pitch;
    float yaw;
};
static_assert(sizeof(MotorMixRow) == 16);
struct MotorMixConfig {
    MotorMixRow rows[kMotorMixRowCount];
};
// Eight rows of four floats: 8 x 16 = 128.
static_assert(sizeof(MotorMixConfig) == 128);

// Mixer kinds (byte 0 of the mixer configuration).
enum MixerKind : uint8_t {
    // The values count up from 1, so kMixerQuadX is 3 and kMixerQuadX1234 is 26; 0 names no kind.
    kMixerTri = 1,
    kMixerQuadP,
    kMixerQuadX,
    kMixerBi,
    kMixerGimbal,
    kMixerY6,
    kMixerHex6,
    kMixerFlyingWing,
    kMixerY4,
    kMixerHex6X,
    kMixerOctoX8,
    kMixerOctoFlatP,
    kMixerOctoFlatX,
    kMixerAirplane,
    kMixerHeli120Ccpm,
    kMixerHeli90Deg,
    kMixerVtail4,
    kMixerHex6H,
    kMixerPpmToServo,
    kMixerDualcopter,
    kMixerSinglecopter,
    kMixerAtail4,
    kMixerCustom,
    kMixerCustomAirplane,
    kMixerCustomTri,
    kMixerQuadX1234,
};

// Group 20: mixer.
struct MixerConfig {
    // Holds a MixerKind value; resetMixerGroup sets kMixerQuadX.
    uint8_t mixerMode;
    int8_t yaw_motors_reversed;
    uint8_t crashflip_motor_percent;
    uint8_t crashflip_rate;
    uint8_t mixer_type;
};
static_assert(sizeof(MixerConfig) == 5);
static_assert(offsetof(MixerConfig, crashflip_rate) == 3);

// Group 22: attitude estimator.
struct ImuConfig {
    uint16_t imu_dcm_kp;
    uint16_t imu_dcm_ki;
    uint8_t small_angle;
    uint8_t imu_process_denom;
    int16_t mag_declination;  // 0.1 degree
};
static_assert(sizeof(ImuConfig) == 8);
// small_angle follows the two uint16 gains.
static_assert(offsetof(ImuConfig, small_angle) == 4);

// Group 39: throttle tilt correction.
struct ThrottleCorrectionConfig {
    uint16_t thr_corr_angle;  // 0.1 degree
    uint8_t thr_corr_value;
    uint8_t reserved3;
};
static_assert(sizeof(ThrottleCorrectionConfig) == 4);

// Group 504: PID loop.
struct PidLoopConfig {
    uint8_t pid_process_denom;
    uint8_t runaway_takeoff_prevention;
    // Sits at offset 2 after two single bytes.
    uint16_t runaway_takeoff_deactivate_delay;
    uint8_t runaway_takeoff_deactivate_throttle_percent;
    // Pads the record to 6 bytes, a multiple of the uint16 alignment.
    uint8_t reserved5;
};
static_assert(sizeof(PidLoopConfig) == 6);

// Group 56: altitude estimate.
struct AltitudeConfig {
    int8_t altitude_source;
    int8_t altitude_prefer_baro;
    uint16_t altitude_lpf;  // 0.01 Hz
    uint16_t altitude_d_lpf;
};
static_assert(sizeof(AltitudeConfig) == 6);

// Group 60: autopilot.
struct AutopilotConfig {
    uint8_t ap_landing_altitude_m;
    // Keeps ap_hover_throttle at the 2-aligned offset 2; the three uint16 fields end at 8, and ten
    // single bytes take 8-17.
    uint8_t reserved1;
    uint16_t ap_hover_throttle;
    uint16_t ap_throttle_min;
    uint16_t ap_throttle_max;
    uint8_t ap_altitude_p;
    uint8_t ap_altitude_i;
    uint8_t ap_altitude_d;
    uint8_t ap_altitude_f;
    uint8_t ap_position_p;
    uint8_t ap_position_i;
    uint8_t ap_position_d;
    uint8_t ap_position_a;
    uint8_t ap_position_cutoff;
    uint8_t ap_max_angle;
};
static_assert(sizeof(AutopilotConfig) == 18);
static_assert(offsetof(AutopilotConfig, ap_max_angle) == 17);

// Group 55: GPS rescue.
struct GpsRescueConfig {
    uint8_t gps_rescue_max_angle;
    // Keeps gps_rescue_return_alt 2-byte aligned at offset 2.
    uint8_t reserved1;
    uint16_t gps_rescue_return_alt;
    uint16_t gps_rescue_descent_dist;
    uint16_t gps_rescue_ground_speed;
    uint8_t gps_rescue_yaw_p;
    uint8_t gps_rescue_min_sats;
    uint8_t gps_rescue_velocity_p;
    uint8_t gps_rescue_velocity_i;
    uint8_t gps_rescue_velocity_d;
    // Puts gps_rescue_min_start_dist at 14, as checked below.
    uint8_t reserved13;
    uint16_t gps_rescue_min_start_dist;
    uint8_t gps_rescue_sanity_checks;
    uint8_t gps_rescue_allow_arming_without_fix;
    uint8_t gps_rescue_use_mag;
    uint8_t gps_rescue_alt_mode;
    uint16_t gps_rescue_ascend_rate;
    uint16_t gps_rescue_descend_rate;
    uint16_t gps_rescue_initial_climb;
    uint8_t gps_rescue_roll_mix;
    uint8_t gps_rescue_disarm_threshold;
    uint8_t gps_rescue_pitch_cutoff;
    uint8_t gps_rescue_imu_yaw_gain;
};
static_assert(sizeof(GpsRescueConfig) == 30);
static_assert(offsetof(GpsRescueConfig, gps_rescue_min_start_dist) == 14);
static_assert(offsetof(GpsRescueConfig, gps_rescue_sanity_checks) == 16);
static_assert(offsetof(GpsRescueConfig, gps_rescue_ascend_rate) == 20);
static_assert(offsetof(GpsRescueConfig, gps_rescue_roll_mix) == 26);
static_assert(offsetof(GpsRescueConfig, gps_rescue_imu_yaw_gain) == 29);

// Group 538: board identity.
struct BoardInfoConfig {
    uint8_t signature[32];
    // Four characters plus a terminator, matching kManufacturerIdLength; boardName likewise holds
    // 20 plus a terminator.
    char manufacturerId[5];
    char boardName[21];
    // Set to 1 when the identity (for signatureSet, the signature) is committed; loadBoardIdentity
    // reads these flags back.
    uint8_t identitySet;
    uint8_t signatureSet;
};
static_assert(sizeof(BoardInfoConfig) == 60);
static_assert(offsetof(BoardInfoConfig, manufacturerId) == 32);
static_assert(offsetof(BoardInfoConfig, boardName) == 37);
static_assert(offsetof(BoardInfoConfig, identitySet) == 58);
static_assert(offsetof(BoardInfoConfig, signatureSet) == 59);

// Group 547: flight statistics.
struct StatsConfig {
    uint32_t stats_total_flights;
    uint32_t stats_total_time_s;
    uint32_t stats_total_dist_m;
    int8_t stats_min_armed_time_s;  // -1 = statistics off
    uint8_t stats_save_move_limit;
    // Ten reserved bytes bring the record from 14 to 24.
    uint8_t reserved14[10];
};
static_assert(sizeof(StatsConfig) == 24);

// Live storage of these groups.
RxFailsafeConfig& rxFailsafeConfig();
RxChannelRangeConfig& rxChannelRangeConfig();
ReceiverConfig& receiverConfig();
ArmingConfig& armingConfig();
DeadbandConfig& deadbandConfig();
ModeSwitchConfig& modeSwitchConfig();
RateProfileSet& rateProfileSet();
AdjustmentRangeConfig& adjustmentRangeConfig();
FailsafeConfig& failsafeConfig();
MotorMixConfig& motorMixConfig();
MixerConfig& mixerConfig();
ImuConfig& imuConfig();
ThrottleCorrectionConfig& throttleCorrectionConfig();
PidLoopConfig& pidLoopConfig();
AltitudeConfig& altitudeConfig();
AutopilotConfig& autopilotConfig();
GpsRescueConfig& gpsRescueConfig();
BoardInfoConfig& boardInfoConfig();
StatsConfig& statsConfig();

// Each reset takes its group's storage untyped and casts it, so the caller must pass storage of
// exactly that group's type.
void resetRxFailsafeGroup(void* storage);
void resetRxChannelRangeGroup(void* storage);
void fillDefaultChannelRanges(RxChannelRange* ranges);
void resetReceiverGroup(void* storage);
void resetRateProfiles(void* storage);
void resetMixerGroup(void* storage);
// Parses an 8-letter channel map ("AETR1234") into the map.
void parseChannelMap(const char* text, uint8_t* map);

// Default records defined with the storage; the positional initializers follow the member order
// above, so reordering members would shift every value.
extern const ArmingConfig kArmingConfigDefaults;
extern const DeadbandConfig kDeadbandConfigDefaults;
extern const FailsafeConfig kFailsafeConfigDefaults;
extern const ImuConfig kImuConfigDefaults;
extern const ThrottleCorrectionConfig kThrottleCorrectionConfigDefaults;
extern const PidLoopConfig kPidLoopConfigDefaults;
extern const AltitudeConfig kAltitudeConfigDefaults;
extern const AutopilotConfig kAutopilotConfigDefaults;
extern const GpsRescueConfig kGpsRescueConfigDefaults;
extern const StatsConfig kStatsConfigDefaults;

}  // namespace avq::fw
