/*
 * Loads, validates, re-initialises and saves the configuration. Loading pauses the receiver
 * signal, reads the groups from the image, activates the configured features, runs
 * fixConfiguration and then re-initialises the modules that depend on the settings. Every save
 * ends in storeTail, which runs the same validation before it writes. The three save variants stay
 * private to this file, and the base layer reaches them only through the actions that
 * installConfigStoreActions registers.
 */
#include "firmware/system/configuration.h"

#include "core/log.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/param_group.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/inflight_adjustments.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/setpoints.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/msp.h"
#include "firmware/system/config_validation.h"

namespace avq::fw {

namespace {

// store and storeReloadAndConfirmNow write this into configurationState before saving.
// restoreDefaultConfiguration and repairStoredConfigIfInvalid leave the field as the group reset
// set it.
constexpr uint8_t kConfigured = 1;

// The write result is held in saved while the saving flag, the receiver pause and the
// unsaved-changes marker are undone. Those clean-up steps therefore run after a failed write too,
// and the unsaved-changes marker is cleared either way.
bool storeTail() {
    fixConfiguration();
    pauseRxSignal();
    setSavingConfig(true);
    const bool saved = writeConfigImage();
    setSavingConfig(false);
    unpauseRxSignal();
    clearUnsavedConfigChanges();
    return saved;
}

// setCurrentPidProfileFromConfig runs before preparePidLoop, which reads currentPidProfile(); the
// reverse order would prepare the loop with the previously selected profile.
void reinitialiseAfterLoad() {
    setCurrentPidProfileFromConfig();
    attachCurrentRateProfile();
    rebuildRcCurves();
    invalidateAdjustmentRanges();
    preparePidLoop(currentPidProfile());
    setupStickCommands();
    loadFailsafeTimings();
    bindAccTrims();
    setupAccFilters();
    setupAttitudeEstimator(throttleCorrectionConfig().thr_corr_angle, throttleCorrectionConfig().thr_corr_value);
    collectActiveBoxes();
}

bool store() {
    systemConfig().configurationState = kConfigured;
    return storeTail();
}

// It reloads after writing, so the running modules are re-derived from what was just stored. It
// returns the write result, not the load result, and beeps once whether or not the write
// succeeded.
bool storeReloadAndConfirmNow() {
    excludeTaskDurationFromStats();
    systemConfig().configurationState = kConfigured;
    const bool saved = storeTail();
    loadConfiguration();
    beepTimes(1);
    return saved;
}

}  // namespace

// The return value is what loadParamGroupsFromImage reports. The feature activation, the repairs
// and the re-initialisation run regardless of it.
bool loadConfiguration() {
    pauseRxSignal();
    const bool current = loadParamGroupsFromImage();
    activateConfiguredFeatures();
    fixConfiguration();
    reinitialiseAfterLoad();
    unpauseRxSignal();
    return current;
}

// Every group goes back to its reset state and is written at once; configurationState is not set
// to kConfigured here.
bool restoreDefaultConfiguration() {
    resetAllParamGroups();
    return storeTail();
}

// A valid image is left untouched and reported as saved without any write.
bool repairStoredConfigIfInvalid() {
    if (isStoredImageValid()) return true;
    logMessage(kLogInfo, "stored configuration is not valid; writing the defaults");
    resetAllParamGroups();
    return storeTail();
}

void installConfigStoreActions() {
    setConfigStoreActions(ConfigStoreActions{store, storeReloadAndConfirmNow, storeTail});
}

}  // namespace avq::fw
