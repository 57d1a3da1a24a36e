#pragma once
#include <cstdint>

#include "firmware/flight/pid_groups.h"

// The configuration lifecycle: loading the groups and re-initialising what
// depends on them, validation, saving, features and PID profile switching.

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
    kFeatureRxSim = 1u << 14,      // the receiver kind of this system; no name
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
// GPS, TELEMETRY, the simulator receiver, OSD, AIRMODE, ANTI_GRAVITY.
constexpr uint32_t kDefaultFeatures = 0x10444480u;

uint8_t getActivePidProfileIndex();
uint8_t getActiveRateProfileIndex();
bool isBoardConfigured();
PidTuningSet* currentPidProfile();
// Points the current PID profile at profile [active index].
void setCurrentPidProfileFromConfig();

void flagUnsavedConfigChanges();
bool configHasUnsavedChanges();
void markRebootRequired();
bool isRebootRequired();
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
void fixConfiguration();
void fixGyroAndLoopSettings();
void fixRecorderDevice();

bool loadConfiguration();
// The store operations report whether the image reached the file.
bool storeConfiguration();
bool storeConfigurationUnchanged();
bool restoreDefaultConfiguration();
bool repairStoredConfigIfInvalid();
bool storeReloadAndConfirm();

void switchPidProfile(uint8_t index);
void switchPidProfileForCellCount(uint8_t cells);

// Back to the power-on state of this module (flags, running features).
void resetConfigState();

}  // namespace avq::fw
