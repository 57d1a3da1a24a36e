/*
 * Turns the stored mode switch rules into the active box mask on each call of updateActiveModes,
 * and keeps the current rate profile pointer. indexModeSwitches must run first, and again after
 * any rule edit, because the update walks only the rule positions it recorded. Range rules run
 * before linked rules, so a linked rule sees the state its target reached from the rules before
 * it. Each box's bit is built in two masks whose XOR is the result. A sticky box stays on once
 * engaged, while a range rule for it remains, until resetModeActivation clears everything.
 */
#include "firmware/flight/mode_activation.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// Boxes above this number are ignored unless they are sticky; considerBox also rejects anything
// outside 0..63, the width of the masks.
constexpr int32_t kHighestBox = 47;
constexpr uint64_t kStickyBoxes = uint64_t(1) << kBoxParalyze;
// Uptime in microseconds that must pass before a sticky box can be armed by seeing its switch out
// of range.
constexpr uint64_t kStickyArmUptimeUs = 4999999;

struct ModeActivationState {
    // Positions in the configured rule table, filled by indexModeSwitches; rangeRuleCount and
    // linkedRuleCount give how many are valid.
    uint8_t rangeRules[kModeSwitchRuleCount];
    uint8_t rangeRuleCount;
    uint8_t linkedRules[kModeSwitchRuleCount];
    uint8_t linkedRuleCount;
    // Sticky boxes whose switch was seen out of range after the uptime limit; only these may later
    // switch on.
    uint64_t stickyArmedMask;
    // Set by attachCurrentRateProfile; null after reset, which currentRateProfile treats as a
    // request to attach now.
    RateProfile* currentRateProfile;
};

ModeActivationState state;

uint64_t boxBit(int32_t box) { return uint64_t(1) << box; }

bool isRuleInRange(const ModeSwitchRule& rule) {
    return isSwitchInRange(rule.auxChannelIndex, rule.startStep, rule.endStep);
}

// Common to range and linked rules: false when the rule must be skipped.
bool considerBox(int32_t box, uint64_t andMask, uint64_t orMask) {
    if (box < 0 || box > 63) return false;
    if (box > kHighestBox && !(kStickyBoxes & boxBit(box))) return false;
    const uint64_t bit = boxBit(box);
    // Already on through an OR rule: later rules cannot change it.
    if (!(andMask & bit) && (orMask & bit)) return false;
    return true;
}

// A box is on when any of its OR rules is active, or all of its AND rules.
void combineRule(const ModeSwitchRule& rule, uint64_t bit, bool active, uint64_t* andMask, uint64_t* orMask) {
    // AND rule: andMask marks the box as ruled by AND and orMask records that one of them failed,
    // so the XOR is 1 only when all were active. Two AND rules, the first active and the second
    // not: and=1, or=0, then or=1, XOR 0, box off. An active OR rule clears the AND bit and sets
    // or, which forces XOR 1.
    if (rule.logic == 1) {
        *andMask |= bit;
        if (!active) *orMask |= bit;
    } else if (active) {
        *andMask &= ~bit;
        *orMask |= bit;
    }
}

}  // namespace

bool isSwitchInRange(uint8_t auxIndex, uint8_t startStep, uint8_t endStep) {
    if (startStep >= endStep) return false;
    // The index comes from stored rules that the configurator and the command
    // line write; one past the channel table is simply never in range.
    const int channel = 4 + int(auxIndex);
    if (channel >= kMaxSupportedRcChannels) return false;
    int32_t value = int32_t(rcChannelValue(channel));
    // The clamp lets step 0 take any low value and step 48 (900 + 25 × 48 = 2100) take any high
    // value; steps 20..40 accept 1400 ≤ value < 1900.
    if (value < 900) value = 900;
    if (value > 2099) value = 2099;
    return value >= 900 + 25 * int32_t(startStep) && value < 900 + 25 * int32_t(endStep);
}

void updateActiveModes() {
    uint64_t andMask = 0;
    uint64_t orMask = 0;
    const ModeSwitchRule* rules = modeSwitchConfig().rules;

    for (int i = 0; i < state.rangeRuleCount; ++i) {
        const ModeSwitchRule& rule = rules[state.rangeRules[i]];
        const int32_t box = rule.boxId;
        if (!considerBox(box, andMask, orMask)) continue;
        const uint64_t bit = boxBit(box);
        const bool inRange = isRuleInRange(rule);
        // Sticky box: if it was on in the last mask it is forced on like an active OR rule;
        // otherwise its rule is skipped until it is armed.
        if (kStickyBoxes & bit) {
            if (activeBoxMask() & bit) {
                andMask &= ~bit;
                orMask |= bit;
                continue;
            }
            if (!(state.stickyArmedMask & bit)) {
                // Arming needs the uptime limit passed and the switch out of range, so a switch
                // already on at boot cannot engage the box; the pass that arms it never turns it
                // on.
                if (getSimMicros64() > kStickyArmUptimeUs && !inRange) state.stickyArmedMask |= bit;
                continue;
            }
        }
        combineRule(rule, bit, inRange, &andMask, &orMask);
    }

    for (int i = 0; i < state.linkedRuleCount; ++i) {
        const ModeSwitchRule& rule = rules[state.linkedRules[i]];
        const int32_t box = rule.boxId;
        if (!considerBox(box, andMask, orMask)) continue;
        const uint64_t bit = boxBit(box);
        bool linkedActive = false;
        // The linked box counts as active when its XOR bit is set by the rules processed so far in
        // this pass; a target outside 0..63 leaves it inactive.
        if (rule.linkedTo >= 0 && rule.linkedTo <= 63) {
            const uint64_t linked = boxBit(rule.linkedTo);
            linkedActive = ((andMask ^ orMask) & linked) != 0;
        }
        combineRule(rule, bit, linkedActive, &andMask, &orMask);
    }

    // A bit set only in orMask (an active OR rule) or only in andMask (all AND rules active) is
    // on.
    setActiveBoxMask(orMask ^ andMask);
    setAirModeOn(isFeatureActive(kFeatureAirmode) || isBoxEngaged(kBoxAirMode));
}

void indexModeSwitches() {
    state.rangeRuleCount = 0;
    state.linkedRuleCount = 0;
    const ModeSwitchRule* rules = modeSwitchConfig().rules;
    for (int i = 0; i < kModeSwitchRuleCount; ++i) {
        const ModeSwitchRule& r = rules[i];
        // Any nonzero linkedTo makes a linked rule, whatever its range; all-zero rules go into
        // neither list.
        if (r.linkedTo != 0) {
            state.linkedRules[state.linkedRuleCount++] = uint8_t(i);
        } else if (r.boxId != 0 || r.auxChannelIndex != 0 || r.startStep != 0 || r.endStep != 0 || r.logic != 0) {
            state.rangeRules[state.rangeRuleCount++] = uint8_t(i);
        }
    }
}

bool hasModeSwitchFor(int32_t box) {
    for (const ModeSwitchRule& r : modeSwitchConfig().rules) {
        // A rule counts only with a non-empty step range or a link.
        if (r.boxId == box && (r.startStep < r.endStep || r.linkedTo != 0)) return true;
    }
    return false;
}

bool hasGpsRescueSetup() {
    return failsafeConfig().failsafe_procedure == kFailsafeGpsRescue || hasModeSwitchFor(kBoxGpsRescue);
}

bool isModeLinkedFor(int32_t box) {
    for (const ModeSwitchRule& r : modeSwitchConfig().rules) {
        if (r.boxId == box && r.linkedTo != 0) return true;
    }
    return false;
}

void dropModeRulesFor(int32_t box) {
    ModeSwitchRule* rules = modeSwitchConfig().rules;
    int kept = 0;
    for (int i = 0; i < kModeSwitchRuleCount; ++i) {
        if (rules[i].boxId != box) {
            // Kept rules move forward in their order and the freed tail is zeroed; positions
            // change, so the rule lists need indexModeSwitches again.
            if (kept != i) rules[kept] = rules[i];
            ++kept;
        }
    }
    for (int i = kept; i < kModeSwitchRuleCount; ++i) std::memset(&rules[i], 0, sizeof(rules[i]));
}

bool modeRulesDiffer(const ModeSwitchRule* a, const ModeSwitchRule* b) {
    // Compares every byte of the two rules.
    return std::memcmp(a, b, sizeof(ModeSwitchRule)) != 0;
}

RateProfile* currentRateProfile() {
    if (!state.currentRateProfile) attachCurrentRateProfile();
    return state.currentRateProfile;
}

void attachCurrentRateProfile() {
    // The index is masked to 0..3, so index 5 selects profile 1.
    state.currentRateProfile = &rateProfileSet().profiles[systemConfig().rateProfileIndex & 3];
}

void copyRateProfile(uint8_t destination, uint8_t source) {
    // Out-of-range or identical indices leave the profiles untouched.
    if (destination >= kRateProfileCount || source >= kRateProfileCount || destination == source) return;
    RateProfile* profiles = rateProfileSet().profiles;
    std::memcpy(&profiles[destination], &profiles[source], sizeof(RateProfile));
}

void resetModeActivation() {
    // Clears the rule lists, the sticky arming and the cached rate profile pointer.
    state = {};
    resetActiveBoxes();
}

}  // namespace avq::fw
