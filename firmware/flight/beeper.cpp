/*
 * Plays beep patterns. Each mode has a row with a priority and a sequence of durations in 10 ms
 * steps, where even positions sound and odd positions pause. startBeeper picks a mode's row and
 * replaces what is playing only when the new row's priority number is smaller. runBeeperTask steps
 * the sequence once its step time has passed, switching the output and the OSD visual beep, and
 * for radio-lost or radio-set modes sending a DShot beacon to the motors. beepTimes, beepOutNumber
 * and the satellite count write their patterns into one shared buffer, which two rows play.
 */
#include "firmware/flight/beeper.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/io_hooks.h"
#include "firmware/flight/motor_mix.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

// 255 ends a sequence and 254 restarts it; other entries are durations in units of kStepUs (10
// ms), and 0 is skipped.
constexpr uint8_t kEnd = 255;
constexpr uint8_t kRepeat = 254;
// 32 tone-and-pause pairs plus the end marker.
constexpr int kMultiBeepSize = 65;
constexpr int kMaxMultiBeeps = 32;
constexpr uint32_t kStepUs = 10000;
constexpr uint32_t kWarningLightPeriodUs = 500000;
constexpr uint32_t kRxSetBeaconIntervalUs = 450000;
constexpr uint32_t kBeaconIntervalUs = 950000;
constexpr uint32_t kBeaconAfterDisarmUs = 1200000;

// kGyroCalibrated is three 200 ms tones separated by 100 ms pauses.
const uint8_t kGyroCalibrated[] = {20, 10, 20, 10, 20, 10, kEnd};
const uint8_t kRxLost[] = {50, 50, kEnd};
const uint8_t kRxLostLanding[] = {10, 10, 10, 10, 10, 40, 40, 10, 40, 10, 40, 40, 10, 10, 10, 10, 10, 70, kEnd};
const uint8_t kDisarming[] = {15, 5, 15, 5, kEnd};
const uint8_t kArming[] = {30, 5, 5, 5, kEnd};
const uint8_t kArmingGpsFix[] = {5, 5, 15, 5, 5, 5, 15, 30, kEnd};
const uint8_t kArmingGpsNoFix[] = {30, 5, 30, 5, 30, 5, kEnd};
const uint8_t kBatteryCritical[] = {50, 2, kEnd};
const uint8_t kBatteryLow[] = {25, 50, kEnd};
const uint8_t kRxSet[] = {10, 10, kEnd};
const uint8_t kAccCalibration[] = {5, 5, 5, 5, kEnd};
const uint8_t kAccCalibrationFail[] = {20, 15, 35, 5, kEnd};
const uint8_t kReadyBeep[] = {4, 5, 4, 5, 8, 5, 15, 5, 8, 5, 4, 5, 4, 5, kEnd};
// A leading 0 is skipped but still advances the position, so these start with a pause:
// kDisarmRepeat waits 1 s, then sounds for 100 ms.
const uint8_t kDisarmRepeat[] = {0, 100, 10, kEnd};
const uint8_t kArmed[] = {0, 245, 10, 5, kEnd};
const uint8_t kBlackboxErase[] = {5, 5, 5, 5, kEnd};
const uint8_t kCrashFlip[] = {20, 15, 35, 5, kEnd};
const uint8_t kCamOpen[] = {5, 15, 10, 15, 20, kEnd};
const uint8_t kCamClose[] = {10, 8, 5, kEnd};

struct BeeperRow {
    uint8_t mode;
    uint8_t priority;  // smaller = more important
    const uint8_t* sequence;
    const char* name;
};

// Filled by beepTimes, beepOutNumber and requestSatelliteBeeps, and played by both the GPS_STATUS
// and the MULTI_BEEPS rows.
uint8_t multiBeeps[kMultiBeepSize];

// Rows with no sequence can be listed by name or mask but are never played, because startBeeper
// ignores them.
const BeeperRow kRows[] = {
    {kBeeperGyroCalibrated, 0, kGyroCalibrated, "GYRO_CALIBRATED"},
    {kBeeperRxLost, 1, kRxLost, "RX_LOST"},
    {kBeeperRxLostLanding, 2, kRxLostLanding, "RX_LOST_LANDING"},
    {kBeeperDisarming, 3, kDisarming, "DISARMING"},
    {kBeeperArming, 4, kArming, "ARMING"},
    {kBeeperArmingGpsFix, 5, kArmingGpsFix, "ARMING_GPS_FIX"},
    {kBeeperArmingGpsNoFix, 6, kArmingGpsNoFix, "ARMING_GPS_NO_FIX"},
    {kBeeperBatteryCritical, 7, kBatteryCritical, "BAT_CRIT_LOW"},
    {kBeeperBatteryLow, 8, kBatteryLow, "BAT_LOW"},
    {kBeeperGpsStatus, 9, multiBeeps, "GPS_STATUS"},
    {kBeeperRxSet, 10, kRxSet, "RX_SET"},
    {kBeeperAccCalibration, 11, kAccCalibration, "ACC_CALIBRATION"},
    {kBeeperAccCalibrationFail, 12, kAccCalibrationFail, "ACC_CALIBRATION_FAIL"},
    {kBeeperReadyBeep, 13, kReadyBeep, "READY_BEEP"},
    {kBeeperMultiBeeps, 14, multiBeeps, "MULTI_BEEPS"},
    {kBeeperDisarmRepeat, 15, kDisarmRepeat, "DISARM_REPEAT"},
    {kBeeperArmed, 16, kArmed, "ARMED"},
    {kBeeperSystemInit, 17, nullptr, "SYSTEM_INIT"},
    {kBeeperOnUsb, 18, nullptr, "ON_USB"},
    {kBeeperBlackboxErase, 19, kBlackboxErase, "BLACKBOX_ERASE"},
    {kBeeperCrashFlip, 20, kCrashFlip, "CRASHFLIP"},
    {kBeeperCamConnectionOpen, 21, kCamOpen, "CAM_CONNECTION_OPEN"},
    {kBeeperCamConnectionClose, 22, kCamClose, "CAM_CONNECTION_CLOSE"},
    {kBeeperAll, 23, nullptr, "ALL"},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount == 24);

struct BeeperState {
    // playing is null while nothing sounds; position indexes its sequence.
    const BeeperRow* playing;
    uint16_t position;
    int32_t nextStepTime;  // 0 = at once
    uint8_t outputOn;
    uint8_t toneActive;
    uint32_t armingBeepTime;
    uint32_t lastBeaconTime;
    uint32_t warningLightDeadline;
};
BeeperState beeper;

void switchOutput(bool on) {
    beeper.outputOn = on ? 1 : 0;
    setBeeperState(on);
}

void restartWarningLightTimerAt(uint32_t now) { beeper.warningLightDeadline = now + kWarningLightPeriodUs; }

void silence() {
    switchOutput(false);
    warningLightOff();
    restartWarningLightTimerAt(getSimMicros());
    beeper.playing = nullptr;
    beeper.position = 0;
    beeper.nextStepTime = 0;
    beeper.toneActive = 0;
}

// A mode is muted when its bit is set in beeperOffFlags.
bool isMuted(uint8_t mode) { return (beeperConfig().beeperOffFlags & beeperModeBit(mode)) != 0; }

bool isArmingMode(uint8_t mode) {
    return mode == kBeeperArming || mode == kBeeperArmingGpsFix || mode == kBeeperArmingGpsNoFix;
}

// One beep per satellite in use while the GPS-count box is on.
void requestSatelliteBeeps(uint8_t satellites) {
    if (!isFeatureActive(kFeatureGps) || !isBoxEngaged(kBoxBeepGpsCount) || isMuted(kBeeperGpsStatus)) return;
    if (!isStateFlagSet(kStateGpsFix) || satellites <= 4) return;
    const int count = satellites > kMaxMultiBeeps ? kMaxMultiBeeps : satellites;
    int i = 0;
    for (int k = 0; k < count; ++k) {
        multiBeeps[i++] = 5;
        multiBeeps[i++] = 10;
    }
    multiBeeps[i - 1] = 50;
    multiBeeps[i] = kEnd;
    startBeeper(kBeeperMultiBeeps);
}

// The motors themselves beep while idle and the radio is lost (or being set).
void runDshotBeacon(uint32_t now, const BeeperInputs& flight) {
    const uint8_t mode = beeper.playing->mode;
    if (mode != kBeeperRxLost && mode != kBeeperRxSet) return;
    if (!motorsUseDshot() || flight.motorsCommanded) return;
    if (beeperConfig().dshotBeaconOffFlags & beeperModeBit(mode)) return;
    const uint32_t interval = mode == kBeeperRxSet ? kRxSetBeaconIntervalUs : kBeaconIntervalUs;
    if (now - flight.lastDisarmUs <= kBeaconAfterDisarmUs || flight.armingPostponed) {
        beeper.lastBeaconTime = now - interval;
    } else if (now - beeper.lastBeaconTime > interval) {
        beeper.lastBeaconTime = now;
        issueDshotCommand(kDshotAllMotors, readMotorCount(), beeperConfig().beeper_dshot_beacon_tone,
                          kDshotCommandInline);
    }
}

// The arming-beep time is logged only for the first tone of an arming sequence. A muted mode
// lights the warning light instead of sounding, and the OSD visual beep is raised only when a tone
// follows silence.
void playTone(uint32_t now, bool startedAtBeginning) {
    const uint8_t mode = beeper.playing->mode;
    if (startedAtBeginning && isArmingMode(mode)) writeLoggedValue(beeper.armingBeepTime, now);
    if (isMuted(mode)) {
        warningLightOn();
        restartWarningLightTimerAt(now);
        beeper.toneActive = 0;
        return;
    }
    switchOutput(true);
    restartWarningLightTimerAt(now);
    if (!beeper.toneActive) ioHooks().setOsdVisualBeep();
    beeper.toneActive = 1;
}

// Walks the sequence to its next duration (or its end).
void stepSequence(uint32_t now) {
    const uint8_t* seq = beeper.playing->sequence;
    const bool startedAtBeginning = beeper.position == 0;
    bool restarted = false;
    for (;;) {
        const uint8_t entry = seq[beeper.position];
        if (entry == 0) {
            ++beeper.position;
            continue;
        }
        if (entry == kRepeat && !restarted) {
            restarted = true;
            beeper.position = 0;
            continue;
        }
        if (entry == kEnd || entry == kRepeat) {
            silence();
            return;
        }
        const bool toneOn = beeper.position % 2 == 0;
        ++beeper.position;
        beeper.nextStepTime = int32_t(now + uint32_t(entry) * kStepUs);
        // 0 means "step at once", so a computed time that wraps to 0 is moved to 1.
        if (beeper.nextStepTime == 0) beeper.nextStepTime = 1;
        if (toneOn) {
            playTone(now, startedAtBeginning);
        } else {
            switchOutput(false);
            warningLightOff();
            restartWarningLightTimerAt(now);
            beeper.toneActive = 0;
        }
        return;
    }
}

}  // namespace

// Mode SILENCE, the ON_USB mute with no battery present, or the mute box stops whatever is
// playing. Otherwise a row replaces the current one only with a smaller priority number, so a mode
// of equal priority, itself included, does not restart it. The new sequence steps at the next task
// run, because nextStepTime is 0.
void startBeeper(uint8_t mode) {
    const bool usbMuted =
        (beeperConfig().beeperOffFlags & beeperModeBit(kBeeperOnUsb)) && readBatteryStatus() == kBatteryNotPresent;
    if (mode == kBeeperSilence || usbMuted || isBoxEngaged(kBoxBeeperMute)) {
        hushBeeper();
        return;
    }
    const BeeperRow* row = nullptr;
    for (const BeeperRow& r : kRows) {
        if (r.mode == mode) row = &r;
    }
    if (!row || !row->sequence) return;
    if (beeper.playing && row->priority >= beeper.playing->priority) return;
    beeper.playing = row;
    beeper.position = 0;
    beeper.nextStepTime = 0;
}

void hushBeeper() { silence(); }

// Each beep is 20 ms on and 200 ms off, and counts above 32 are capped. A count of 0 writes only
// the end marker, which silences the beeper on its first step.
void beepTimes(uint8_t count) {
    const int n = count > kMaxMultiBeeps ? kMaxMultiBeeps : count;
    int i = 0;
    for (int k = 0; k < n; k++) {
        multiBeeps[i++] = 2;   // 20 ms on
        multiBeeps[i++] = 20;  // 200 ms off
    }
    multiBeeps[i] = kEnd;
    startBeeper(kBeeperMultiBeeps);
}

// Seven gives the lead-in, one 250 ms tone with a 500 ms pause, then two 50 ms tones 250 ms apart.
// Zero or negative numbers give only the lead-in. Both loops stop early enough to leave a slot for
// the end marker.
void beepOutNumber(int32_t number) {
    // A lead-in of four short beeps, a long beep per five, a short one per unit.
    constexpr int kLastTone = kMultiBeepSize - 3;
    static const uint8_t kLeadIn[] = {5, 5, 5, 5, 5, 5, 5, 50};
    int i = 0;
    for (uint8_t entry : kLeadIn) multiBeeps[i++] = entry;
    const int32_t fives = number > 0 ? number / 5 : 0;
    const int32_t units = number > 0 ? number % 5 : 0;
    for (int32_t k = 0; k < fives && i + 2 <= kMultiBeepSize - 1; ++k) {
        multiBeeps[i++] = 25;
        multiBeeps[i++] = 25;
    }
    // The pause after the last five is stretched to 500 ms to set the units apart.
    if (fives > 0) multiBeeps[i - 1] = 50;
    for (int32_t k = 0; k < units; ++k) {
        // Each unit after the first needs a 250 ms pause before its tone, so the slot checked is
        // one further on.
        const int tone = k == 0 ? i : i + 1;
        if (tone > kLastTone) break;
        if (k > 0) multiBeeps[i++] = 25;
        multiBeeps[i++] = 5;
    }
    multiBeeps[i] = kEnd;
    startBeeper(kBeeperMultiBeeps);
}

// The beeper box requests RX_SET on every run; otherwise the satellite count may request
// multi-beeps. A step not yet due is found by a signed time difference, and that run is left out
// of the duration statistics.
void runBeeperTask(uint32_t now, const BeeperInputs& flight) {
    if (isBoxEngaged(kBoxBeeper)) {
        startBeeper(kBeeperRxSet);
    } else {
        requestSatelliteBeeps(flight.gpsSatellites);
    }
    if (!beeper.playing) return;
    if (beeper.nextStepTime != 0 && int32_t(now - uint32_t(beeper.nextStepTime)) < 0) {
        excludeTaskDurationFromStats();
        return;
    }
    runDshotBeacon(now, flight);
    stepSequence(now);
}

// Critical has the smaller priority number, so it replaces a playing low-battery beep; other
// states request nothing.
void beepBatteryAlerts() {
    if (!batteryConfig().use_vbat_alerts) return;
    if (readBatteryStatus() == BatteryStatus::kBatteryWarning) {
        startBeeper(kBeeperBatteryLow);
    } else if (readBatteryStatus() == BatteryStatus::kBatteryCritical) {
        startBeeper(kBeeperBatteryCritical);
    }
}

uint32_t readArmingBeepTime() { return beeper.armingBeepTime; }
uint32_t readLastBeaconTime() { return beeper.lastBeaconTime; }

void warningLightOn() {}
void warningLightOff() {}
void warningLightFlash() {}
void restartWarningLightTimer() { restartWarningLightTimerAt(getSimMicros()); }

// Moves the deadline on by 500 ms once it has passed.
void tickWarningLight() {
    const uint32_t now = getSimMicros();
    if (int32_t(now - beeper.warningLightDeadline) >= 0) restartWarningLightTimerAt(now);
}

uint8_t beeperModeCount() { return uint8_t(kRowCount); }

// Out-of-range rows give mode 0 and no name.
uint8_t beeperModeIdAt(int row) { return row >= 0 && row < kRowCount ? kRows[row].mode : 0; }

uint32_t beeperModeMaskAt(int row) { return beeperModeBit(beeperModeIdAt(row)); }

const char* beeperModeNameAt(int row) { return row >= 0 && row < kRowCount ? kRows[row].name : nullptr; }

uint8_t playingBeeperMode() { return beeper.playing ? beeper.playing->mode : 0; }

const uint8_t* multiBeepSequence() { return multiBeeps; }

// Leaving only the end marker in the buffer makes a multi-beep request with nothing written end at
// once.
void resetBeeper() {
    beeper = {};
    countLoggedStateChange();
    multiBeeps[0] = kEnd;
}

}  // namespace avq::fw
