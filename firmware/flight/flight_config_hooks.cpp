// Least forms of the flight-control hooks that configuration loads and
// profile switches call; each module's own definition replaces its entry.
#include "firmware/flight/flight_config_hooks.h"

#include <cstring>

#include "firmware/flight/control_groups.h"

#define AVQ_LEAST_FORM __attribute__((weak))

namespace avq {

AVQ_LEAST_FORM void pauseRxSignal() {}
AVQ_LEAST_FORM void unpauseRxSignal() {}
AVQ_LEAST_FORM void attachCurrentRateProfile() {}
AVQ_LEAST_FORM void rebuildRcCurves() {}
AVQ_LEAST_FORM void invalidateAdjustmentRanges() {}
AVQ_LEAST_FORM void preparePidLoop(const PidTuningSet*) {}
AVQ_LEAST_FORM void setupStickCommands() {}
AVQ_LEAST_FORM void loadFailsafeTimings() {}
AVQ_LEAST_FORM void bindAccTrims() {}
AVQ_LEAST_FORM void setupAccFilters() {}
AVQ_LEAST_FORM void setupAttitudeEstimator(uint16_t, uint8_t) {}
AVQ_LEAST_FORM void computeMotorRange() {}
AVQ_LEAST_FORM void applyMixerProfile() {}

AVQ_LEAST_FORM bool hasModeSwitchFor(int32_t box)
{
    for (const ModeSwitchRule& r : modeSwitchConfig().rules) {
        if (r.boxId == box && (r.startStep < r.endStep || r.linkedTo != 0)) return true;
    }
    return false;
}

AVQ_LEAST_FORM bool isModeLinkedFor(int32_t box)
{
    for (const ModeSwitchRule& r : modeSwitchConfig().rules) {
        if (r.boxId == box && r.linkedTo != 0) return true;
    }
    return false;
}

AVQ_LEAST_FORM void dropModeRulesFor(int32_t box)
{
    ModeSwitchRule* rules = modeSwitchConfig().rules;
    int kept = 0;
    for (int i = 0; i < kModeSwitchRuleCount; ++i) {
        if (rules[i].boxId != box) rules[kept++] = rules[i];
    }
    for (int i = kept; i < kModeSwitchRuleCount; ++i) std::memset(&rules[i], 0, sizeof(rules[i]));
}

AVQ_LEAST_FORM bool isWingMixerType(uint8_t kind)
{
    return kind == kMixerFlyingWing || kind == kMixerAirplane || kind == kMixerCustomAirplane;
}

AVQ_LEAST_FORM uint16_t gyroSampleRateHz() { return 0; }

AVQ_LEAST_FORM bool isBoardIdentityFixed() { return false; }
AVQ_LEAST_FORM bool isBoardSignatureFixed() { return false; }
AVQ_LEAST_FORM const char* readManufacturerId() { return ""; }
AVQ_LEAST_FORM const char* readBoardName() { return ""; }
AVQ_LEAST_FORM const uint8_t* readBoardSignature()
{
    static const uint8_t kNone[32] = {};
    return kNone;
}

AVQ_LEAST_FORM void parseChannelMap(const char* text, uint8_t* map)
{
    static const char kLetters[] = "AERT12345678abcdefgh";
    for (int p = 0; text[p]; ++p) {
        const char* hit = std::strchr(kLetters, text[p]);
        if (hit && hit - kLetters < 8) map[hit - kLetters] = uint8_t(p);
    }
}

}  // namespace avq
