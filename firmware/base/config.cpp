#include "firmware/base/config.h"

#include "core/log.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/inflight_adjustments.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/setpoints.h"
#include "firmware/io/beeper.h"
#include "firmware/io/msp.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/param_group.h"
#include "firmware/base/scheduler.h"

namespace avq::fw {

namespace {

struct ConfigState {
    uint32_t runningFeatures;
    uint8_t unsavedChanges;
    uint8_t rebootRequired;
    uint8_t savingConfig;
    PidTuningSet* currentPidProfile;
};

ConfigState state = {};

constexpr uint8_t kConfigured = 1;

bool storeTail()
{
    fixConfiguration();
    pauseRxSignal();
    state.savingConfig = 1;
    const bool saved = writeConfigImage();
    state.savingConfig = 0;
    unpauseRxSignal();
    state.unsavedChanges = 0;
    return saved;
}

void reinitialiseAfterLoad()
{
    setCurrentPidProfileFromConfig();
    attachCurrentRateProfile();
    rebuildRcCurves();
    invalidateAdjustmentRanges();
    preparePidLoop(state.currentPidProfile);
    setupStickCommands();
    loadFailsafeTimings();
    bindAccTrims();
    setupAccFilters();
    setupAttitudeEstimator(throttleCorrectionConfig().thr_corr_angle, throttleCorrectionConfig().thr_corr_value);
    collectActiveBoxes();
}

}  // namespace

uint8_t getActivePidProfileIndex() { return systemConfig().pidProfileIndex; }
uint8_t getActiveRateProfileIndex() { return systemConfig().rateProfileIndex; }
bool isBoardConfigured() { return systemConfig().configurationState == kConfigured; }

PidTuningSet* currentPidProfile()
{
    if (!state.currentPidProfile) setCurrentPidProfileFromConfig();
    return state.currentPidProfile;
}

void flagUnsavedConfigChanges() { state.unsavedChanges = 1; }
bool configHasUnsavedChanges() { return state.unsavedChanges != 0; }
void markRebootRequired() { state.rebootRequired = 1; }
bool isRebootRequired() { return state.rebootRequired != 0; }
bool isSavingConfig() { return state.savingConfig != 0; }

void activateConfiguredFeatures() { state.runningFeatures = featureConfig().enabledFeatures; }
bool isFeatureActive(uint32_t mask) { return (state.runningFeatures & mask) != 0; }
bool hasConfiguredFeature(uint32_t mask) { return (featureConfig().enabledFeatures & mask) != 0; }
uint32_t runningFeatures() { return state.runningFeatures; }

void addFeaturesNow(uint32_t mask)
{
    state.runningFeatures |= mask;
    featureConfig().enabledFeatures |= mask;
}

void dropFeaturesNow(uint32_t mask)
{
    state.runningFeatures &= ~mask;
    featureConfig().enabledFeatures &= ~mask;
}

void addConfiguredFeatures(uint32_t mask) { featureConfig().enabledFeatures |= mask; }
void removeConfiguredFeatures(uint32_t mask) { featureConfig().enabledFeatures &= ~mask; }
void replaceConfiguredFeatures(uint32_t mask) { featureConfig().enabledFeatures = mask; }

void resetConfigurationToDefaults() { resetAllParamGroups(); }

bool loadConfiguration()
{
    pauseRxSignal();
    const bool current = loadParamGroupsFromImage();
    activateConfiguredFeatures();
    fixConfiguration();
    reinitialiseAfterLoad();
    unpauseRxSignal();
    return current;
}

bool storeConfiguration()
{
    systemConfig().configurationState = kConfigured;
    return storeTail();
}

bool storeConfigurationUnchanged() { return storeTail(); }

bool restoreDefaultConfiguration()
{
    resetAllParamGroups();
    return storeTail();
}

bool repairStoredConfigIfInvalid()
{
    if (isStoredImageValid()) return true;
    logMessage(1, "stored configuration is not valid; writing the defaults");
    resetAllParamGroups();
    return storeTail();
}

bool storeReloadAndConfirm()
{
    excludeTaskDurationFromStats();
    systemConfig().configurationState = kConfigured;
    const bool saved = storeTail();
    loadConfiguration();
    beepTimes(1);
    return saved;
}

void switchPidProfile(uint8_t index)
{
    excludeTaskDurationFromStats();
    if (index < kPidProfileCount) {
        systemConfig().pidProfileIndex = index;
        state.currentPidProfile = &pidProfileSet().profiles[index];
        preparePidLoop(state.currentPidProfile);
        computeMotorRange();
        applyMixerProfile();
    }
    beepTimes(uint8_t(index + 1));
}

void switchPidProfileForCellCount(uint8_t cells)
{
    const uint8_t active = getActivePidProfileIndex() & 3;
    const int8_t current = pidProfileSet().profiles[active].auto_profile_cell_count;
    if (int(current) == int(cells) || current == 0) return;
    int firstUnset = -1;
    for (int step = 1; step < kPidProfileCount; ++step) {
        const int i = (active + step) % kPidProfileCount;
        const int8_t count = pidProfileSet().profiles[i].auto_profile_cell_count;
        if (int(count) == int(cells)) {
            switchPidProfile(uint8_t(i));
            return;
        }
        if (count == 0 && firstUnset < 0) firstUnset = i;
    }
    if (firstUnset >= 0) switchPidProfile(uint8_t(firstUnset));
}

void setCurrentPidProfileFromConfig()
{
    state.currentPidProfile = &pidProfileSet().profiles[getActivePidProfileIndex() & 3];
}

void resetConfigState()
{
    state = {};
}

}  // namespace avq::fw
