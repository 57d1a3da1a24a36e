// The registry of all parameter groups: their live storage (kept by the
// module that owns each group), the command line's copy buffers and the hash
// words of the last load. It is the one place that knows every group, so it
// sits above the layers that own them and hands itself to the base layer's
// group machinery.
#include "firmware/system/param_group_registry.h"

#include "firmware/base/config_groups.h"
#include "firmware/base/param_group.h"
#include "firmware/base/serial.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

// Group id, version, entries, record type, storage accessor, how it resets,
// in the fixed order that is also the order of records in the image.
#define AVQ_PARAM_GROUPS(X)                                                                                       \
    X(526, 0, 1, TimeZoneConfig, timeZoneConfig, Template, &kTimeZoneConfigDefaults)                              \
    X(18, 3, 1, SystemConfig, systemConfig, Template, &kSystemConfigDefaults)                                     \
    X(19, 1, 1, FeatureConfig, featureConfig, Template, &kFeatureConfigDefaults)                                  \
    X(43, 0, 18, RxFailsafeConfig, rxFailsafeConfig, Function, resetRxFailsafeGroup)                              \
    X(44, 0, 4, RxChannelRangeConfig, rxChannelRangeConfig, Function, resetRxChannelRangeGroup)                   \
    X(40, 4, 1, CompassConfig, compassConfig, Function, resetCompassGroup)                                        \
    X(35, 2, 1, AccConfig, accConfig, Function, resetAccGroup)                                                    \
    X(10, 9, 1, GyroConfig, gyroConfig, Function, resetGyroGroup)                                                 \
    X(2, 1, 1, BoardAlignmentConfig, boardAlignmentConfig, Template, &kBoardAlignmentConfigDefaults)              \
    X(38, 3, 1, BaroConfig, baroConfig, Function, resetBaroGroup)                                                 \
    X(258, 0, 1, VoltageSensorConfig, voltageSensorConfig, Function, resetVoltageSensorGroup)                     \
    X(257, 0, 1, CurrentSensorConfig, virtualCurrentSensorConfig, Zeros, nullptr)                                 \
    X(256, 0, 1, CurrentSensorConfig, adcCurrentSensorConfig, Template, &kAdcCurrentSensorConfigDefaults)         \
    X(517, 0, 1, EscSensorConfig, escSensorConfig, Template, &kEscSensorConfigDefaults)                           \
    X(39, 0, 1, ThrottleCorrectionConfig, throttleCorrectionConfig, Template, &kThrottleCorrectionConfigDefaults) \
    X(26, 0, 1, Mode3dConfig, mode3dConfig, Template, &kMode3dConfigDefaults)                                     \
    X(16, 2, 1, ArmingConfig, armingConfig, Template, &kArmingConfigDefaults)                                     \
    X(25, 1, 1, DeadbandConfig, deadbandConfig, Template, &kDeadbandConfigDefaults)                               \
    X(553, 0, 1, ModeBoxNamesConfig, modeBoxNamesConfig, Zeros, nullptr)                                          \
    X(41, 4, 20, ModeSwitchConfig, modeSwitchConfig, Zeros, nullptr)                                              \
    X(12, 7, 4, RateProfileSet, rateProfileSet, Function, resetRateProfiles)                                      \
    X(37, 2, 30, AdjustmentRangeConfig, adjustmentRangeConfig, Zeros, nullptr)                                    \
    X(1, 2, 1, FailsafeConfig, failsafeConfig, Template, &kFailsafeConfigDefaults)                                \
    X(4, 0, 8, MotorMixConfig, motorMixConfig, Zeros, nullptr)                                                    \
    X(20, 1, 1, MixerConfig, mixerConfig, Function, resetMixerGroup)                                              \
    X(22, 3, 1, ImuConfig, imuConfig, Template, &kImuConfigDefaults)                                              \
    X(14, 11, 4, PidProfileSet, pidProfileSet, Function, resetPidProfiles)                                        \
    X(504, 4, 1, PidLoopConfig, pidLoopConfig, Template, &kPidLoopConfigDefaults)                                 \
    X(56, 6, 1, AltitudeConfig, altitudeConfig, Template, &kAltitudeConfigDefaults)                               \
    X(2045, 1, 1, OsdElementConfig, osdElementConfig, Function, resetOsdElementGroup)                             \
    X(501, 12, 1, OsdConfig, osdConfig, Function, resetOsdGroup)                                                  \
    X(5, 4, 1, RecorderConfig, recorderConfig, Template, &kRecorderConfigDefaults)                                \
    X(60, 2, 1, AutopilotConfig, autopilotConfig, Template, &kAutopilotConfigDefaults)                            \
    X(502, 2, 1, BeeperConfig, beeperConfig, Template, &kBeeperConfigDefaults)                                    \
    X(503, 0, 1, BeeperOutputConfig, beeperOutputConfig, Template, &kBeeperOutputConfigDefaults)                  \
    X(538, 0, 1, BoardInfoConfig, boardInfoConfig, Function, resetBoardInfoGroup)                                 \
    X(513, 0, 1, Max7456Config, max7456Config, Function, resetMax7456Group)                                       \
    X(512, 1, 1, MspDisplayPortConfig, mspDisplayPortConfig, Function, resetMspDisplayPortGroup)                  \
    X(30, 4, 1, GpsConfig, gpsConfig, Template, &kGpsConfigDefaults)                                              \
    X(55, 7, 1, GpsRescueConfig, gpsRescueConfig, Template, &kGpsRescueConfigDefaults)                            \
    X(540, 1, 1, GyroDeviceConfig, gyroDeviceConfig, Function, resetGyroDeviceGroup)                              \
    X(524, 0, 1, SpareGroup524, spareGroup524, Function, resetGroup524Defaults)                                   \
    X(6, 3, 1, MotorConfig, motorConfig, Function, resetMotorGroup)                                               \
    X(557, 0, 1, MspConfig, mspConfig, Zeros, nullptr)                                                            \
    X(47, 2, 1, NamesConfig, namesConfig, Template, &kNamesConfigDefaults)                                        \
    X(539, 0, 1, CameraControlConfig, cameraControlConfig, Function, resetCameraDeviceGroup)                      \
    X(544, 6, 1, RpmFilterConfig, rpmFilterConfig, Template, &kRpmFilterConfigDefaults)                           \
    X(24, 4, 1, ReceiverConfig, receiverConfig, Function, resetReceiverGroup)                                     \
    X(556, 2, 1, SchedulerConfig, schedulerConfig, Template, &kSchedulerConfigDefaults)                           \
    X(543, 0, 8, SpareGroup543, spareGroup543, Function, resetGroup543Defaults)                                   \
    X(547, 4, 1, StatsConfig, statsConfig, Template, &kStatsConfigDefaults)                                       \
    X(514, 0, 1, VideoSystemConfig, videoSystemConfig, Function, resetVideoSystemGroup)                           \
    X(13, 1, 1, SerialEndpointConfig, serialEndpointConfig, Function, resetSerialConfigGroup)                     \
    X(11, 3, 1, BatteryConfig, batteryConfig, Template, &kBatteryConfigDefaults)

// T is unused. It exists so that AVQ_ROW can call reset##kind<Type>(arg) the same way for every
// kind, and std::nullptr_t makes a Zeros row accept only nullptr as its argument.
template <typename T>
constexpr ParamGroupReset resetZeros(std::nullptr_t) {
    return {ParamResetKind::Zeros, nullptr, nullptr};
}
// The template must have the group's own type.
template <typename T>
constexpr ParamGroupReset resetTemplate(const T* t) {
    // AVQ_ROW fixes T to the row's record type, so a defaults pointer to any other struct does not
    // convert and that row fails to compile.
    return {ParamResetKind::Template, t, nullptr};
}
template <typename T>
constexpr ParamGroupReset resetFunction(ParamResetFn fn) {
    // T is unused; the function's signature does not tie it to the group, so nothing here checks
    // that the function suits the row's type.
    return {ParamResetKind::Function, nullptr, fn};
}

// A buffer of the group's own record type plus its hash word; resetParamGroupCopies returns both
// to zero.
template <typename T>
struct GroupCopy {
    T copy;
    uint32_t hash;
};

// Each member is named after the row's accessor, not its type. Two rows share CurrentSensorConfig
// (virtual and ADC), so the accessor names must be unique while the types may repeat.
#define AVQ_COPY(id, version, entries, Type, name, kind, arg) GroupCopy<Type> name;
struct GroupCopies {
    AVQ_PARAM_GROUPS(AVQ_COPY)
};
#undef AVQ_COPY

// File-level storage, so the addresses taken into the registry rows stay valid for the program's
// whole run.
GroupCopies copies = {};

// Builds one row per group from the group number made of id and version, the entry count, sizeof
// the record type as a uint16_t, the live storage address from the accessor, the copy buffer, a
// null field, the reset descriptor and the hash word. For example, the gyro row gives
// paramGroupNumber(10, 9), 1, sizeof(GyroConfig), &gyroConfig(), &copies.gyroConfig.copy, nullptr,
// resetFunction<GyroConfig>(resetGyroGroup), &copies.gyroConfig.hash.
#define AVQ_ROW(id, version, entries, Type, name, kind, arg)                                                          \
    ParamGroupEntry{                                                                                                  \
        paramGroupNumber(id, version), entries,          uint16_t(sizeof(Type)), &name(), &copies.name.copy, nullptr, \
        reset##kind<Type>(arg),        &copies.name.hash},

// The static array is built on the first call, so each accessor runs then and not during static
// initialisation. The assert ties the 54 rows of AVQ_PARAM_GROUPS to kParamGroupCount, so adding a
// row without updating the count fails the build.
const ParamGroupEntry* registryRows() {
    static const ParamGroupEntry rows[] = {AVQ_PARAM_GROUPS(AVQ_ROW)};
    static_assert(sizeof rows / sizeof rows[0] == kParamGroupCount);
    return rows;
}

#undef AVQ_ROW

// Each row contributes sizeof its record type masked to the low 12 bits, counted once whatever its
// entry count. The leading 0 turns the expansion into 0 +a +b ... . Any change to a registered
// struct's size changes the sum and stops the build at the assert below.
#define AVQ_SIZE(id, version, entries, Type, name, kind, arg) +uint32_t(sizeof(Type) & 0xFFF)
// The image layout depends on this figure.
static_assert((0 AVQ_PARAM_GROUPS(AVQ_SIZE)) == 3075);
#undef AVQ_SIZE

}  // namespace

// Passes the rows and their count. The rows point into the owning modules' live storage and into
// copies here.
void installParamGroupRegistry() { setParamGroupRegistry(registryRows(), kParamGroupCount); }

// Assigning an empty aggregate zeroes every copy buffer and hash word at once; the live groups are
// not touched.
void resetParamGroupCopies() { copies = {}; }

}  // namespace avq::fw
