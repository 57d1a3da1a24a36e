/*
 * Holds the firmware's configuration flags that sit outside the parameter groups: the running
 * feature mask, unsaved-change, reboot-required and saving markers, and the store actions a host
 * registers. Features live in two masks: the configured one in featureConfig, which is what gets
 * stored, and the running one, set from it only by activateConfiguredFeatures. A configured change
 * therefore takes effect at that call, while addFeaturesNow and dropFeaturesNow change both masks
 * at once.
 */
#include "firmware/base/config.h"

#include "core/assert.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/param_group.h"

namespace avq::fw {

namespace {

struct ConfigState {
    uint32_t runningFeatures;
    uint8_t unsavedChanges;
    uint8_t rebootRequired;
    uint8_t savingConfig;
    ConfigStoreActions store;
};

ConfigState state = {};

constexpr uint8_t kConfigured = 1;

}  // namespace

uint8_t getActivePidProfileIndex() { return systemConfig().pidProfileIndex; }
uint8_t getActiveRateProfileIndex() { return systemConfig().rateProfileIndex; }
// Only the value 1 counts as configured; any other value does not.
bool isBoardConfigured() { return systemConfig().configurationState == kConfigured; }

void flagUnsavedConfigChanges() { state.unsavedChanges = 1; }
bool configHasUnsavedChanges() { return state.unsavedChanges != 0; }
void clearUnsavedConfigChanges() { state.unsavedChanges = 0; }
void markRebootRequired() { state.rebootRequired = 1; }
bool isRebootRequired() { return state.rebootRequired != 0; }
void setSavingConfig(bool saving) { state.savingConfig = saving ? 1 : 0; }
bool isSavingConfig() { return state.savingConfig != 0; }
void activateConfiguredFeatures() { state.runningFeatures = featureConfig().enabledFeatures; }
bool isFeatureActive(uint32_t mask) { return (state.runningFeatures & mask) != 0; }
bool hasConfiguredFeature(uint32_t mask) { return (featureConfig().enabledFeatures & mask) != 0; }
uint32_t runningFeatures() { return state.runningFeatures; }

void addFeaturesNow(uint32_t mask) {
    state.runningFeatures |= mask;
    featureConfig().enabledFeatures |= mask;
}

void dropFeaturesNow(uint32_t mask) {
    state.runningFeatures &= ~mask;
    featureConfig().enabledFeatures &= ~mask;
}

void addConfiguredFeatures(uint32_t mask) { featureConfig().enabledFeatures |= mask; }
void removeConfiguredFeatures(uint32_t mask) { featureConfig().enabledFeatures &= ~mask; }
void replaceConfiguredFeatures(uint32_t mask) { featureConfig().enabledFeatures = mask; }

void resetConfigurationToDefaults() { resetAllParamGroups(); }

void setConfigStoreActions(const ConfigStoreActions& actions) { state.store = actions; }

bool storeConfiguration() {
    // Actions must be registered with setConfigStoreActions first; each of the three store calls
    // asserts that its own action is set.
    AVQ_ASSERT(state.store.store);
    return state.store.store();
}

bool storeReloadAndConfirm() {
    AVQ_ASSERT(state.store.storeReloadAndConfirm);
    return state.store.storeReloadAndConfirm();
}

bool storeConfigurationUnchanged() {
    AVQ_ASSERT(state.store.storeUnchanged);
    return state.store.storeUnchanged();
}

void resetConfigState() {
    // The registered actions are copied out and put back, so a reset clears the features and flags
    // while storing keeps working afterwards.
    const ConfigStoreActions store = state.store;
    state = {};
    state.store = store;  // wiring, not state
}

}  // namespace avq::fw
