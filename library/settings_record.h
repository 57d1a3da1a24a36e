#pragma once
// The player's persisted choices, as the library holds them; settings.h reads
// and writes them as settings.json.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace avq {

struct Settings {
    std::string preset;              // id to select at start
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

}  // namespace avq
