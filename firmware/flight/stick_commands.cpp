/*
 * Turns held stick positions and the ARM switch into arming, disarming and disarmed commands. Each
 * processStickCommands call reads the four sticks as a pattern of two bits per stick. The hold
 * time grows while the pattern stays the same and resets on any change. Each command fires once
 * per hold through the done flag, and repeating commands re-arm by pulling the hold time back 250
 * ms. Arming goes through either the sticks or the switch. The calibration, save, profile and trim
 * patterns are checked only while disarmed.
 */
#include "firmware/flight/stick_commands.h"

#include "firmware/base/config.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

// Two bits per stick, roll (bits 0-1) to throttle (bits 6-7).
constexpr uint8_t kLo = 1;
constexpr uint8_t kCe = 3;
constexpr uint8_t kHi = 2;

// E.g. pattern(kLo, kLo, kCe, kCe) is throttle low, yaw low, pitch and roll centred.
constexpr uint8_t pattern(uint8_t thr, uint8_t yaw, uint8_t pit, uint8_t rol) {
    return uint8_t(rol | (pit << 2) | (yaw << 4) | (thr << 6));
}

// The hold time stops at 32767 so accumulation cannot overflow the int16_t.
constexpr int16_t kMaxHoldMs = 32767;
constexpr int16_t kArmHoldMs = 499;
constexpr int16_t kCommandHoldMs = 50;
constexpr int16_t kRepeatMs = 250;
constexpr uint8_t kSwitchDisarmCount = 4;

// holdMs is how long lastPattern has been held, and done marks that its command has fired.
// trimsChanged marks accelerometer trims waiting to be saved, and switchDisarmCount counts calls
// with the ARM switch off while armed.
struct StickCommandState {
    uint8_t lastPattern;
    int16_t holdMs;
    uint8_t done;
    uint8_t trimsChanged;
    uint8_t switchDisarmCount;
};

StickCommandState state;
void (*pidProfileSwitch)(uint8_t index) = nullptr;

void switchPidProfile(uint8_t index) {
    if (pidProfileSwitch) pidProfileSwitch(index);
}

// Bit 0 means below max_check and bit 1 means above min_check. A low stick gives kLo, a high one
// kHi and a centred one kCe. A non-finite value sets neither bit and matches no pattern.
uint8_t readStickPattern() {
    const ReceiverConfig& rx = receiverConfig();
    uint8_t bits = 0;
    for (int stick = 0; stick < 4; ++stick) {
        const float value = rcChannelValue(stick);
        uint8_t s = 0;
        if (value < float(rx.max_check)) s |= 1;
        if (value > float(rx.min_check)) s |= 2;
        bits |= uint8_t(s << (2 * stick));
    }
    return bits;
}

void handleStickArming(uint8_t sticks) {
    // Throttle low and yaw low held past 499 ms disarms once if armed. When disarmed, it beeps and
    // pulls the hold back 250 ms, so the beep repeats every 250 ms while held, and it clears the
    // runaway and crash blockers.
    if (sticks == pattern(kLo, kLo, kCe, kCe)) {
        if (state.holdMs <= kArmHoldMs || state.done) return;
        state.done = 1;
        clearArmingPostponed();
        if (isArmed()) {
            disarm(kDisarmReasonSticks);
        } else {
            startBeeper(kBeeperDisarmRepeat);
            state.holdMs = int16_t(state.holdMs - kRepeatMs);
            state.done = 0;
            clearArmingBlocker(kArmingBlockerRunaway | kArmingBlockerCrash);
        }
        return;
    }
    // Throttle low, yaw high arms. With the stick-command-disable box engaged, it falls through to
    // clearing the postponed arming.
    if (sticks == pattern(kLo, kHi, kCe, kCe) && !isBoxEngaged(kBoxStickCommandsDisable)) {
        if (state.holdMs <= kArmHoldMs || state.done) return;
        state.done = 1;
        if (isArmed()) {
            forgetBeepedBlocker();
            return;
        }
        attemptArming();
        const bool onlyCalibration =
            readArmingBlockers() == kArmingBlockerCalib && armingConfig().gyro_cal_on_first_arm;
        // Retries while held when arming was postponed, or when gyro calibration is the only
        // blocker and calibration on first arm is set.
        if (isArmingPostponed() || onlyCalibration) state.done = 0;
        return;
    }
    clearArmingPostponed();
}

void handleArmSwitch() {
    if (isBoxEngaged(kBoxArm)) {
        state.switchDisarmCount = 0;
        attemptArming();
        return;
    }
    clearArmingPostponed();
    forgetBeepedBlocker();
    // With the switch off, the craft armed and the link up or the failsafe box engaged, four
    // consecutive calls disarm. Otherwise the count keeps its value; it resets only with the
    // switch on or on disarm.
    if (isArmed() && (isFailsafeRxLinkUp() || isBoxEngaged(kBoxFailsafe))) {
        if (state.switchDisarmCount < kSwitchDisarmCount) state.switchDisarmCount++;
        if (state.switchDisarmCount == kSwitchDisarmCount) {
            state.switchDisarmCount = 0;
            disarm(kDisarmReasonSwitch);
        }
    }
}

bool inLevelMode() { return isFlightModeActive(kFlightModeAngle | kFlightModeHorizon); }

// In angle or horizon the pattern trims the accelerometer, repeating every 250 ms. Otherwise it
// switches to the given rate profile, and an out-of-range index leaves the profile unchanged.
void trimOrSwitchRates(int16_t pitchTrim, int16_t rollTrim, uint8_t rateProfile) {
    if (inLevelMode()) {
        addAccTrims(rollTrim, pitchTrim);
        state.trimsChanged = 1;
        beepTimes(1);
        state.holdMs = int16_t(state.holdMs - kRepeatMs);
        state.done = 0;
    } else {
        switchRateProfile(rateProfile);
    }
}

void handleDisarmedCommands(uint8_t sticks) {
    // Disarmed commands need a hold over 50 ms, fire once, and wait while a runaway or crash
    // blocker is set.
    if (state.holdMs <= kCommandHoldMs || state.done) return;
    if (readArmingBlockers() & (kArmingBlockerRunaway | kArmingBlockerCrash)) return;
    state.done = 1;

    // Throttle, yaw and pitch low with roll centred starts gyro calibration, plus GPS home and
    // barometer recalibration when those are present.
    if (sticks == pattern(kLo, kLo, kLo, kCe)) {
        beginGyroCalibration(false);
        if (isFeatureActive(kFeatureGps)) captureGpsHome();
        if (hasSensor(kSensorBarometer)) beginBaroRecalibration();
        return;
    }
    if (sticks == pattern(kLo, kLo, kHi, kHi)) {
        if (isFeatureActive(kFeatureInflightAccCal)) toggleInflightAccCalibration();
        return;
    }
    // With throttle and yaw low, roll low, pitch high and roll high pick PID profiles 0, 1 and 2.
    // They do nothing when no switch is registered.
    if (sticks == pattern(kLo, kLo, kCe, kLo)) return switchPidProfile(0);
    if (sticks == pattern(kLo, kLo, kHi, kCe)) return switchPidProfile(1);
    if (sticks == pattern(kLo, kLo, kCe, kHi)) return switchPidProfile(2);
    if (sticks == pattern(kLo, kLo, kLo, kHi)) {
        storeReloadAndConfirm();
        return;
    }
    if (sticks == pattern(kHi, kLo, kLo, kCe)) return beginAccCalibration();
    if (sticks == pattern(kHi, kHi, kLo, kCe)) return beginCompassCalibration();

    const uint8_t throttle = uint8_t(sticks >> 6);
    // Pending trims are saved once the throttle leaves high, since every trim pattern below holds
    // it high.
    if (inLevelMode() && state.trimsChanged && throttle != kHi) {
        state.trimsChanged = 0;
        storeReloadAndConfirm();
        return;
    }
    if (sticks == pattern(kHi, kCe, kLo, kCe)) return trimOrSwitchRates(-1, 0, 1);
    if (sticks == pattern(kHi, kCe, kHi, kCe)) return trimOrSwitchRates(1, 0, 0);
    if (sticks == pattern(kHi, kCe, kCe, kLo)) return trimOrSwitchRates(0, -1, 3);
    if (sticks == pattern(kHi, kCe, kCe, kHi)) return trimOrSwitchRates(0, 1, 2);
    // No pattern matched, so later calls keep checking.
    state.done = 0;
}

}  // namespace

void processStickCommands() {
    const uint8_t sticks = readStickPattern();
    if (sticks == state.lastPattern) {
        // The interval is in microseconds, truncated to ms. E.g. 20000 µs adds 20 per call, so
        // arming fires on the 25th call (500 > 499).
        int32_t hold = int32_t(state.holdMs) + getTaskLastIntervalUs(kTaskSelf) / 1000;
        if (hold > kMaxHoldMs) hold = kMaxHoldMs;
        state.holdMs = int16_t(hold);
    } else {
        state.holdMs = 0;
        state.done = 0;
    }
    state.lastPattern = sticks;

    if (isStickArmingInUse()) {
        handleStickArming(sticks);
    } else {
        handleArmSwitch();
    }
    // Disarmed commands are skipped while armed, even right after this call armed.
    if (isArmed()) return;
    handleDisarmedCommands(sticks);
}

void setPidProfileSwitch(void (*switchProfile)(uint8_t index)) { pidProfileSwitch = switchProfile; }

void resetStickCommands() { state = {}; }

}  // namespace avq::fw
