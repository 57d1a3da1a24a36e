/*
 * Turns every arming precondition into bits of the arming blocker mask, arms only when that mask
 * is empty, and disarms. One ArmingState ties them together: the receiver-signal edge and arm
 * switch decide the not-disarmed and arm-switch blockers, and the crash-flip latch taken at arming
 * changes the DShot spin command and what disarm records. attemptArming refreshes the blockers
 * itself while disarmed, beeps the lowest blocker, and postpones arming during the DShot beacon
 * quiet time. resetArming starts the boot grace clock, and setupStickCommands must run first so
 * stickArming is known.
 */
#include "firmware/flight/arming.h"

#include <cstdlib>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/crash_flip.h"
#include "firmware/flight/flight_statistics.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/io_hooks.h"
#include "firmware/flight/motor_mix.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/rc_stats.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/takeoff.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

constexpr uint32_t kBeaconQuietUs = 1200000;
constexpr uint8_t kDshotCmdSpinNormal = 20;
constexpr uint8_t kDshotCmdSpinReversed = 21;
constexpr uint8_t kDshotCmdExtendedTelemetry = 13;

struct ArmingState {
    uint8_t signalSeen;  // the receiver signal at the previous update
    // Taken at arming from the flip-over box. While set, arming sends the reversed spin command,
    // and disarm neither sets WasEverArmed nor ends the stats flight.
    uint8_t crashFlipLatched;
    uint8_t postponed;
    // 1-based index of the blocker last beeped, so a blocker that stays set beeps once; 0 after
    // arming so it beeps again.
    uint8_t lastBeepedBlocker;
    uint32_t autoDisarmDeadline;
    uint32_t lastDisarmAt;
    uint32_t bootMillis;
    // Set when sticks arm; the signal-edge and arm-switch blocker logic below is then skipped.
    uint8_t stickArming;
};

ArmingState state;

bool dshotTelemetryInUse() { return motorsUseDshot() && motorConfig().dshot_bidir != 0; }

bool anySensorCalibrating() {
    if (hasSensor(kSensorGyro) && !isGyroCalibrationDone()) return true;
    if (hasSensor(kSensorAccelerometer) && !isAccCalibrationDone()) return true;
    if (hasSensor(kSensorBarometer) && !isBaroCalibrationDone()) return true;
    if (hasSensor(kSensorCompass) && !isCompassCalibrationDone()) return true;
    return false;
}

bool gpsHasUsableFix() {
    return isStateFlagSet(kStateGpsFix) && gpsSolution().satellites >= gpsRescueConfig().gps_rescue_min_sats;
}

void setBlocker(uint32_t blocker, bool on) {
    if (on) {
        raiseArmingBlocker(blocker);
    } else {
        clearArmingBlocker(blocker);
    }
}

// Launch control takes part only on a non-wing mixer armed by switch, with its box on, motor stop
// off or air mode on, no 3D, and no flight mode active.
bool launchControlWouldApply() {
    return !isWingMixer() && !state.stickArming && isBoxEngaged(kBoxLaunchControl) &&
           (!isFeatureActive(kFeatureMotorStop) || isAirModeOn()) && !isFeatureActive(kFeature3d) &&
           readFlightModes() == 0;
}

// A DShot beacon needs the ESCs to settle before motors spin. The beacon time
// is 0 until a beacon was sent; 0 is a valid clock value too, so the quiet
// time only applies once a beacon was really seen.
bool withinBeaconQuietTime(uint32_t now) {
    const uint32_t beacon = readLastBeaconTime();
    if (beacon == 0) return false;
    return now - beacon < kBeaconQuietUs;
}

}  // namespace

void resetArming() {
    state = {};
    state.bootMillis = getSimMillis();
}

void updateArmingBlockers() {
    const bool armSwitch = isBoxEngaged(kBoxArm);

    // The boot grace blocker clears once pwr_on_arm_grace seconds have passed and, with DShot,
    // commands can be streamed.
    if (readArmingBlockers() & kArmingBlockerBootGrace) {
        const uint32_t sinceBoot = getSimMillis() - state.bootMillis;
        const bool dshotWaiting = motorsUseDshot() && !canStreamDshotCommands();
        if (sinceBoot >= uint32_t(systemConfig().pwr_on_arm_grace) * 1000u && !dshotWaiting) {
            clearArmingBlocker(kArmingBlockerBootGrace);
        }
    }

    // Edge logic: if the signal appears with the arm switch on, NotDisarmed is raised. Once the
    // signal was seen, it clears only when the signal is present and the switch is off. So a
    // receiver that connects with the switch on needs the switch cycled.
    if (!state.stickArming) {
        const bool signal = hasRxSignal();
        if (state.signalSeen) {
            if (signal && !armSwitch) clearArmingBlocker(kArmingBlockerNotDisarmed);
        } else if (signal) {
            setBlocker(kArmingBlockerNotDisarmed, armSwitch);
        }
        state.signalSeen = signal ? 1 : 0;
    }

    setBlocker(kArmingBlockerBoxFailsafe, isBoxEngaged(kBoxFailsafe));
    setBlocker(kArmingBlockerAltHoldSwitch, isBoxEngaged(kBoxAltHold));
    setBlocker(kArmingBlockerPosHoldSwitch, isBoxEngaged(kBoxPosHold));
    setBlocker(kArmingBlockerThrottle, isThrottleHigh());
    // Too much tilt blocks arming unless the flip-over box is on.
    setBlocker(kArmingBlockerAngle, !(isTiltWithinLimit() || isBoxEngaged(kBoxFlipOverAfterCrash)));

    // A crash flip that was latched and switched off without finishing raises the flip-switch
    // blocker once and clears the latch; any other case clears it.
    if (state.crashFlipLatched && !isBoxEngaged(kBoxFlipOverAfterCrash) && !hasCrashFlipCompleted()) {
        state.crashFlipLatched = 0;
        raiseArmingBlocker(kArmingBlockerFlipSwitch);
    } else {
        clearArmingBlocker(kArmingBlockerFlipSwitch);
    }

    setBlocker(kArmingBlockerLoad, getLateCyclePercent() > schedulerConfig().cpu_late_limit_permille);
    setBlocker(kArmingBlockerCalib, anySensorCalibrating());

    // With a prearm switch configured, arming needs it on. After an arm made with prearm, rearming
    // stays blocked unless prearm_allow_rearm.
    if (hasModeSwitchFor(kBoxPrearm)) {
        if (!isBoxEngaged(kBoxPrearm)) {
            raiseArmingBlocker(kArmingBlockerNoPrearm);
        } else {
            const bool rearmRefused =
                isArmingStateFlagSet(kArmingStateWasArmedWithPrearm) && !armingConfig().prearm_allow_rearm;
            setBlocker(kArmingBlockerNoPrearm, rearmRefused);
        }
    }

    if (hasGpsRescueSetup()) {
        // Without a usable fix, GPS rescue setups may still arm if allowed by config, after any
        // earlier arm, or for a crash flip.
        const bool allowed = gpsRescueConfig().gps_rescue_allow_arming_without_fix || gpsHasUsableFix() ||
                             isArmingStateFlagSet(kArmingStateWasEverArmed) || isBoxEngaged(kBoxFlipOverAfterCrash);
        setBlocker(kArmingBlockerGps, !allowed);
        setBlocker(kArmingBlockerRescueSwitch, isBoxEngaged(kBoxGpsRescue));
    }

    setBlocker(kArmingBlockerDshotTelemetry, dshotTelemetryInUse() && !allMotorsHaveRpmTelemetry());
    if (isBoxEngaged(kBoxParalyze)) raiseArmingBlocker(kArmingBlockerParalyze);
    clearArmingBlocker(kArmingBlockerNoAccCalibration);
    if (!isMotorProtocolUsable()) raiseArmingBlocker(kArmingBlockerMotorProtocol);

    // Arm-switch blocker: in 3D mode, when no blocker other than throttle and arm switch is set,
    // it clears once the switch is off. Otherwise an on switch with any blocker raises it, unless
    // only calibration blocks and gyro_cal_on_first_arm will calibrate. An off switch clears it.
    if (!state.stickArming) {
        if (!armSwitch) clearArmingBlocker(kArmingBlockerRunaway | kArmingBlockerCrash);
        const uint32_t blockers = readArmingBlockers();
        if (is3dModeActive() && !(blockers & ~(kArmingBlockerThrottle | kArmingBlockerArmSwitch))) {
            if (!armSwitch) clearArmingBlocker(kArmingBlockerArmSwitch);
        } else if (armSwitch) {
            const bool onlyCalibration =
                armingConfig().gyro_cal_on_first_arm && !(blockers & ~(kArmingBlockerCalib | kArmingBlockerArmSwitch));
            if (blockers != 0 && !onlyCalibration) raiseArmingBlocker(kArmingBlockerArmSwitch);
        } else {
            clearArmingBlocker(kArmingBlockerArmSwitch);
        }
    }

    if (anyArmingBlocker()) {
        warningLightFlash();
    } else {
        warningLightOff();
    }
    tickWarningLight();
}

void recheckArmingWhileDisarmed() {
    if (!isArmed()) updateArmingBlockers();
}

void attemptArming() {
    // On first arm the gyro calibration starts before the check, so the calibration blocker may be
    // set and the beep is held back while calibrating.
    if (armingConfig().gyro_cal_on_first_arm) beginGyroCalibration(true);
    if (!isArmed()) updateArmingBlockers();

    const uint32_t blockers = readArmingBlockers();
    if (blockers != 0) {
        state.postponed = kArmingNotPostponed;
        if (!isGyroCalibrating()) {
            // Lowest set bit, 1-based: blockers 0b1000 beep 4.
            const uint8_t number = uint8_t(__builtin_ctz(blockers) + 1);
            if (number != state.lastBeepedBlocker) {
                beepOutNumber(number);
                state.lastBeepedBlocker = number;
            }
        }
        return;
    }
    if (isArmed()) return;

    const uint32_t now = getSimMicros();
    // Inside the beacon quiet time the attempt is recorded once as postponed, with its kind; a
    // later call arms when the time has passed.
    if (withinBeaconQuietTime(now)) {
        if (state.postponed == kArmingNotPostponed) {
            if (isBoxEngaged(kBoxFlipOverAfterCrash)) {
                state.postponed = kArmingPostponedCrashFlip;
            } else if (launchControlWouldApply()) {
                state.postponed = kArmingPostponedLaunchControl;
            } else {
                state.postponed = kArmingPostponedArm;
            }
        }
        return;
    }

    state.crashFlipLatched = isBoxEngaged(kBoxFlipOverAfterCrash) ? 1 : 0;
    // DShot arming commands: telemetry stats cleared and extended telemetry requested when
    // bidirectional DShot has no ESC sensor, and the spin direction set (reversed for a crash
    // flip) unless 3D is on.
    if (motorsUseDshot()) {
        const uint8_t motors = motorDeviceMotorCount();
        if (!isFeatureActive(kFeatureEscSensor) && dshotTelemetryInUse()) {
            clearDshotTelemetryStats();
            if (motorConfig().dshot_edt) {
                issueDshotCommand(kDshotAllMotors, motors, kDshotCmdExtendedTelemetry, kDshotCommandBlocking);
            }
        }
        if (!isFeatureActive(kFeature3d)) {
            const uint8_t command = state.crashFlipLatched ? kDshotCmdSpinReversed : kDshotCmdSpinNormal;
            issueDshotCommand(kDshotAllMotors, motors, command, kDshotCommandBlocking);
        }
    }

    // Launch control holding starts if it applies now or was the reason for postponing, never in a
    // crash flip.
    if (!state.crashFlipLatched && (launchControlWouldApply() || state.postponed == kArmingPostponedLaunchControl)) {
        if (launchControlState() == kLaunchControlOff) setLaunchControlState(kLaunchControlHolding);
    }

    ioHooks().suppressOsdStats(false);
    setArmingStateFlag(kArmingStateArmed);
    resetRcStatsStart();
    state.postponed = kArmingNotPostponed;
    if (hasModeSwitchFor(kBoxPrearm)) setArmingStateFlag(kArmingStateWasArmedWithPrearm);
    captureHeadFreeReference();
    state.lastBeepedBlocker = 0;
    // Deadline in microseconds from now; uint32_t arithmetic lets it wrap with the clock, e.g.
    // delay 5 gives now + 5000000.
    state.autoDisarmDeadline = now + uint32_t(armingConfig().auto_disarm_delay) * 1000000u;

    if (isFeatureActive(kFeatureGps)) {
        captureGpsHome();
        startBeeper(gpsHasUsableFix() ? kBeeperArmingGpsFix : kBeeperArmingGpsNoFix);
    } else {
        startBeeper(kBeeperArming);
    }
    beginStatsFlight();
    resetRunawayTakeoffTimers();
}

void disarm(int32_t reason) {
    if (!isArmed()) return;
    clearArmingStateFlag(kArmingStateArmed);
    // A crash-flip flight does not count as an earlier arm for the GPS and prearm checks.
    if (!state.crashFlipLatched) setArmingStateFlag(kArmingStateWasEverArmed);
    state.lastDisarmAt = getSimMicros();

    if (isBoxEngaged(kBoxFlipOverAfterCrash) || launchControlState() == kLaunchControlHolding) {
        ioHooks().suppressOsdStats(true);
    }
    const FlightEventPayload event = {reason, 0, 0};
    ioHooks().recordFlightEvent(kFlightEventDisarm, &event);
    if (ioHooks().isFlightRecorderConfigured() && !ioHooks().isFlightRecorderAlwaysOn()) ioHooks().closeFlightLog();
    setBeeperState(false);
    if (!state.crashFlipLatched) endStatsFlight();
    // Restores the normal spin direction a crash flip may have reversed.
    if (motorsUseDshot() && !isFeatureActive(kFeature3d)) {
        issueDshotCommand(kDshotAllMotors, motorDeviceMotorCount(), kDshotCmdSpinNormal, kDshotCommandBlocking);
    }
    // No disarm beep when disarming followed a runaway or crash blocker.
    if (!(readArmingBlockers() & (kArmingBlockerRunaway | kArmingBlockerCrash))) startBeeper(kBeeperDisarming);
}

// Marks the signal as seen, so NotDisarmed clears only after the switch is seen off with the
// receiver signal present.
void demandArmSwitchOff() {
    state.signalSeen = 1;
    if (!isArmed()) raiseArmingBlocker(kArmingBlockerNotDisarmed);
}

bool isCrashFlipEngaged() { return state.crashFlipLatched != 0; }
uint32_t readLastDisarmTime() { return state.lastDisarmAt; }
bool isArmingPostponed() { return state.postponed != kArmingNotPostponed; }
bool inLaunchControl() { return launchControlState() == kLaunchControlHolding; }
bool isStickArmingInUse() { return state.stickArming != 0; }
uint32_t autoDisarmDeadline() { return state.autoDisarmDeadline; }
void setAutoDisarmDeadline(uint32_t at) { state.autoDisarmDeadline = at; }

bool isAnyStickDeflected(uint8_t percent) {
    for (int axis = 0; axis < 3; ++axis) {
        // percent is 0..100 against deflection magnitude, e.g. 30 matches a deflection of 0.3 or
        // more on roll, pitch or yaw.
        if (std::abs(readStickDeflection(axis)) * 100.0f >= float(percent)) return true;
    }
    return false;
}

void setupStickCommands() {
    indexModeSwitches();
    // Sticks arm only when no arm switch is configured and enable_stick_arming is set.
    state.stickArming = (!hasModeSwitchFor(kBoxArm) && systemConfig().enable_stick_arming) ? 1 : 0;
}

void clearArmingPostponed() { state.postponed = kArmingNotPostponed; }
void forgetBeepedBlocker() { state.lastBeepedBlocker = 0; }

}  // namespace avq::fw
