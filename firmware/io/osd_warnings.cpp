/*
 * Picks the one message the OSD warnings element shows, with its severity and blink.
 * selectOsdWarning clears the outputs, then tries three rule groups in turn (arming, failsafe,
 * ESC, crash flip and launch control; then link quality; then battery, load, rescue and the rest).
 * The first rule that holds writes the message and ends the search. The warn state carries the
 * arming blocker on show from call to call so that blockers take turns, and resetOsdWarnings
 * clears it. formatEscWarning builds the per-motor ESC alarm line from either telemetry source.
 */
#include "firmware/io/osd_warnings.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/print_format.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_format.h"
#include "firmware/io/osd_state.h"

namespace avq::fw {

namespace {

// How long each arming blocker stays shown before the next one, in microseconds.
constexpr uint32_t kBlockerCycleUs = 500000;
constexpr uint32_t kBeaconShownUs = 500000;
// After a beacon, " BEACON ON" shows for kBeaconShownUs, then a countdown runs to this point.
constexpr uint32_t kArmDelayAfterBeaconUs = 1200000;
constexpr uint32_t kRescueOffShownUs = 3000000;
// The ESC line stops at this many characters, and later motors become one "+".
constexpr int kEscTextLimit = 30;

enum Severity : uint8_t { kInfo = 1, kWarning = 2, kCritical = 3 };

struct WarningState {
    uint32_t shownBlocker;  // one ArmingBlocker bit, 0 when none
    uint32_t chosenAt;
};
WarningState warn;

// Isolates the lowest set bit: 0b10100 gives 0b00100, and 0 gives 0.
uint32_t lowestBit(uint32_t mask) { return mask & (~mask + 1); }

// The blocker shown next: each stays half a second, then the next one up.
uint32_t cycleBlocker(uint32_t now) {
    uint32_t mask = readArmingBlockers();
    // The arm-switch blocker shows only when it is the only one.
    if (mask != kArmingBlockerArmSwitch) mask &= ~uint32_t(kArmingBlockerArmSwitch);
    // A new pick comes when the turn ends or the shown blocker has cleared. A shownBlocker of 0
    // matches nothing, so the first call picks.
    if (now - warn.chosenAt > kBlockerCycleUs || !(mask & warn.shownBlocker)) {
        // shownBlocker | (shownBlocker - 1) covers it and all lower bits, leaving the blockers
        // above it; with none above, the lowest wraps round. Mask 0b1011 showing 0b0010 moves to
        // 0b1000, then to 0b0001.
        const uint32_t above = warn.shownBlocker ? mask & ~(warn.shownBlocker | (warn.shownBlocker - 1)) : mask;
        warn.shownBlocker = lowestBit(above ? above : mask);
        warn.chosenAt = now;
    }
    return warn.shownBlocker;
}

void put(char* text, bool* blink, uint8_t* severity, const char* message, uint8_t level, bool blinking) {
    printToBuffer(text, kOsdTextSize, "%s", message);
    *severity = level;
    *blink = blinking;
}

void formatArmingDelay(char* text, uint32_t now) {
    const uint32_t since = now - readLastBeaconTime();
    if (since < kBeaconShownUs) {
        printToBuffer(text, kOsdTextSize, " BEACON ON");
        return;
    }
    // Tenths left until 1.2 s past the beacon: 0.7 s after it, 0.5 s remain and "ARM IN 0.5"
    // shows. At least 0.5 s has passed here, so at most 0.7 s remain and the whole part is always
    // 0.
    const uint32_t left = since < kArmDelayAfterBeaconUs ? kArmDelayAfterBeaconUs - since : 0;
    printToBuffer(text, kOsdTextSize, "ARM IN %d.%d", 0, int(left / 100000));
}

void formatLaunchControl(char* text) {
    if (!hasSensor(kSensorAccelerometer)) {
        printToBuffer(text, kOsdTextSize, "LAUNCH");
        return;
    }
    const int32_t raw = attitudeAngles().pitch - accConfig().acc_trim_pitch;
    // Clamped to -90..90 degrees, with the division truncating toward zero: raw -1000 shows -90,
    // and raw 455 shows 45.
    const int32_t degrees = raw < -909 ? -90 : (raw > 909 ? 90 : raw / 10);
    printToBuffer(text, kOsdTextSize, "LAUNCH %d", int(degrees));
}

bool launchBlinks() {
    // Blinks from ten points under the launch trigger, floored at 0: a 20 % trigger blinks from 10
    // %.
    const int32_t trigger = currentPidProfile()->launch_trigger_throttle_percent - 10;
    return readThrottlePercent() >= (trigger > 0 ? trigger : 0);
}

bool rescueSetUpWhileArmed() { return isArmed() && hasGpsRescueSetup(); }

// DShot telemetry is tried only when the ESC sensor gives no alarm, and a miss leaves the text
// empty.
bool escWarning(char* text) {
    if (isFeatureActive(kFeatureEscSensor) && formatEscWarning(text, false)) return true;
    return motorConfig().dshot_bidir && formatEscWarning(text, true);
}

// The rules in order of importance; each returns true when it applies.
bool selectFirstRules(char* text, bool* blink, uint8_t* severity, uint32_t now) {
    // When the arm switch is off or nothing blocks, the turn is forgotten, so the next blocked
    // attempt starts from the lowest blocker.
    if (isOsdWarningEnabled(kOsdWarnArmingBlocked)) {
        if (isBoxEngaged(kBoxArm) && anyArmingBlocker()) {
            put(text, blink, severity, armingBlockerName(cycleBlocker(now)), kWarning, false);
            return true;
        }
        warn.shownBlocker = 0;
    }
    const bool armed = isArmed();
    // This rule has no enable flag: the beacon delay always shows while disarmed and postponed.
    if (!armed && isArmingPostponed()) {
        formatArmingDelay(text, now);
        *severity = kInfo;
        *blink = false;
        return true;
    }
    if (isOsdWarningEnabled(kOsdWarnFailsafe) && isFailsafeEngaged()) {
        put(text, blink, severity, "FAIL SAFE", kCritical, true);
        return true;
    }
    if (isOsdWarningEnabled(kOsdWarnEscFail) && armed && escWarning(text)) {
        *severity = kWarning;
        *blink = true;
        return true;
    }
    // With the switch on, an active flip warns and a switch left on while disarmed informs. Armed
    // without a flip, the check falls through.
    if (isOsdWarningEnabled(kOsdWarnCrashFlip) && isBoxEngaged(kBoxFlipOverAfterCrash)) {
        if (isCrashFlipEngaged()) {
            put(text, blink, severity, ">CRASH FLIP<", kWarning, false);
            return true;
        }
        if (!armed) {
            put(text, blink, severity, "CRASHFLIP SW", kInfo, false);
            return true;
        }
    }
    if (isOsdWarningEnabled(kOsdWarnLaunchControl) && inLaunchControl()) {
        formatLaunchControl(text);
        *severity = kInfo;
        *blink = launchBlinks();
        return true;
    }
    return false;
}

// Each alarm fires when its reading is strictly below its threshold. RSSI, dBm, SNR and link
// quality are tried in that order.
bool selectLinkRules(char* text, bool* blink, uint8_t* severity) {
    const OsdConfig& c = osdConfig();
    if (isOsdWarningEnabled(kOsdWarnRssi) && readRssiPercent() < c.osd_rssi_alarm) {
        put(text, blink, severity, "RSSI LOW", kCritical, true);
        return true;
    }
    if (isOsdWarningEnabled(kOsdWarnRssiDbm) && readRssiDbm() < c.osd_rssi_dbm_alarm) {
        put(text, blink, severity, "RSSI DBM", kCritical, true);
        return true;
    }
    if (isOsdWarningEnabled(kOsdWarnRsnr) && readLinkSnr() < c.osd_rsnr_alarm) {
        put(text, blink, severity, "RSNR LOW", kCritical, true);
        return true;
    }
    if (isOsdWarningEnabled(kOsdWarnLinkQuality) && readLinkQuality() < c.osd_link_quality_alarm) {
        put(text, blink, severity, "LINK QUALITY", kCritical, true);
        return true;
    }
    return false;
}

// An else-if chain: only the first condition that holds writes a message. HEADFREE has no enable
// flag.
bool selectLastRules(char* text, bool* blink, uint8_t* severity) {
    const int32_t battery = readBatteryStatus();
    const bool armed = isArmed();
    if (isOsdWarningEnabled(kOsdWarnBatteryCritical) && battery == kBatteryCritical) {
        put(text, blink, severity, " LAND NOW", kCritical, true);
    } else if (isOsdWarningEnabled(kOsdWarnLoad) && (readArmingBlockers() & kArmingBlockerLoad)) {
        put(text, blink, severity, "CPU OVERLOAD", kCritical, true);
    } else if (isOsdWarningEnabled(kOsdWarnRescueUnavailable) && rescueSetUpWhileArmed() &&
               isStateFlagSet(kStateGpsHomeFixed) && !canRescueNow()) {
        put(text, blink, severity, "RESCUE N/A", kWarning, true);
    } else if (isOsdWarningEnabled(kOsdWarnRescueOff) && rescueSetUpWhileArmed() &&
               !isStateFlagSet(kStateGpsHomeFixed) && readOsdFlightArmedTime() < kRescueOffShownUs) {
        // With no home fix, this shows only within the first kRescueOffShownUs of armed time.
        put(text, blink, severity, "RESCUE OFF", kWarning, true);
    } else if (isFlightModeActive(kFlightModeHeadFree)) {
        put(text, blink, severity, "HEADFREE", kWarning, true);
    } else if (isOsdWarningEnabled(kOsdWarnBatteryWarning) && battery == kBatteryWarning) {
        put(text, blink, severity, "LOW BATTERY", kWarning, true);
    } else if (isOsdWarningEnabled(kOsdWarnOverCapacity) && armed && osdConfig().osd_cap_alarm != 0 &&
               readConsumedMah() >= osdConfig().osd_cap_alarm) {
        put(text, blink, severity, "OVER CAP", kWarning, true);
    } else if (isOsdWarningEnabled(kOsdWarnBatteryNotFull) && !armed &&
               !isArmingStateFlagSet(kArmingStateWasEverArmed) && battery == kBatteryOk &&
               readAverageCellVoltage() < batteryConfig().vbat_full_cell_voltage) {
        // Shown only before the first arming, with the battery otherwise OK, and steady rather
        // than blinking.
        put(text, blink, severity, "BATT < FULL", kWarning, false);
    } else if (isOsdWarningEnabled(kOsdWarnVisualBeeper) && takeOsdVisualBeep()) {
        put(text, blink, severity, "  * * * *", kInfo, false);
    } else {
        return false;
    }
    return true;
}

// The letters of one motor's alarms: R rpm, C current, T temperature.
void escCode(char* code, uint8_t motor, uint16_t erpm, int32_t currentA, uint8_t temperature) {
    const OsdConfig& c = osdConfig();
    int n = 0;
    // R means the motor is driven above its floor, yet its rpm is at or below the alarm. An erpm
    // of 0 counts as no reading, and an alarm of -1 turns the check off.
    if (motorOutputs()[motor] > readMotorFloor() && erpm != 0 && c.osd_esc_rpm_alarm != -1 &&
        rpmFromErpm(erpm) <= c.osd_esc_rpm_alarm) {
        code[n++] = 'R';
    }
    // C and T alarm at or above their limits, never on a zero reading; a current alarm of -1 or a
    // temperature alarm of 0 turns each off. There are at most three letters, so code[4] holds
    // them.
    if (currentA != 0 && c.osd_esc_current_alarm != -1 && currentA >= c.osd_esc_current_alarm) code[n++] = 'C';
    if (temperature != 0 && c.osd_esc_temp_alarm != 0 && temperature >= c.osd_esc_temp_alarm) code[n++] = 'T';
    code[n] = '\0';
}

// False when the motor has no telemetry, which skips it. The sensor's current is divided by 100
// and its rpm cut to 16 bits.
bool motorTelemetry(uint8_t motor, bool fromDshot, uint16_t* erpm, int32_t* currentA, uint8_t* temperature) {
    if (fromDshot) {
        EscTelemetryRecord record = {};
        if (!readMotorEscTelemetry(&record, motor)) return false;
        *erpm = record.erpm;
        *currentA = record.current;
        *temperature = record.temperature;
        return true;
    }
    const EscTelemetry* t = lookupEscTelemetry(motor);
    if (!t) return false;
    *erpm = uint16_t(t->rpm);
    *currentA = t->current / 100;
    *temperature = t->temperature;
    return true;
}

}  // namespace

void selectOsdWarning(char* text, bool* blink, uint8_t* severity) {
    text[0] = '\0';
    *blink = false;
    *severity = 0;
    const uint32_t now = getSimMicros();
    if (selectFirstRules(text, blink, severity, now)) return;
    if (selectLinkRules(text, blink, severity)) return;
    selectLastRules(text, blink, severity);
}

bool formatEscWarning(char* text, bool fromDshot) {
    int length = printToBuffer(text, kOsdTextSize, "ESC");
    bool listed = false;
    for (uint8_t i = 0; i < readMotorCount(); ++i) {
        uint16_t erpm = 0;
        int32_t currentA = 0;
        uint8_t temperature = 0;
        if (!motorTelemetry(i, fromDshot, &erpm, &currentA, &temperature)) continue;
        char code[4];
        escCode(code, i, erpm, currentA, temperature);
        if (!code[0]) continue;
        const int number = i + 1;
        // An entry is a space, the number's digits and its letters. One that would pass
        // kEscTextLimit ends the scan with a "+" if one more character fits. At length 28, " 5RT"
        // would make 32, so "+" ends the line at 29.
        if (length + 2 + int(strlen(code)) + (number > 9 ? 1 : 0) > kEscTextLimit) {
            if (length <= kEscTextLimit - 1) length += printToBuffer(text + length, size_t(kOsdTextSize - length), "+");
            break;
        }
        length += printToBuffer(text + length, size_t(kOsdTextSize - length), " %d%s", number, code);
        listed = true;
    }
    // With no motor listed, the bare "ESC" is erased, letting escWarning try the other source.
    if (!listed) {
        text[0] = '\0';
        return false;
    }
    // Lines of up to 10 characters are centred in 12 columns, and the terminator moves too: "ESC
    // 1R" (length 6) shifts by 3.
    if (length <= 10) {
        const int shift = (12 - length) / 2;
        memmove(text + shift, text, size_t(length) + 1);
        memset(text, ' ', size_t(shift));
    }
    return true;
}

void resetOsdWarnings() { warn = WarningState{}; }

}  // namespace avq::fw
