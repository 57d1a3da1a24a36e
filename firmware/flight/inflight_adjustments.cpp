/*
 * Applies tuning changes from the radio, one pass at a time. Configured adjustment ranges are
 * sorted into a step list and an absolute list, and the lists are rebuilt at the next pass after
 * they are marked stale. A step entry moves a value up or down by a fixed amount while the second
 * channel sits outside a dead band around mid, at most once per repeat window. An absolute entry
 * either maps the channel onto a target value or picks a discrete position, such as a rate
 * profile. Stepped and proportional changes are clamped to per-function limits and reload the PID
 * tuning.
 */
#include "firmware/flight/inflight_adjustments.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/io_hooks.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

// A step entry nudges a stored value. A select entry turns the channel value into one of
// stepOrPositions positions.
enum AdjustmentMode : uint8_t { kModeStep = 0, kModeSelect = 1 };

// stepOrPositions is the step size for kModeStep rows and the position count for kModeSelect rows.
struct AdjustmentRow {
    int32_t function;
    int32_t mode;
    int32_t stepOrPositions;
};

// Row = adjustment index - 1.
constexpr AdjustmentRow kAdjustmentRows[] = {
    {1, kModeStep, 1},      {2, kModeStep, 1},    {3, kModeStep, 1},  {4, kModeStep, 1},      {5, kModeStep, 1},
    {6, kModeStep, 1},      {7, kModeStep, 1},    {8, kModeStep, 1},  {9, kModeStep, 1},      {10, kModeStep, 1},
    {11, kModeStep, 1},     {12, kModeSelect, 3}, {13, kModeStep, 1}, {14, kModeStep, 1},     {15, kModeStep, 1},
    {16, kModeStep, 1},     {17, kModeStep, 1},   {18, kModeStep, 1}, {19, kModeStep, 1},     {20, kModeStep, 1},
    {21, kModeStep, 1},     {22, kModeStep, 1},   {23, kModeStep, 1}, {24, kModeSelect, 255}, {29, kModeSelect, 7},
    {30, kModeStep, 1},     {31, kModeStep, 1},   {32, kModeStep, 1}, {33, kModeSelect, 3},   {34, kModeSelect, 3},
    {35, kModeSelect, 100},
};
constexpr int kAdjustmentRowCount = int(sizeof kAdjustmentRows / sizeof kAdjustmentRows[0]);
static_assert(kAdjustmentRowCount == 31);

enum AdjustmentFunction : int32_t {
    kRateProfileSelect = 12,
    kHorizonLimitSticks = 24,
    kOsdProfileSelect = 33,
};

// Held switches repeat a step no faster than kRepeatMs. kSwitchThreshold is the half-width of the
// dead band around mid_rc.
constexpr uint32_t kRepeatMs = 500;
constexpr int kSwitchThreshold = 200;

// range indexes adjustmentRangeConfig().ranges. A step is taken only while ready is set, and the
// entry is re-armed once nowMs reaches timerMs.
struct StepEntry {
    uint8_t range;
    uint8_t ready;
    uint32_t timerMs;
};

struct AbsoluteEntry {
    uint8_t range;
    int32_t lastValue;  // us; 0 while the range is inactive
};

// Each configured range yields at most one entry, so neither list can exceed
// kAdjustmentRangeCount.
struct Adjustments {
    StepEntry steps[kAdjustmentRangeCount];
    AbsoluteEntry absolutes[kAdjustmentRangeCount];
    uint8_t stepCount;
    uint8_t absoluteCount;
    uint8_t stale;
};
// stale starts at 1 so that the first pass builds the lists.
Adjustments adjust = {{}, {}, 0, 0, 1};

// An index of 0 or above 31 gives null. Entries with a null row act as inactive.
const AdjustmentRow* rowOf(const AdjustmentRange& range) {
    const int index = range.adjustmentIndex;
    return index >= 1 && index <= kAdjustmentRowCount ? &kAdjustmentRows[index - 1] : nullptr;
}

// A range that is entirely zero is an unused slot and is left out of both lists.
bool isAllZero(const AdjustmentRange& range) {
    static const AdjustmentRange kZero = {};
    return std::memcmp(&range, &kZero, sizeof range) == 0;
}

void rebuildLists() {
    adjust.stepCount = 0;
    adjust.absoluteCount = 0;
    const AdjustmentRange* ranges = adjustmentRangeConfig().ranges;
    for (int i = 0; i < kAdjustmentRangeCount; ++i) {
        if (isAllZero(ranges[i])) continue;
        const AdjustmentRow* row = rowOf(ranges[i]);
        // A nonzero center or a select row makes the entry absolute. For example, a step row with
        // center 0 becomes a step entry, and the same row with center 30 becomes proportional.
        if (ranges[i].adjustmentCenter != 0 || (row && row->mode == kModeSelect)) {
            adjust.absolutes[adjust.absoluteCount++] = {uint8_t(i), 0};
        } else {
            adjust.steps[adjust.stepCount++] = {uint8_t(i), 1, 0};
        }
    }
    adjust.stale = 0;
}

bool isRangeActive(const AdjustmentRange& range) {
    return isSwitchInRange(range.auxChannelIndex, range.startStep, range.endStep);
}

bool isFullRange(const AdjustmentRange& range) { return range.startStep == 0 && range.endStep == 48; }

// Aux index 0 reads channel 4. A channel beyond the supported count reads as 0.
int32_t switchValue(const AdjustmentRange& range) {
    const int channel = 4 + int(range.auxSwitchChannelIndex);
    return channel < kMaxSupportedRcChannels ? int32_t(rcChannelValue(channel)) : 0;
}

// ---- the values a step function changes ----

// Up to two stored values of one function and the limits of the result.
struct AdjustedValues {
    uint8_t* bytes[2];
    uint16_t* words[2];
    int32_t lowest;
    int32_t highest;
};

AdjustedValues bytesOf(uint8_t* a, uint8_t* b, int32_t lowest, int32_t highest) {
    return {{a, b}, {nullptr, nullptr}, lowest, highest};
}

AdjustedValues wordsOf(uint16_t* a, uint16_t* b, int32_t lowest, int32_t highest) {
    return {{nullptr, nullptr}, {a, b}, lowest, highest};
}

// Gain term 0 P, 1 I, 2 D of a PID slot.
uint8_t* termOf(PidTuningSet* p, int slot, int term) {
    PidGainSlot& g = p->pid[slot];
    return term == 0 ? &g.p : term == 1 ? &g.i : &g.d;
}

// Some functions change a pair of values together, such as pitch and roll. Unknown functions get
// all-null pointers, so adjustValues changes nothing and returns 0.
AdjustedValues valuesOf(int32_t function, RateProfile* r, PidTuningSet* p) {
    switch (function) {
    case 1:
        return bytesOf(&r->rcRates[0], &r->rcRates[1], 1, 255);
    case 2:
        return bytesOf(&r->rcExpo[0], &r->rcExpo[1], 0, 100);
    case 3:
        return bytesOf(&r->thr_expo, nullptr, 0, 100);
    case 4:
        return bytesOf(&r->rates[1], &r->rates[0], 0, 255);
    case 5:
        return bytesOf(&r->rates[2], nullptr, 0, 255);
    case 6:
    case 7:
    case 8:
        return bytesOf(termOf(p, kPidPitch, function - 6), termOf(p, kPidRoll, function - 6), 0, 200);
    case 9:
    case 10:
    case 11:
        return bytesOf(termOf(p, kPidYaw, function - 9), nullptr, 0, 200);
    case 13:
        return bytesOf(&r->rates[1], nullptr, 0, 255);
    case 14:
        return bytesOf(&r->rates[0], nullptr, 0, 255);
    case 15:
    case 16:
    case 17:
        return bytesOf(termOf(p, kPidPitch, function - 15), nullptr, 0, 200);
    case 18:
    case 19:
    case 20:
        return bytesOf(termOf(p, kPidRoll, function - 18), nullptr, 0, 200);
    case 21:
        return bytesOf(&r->rcRates[2], nullptr, 1, 255);
    case 22:
        return wordsOf(&p->pid[kPidPitch].f, &p->pid[kPidRoll].f, 0, 2000);
    case 23:
        return bytesOf(&p->feedforward_transition, nullptr, 1, 100);
    case 25:
        return bytesOf(&r->rcRates[0], nullptr, 1, 255);
    case 26:
        return bytesOf(&r->rcRates[1], nullptr, 1, 255);
    case 27:
        return bytesOf(&r->rcExpo[0], nullptr, 0, 100);
    case 28:
        return bytesOf(&r->rcExpo[1], nullptr, 0, 100);
    case 30:
        return wordsOf(&p->pid[kPidPitch].f, nullptr, 0, 2000);
    case 31:
        return wordsOf(&p->pid[kPidRoll].f, nullptr, 0, 2000);
    case 32:
        return wordsOf(&p->pid[kPidYaw].f, nullptr, 0, 2000);
    default:
        return {};
    }
}

// Sets each value to change(its old value), limited; returns the last result.
template <typename Change>
int32_t adjustValues(const AdjustedValues& v, Change change) {
    int32_t result = 0;
    // Each value is changed from its own old value. For example, with rcRates 100 and 120 and a
    // step of +1, the results are 101 and 121, and 121 is returned.
    for (int i = 0; i < 2; ++i) {
        if (v.bytes[i]) {
            // The limits fit the stored type, so narrowing after the clamp keeps the value.
            result = std::clamp(change(int32_t(*v.bytes[i])), v.lowest, v.highest);
            *v.bytes[i] = uint8_t(result);
        }
        if (v.words[i]) {
            result = std::clamp(change(int32_t(*v.words[i])), v.lowest, v.highest);
            *v.words[i] = uint16_t(result);
        }
    }
    return result;
}

void recordAdjustment(int32_t function, int32_t value) {
    if (!ioHooks().isFlightRecorderConfigured()) return;
    const FlightEventPayload event = {value, uint8_t(function), 0};
    ioHooks().recordFlightEvent(kFlightEventInflightAdjustment, &event);
}

template <typename Change>
void changeStepFunction(int32_t function, Change change) {
    const int32_t value = adjustValues(valuesOf(function, currentRateProfile(), currentPidProfile()), change);
    // Throttle expo feeds the RC curves, so they are rebuilt after it changes.
    if (function == 3) rebuildRcCurves();
    recordAdjustment(function, value);
}

// ---- the two lists ----

void runStepEntry(StepEntry& entry, uint32_t nowMs, bool signal) {
    const AdjustmentRange& range = adjustmentRangeConfig().ranges[entry.range];
    const AdjustmentRow* row = rowOf(range);
    if (!row || !isRangeActive(range)) {
        entry.timerMs = 0;
        return;
    }
    // The signed difference stays correct across millisecond wraparound. A timer zeroed while
    // inactive normally readies the entry on its first active pass.
    if (int32_t(nowMs - entry.timerMs) >= 0) {
        entry.ready = 1;
        entry.timerMs = nowMs + kRepeatMs;
    }
    // Without signal, timers keep running but the switch is not read.
    if (!signal) return;

    const int32_t value = switchValue(range);
    const int32_t mid = receiverConfig().mid_rc;
    int32_t delta;
    // With mid_rc 1500, values above 1700 step up and values below 1300 step down.
    if (value > mid + kSwitchThreshold) {
        if (!entry.ready) return;
        delta = row->stepOrPositions;
        beepTimes(delta == 0 ? 1 : 2);
    } else if (value < mid - kSwitchThreshold) {
        if (!entry.ready) return;
        delta = -row->stepOrPositions;
        beepTimes(1);
    } else {
        // Centering the switch re-arms the entry at once, so separate flicks each take a step
        // without waiting.
        entry.ready = 1;
        entry.timerMs = nowMs + kRepeatMs;
        return;
    }
    changeStepFunction(row->function, [delta](int32_t old) { return old + delta; });
    flagUnsavedConfigChanges();
    loadPidTuning(currentPidProfile());
    // While the switch is held, the next step comes only after the timer expires, so one step per
    // kRepeatMs.
    entry.ready = 0;
}

void selectPosition(int32_t function, int32_t value, int32_t positions) {
    // With value 1500 and 3 positions, the divisor is 1200/3 = 400, so the position is
    // (1500-900)/400 = 1.
    int32_t position = (value - 900) / (1200 / positions);
    switch (function) {
    case kRateProfileSelect:
        // Six-position mode uses fixed 200-wide bands, so 1500 gives 3.
        if (systemConfig().rate_6pos_switch) position = (value - 900) / 200;
        if (position == getActiveRateProfileIndex()) return;
        switchRateProfile(uint8_t(position));
        recordAdjustment(function, position);
        beepTimes(uint8_t(position + 1));
        return;
    case kHorizonLimitSticks: {
        // With 255 positions the divisor is 1200/255 = 4. So 1500 gives 150, and anything above
        // 200 is held at 200.
        const uint8_t chosen = uint8_t(std::min(position, int32_t(200)));
        uint8_t& stored = currentPidProfile()->pid[kPidLevel].d;
        if (chosen == stored) return;
        // More beeps mark a larger change. Going from 100 to 150 gives 50/8+1 = 7 beeps.
        const uint8_t beeps = uint8_t(uint8_t(chosen - stored) / 8 + 1);
        stored = chosen;
        recordAdjustment(function, chosen);
        beepTimes(beeps);
        return;
    }
    case kOsdProfileSelect:
        // Positions are zero-based and OSD profiles start at 1.
        if (ioHooks().readOsdProfile() != position + 1) ioHooks().switchOsdProfile(uint8_t(position + 1));
        return;
    default:
        return;  // selects with no effect
    }
}

void runAbsoluteEntry(AbsoluteEntry& entry) {
    const AdjustmentRange& range = adjustmentRangeConfig().ranges[entry.range];
    const AdjustmentRow* row = rowOf(range);
    if (!row || !isRangeActive(range)) {
        entry.lastValue = 0;
        return;
    }
    const int32_t value = switchValue(range);
    // lastValue is 0 while the range is inactive, so the first active pass always applies the
    // switch value.
    if (value == entry.lastValue) return;
    if (row->mode == kModeSelect) {
        // Clamping to 900..2099 keeps the position below the position count. For 3 positions,
        // (2099-900)/400 = 2.
        selectPosition(row->function, std::clamp(value, int32_t(900), int32_t(2099)), row->stepOrPositions);
        // Full-range entries do not flag the configuration unsaved.
        if (!isFullRange(range)) flagUnsavedConfigChanges();
    } else {
        // With value 1750, scale 40 and center 30, the target is 250*40/500+30 = 50.
        const int32_t target = (value - 1500) * int32_t(range.adjustmentScale) / 500 + range.adjustmentCenter;
        changeStepFunction(row->function, [target](int32_t) { return target; });
        if (!isFullRange(range)) flagUnsavedConfigChanges();
        loadPidTuning(currentPidProfile());
    }
    entry.lastValue = value;
}

}  // namespace

void processAdjustments() {
    // Lists are rebuilt lazily here, so invalidation may happen at any time between passes.
    if (adjust.stale) rebuildLists();
    const uint32_t nowMs = getSimMillis();
    const bool signal = hasRxSignal();
    // Step entries run even without signal so that their timers and ready flags stay current.
    for (int i = 0; i < adjust.stepCount; ++i) runStepEntry(adjust.steps[i], nowMs, signal);
    // Absolute entries are skipped entirely without signal, which keeps their lastValue.
    if (!signal) return;
    for (int i = 0; i < adjust.absoluteCount; ++i) runAbsoluteEntry(adjust.absolutes[i]);
}

void invalidateAdjustmentRanges() { adjust.stale = 1; }

// Restores the start state, including stale, so the next pass rebuilds the lists.
void resetInflightAdjustments() { adjust = {{}, {}, 0, 0, 1}; }

}  // namespace avq::fw
