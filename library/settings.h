#pragma once
// The player's persisted choices, kept as settings.json in the data folder.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace avq {

struct GlobalContext;

struct Settings {
    std::string preset;  // id to select at start
    int32_t overlayToggleKey = 280;  // F8
    float audioVolume = 0.1f;
    float beepVolume = 0.1f;
    float windNoiseVolume = 0.1f;
    int32_t hearFrom = 0;  // 0 auto, 1 drone, 2 pilot
    int32_t osdStyle = 0;
    float cameraUptilt = -1;  // negative: the preset camera's
    float cameraFov = -1;     // 0 or less: the preset camera's
    float cameraFisheye = 0.5f;
    bool chaseSmoothing = true;
    bool videoNoise = true;
    bool videoResolution = true;
    float chaseDistance = 1.3f;
    float chaseHeight = 0.45f;
    float chaseFollow = 6.0f;
    int32_t keyboardHover = 0;  // 0 auto, 1 on, 2 off
    float keyboardThrottleExpo = 3.0f;
    float keyboardYawExpo = 4.0f;
    bool windEnabled = true;
    float windStrength = 1.0f;
    bool batteryDrain = true;
    bool damage = true;
    bool bootLogoOnSpawn = false;
    bool rcLink = false;
    int32_t rcLinkMode = 1;
    int32_t rcLinkMaxPowerMw = 250;
    bool rcLinkDynamic = true;
    bool pilotStandIn = true;
    bool pilotPose = true;
    float standInDistance = -1;
    float standInReturnDistance = -1;
    std::map<std::string, int32_t> controlKeys;
    float kamikazeArmingDelay = 0;
    float kamikazeMinImpactSpeed = 0.25f;
    float kamikazePayloadKg = -1;
    float kamikazePayloadDrop = -1;
    float kamikazeEndingDuration = 2.0f;
    float kamikazeIgnitionDelay = 0.075f;
    int32_t kamikazeEndingView = -1;  // -1 not set
    int32_t kamikazeEndingThen = -1;
    bool kamikazeOsd = true;
    std::vector<std::string> kamikazeInstalled;  // preset ids
};

// Reads settings.json over the record. A missing file changes nothing; a
// broken one applies the keys before the first bad one and logs a warning.
void loadSettings(GlobalContext& context);
// Writes the record to settings.json atomically; a failed write is silent.
void saveSettings(GlobalContext& context);
// settings.json's text for a record: sorted keys, two-space indent, bytes
// that are not UTF-8 replaced.
std::string settingsJsonText(const Settings& settings);

// Every setting, radio mapping, control binding, shipped preset and firmware
// configuration back to the first launch; the overlay key survives. Returns 0,
// or AVQ_ERROR_IO when the server is gone (the library's own part is reset).
int resetEverything(GlobalContext& context);

// The simulation options, the RC link settings and the boot-logo flag to the server.
void pushSimOptions(GlobalContext& context);

// The saved control keys and keyboard flying settings to the input manager.
void pushInputSettings(GlobalContext& context);

}  // namespace avq
