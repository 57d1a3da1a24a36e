/*
 * Tracks the receiver link from frame callbacks and runs a phase machine on each advanceFailsafe
 * call. onValidRxFrame, onInvalidRxFrame and checkRxLossTimeout maintain linkUp and the RX-loss
 * arming blocker. Once monitoring is started, advanceFailsafe runs the lost-link machine when the
 * link is down or the failsafe switch is on in stage-2 mode, and the good-link machine otherwise.
 * Each machine keeps moving through phases within one call until a phase stops it, so several
 * transitions can happen at once. loadFailsafeTimings sets the periods from config in 100 ms
 * steps, with 0 read as 100 ms.
 */
#include "firmware/flight/failsafe.h"

#include "firmware/base/board_calls.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_modes.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

struct FailsafeState {
    uint16_t events;
    uint8_t monitoring;
    uint8_t active;
    // How long frames may be missing before the link is marked down.
    int32_t linkLostPeriodMs;
    // The recovery wait taken from config. recoveryWaitMs is the wait in use and is 0 for a
    // switch-started failsafe.
    int32_t recoveryPeriodMs;
    uint32_t lastValidAt;
    // Time of the last invalid frame, or of the first valid one if no invalid frame has come since
    // the reset.
    uint32_t badSince;
    // A 32-bit clock passes through 0 like any other value, so "no bad time
    // yet" and "no throttle-low deadline" are kept as flags, not as 0.
    uint8_t badSinceSet;
    uint8_t throttleLowDeadlineSet;
    uint32_t throttleLowDeadline;
    uint32_t landingEndsAt;
    uint32_t recoveryDeadline;
    int32_t recoveryWaitMs;
    FailsafeStage phase;
    uint8_t linkUp;
    uint8_t switchWasOn;
};

FailsafeState state;

void setPhase(FailsafeStage phase) { writeLoggedValue(state.phase, phase); }

uint32_t nowMs() { return getSimMillis(); }

// The test is strict and uses the signed difference, so it still holds when the millisecond clock
// wraps.
bool isPast(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) > 0; }

// When no deadline is set, the throttle counts as low long enough.
bool throttleLowLongEnough(uint32_t now) {
    return !state.throttleLowDeadlineSet || isPast(now, state.throttleLowDeadline);
}

void renewThrottleLowDeadline(uint32_t now) {
    // The configured delay is in 100 ms steps, so 100 gives a deadline 10,000 ms ahead.
    state.throttleLowDeadline = now + uint32_t(failsafeConfig().failsafe_throttle_low_delay) * 100u;
    state.throttleLowDeadlineSet = 1;
}

// Counts an event and goes straight to Landed, skipping the timed landing.
void engageAndLand() {
    state.events++;
    state.active = 1;
    enableFlightMode(kFlightModeFailsafe);
    state.recoveryWaitMs = state.recoveryPeriodMs;
    setPhase(FailsafeStage::Landed);
}

// Disarms, blocks arming, and starts the recovery wait from now.
void finishLanding(uint32_t now) {
    disarm(kDisarmReasonFailsafe);
    raiseArmingBlocker(kArmingBlockerFailsafe);
    state.recoveryDeadline = now + uint32_t(state.recoveryWaitMs);
    setPhase(FailsafeStage::RecoveryWait);
}

// Restarts the throttle-low delay from now and drops both the GPS-rescue and failsafe flight
// modes.
void restoreLink(uint32_t now) {
    setPhase(FailsafeStage::Idle);
    state.active = 0;
    renewThrottleLowDeadline(now);
    disableFlightMode(kFlightModeGpsRescue | kFlightModeFailsafe);
    clearArmingBlocker(kArmingBlockerFailsafe);
}

void followSwitchWhileDisarmed() {
    if (state.switchWasOn) {
        enableFlightMode(kFlightModeFailsafe);
    } else {
        disableFlightMode(kFlightModeFailsafe);
    }
    // While disarmed the deadline is cleared, so right after arming the throttle counts as low
    // long enough until it goes high.
    state.throttleLowDeadlineSet = 0;
}

// Idle: note the failsafe switch; disarmed, the flight mode follows it and
// the pass ends (true); armed, a high throttle renews the throttle-low delay.
bool watchIdle(bool armed, uint32_t now) {
    state.switchWasOn = isBoxEngaged(kBoxFailsafe) ? 1 : 0;
    if (!armed) {
        followSwitchWhileDisarmed();
        return true;
    }
    if (isThrottleHigh()) renewThrottleLowDeadline(now);
    return false;
}

void showPhase() {
    if (activeDebugMode() != kDebugFailsafe) return;
    setDebugValue(0, state.switchWasOn);
    setDebugValue(3, int32_t(state.phase));
}

// Link down, or the switch in STAGE2: run the procedure.
void runLostLink(uint32_t now) {
    const FailsafeConfig& config = failsafeConfig();
    const bool armed = isArmed();
    uint8_t beep = kBeeperSilence;
    // Beeps only on a craft that is armed or has been armed before.
    if (armed || isArmingStateFlagSet(kArmingStateWasEverArmed)) beep = kBeeperRxLost;
    // For example, armed with the throttle recently high and procedure auto-land, one call goes
    // Idle → SignalLost → Landing and stops there. With the throttle low long enough it goes
    // through Landed to RecoveryWait and disarms in the same call.
    for (;;) {
        bool stop = false;
        switch (state.phase) {
        case FailsafeStage::Idle:
            if (watchIdle(armed, now)) {
                stop = true;
                break;
            }
            if ((state.switchWasOn && config.failsafe_switch_mode == kFailsafeSwitchKill) ||
                (throttleLowLongEnough(now) && config.failsafe_procedure != kFailsafeGpsRescue)) {
                engageAndLand();
            } else {
                setPhase(FailsafeStage::SignalLost);
            }
            break;
        case FailsafeStage::SignalLost:
            state.events++;
            state.active = 1;
            if (config.failsafe_procedure == kFailsafeAutoLand) {
                enableFlightMode(kFlightModeFailsafe);
                setPhase(FailsafeStage::Landing);
                state.landingEndsAt = now + uint32_t(config.failsafe_landing_time) * 1000u;
            } else if (config.failsafe_procedure == kFailsafeGpsRescue) {
                enableFlightMode(kFlightModeGpsRescue);
                setPhase(FailsafeStage::GpsRescue);
            } else {
                enableFlightMode(kFlightModeFailsafe);
                setPhase(FailsafeStage::Landed);
            }
            // A switch-started failsafe waits zero time before recovery.
            state.recoveryWaitMs = state.switchWasOn ? 0 : state.recoveryPeriodMs;
            break;
        case FailsafeStage::Landing:
            if (armed) beep = kBeeperRxLostLanding;
            // Landing ends when its time runs out, when crash recovery is active, or when the
            // craft is already disarmed.
            if (isPast(now, state.landingEndsAt) || isInCrashRecovery() || !isArmed()) {
                setPhase(FailsafeStage::Landed);
            } else {
                stop = true;
            }
            break;
        case FailsafeStage::Landed:
            finishLanding(now);
            break;
        case FailsafeStage::RecoveryWait:
            // The deadline keeps moving while the link stays down.
            state.recoveryDeadline = now + uint32_t(state.recoveryWaitMs);
            stop = true;
            break;
        case FailsafeStage::LinkRestored:
            restoreLink(now);
            break;
        case FailsafeStage::GpsRescue:
            // Rescue goes on while armed; once disarmed it runs through Landed to the recovery
            // wait.
            if (isArmed()) {
                beep = kBeeperRxLostLanding;
                stop = true;
            } else {
                setPhase(FailsafeStage::Landed);
            }
            break;
        }
        showPhase();
        if (stop) break;
    }
    if (beep != kBeeperSilence) startBeeper(beep);
}

void runGoodLink(uint32_t now) {
    const FailsafeConfig& config = failsafeConfig();
    for (;;) {
        bool stop = false;
        switch (state.phase) {
        case FailsafeStage::Idle:
            if (watchIdle(isArmed(), now)) {
                stop = true;
                break;
            }
            // While the link is good, Idle is left only for the kill switch.
            if (state.switchWasOn && config.failsafe_switch_mode == kFailsafeSwitchKill) {
                engageAndLand();
            } else {
                stop = true;
            }
            break;
        case FailsafeStage::SignalLost:
        // A link returning before touchdown skips the recovery wait and goes back to Idle in the
        // same call.
        case FailsafeStage::Landing:
            setPhase(FailsafeStage::LinkRestored);
            break;
        case FailsafeStage::Landed:
            finishLanding(now);
            break;
        case FailsafeStage::RecoveryWait:
            // Recovery requires the link to stay good until the deadline set during the outage has
            // passed.
            if (isPast(now, state.recoveryDeadline)) {
                setPhase(FailsafeStage::LinkRestored);
            } else {
                stop = true;
            }
            break;
        case FailsafeStage::LinkRestored:
            restoreLink(now);
            break;
        case FailsafeStage::GpsRescue:
            // Rescue ends when any stick passes the threshold or the failsafe switch is seen on.
            if (isAnyStickDeflected(config.failsafe_stick_threshold) || state.switchWasOn) {
                setPhase(FailsafeStage::LinkRestored);
            } else {
                stop = true;
            }
            break;
        }
        showPhase();
        if (stop) break;
    }
}

}  // namespace

void resetFailsafe() {
    state = {};
    countLoggedStateChange();
}

// Clears only the monitoring flag and the event count; the phase and timers are left as they are.
void initFailsafe() {
    state.monitoring = 0;
    state.events = 0;
}

void loadFailsafeTimings() {
    const FailsafeConfig& config = failsafeConfig();
    setPhase(FailsafeStage::Idle);
    state.linkUp = 0;
    state.lastValidAt = 0;
    state.badSince = 0;
    state.badSinceSet = 0;
    state.throttleLowDeadline = 0;
    state.throttleLowDeadlineSet = 0;
    state.landingEndsAt = 0;
    state.recoveryDeadline = 0;
    state.switchWasOn = 0;
    // For example, a delay of 15 gives 1500 ms.
    state.linkLostPeriodMs = config.failsafe_delay ? int32_t(config.failsafe_delay) * 100 : 100;
    state.recoveryPeriodMs = config.failsafe_recovery_delay ? int32_t(config.failsafe_recovery_delay) * 100 : 100;
    state.recoveryWaitMs = state.recoveryPeriodMs;
}

void startFailsafeMonitoring() { state.monitoring = 1; }
bool isFailsafeMonitoring() { return state.monitoring != 0; }

void onValidRxFrame() {
    const uint32_t now = nowMs();
    state.lastValidAt = now;
    // The first valid frame after a reset counts as the start of a bad stretch, so the link needs
    // recoveryWaitMs of good frames to come up.
    if (!state.badSinceSet) {
        state.badSince = now;
        state.badSinceSet = 1;
        raiseArmingBlocker(kArmingBlockerRxLoss);
    }
    // Only invalid frames move badSince, so with a 1000 ms wait the link comes up on the first
    // valid frame more than 1000 ms after the last invalid one.
    if (int32_t(now - state.badSince) > state.recoveryWaitMs) {
        state.linkUp = 1;
        clearArmingBlocker(kArmingBlockerRxLoss);
    }
}

void onInvalidRxFrame() {
    const uint32_t now = nowMs();
    raiseArmingBlocker(kArmingBlockerRxLoss);
    state.badSince = now;
    state.badSinceSet = 1;
    // One invalid frame does not drop the link; it drops only once the last valid frame is older
    // than linkLostPeriodMs.
    if (int32_t(now - state.lastValidAt) > state.linkLostPeriodMs) state.linkUp = 0;
}

void markValidRxNow() {
    state.lastValidAt = nowMs();
    state.linkUp = 1;
}

// Moves the last-valid time forward by us/1000 ms, which postpones the loss timeout by that much.
void shiftValidRxTime(uint32_t us) { state.lastValidAt += us / 1000u; }

void pauseRxSignal() { shiftValidRxTime(1500000); }
void unpauseRxSignal() { markValidRxNow(); }

// Returns the milliseconds since the last valid frame, whether or not the link was marked down.
uint32_t checkRxLossTimeout() {
    const uint32_t now = nowMs();
    const uint32_t since = now - state.lastValidAt;
    if (int32_t(since) > state.linkLostPeriodMs) {
        state.linkUp = 0;
        raiseArmingBlocker(kArmingBlockerRxLoss);
    }
    return since;
}

void advanceFailsafe() {
    if (!state.monitoring) return;
    if (activeDebugMode() == kDebugFailsafe) setDebugValue(2, state.linkUp);
    const uint32_t now = nowMs();
    const bool stage2Switch =
        isBoxEngaged(kBoxFailsafe) && failsafeConfig().failsafe_switch_mode == kFailsafeSwitchStage2;
    if (!state.linkUp || stage2Switch) {
        runLostLink(now);
    } else {
        runGoodLink(now);
    }
}

bool isFailsafeEngaged() { return state.active != 0; }
FailsafeStage readFailsafePhase() { return state.phase; }
bool isFailsafeRxLinkUp() { return state.linkUp != 0; }
uint16_t failsafeEventCount() { return state.events; }

void abortFailsafe() {
    const uint32_t now = nowMs();
    state.switchWasOn = 0;
    state.lastValidAt = now;
    state.recoveryDeadline = 0;
    // Backdated by the wait plus 1 ms, so the next valid frame already satisfies the recovery test
    // in onValidRxFrame.
    state.badSince = now - uint32_t(state.recoveryWaitMs) - 1u;
    state.badSinceSet = 1;
    state.linkUp = 1;
    if (state.phase != FailsafeStage::Idle) {
        setPhase(FailsafeStage::Idle);
        state.active = 0;
        state.throttleLowDeadlineSet = 0;
        disableFlightMode(kFlightModeGpsRescue | kFlightModeFailsafe);
    }
    // Clears both blockers even when the phase was already Idle.
    clearArmingBlocker(kArmingBlockerFailsafe | kArmingBlockerRxLoss);
}

}  // namespace avq::fw
