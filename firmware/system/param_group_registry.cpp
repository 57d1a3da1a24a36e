// The registry of all parameter groups with their live storage, the command
// line's copy buffers and the hash words of the last load.
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/param_group.h"
#include "firmware/base/serial.h"

namespace avq::fw {

namespace {

template <typename T>
struct GroupSlot {
    T storage;
    T copy;
    uint32_t hash;
};

}  // namespace

#define AVQ_GROUP_SLOT(Type, name)    \
    static GroupSlot<Type> name##Slot{}; \
    Type& name() { return name##Slot.storage; }

AVQ_GROUP_SLOT(TimeZoneConfig, timeZoneConfig)
AVQ_GROUP_SLOT(SystemConfig, systemConfig)
AVQ_GROUP_SLOT(FeatureConfig, featureConfig)
AVQ_GROUP_SLOT(RxFailsafeConfig, rxFailsafeConfig)
AVQ_GROUP_SLOT(RxChannelRangeConfig, rxChannelRangeConfig)
AVQ_GROUP_SLOT(CompassConfig, compassConfig)
AVQ_GROUP_SLOT(AccConfig, accConfig)
AVQ_GROUP_SLOT(GyroConfig, gyroConfig)
AVQ_GROUP_SLOT(BoardAlignmentConfig, boardAlignmentConfig)
AVQ_GROUP_SLOT(BaroConfig, baroConfig)
AVQ_GROUP_SLOT(VoltageSensorConfig, voltageSensorConfig)
AVQ_GROUP_SLOT(CurrentSensorConfig, virtualCurrentSensorConfig)
AVQ_GROUP_SLOT(CurrentSensorConfig, adcCurrentSensorConfig)
AVQ_GROUP_SLOT(EscSensorConfig, escSensorConfig)
AVQ_GROUP_SLOT(ThrottleCorrectionConfig, throttleCorrectionConfig)
AVQ_GROUP_SLOT(Mode3dConfig, mode3dConfig)
AVQ_GROUP_SLOT(ArmingConfig, armingConfig)
AVQ_GROUP_SLOT(DeadbandConfig, deadbandConfig)
AVQ_GROUP_SLOT(ModeBoxNamesConfig, modeBoxNamesConfig)
AVQ_GROUP_SLOT(ModeSwitchConfig, modeSwitchConfig)
AVQ_GROUP_SLOT(RateProfileSet, rateProfileSet)
AVQ_GROUP_SLOT(AdjustmentRangeConfig, adjustmentRangeConfig)
AVQ_GROUP_SLOT(FailsafeConfig, failsafeConfig)
AVQ_GROUP_SLOT(MotorMixConfig, motorMixConfig)
AVQ_GROUP_SLOT(MixerConfig, mixerConfig)
AVQ_GROUP_SLOT(ImuConfig, imuConfig)
AVQ_GROUP_SLOT(PidProfileSet, pidProfileSet)
AVQ_GROUP_SLOT(PidLoopConfig, pidLoopConfig)
AVQ_GROUP_SLOT(AltitudeConfig, altitudeConfig)
AVQ_GROUP_SLOT(OsdElementConfig, osdElementConfig)
AVQ_GROUP_SLOT(OsdConfig, osdConfig)
AVQ_GROUP_SLOT(RecorderConfig, recorderConfig)
AVQ_GROUP_SLOT(AutopilotConfig, autopilotConfig)
AVQ_GROUP_SLOT(BeeperConfig, beeperConfig)
AVQ_GROUP_SLOT(BeeperOutputConfig, beeperOutputConfig)
AVQ_GROUP_SLOT(BoardInfoConfig, boardInfoConfig)
AVQ_GROUP_SLOT(Max7456Config, max7456Config)
AVQ_GROUP_SLOT(MspDisplayPortConfig, mspDisplayPortConfig)
AVQ_GROUP_SLOT(GpsConfig, gpsConfig)
AVQ_GROUP_SLOT(GpsRescueConfig, gpsRescueConfig)
AVQ_GROUP_SLOT(GyroDeviceConfig, gyroDeviceConfig)
AVQ_GROUP_SLOT(SpareGroup524, spareGroup524)
AVQ_GROUP_SLOT(MotorConfig, motorConfig)
AVQ_GROUP_SLOT(MspConfig, mspConfig)
AVQ_GROUP_SLOT(NamesConfig, namesConfig)
AVQ_GROUP_SLOT(CameraControlConfig, cameraControlConfig)
AVQ_GROUP_SLOT(RpmFilterConfig, rpmFilterConfig)
AVQ_GROUP_SLOT(ReceiverConfig, receiverConfig)
AVQ_GROUP_SLOT(SchedulerConfig, schedulerConfig)
AVQ_GROUP_SLOT(SpareGroup543, spareGroup543)
AVQ_GROUP_SLOT(StatsConfig, statsConfig)
AVQ_GROUP_SLOT(VideoSystemConfig, videoSystemConfig)
AVQ_GROUP_SLOT(SerialEndpointConfig, serialEndpointConfig)
AVQ_GROUP_SLOT(BatteryConfig, batteryConfig)

#undef AVQ_GROUP_SLOT

namespace {

constexpr ParamGroupReset zeros() { return {ParamResetKind::Zeros, nullptr, nullptr}; }
// The template must have the group's own type.
template <typename T>
constexpr ParamGroupReset byTemplate(const T*, const T* t)
{
    return {ParamResetKind::Template, t, nullptr};
}
constexpr ParamGroupReset byFunction(ParamResetFn fn) { return {ParamResetKind::Function, nullptr, fn}; }

#define AVQ_ROW(id, version, entries, name, reset)                                               \
    ParamGroupEntry{paramGroupNumber(id, version), entries, uint16_t(sizeof(name##Slot.storage)), \
                    &name##Slot.storage, &name##Slot.copy, nullptr, reset, &name##Slot.hash}

constexpr ParamGroupEntry kRegistry[kParamGroupCount] = {
    AVQ_ROW(526, 0, 1, timeZoneConfig, byTemplate(&timeZoneConfigSlot.storage, &kTimeZoneConfigDefaults)),
    AVQ_ROW(18, 3, 1, systemConfig, byTemplate(&systemConfigSlot.storage, &kSystemConfigDefaults)),
    AVQ_ROW(19, 1, 1, featureConfig, byTemplate(&featureConfigSlot.storage, &kFeatureConfigDefaults)),
    AVQ_ROW(43, 0, 18, rxFailsafeConfig, byFunction(resetRxFailsafeGroup)),
    AVQ_ROW(44, 0, 4, rxChannelRangeConfig, byFunction(resetRxChannelRangeGroup)),
    AVQ_ROW(40, 4, 1, compassConfig, byFunction(resetCompassGroup)),
    AVQ_ROW(35, 2, 1, accConfig, byFunction(resetAccGroup)),
    AVQ_ROW(10, 9, 1, gyroConfig, byFunction(resetGyroGroup)),
    AVQ_ROW(2, 1, 1, boardAlignmentConfig, byTemplate(&boardAlignmentConfigSlot.storage, &kBoardAlignmentConfigDefaults)),
    AVQ_ROW(38, 3, 1, baroConfig, byFunction(resetBaroGroup)),
    AVQ_ROW(258, 0, 1, voltageSensorConfig, byFunction(resetVoltageSensorGroup)),
    AVQ_ROW(257, 0, 1, virtualCurrentSensorConfig, zeros()),
    AVQ_ROW(256, 0, 1, adcCurrentSensorConfig, byTemplate(&adcCurrentSensorConfigSlot.storage, &kAdcCurrentSensorConfigDefaults)),
    AVQ_ROW(517, 0, 1, escSensorConfig, byTemplate(&escSensorConfigSlot.storage, &kEscSensorConfigDefaults)),
    AVQ_ROW(39, 0, 1, throttleCorrectionConfig, byTemplate(&throttleCorrectionConfigSlot.storage, &kThrottleCorrectionConfigDefaults)),
    AVQ_ROW(26, 0, 1, mode3dConfig, byTemplate(&mode3dConfigSlot.storage, &kMode3dConfigDefaults)),
    AVQ_ROW(16, 2, 1, armingConfig, byTemplate(&armingConfigSlot.storage, &kArmingConfigDefaults)),
    AVQ_ROW(25, 1, 1, deadbandConfig, byTemplate(&deadbandConfigSlot.storage, &kDeadbandConfigDefaults)),
    AVQ_ROW(553, 0, 1, modeBoxNamesConfig, zeros()),
    AVQ_ROW(41, 4, 20, modeSwitchConfig, zeros()),
    AVQ_ROW(12, 7, 4, rateProfileSet, byFunction(resetRateProfiles)),
    AVQ_ROW(37, 2, 30, adjustmentRangeConfig, zeros()),
    AVQ_ROW(1, 2, 1, failsafeConfig, byTemplate(&failsafeConfigSlot.storage, &kFailsafeConfigDefaults)),
    AVQ_ROW(4, 0, 8, motorMixConfig, zeros()),
    AVQ_ROW(20, 1, 1, mixerConfig, byFunction(resetMixerGroup)),
    AVQ_ROW(22, 3, 1, imuConfig, byTemplate(&imuConfigSlot.storage, &kImuConfigDefaults)),
    AVQ_ROW(14, 11, 4, pidProfileSet, byFunction(resetPidProfiles)),
    AVQ_ROW(504, 4, 1, pidLoopConfig, byTemplate(&pidLoopConfigSlot.storage, &kPidLoopConfigDefaults)),
    AVQ_ROW(56, 6, 1, altitudeConfig, byTemplate(&altitudeConfigSlot.storage, &kAltitudeConfigDefaults)),
    AVQ_ROW(2045, 1, 1, osdElementConfig, byFunction(resetOsdElementGroup)),
    AVQ_ROW(501, 12, 1, osdConfig, byFunction(resetOsdGroup)),
    AVQ_ROW(5, 4, 1, recorderConfig, byTemplate(&recorderConfigSlot.storage, &kRecorderConfigDefaults)),
    AVQ_ROW(60, 2, 1, autopilotConfig, byTemplate(&autopilotConfigSlot.storage, &kAutopilotConfigDefaults)),
    AVQ_ROW(502, 2, 1, beeperConfig, byTemplate(&beeperConfigSlot.storage, &kBeeperConfigDefaults)),
    AVQ_ROW(503, 0, 1, beeperOutputConfig, byTemplate(&beeperOutputConfigSlot.storage, &kBeeperOutputConfigDefaults)),
    AVQ_ROW(538, 0, 1, boardInfoConfig, byFunction(resetBoardInfoGroup)),
    AVQ_ROW(513, 0, 1, max7456Config, byFunction(resetMax7456Group)),
    AVQ_ROW(512, 1, 1, mspDisplayPortConfig, byFunction(resetMspDisplayPortGroup)),
    AVQ_ROW(30, 4, 1, gpsConfig, byTemplate(&gpsConfigSlot.storage, &kGpsConfigDefaults)),
    AVQ_ROW(55, 7, 1, gpsRescueConfig, byTemplate(&gpsRescueConfigSlot.storage, &kGpsRescueConfigDefaults)),
    AVQ_ROW(540, 1, 1, gyroDeviceConfig, byFunction(resetGyroDeviceGroup)),
    AVQ_ROW(524, 0, 1, spareGroup524, byFunction(resetGroup524Defaults)),
    AVQ_ROW(6, 3, 1, motorConfig, byFunction(resetMotorGroup)),
    AVQ_ROW(557, 0, 1, mspConfig, zeros()),
    AVQ_ROW(47, 2, 1, namesConfig, byTemplate(&namesConfigSlot.storage, &kNamesConfigDefaults)),
    AVQ_ROW(539, 0, 1, cameraControlConfig, byFunction(resetCameraDeviceGroup)),
    AVQ_ROW(544, 6, 1, rpmFilterConfig, byTemplate(&rpmFilterConfigSlot.storage, &kRpmFilterConfigDefaults)),
    AVQ_ROW(24, 4, 1, receiverConfig, byFunction(resetReceiverGroup)),
    AVQ_ROW(556, 2, 1, schedulerConfig, byTemplate(&schedulerConfigSlot.storage, &kSchedulerConfigDefaults)),
    AVQ_ROW(543, 0, 8, spareGroup543, byFunction(resetGroup543Defaults)),
    AVQ_ROW(547, 4, 1, statsConfig, byTemplate(&statsConfigSlot.storage, &kStatsConfigDefaults)),
    AVQ_ROW(514, 0, 1, videoSystemConfig, byFunction(resetVideoSystemGroup)),
    AVQ_ROW(13, 1, 1, serialEndpointConfig, byFunction(resetSerialConfigGroup)),
    AVQ_ROW(11, 3, 1, batteryConfig, byTemplate(&batteryConfigSlot.storage, &kBatteryConfigDefaults)),
};

#undef AVQ_ROW

constexpr uint32_t totalGroupBytes()
{
    uint32_t sum = 0;
    for (const ParamGroupEntry& e : kRegistry) sum += e.size & 0xFFF;
    return sum;
}
// The image layout depends on this figure.
static_assert(totalGroupBytes() == 3075);

}  // namespace

const ParamGroupEntry* paramGroupRegistry() { return kRegistry; }
int paramGroupRegistryCount() { return kParamGroupCount; }

}  // namespace avq::fw
