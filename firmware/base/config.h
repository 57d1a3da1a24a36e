#pragma once
#include <cstdint>

// The configuration's state as every layer sees it: the features, the unsaved
// and reboot flags, the active profile indexes, and the saving that the
// system layer performs (firmware/system/configuration.h).

namespace avq::fw {

// Feature bits (configured set in group 19, running set in memory).
enum FeatureBit : uint32_t {
    kFeatureRxPpm = 1u << 0,
    kFeatureInflightAccCal = 1u << 2,
    kFeatureRxSerial = 1u << 3,
    kFeatureMotorStop = 1u << 4,
    kFeatureServoTilt = 1u << 5,
    kFeatureSoftSerial = 1u << 6,
    kFeatureGps = 1u << 7,
    kFeatureOpticalFlow = 1u << 8,
    kFeatureRangefinder = 1u << 9,
    kFeatureTelemetry = 1u << 10,
    kFeature3d = 1u << 12,
    kFeatureRxParallelPwm = 1u << 13,
    kFeatureRxSim = 1u << 14,  // the receiver kind of this system; no name
    kFeatureRssiAdc = 1u << 15,
    kFeatureLedStrip = 1u << 16,
    kFeatureDisplay = 1u << 17,
    kFeatureOsd = 1u << 18,
    kFeatureChannelForwarding = 1u << 20,
    kFeatureTransponder = 1u << 21,
    kFeatureAirmode = 1u << 22,
    kFeatureRxSpi = 1u << 25,
    kFeatureEscSensor = 1u << 27,
    kFeatureAntiGravity = 1u << 28,
};
constexpr uint32_t kSupportedFeatures = 0x18445094u;

uint8_t getActivePidProfileIndex();
uint8_t getActiveRateProfileIndex();
bool isBoardConfigured();

void flagUnsavedConfigChanges();
bool configHasUnsavedChanges();
void clearUnsavedConfigChanges();
void markRebootRequired();
bool isRebootRequired();
void setSavingConfig(bool saving);
bool isSavingConfig();

void activateConfiguredFeatures();
bool isFeatureActive(uint32_t mask);
bool hasConfiguredFeature(uint32_t mask);
void addFeaturesNow(uint32_t mask);
void dropFeaturesNow(uint32_t mask);
void addConfiguredFeatures(uint32_t mask);
void removeConfiguredFeatures(uint32_t mask);
void replaceConfiguredFeatures(uint32_t mask);
uint32_t runningFeatures();

void resetConfigurationToDefaults();

// Saving validates and re-initialises every layer, so the system layer does
// it and registers how here. Both report whether the image reached the file.
struct ConfigStoreActions {
    bool (*store)();                  // marks the board configured, saves
    bool (*storeReloadAndConfirm)();  // also reloads, then one beep
    bool (*storeUnchanged)();         // saves, the configured mark as it is
};
void setConfigStoreActions(const ConfigStoreActions& actions);
bool storeConfiguration();
bool storeReloadAndConfirm();
bool storeConfigurationUnchanged();

// Back to the power-on state of this module (flags, running features).
void resetConfigState();

}  // namespace avq::fw
