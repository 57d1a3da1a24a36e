/*
 * Keeps the battery's voltage and current records and classifies the pack as OK, warning,
 * critical, not present or init. Once the voltage goes critical, it ramps down the share of
 * throttle allowed. The meter tasks fill the two records from the configured meter until
 * applyCellCount marks the simulator target as the source; from then on only feedSimulatedMeters
 * writes them. checkBatteryPresence uses the record and the requested cell count to accept or drop
 * the pack. evaluateBatteryAlerts then updates the voltage state, the combined state, the cutoff
 * and the energy count, in that order, all in the file-scope monitor and records.
 */
#include "firmware/flight/battery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

// The cutoff ramps from 100% down to the configured floor over 10 s.
constexpr int32_t kCutoffRampUs = 10000000;
// Indexed by BatteryStatus, 0 to 4.
const char* const kStatusNames[] = {"OK", "WARNING", "CRITICAL", "NOT PRESENT", "INIT"};

struct BatteryMonitor {
    int32_t voltageState;
    int32_t consumptionState;
    int32_t batteryState;
    // requestedCellCount is the count applyCellCount set and the count checkBatteryPresence tests;
    // cellCount drops to 0 while no pack is seen.
    uint8_t cellCount;
    uint8_t requestedCellCount;
    uint16_t warningVoltage;
    uint16_t criticalVoltage;
    // The warning and critical voltages lowered by the configured hysteresis (see setThresholds).
    uint16_t warningLimit;
    uint16_t criticalLimit;
    // Time in ms the voltage was last above the current state's limit; the state moves on once it
    // has stayed below for the configured duration.
    int32_t lastVoltageCheckMs;
    float consumedWh;
    int32_t whMah;       // charge the energy was last brought up to
    uint8_t whMahKnown;  // 0 until the first energy step after a start
    uint32_t lastCurrentUpdateUs;
    LowVoltageCutoff cutoff;
    int32_t cutoffStartUs;
    // Set by applyCellCount and cleared only when the whole monitor is reset. While it is set, the
    // meter tasks leave voltageRecord and currentRecord to feedSimulatedMeters.
    uint8_t fedByTarget;
};

BatteryMonitor bat;
VoltageMeterState voltageRecord;
CurrentMeterState currentRecord;
// Called with the cell count when a pack is accepted while disarmed; null means no call.
void (*cellCountProfileHandler)(uint8_t cells) = nullptr;

void clearVoltageRecord() { voltageRecord.filtered = voltageRecord.unfiltered = voltageRecord.sagFiltered = 0; }
void clearCurrentRecord() { currentRecord.filtered = currentRecord.latest = currentRecord.mAhDrawn = 0; }

void takeVoltageReading(const VoltageMeterReading& r) {
    voltageRecord.filtered = r.filtered;
    voltageRecord.unfiltered = r.unfiltered;
    voltageRecord.sagFiltered = uint16_t(r.sagCompensated);
}

void takeCurrentReading(const CurrentMeterReading& r) {
    currentRecord.filtered = r.current;
    currentRecord.latest = r.latest;
    currentRecord.mAhDrawn = r.mAhDrawn;
}

// Subtracts without wrapping: belowBy(5, 10) gives 0, not a large unsigned value.
uint16_t belowBy(uint16_t value, uint8_t hysteresis) { return value > hysteresis ? uint16_t(value - hysteresis) : 0; }

// Thresholds scale with the cell count: 350 per cell over 4 cells gives 1400, and a hysteresis of
// 10 gives a warning limit of 1390. Zero cells give thresholds of zero.
void setThresholds(uint8_t cells) {
    const BatteryConfig& b = batteryConfig();
    bat.warningVoltage = uint16_t(b.vbat_warning_cell_voltage * cells);
    bat.criticalVoltage = uint16_t(b.vbat_min_cell_voltage * cells);
    bat.warningLimit = belowBy(bat.warningVoltage, b.vbat_hysteresis);
    bat.criticalLimit = belowBy(bat.criticalVoltage, b.vbat_hysteresis);
}

// A pack has appeared: OK, the profile for its cells, the cutoff released.
void acceptPack(uint8_t cells) {
    bat.voltageState = kBatteryOk;
    bat.consumptionState = kBatteryOk;
    if (!isArmed() && cellCountProfileHandler) cellCountProfileHandler(cells);
    setThresholds(cells);
    bat.cutoff.percentage = 100;
    bat.cutoffStartUs = 0;
}

// Zero cells never count as a pack. With a detect level of 300 per cell, 4 cells need a filtered
// voltage of at least 1200.
bool packVoltageSeen(uint8_t cells) {
    return cells != 0 && voltageRecord.filtered >= uint32_t(cells) * batteryConfig().vbat_detect_cell_voltage;
}

// A worse state needs the voltage at or below the current state's limit for the configured
// duration, in tenths of a second (10 gives 1000 ms). Each sample above the limit restarts the
// timer. Going back up needs the voltage above the full threshold, not the lowered limit. With a
// warning voltage of 1400 and a limit of 1390, a warning ends only above 1400. Not-present and
// init are left unchanged.
void evaluateVoltageState(int32_t nowMs) {
    const BatteryConfig& b = batteryConfig();
    const uint16_t v = voltageRecord.filtered;
    switch (bat.voltageState) {
    case kBatteryOk:
        if (v > bat.warningLimit) {
            bat.lastVoltageCheckMs = nowMs;
        } else if (nowMs - bat.lastVoltageCheckMs >= int32_t(b.vbat_duration_for_warning) * 100) {
            bat.voltageState = kBatteryWarning;
        }
        break;
    case kBatteryWarning:
        if (v > bat.criticalLimit) {
            bat.lastVoltageCheckMs = nowMs;
            if (v > bat.warningVoltage) bat.voltageState = kBatteryOk;
        } else if (nowMs - bat.lastVoltageCheckMs >= int32_t(b.vbat_duration_for_critical) * 100) {
            bat.voltageState = kBatteryCritical;
        }
        break;
    case kBatteryCritical:
        if (v > bat.criticalVoltage) {
            bat.voltageState = kBatteryWarning;
            bat.lastVoltageCheckMs = nowMs;
        }
        break;
    default:
        break;
    }
}

// Share of a non-zero capacity not yet drawn; negative once it is exceeded.
int32_t capacityLeftPercent(int32_t capacity) { return (capacity - currentRecord.mAhDrawn) * 100 / capacity; }

// With capacity alerts on and cells known, the charge left sets the consumption state and can only
// worsen the voltage state's result. With an alert level of 20, 25% left is OK and 15% is a
// warning. Otherwise the combined state is the larger number, so not-present and init outrank
// critical.
void evaluateBatteryState() {
    const BatteryConfig& b = batteryConfig();
    if (b.use_cbat_alerts && b.bat_capacity && bat.cellCount) {
        const int32_t remaining = capacityLeftPercent(b.bat_capacity);
        if (remaining <= 0) {
            bat.consumptionState = kBatteryCritical;
            bat.batteryState = std::max<int32_t>(bat.voltageState, kBatteryCritical);
        } else if (b.cbat_alert_percent < std::min<int32_t>(remaining, 100)) {
            bat.consumptionState = kBatteryOk;
            bat.batteryState = bat.voltageState;
        } else {
            bat.consumptionState = kBatteryWarning;
            bat.batteryState = bat.voltageState == kBatteryOk ? int32_t(kBatteryWarning) : bat.voltageState;
        }
    } else {
        bat.batteryState = std::max(bat.voltageState, bat.consumptionState);
    }
}

// A floor of 100 or more turns the cutoff off entirely. Once the voltage is critical, the cutoff
// switches on and this function never switches it off again. The share falls linearly: with a
// floor of 60, it is 100 - 40*5/10 = 80 five seconds in, and 60 from 10 s on.
void evaluateCutoff(uint32_t now) {
    const uint8_t floorPercent = batteryConfig().vbat_cutoff_percent;
    if (floorPercent >= 100) return;
    if (bat.voltageState == kBatteryCritical && !bat.cutoff.enabled) {
        bat.cutoff.enabled = 1;
        bat.cutoffStartUs = int32_t(now);
        bat.cutoff.percentage = 100;
    }
    if (!bat.cutoff.enabled) return;
    const int32_t elapsed = int32_t(now - uint32_t(bat.cutoffStartUs));
    if (elapsed < kCutoffRampUs) {
        bat.cutoff.percentage = uint8_t(100 - int64_t(100 - floorPercent) * elapsed / kCutoffRampUs);
    } else {
        bat.cutoff.percentage = floorPercent;
    }
}

}  // namespace

// Both states start at init; consumption is then set to OK after the voltage meter is started. The
// cutoff starts off, with the full share allowed.
void startBatteryMonitor() {
    const BatteryConfig& b = batteryConfig();
    bat = BatteryMonitor{};
    bat.cutoff = {0, 100};
    bat.batteryState = kBatteryInit;
    bat.voltageState = kBatteryInit;
    bat.lastCurrentUpdateUs = getSimMicros();

    voltageRecord = VoltageMeterState{};
    resetAdcVoltageMeter();
    detectSagCompensation();
    if (b.battery_meter == kVoltageMeterAdc) {
        startAdcVoltageMeter();
    } else if (b.battery_meter == kVoltageMeterEsc) {
        startEscVoltageMeter();
    }

    bat.consumptionState = kBatteryOk;
    currentRecord = CurrentMeterState{};
    if (b.current_meter == kCurrentMeterAdc) {
        startAdcCurrentMeter();
    } else if (b.current_meter == kCurrentMeterVirtual) {
        resetVirtualCurrentMeter();
    }
}

// The pack is accepted here only if its voltage is already in the record; otherwise
// checkBatteryPresence accepts it once the voltage reaches the detect level.
void applyCellCount(uint8_t cells) {
    bat.fedByTarget = 1;
    bat.requestedCellCount = cells;
    bat.cellCount = cells;
    setThresholds(cells);
    if ((bat.voltageState == kBatteryNotPresent || bat.voltageState == kBatteryInit) && packVoltageSeen(cells)) {
        acceptPack(cells);
    }
}

// The chosen meter is always updated, but its reading reaches voltageRecord only while the target
// is not feeding the record. An ESC meter without the ESC sensor feature leaves the record as it
// was.
void runBatteryVoltageTask() {
    VoltageMeterReading reading{};
    switch (batteryConfig().battery_meter) {
    case kVoltageMeterAdc:
        updateAdcVoltageMeters();
        readAdcVoltageMeter(0, &reading);
        if (!bat.fedByTarget) takeVoltageReading(reading);
        break;
    case kVoltageMeterEsc:
        if (isFeatureActive(kFeatureEscSensor)) {
            updateEscVoltageMeter();
            readEscVoltageMeter(&reading);
            if (!bat.fedByTarget) takeVoltageReading(reading);
        }
        break;
    default:
        if (!bat.fedByTarget) clearVoltageRecord();
        break;
    }
    if (activeDebugMode() == kDebugBattery) {
        setDebugValue(0, voltageRecord.unfiltered);
        setDebugValue(1, voltageRecord.filtered);
    }
}

// With no cells the record is cleared and lastCurrentUpdateUs is not moved, so the first step
// after a pack appears measures elapsed time from the last update before the gap.
void runBatteryCurrentTask(uint32_t now, float mixedThrottle) {
    if (bat.cellCount == 0) {
        if (!bat.fedByTarget) clearCurrentRecord();
        return;
    }
    const int32_t elapsed = int32_t(now - bat.lastCurrentUpdateUs);
    bat.lastCurrentUpdateUs = now;
    CurrentMeterReading reading{};
    switch (batteryConfig().current_meter) {
    case kCurrentMeterAdc:
        updateAdcCurrentMeter(elapsed);
        readAdcCurrentMeter(&reading);
        break;
    case kCurrentMeterVirtual: {
        const bool lowWithMotorStop = !isThrottleHigh() && isFeatureActive(kFeatureMotorStop);
        // The mixer's 0..1 throttle as 0..1000: 0.42 becomes 420.
        const int32_t throttle = int32_t(std::lrintf(mixedThrottle * 1000.0f));
        updateVirtualCurrentMeter(elapsed, isArmed(), lowWithMotorStop, throttle);
        readVirtualCurrentMeter(&reading);
        break;
    }
    case kCurrentMeterEsc:
        if (!isFeatureActive(kFeatureEscSensor)) return;
        updateEscCurrentMeter(elapsed);
        readEscCurrentMeter(&reading);
        break;
    // MSP and an ESC meter without the sensor feature leave the record untouched.
    case kCurrentMeterMsp:
        return;
    default:
        if (!bat.fedByTarget) clearCurrentRecord();
        return;
    }
    if (!bat.fedByTarget) takeCurrentReading(reading);
}

// Presence is judged against requestedCellCount, which losing the pack does not clear. Any state
// but not-present, init included, drops to not-present when no pack voltage is seen, which zeroes
// the thresholds, the cell count and the energy.
void checkBatteryPresence() {
    const uint8_t cells = bat.requestedCellCount;
    const bool present = packVoltageSeen(cells);
    if ((bat.voltageState == kBatteryNotPresent || bat.voltageState == kBatteryInit) && present) {
        acceptPack(cells);
    } else if (bat.voltageState == kBatteryNotPresent && !present) {
        // still no pack
    } else if (!present) {
        bat.voltageState = kBatteryNotPresent;
        bat.consumptionState = kBatteryNotPresent;
        bat.warningVoltage = bat.criticalVoltage = bat.warningLimit = bat.criticalLimit = 0;
        bat.cellCount = 0;
        bat.consumedWh = 0.0f;
    }
}

// The combined state and the cutoff both read the voltage state updated just before them.
void evaluateBatteryAlerts(uint32_t now) {
    evaluateVoltageState(int32_t(getSimMillis()));
    evaluateBatteryState();
    evaluateCutoff(now);
    updateConsumedWh();
}

void updateConsumedWh() {
    // The charge count restarts with the meter (a re-initialisation, a new
    // pack); only charge drawn since the last step adds energy, never a drop.
    const int32_t mAh = currentRecord.mAhDrawn;
    if (!bat.whMahKnown || mAh < bat.whMah) {
        bat.whMah = mAh;
        bat.whMahKnown = 1;
    }
    bat.consumedWh += float(voltageRecord.filtered) * float(mAh - bat.whMah) / 100000.0f;
    bat.whMah = mAh;
}

int32_t readBatteryStatus() { return bat.batteryState; }
int32_t readVoltageState() { return bat.voltageState; }
int32_t readConsumptionState() { return bat.consumptionState; }

// Values outside 0..4 give UNKNOWN instead of indexing the table.
const char* batteryStatusName(int32_t status) {
    if (status < kBatteryOk || status > kBatteryInit) return "UNKNOWN";
    return kStatusNames[status];
}

uint16_t readBatteryVoltage() { return voltageRecord.filtered; }
// Rounds to the nearest tenth: 1234 gives 123, 1235 gives 124.
uint16_t readBatteryVoltageTenths() { return uint16_t((voltageRecord.filtered + 5) / 10); }
uint16_t readBatteryVoltageRaw() { return voltageRecord.unfiltered; }
uint8_t readCellCount() { return bat.cellCount; }
// Zero cells give 0 rather than a division by zero.
uint16_t readAverageCellVoltage() { return bat.cellCount ? uint16_t(voltageRecord.filtered / bat.cellCount) : 0; }
// The division is done in integers, so the result is whole hundredths: 1650 over 4 cells gives
// 412.
float readSagCellVoltage() { return bat.cellCount ? float(voltageRecord.sagFiltered / bat.cellCount) : 0.0f; }
int32_t readBatteryCurrent() { return currentRecord.filtered; }
int32_t readBatteryCurrentRaw() { return currentRecord.latest; }
int32_t readConsumedMah() { return currentRecord.mAhDrawn; }
float readConsumedWh() { return bat.consumedWh; }

// With no cells the result is 0. With a capacity set, it is the charge left, clamped to 0..100.
// Otherwise it is the voltage's place between the per-cell minimum and maximum: with 330 and 420
// over 4 cells, 1500 gives (1500-1320)*100/360 = 50.
uint8_t readBatteryPercent() {
    const BatteryConfig& b = batteryConfig();
    if (bat.cellCount == 0) return 0;
    if (b.bat_capacity) {
        return uint8_t(std::clamp<int32_t>(capacityLeftPercent(b.bat_capacity), 0, 100));
    }
    const int32_t minimum = int32_t(b.vbat_min_cell_voltage) * bat.cellCount;
    const int32_t span = (int32_t(b.vbat_max_cell_voltage) - int32_t(b.vbat_min_cell_voltage)) * bat.cellCount;
    // A stored maximum at or below the minimum leaves no scale to read.
    if (span <= 0) return 0;
    return uint8_t(std::clamp<int32_t>((int32_t(voltageRecord.filtered) - minimum) * 100 / span, 0, 100));
}

bool isBatteryMeterConfigured() { return batteryConfig().battery_meter != kVoltageMeterNone; }
bool isCurrentMeterConfigured() { return batteryConfig().current_meter != kCurrentMeterNone; }
LowVoltageCutoff readLowVoltageCutoff() { return bat.cutoff; }

// percent may be null when only the flag is wanted.
bool isBatteryThrottleLimited(uint8_t* percent) {
    if (!bat.cutoff.enabled) return false;
    if (percent) *percent = bat.cutoff.percentage;
    return true;
}

// Writes the records directly, whatever fedByTarget holds; the resting voltage goes into the
// sag-compensated field.
void feedSimulatedMeters(uint16_t volts, uint16_t restingVolts, int32_t amps, int32_t mAh) {
    voltageRecord.filtered = volts;
    voltageRecord.unfiltered = volts;
    voltageRecord.sagFiltered = restingVolts;
    currentRecord.filtered = amps;
    currentRecord.latest = amps;
    currentRecord.mAhDrawn = mAh;
}

const VoltageMeterState& voltageMeterState() { return voltageRecord; }
const CurrentMeterState& currentMeterState() { return currentRecord; }

void setCellCountProfileHandler(void (*handler)(uint8_t cells)) { cellCountProfileHandler = handler; }

// The profile handler is kept; only the monitor, the meters and the records return to power-on
// values.
void resetBatteryMonitor() {
    resetVoltageMeters();
    resetCurrentMeters();
    bat = BatteryMonitor{};
    voltageRecord = VoltageMeterState{};
    currentRecord = CurrentMeterState{};
}

}  // namespace avq::fw
