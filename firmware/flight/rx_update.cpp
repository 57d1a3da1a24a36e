/*
 * Does the receiver task's frame step and mode step. processRxFrame handles a new frame, then runs
 * air mode, PID zero-throttle behaviour, runaway-takeoff deactivation and launch control in that
 * order. updateModes then handles automatic disarm, stick commands, adjustments and the
 * flight-mode bits. The file-level state holds the monitoring-started flag, the armed-beep flag
 * and the heading-hold target, and resetRxUpdate clears it together with takeoff and the air-mode
 * start.
 */
#include "firmware/flight/rx_update.h"

#include <cstdlib>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/flight_modes.h"
#include "firmware/flight/inflight_adjustments.h"
#include "firmware/flight/io_hooks.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/motor_mix.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/stick_commands.h"
#include "firmware/flight/takeoff.h"

namespace avq::fw {

namespace {

// Failsafe monitoring starts once uptime passes this, 5 s in microseconds.
constexpr uint64_t kMonitoringStartUs = 5000000;
constexpr uint8_t kStickActivityPercent = 15;
constexpr float kRunawayPidLimit = 100.0f;
constexpr int32_t kFastThrottlePercent = 75;
constexpr int32_t kSlowAttitudePeriodUs = 10000;

struct RxUpdateState {
    uint8_t monitoringStarted;
    uint8_t armedBeep;
    uint8_t magWasActive;
    int16_t headingHoldTarget;
};

RxUpdateState state;

// While armed, the air-mode start mark is set once the throttle magnitude reaches the configured
// percent, and air mode then follows that mark. While launch control is holding, the active flag
// is left as it is. Disarming clears the mark.
void updateAirmode() {
    if (isArmed()) {
        if (std::abs(readThrottlePercent()) >= int32_t(receiverConfig().airmode_start_throttle_percent)) {
            markAirmodeThrottleReached();
        }
        if (launchControlState() != kLaunchControlHolding && isAirModeOn()) {
            setAirmodeActive(hasThrottleReachedAirmodeStart());
        }
    } else {
        clearAirmodeStart();
    }
}

// Armed with air mode active, launch control holding, high throttle or a wing mixer gives (false,
// true). Otherwise the second argument comes from the profile's pid_at_min_throttle.
void updatePidBehaviour() {
    if (isArmed() &&
        (isAirmodeActive() || launchControlState() == kLaunchControlHolding || isThrottleHigh() || isWingMixer())) {
        setPidZeroThrottleBehaviour(false, true);
    } else {
        setPidZeroThrottleBehaviour(true, currentPidProfile()->pid_at_min_throttle != 0);
    }
}

// Sums the time the craft looks flown and sets the deactivated flag once that sum exceeds the
// delay. With a deactivate percent of 25, fast is min(50, 75) = 50. Flying then means either
// throttle of at least 25 with a stick past 15 %, or throttle of at least 50, and in both cases
// every axis's PID sum must be below 100. A delay of 500 gives a limit of 500000 us, halved to
// 250000 at a throttle of 75 or more.
void updateRunawayDeactivation(uint32_t now) {
    RunawayTakeoffState& r = runawayTakeoffState();
    const PidLoopConfig& config = pidLoopConfig();
    const bool applies = isArmed() && config.runaway_takeoff_prevention && !r.deactivated && !isCrashFlipEngaged() &&
                         !r.suspended && !isWingMixer() &&
                         (!isFeatureActive(kFeatureMotorStop) || isAirModeOn() || isThrottleHigh());
    const bool debug = activeDebugMode() == kDebugRunawayTakeoff;
    // Outside these conditions nothing accumulates, and debug slots 2 and 3 read 0.
    if (!applies) {
        if (debug) {
            setDebugValue(2, 0);
            setDebugValue(3, 0);
        }
        return;
    }
    const int32_t p = config.runaway_takeoff_deactivate_throttle_percent;
    const int32_t throttle = std::abs(readThrottlePercent());
    const int32_t fast = 2 * p < kFastThrottlePercent ? 2 * p : kFastThrottlePercent;
    bool pidCalm = true;
    for (int axis = 0; axis < 3; ++axis) {
        if (readPidSumMagnitude(axis) >= kRunawayPidLimit) pidCalm = false;
    }
    const bool flying = ((throttle >= p && isAnyStickDeflected(kStickActivityPercent)) || throttle >= fast) && pidCalm;
    if (flying) {
        if (!r.activityRunning) {
            r.activityRunning = 1;
            r.activityStart = now;
        }
    } else if (r.activityRunning) {
        // Ending a flying span adds it to the total, so interrupted spans still add up.
        r.accumulatedUs += now - r.activityStart;
        r.activityRunning = 0;
    }
    const uint32_t running = r.activityRunning ? now - r.activityStart : 0;
    uint32_t limit = uint32_t(config.runaway_takeoff_deactivate_delay) * 1000u;
    if (throttle >= kFastThrottlePercent) limit /= 2;
    if (r.accumulatedUs + running > limit) r.deactivated = 1;
    if (debug) {
        setDebugValue(2, r.activityRunning);
        setDebugValue(3, int32_t((r.accumulatedUs + running) / 1000u));
    }
}

// While armed, a throttle above the trigger percent turns holding into launched and resets the
// I-terms. While disarmed, launched stays only when reset is not allowed or the box is still on;
// every other state goes back to off.
void updateLaunchControl() {
    if (isArmed()) {
        if (launchControlState() == kLaunchControlHolding &&
            std::abs(readThrottlePercent()) > int32_t(currentPidProfile()->launch_trigger_throttle_percent)) {
            setLaunchControlState(kLaunchControlLaunched);
            resetPidIterms();
        }
        return;
    }
    const bool keepLaunched = launchControlState() == kLaunchControlLaunched &&
                              (!currentPidProfile()->launch_trigger_allow_reset || isBoxEngaged(kBoxLaunchControl));
    if (!keepLaunched) setLaunchControlState(kLaunchControlOff);
}

// The delay setting is multiplied by 1000000 to give microseconds. Whenever the watched case does
// not apply, the deadline moves to now plus the delay on each run.
void updateAutoDisarm(uint32_t now) {
    const uint32_t delayUs = uint32_t(armingConfig().auto_disarm_delay) * 1000000u;
    const bool watch = isArmed() && isFeatureActive(kFeatureMotorStop) && !isWingMixer() &&
                       !isFeatureActive(kFeature3d) && !isAirModeOn() && !isFlightModeActive(kFlightModeGpsRescue);
    if (!watch) {
        setAutoDisarmDeadline(now + delayUs);
        return;
    }
    if (isThrottleHigh()) {
        if (isStickArmingInUse()) setAutoDisarmDeadline(now + delayUs);
        if (state.armedBeep) hushBeeper();
        state.armedBeep = 0;
        return;
    }
    // The signed difference stays correct across wraparound of the microsecond counter, and a
    // delay of 0 turns this disarm off. Low throttle before the deadline sounds the armed beep
    // instead.
    if (isStickArmingInUse() && delayUs != 0 && int32_t(now - autoDisarmDeadline()) > 0) {
        disarm(kDisarmReasonThrottleTimeout);
        state.armedBeep = 0;
        return;
    }
    startBeeper(kBeeperArmed);
    state.armedBeep = 1;
}

void setFlightMode(uint16_t mode, bool on) {
    if (on) {
        enableFlightMode(mode);
    } else {
        disableFlightMode(mode);
    }
}

// Both levelling modes need an accelerometer, and angle wins over horizon; failsafe forces angle.
// GPS rescue runs only while armed, either from its box or from failsafe with the GPS-rescue
// procedure.
void updateLevelModes() {
    const bool acc = hasSensor(kSensorAccelerometer);
    if ((isBoxEngaged(kBoxAngle) || isFailsafeEngaged()) && acc) {
        enableFlightMode(kFlightModeAngle);
        disableFlightMode(kFlightModeHorizon);
    } else {
        disableFlightMode(kFlightModeAngle);
        setFlightMode(kFlightModeHorizon, isBoxEngaged(kBoxHorizon) && acc);
    }
    const bool rescue =
        isArmed() && (isBoxEngaged(kBoxGpsRescue) ||
                      (isFailsafeEngaged() && failsafeConfig().failsafe_procedure == kFailsafeGpsRescue));
    setFlightMode(kFlightModeGpsRescue, rescue);

    // While a levelling or hold mode is on, attitude runs at the accelerometer rate divided by
    // imu_process_denom, with 0 counting as 1. For example, 1000 Hz with a denom of 2 gives
    // 1000000 / 500 = 2000 us. Otherwise, or when the quotient is 0, the period stays 10000 us,
    // which keeps the division away from zero.
    int32_t attitudePeriod = kSlowAttitudePeriodUs;
    const uint16_t accRate = accSampleRateHz();
    const uint8_t denom = imuConfig().imu_process_denom ? imuConfig().imu_process_denom : 1;
    if (isFlightModeActive(kFlightModeAngle | kFlightModeHorizon | kFlightModeAltHold | kFlightModePosHold) &&
        accRate / denom != 0) {
        attitudePeriod = 1000000 / (accRate / denom);
    }
    changeTaskPeriod(kTaskAttitude, attitudePeriod);
}

// The heading-hold target is taken as yaw divided by 10, and only on the run where the mag box
// turns mag mode on, so holding the box keeps the first heading. Head-free and head adjustment are
// skipped during GPS rescue, and wing and airplane mixers clear head-free after it was set.
void updateHeadingModes() {
    const bool rescue = isFlightModeActive(kFlightModeGpsRescue);
    if (hasSensor(kSensorAccelerometer) || hasSensor(kSensorCompass)) {
        const bool mag = isBoxEngaged(kBoxMag);
        if (mag && !isFlightModeActive(kFlightModeMag)) state.headingHoldTarget = int16_t(attitudeAngles().yaw / 10);
        setFlightMode(kFlightModeMag, mag);
        setFlightMode(kFlightModeHeadFree, isBoxEngaged(kBoxHeadFree) && !rescue);
        if (isBoxEngaged(kBoxHeadAdjust) && !rescue && captureHeadFreeReference()) startBeeper(kBeeperRxSet);
    }
    setFlightMode(kFlightModePassthru, isBoxEngaged(kBoxPassthru));
    const uint8_t mixer = mixerConfig().mixerMode;
    if (mixer == kMixerFlyingWing || mixer == kMixerAirplane) disableFlightMode(kFlightModeHeadFree);
}

}  // namespace

// Returns false when no new channels were processed, which keeps the RX task on its frame step.
// With the 3D feature, a released arm box disarms.
bool processRxFrame(uint32_t now) {
    if (!processReceivedChannels(now, isFailsafeEngaged())) return false;
    if (haveValidFlightChannels()) {
        onValidRxFrame();
    } else {
        onInvalidRxFrame();
    }
    measureRxFrameRate(now, hasRxSignal());
    if (isFeatureActive(kFeature3d) && !isBoxEngaged(kBoxArm)) disarm(kDisarmReasonSwitch);
    refreshRssi(now, rcChannelValues());
    if (!state.monitoringStarted && getSimMicros64() > kMonitoringStartUs) {
        state.monitoringStarted = 1;
        startFailsafeMonitoring();
    }
    // Order matters here: updatePidBehaviour reads the air-mode state that updateAirmode has just
    // set.
    updateAirmode();
    updatePidBehaviour();
    updateRunawayDeactivation(now);
    updateLaunchControl();
    return true;
}

void updateModes(uint32_t now) {
    updateAutoDisarm(now);
    // Stick commands and adjustments are skipped while the stick-commands-disable box is on and
    // the craft is disarmed. They are also skipped while a menu (for stick commands) or a CLI
    // session (for adjustments) is open.
    if (!(isBoxEngaged(kBoxStickCommandsDisable) && !isArmed()) && !ioHooks().isMenuOpen()) processStickCommands();
    updateInflightAccCalibration();
    updateActiveModes();
    // During a crash flip, the crash-flip beep sounds, and releasing the flip box disarms.
    if (isCrashFlipEngaged()) {
        startBeeper(kBeeperCrashFlip);
        if (!isBoxEngaged(kBoxFlipOverAfterCrash)) disarm(kDisarmReasonSwitch);
    }
    if (!ioHooks().isCliSessionOpen() && !(isBoxEngaged(kBoxStickCommandsDisable) && !isArmed())) processAdjustments();
    updateLevelModes();
    // Releasing the prearm box clears the record that arming happened with prearm.
    if (!isBoxEngaged(kBoxPrearm)) clearArmingStateFlag(kArmingStateWasArmedWithPrearm);
    updateHeadingModes();
    setAntiGravityEnabled(isBoxEngaged(kBoxAntiGravity) || isFeatureActive(kFeatureAntiGravity));
}

bool isArmedBeepSounding() { return state.armedBeep != 0; }
int16_t headingHoldTarget() { return state.headingHoldTarget; }
void setHeadingHoldTarget(int16_t degrees) { state.headingHoldTarget = degrees; }
void resetRxUpdate() {
    state = {};
    resetTakeoff();
    clearAirmodeStart();
}

}  // namespace avq::fw
