/*
 * Runs the gyro, filter and PID tasks that make up each control tick, and switches PID profiles.
 * runGyroTask advances a shared cycle counter, and isPidCycleDue and isMidPidCycle read it to
 * decide when the PID runs under pid_process_denom. runPidTask works in order: it updates the
 * stick commands, runs the rate controller with the mixer's feedback from the last pass, checks
 * for a runaway takeoff, then mixes and writes the motors, holds heading and advances the flight
 * recorder. switchPidProfile and switchPidProfileForCellCount change the active profile and
 * rebuild everything that depends on it through preparePidLoop.
 */
#include "firmware/flight/pid_loop.h"

#include <cmath>
#include <cstdlib>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/feedforward.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/io_hooks.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/rpm_filter.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/rx_update.h"
#include "firmware/flight/takeoff.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

// Set by runGyroTask after each gyro sample. With denominator 4 it runs 1, 2, 3, 4, 1 …, so its
// phase runs 1, 2, 3, 0 and the PID becomes due on every fourth sample.
uint8_t pidCycleCounter;
// Time of the previous runPidTask call, used only by the cycle-time debug values.
uint32_t previousPidRunUs;

// A stored zero is treated as 1, so the modulo in cyclePhase never divides by zero.
uint8_t pidDenominator() {
    const uint8_t denom = pidLoopConfig().pid_process_denom;
    return denom ? denom : 1;
}

// Where the counter stands in the PID cycle. The PID mostly runs on every
// gyro sample (denominator 1), three times a slice: then no division.
uint8_t cyclePhase(uint8_t denom) { return denom == 1 ? 0 : pidCycleCounter % denom; }

// Any one of these makes the check not apply: disarmed, wing mixer, the feature off, deactivated
// or suspended, crash flip, GPS rescue, or motor stop at low throttle without air mode.
bool isRunawayCheckApplicable() {
    if (!isArmed() || isWingMixer() || !pidLoopConfig().runaway_takeoff_prevention) return false;
    const RunawayTakeoffState& runaway = runawayTakeoffState();
    if (runaway.deactivated || isCrashFlipEngaged() || runaway.suspended) return false;
    if (isFlightModeActive(kFlightModeGpsRescue)) return false;
    if (isFeatureActive(kFeatureMotorStop) && !isAirModeOn() && !isThrottleHigh()) return false;
    return true;
}

// A trip needs saturation and rotation without a break. Saturation means the PID sum of any axis
// reaches 600. Rotation means a roll or pitch rate above 15 or a yaw rate above 50. The first
// sighting sets a deadline 75000 µs later, and only a sighting past that deadline disarms.
void checkRunaway(uint32_t now) {
    RunawayTakeoffState& runaway = runawayTakeoffState();
    const bool applicable = isRunawayCheckApplicable();
    if (!applicable) {
        runaway.triggerArmed = 0;
    } else {
        bool saturated = false;
        for (int axis = 0; axis < 3; ++axis) saturated |= std::fabs(pidAxisTerms(axis).Sum) >= 600.0f;
        const bool rotating = std::fabs(readGyroRate(0)) > 15.0f || std::fabs(readGyroRate(1)) > 15.0f ||
                              std::fabs(readGyroRate(2)) > 50.0f;
        if (saturated && rotating) {
            if (!runaway.triggerArmed) {
                runaway.triggerArmed = 1;
                runaway.triggerDeadline = now + 75000;
            } else if (int32_t(now - runaway.triggerDeadline) > 0) {
                raiseArmingBlocker(kArmingBlockerRunaway);
                disarm(kDisarmReasonRunawayTakeoff);
            }
        } else {
            // Any pass without both saturation and rotation restarts the timer.
            runaway.triggerArmed = 0;
        }
    }
    if (activeDebugMode() == kDebugRunawayTakeoff) {
        setDebugValue(0, applicable);
        setDebugValue(1, runaway.triggerArmed);
    }
}

// Needs both GPS and compass. The yaw error is wrapped into -180 to 179. For example, heading 350
// and target 10 give 340, which wraps to -20. Not reversed, with the default mag P of 40, the
// correction is 20 × 40 / 30 = 26 in integer math, subtracted from the yaw command.
void holdHeading() {
    if (!hasSensor(kSensorGps | kSensorCompass)) return;
    const int16_t heading = int16_t(attitudeAngles().yaw / 10);
    float* command = rcState().command;
    if (isFlightModeActive(kFlightModeMag) && std::fabs(command[kRcYaw]) < 15.0f && isTiltWithinLimit()) {
        int32_t error = heading - headingHoldTarget();
        if (error <= -180) error += 360;
        if (error >= 180) error -= 360;
        const int32_t direction = deadbandConfig().yaw_control_reversed ? error : -error;
        command[kRcYaw] -= float(direction * currentPidProfile()->pid[kPidMag].p / 30);
    } else {
        // While the hold is not engaged the target follows the heading, so engaging it starts from
        // zero error.
        setHeadingHoldTarget(heading);
    }
}

}  // namespace

// The counter restarts at 1 when the phase is 0, which ties the PID slot to every denominator-th
// sample.
void runGyroTask(uint32_t) {
    updateGyro();
    const uint8_t denom = pidDenominator();
    pidCycleCounter = (cyclePhase(denom) != 0) ? uint8_t(pidCycleCounter + 1) : 1;
}

void runFilterTask(uint32_t now) {
    processMotorTelemetry();
    filterGyro(now);
}

// The controller is fed the mixer throttle and mix range from the last pass, and mixMotors then
// uses the new terms. Reordering these calls would give the mixer stale PID sums.
void runPidTask(uint32_t now) {
    const bool debugLoop = activeDebugMode() == kDebugPidloop;
    if (debugLoop) setDebugValue(0, int32_t(getSimMicros() - now));

    const uint8_t mode = readMixerMode();
    // With stick arming at low throttle, yaw is zeroed so that the arming stick move does not
    // command yaw, except on flying wing and airplane mixers.
    if (isStickArmingInUse() && rcChannelValue(kRcThrottle) <= receiverConfig().min_check && mode != kMixerFlyingWing &&
        mode != kMixerAirplane) {
        zeroYawCommand();
    }
    advanceRcCommands(readRescueYawRate());

    uint32_t start = getSimMicros();
    runPidController(currentPidProfile(), int32_t(now), MixerFeedback{readMixerThrottle(), readMotorMixRange()});
    if (debugLoop) setDebugValue(1, int32_t(getSimMicros() - start));

    checkRunaway(now);

    if (activeDebugMode() == kDebugCycletime) {
        const int32_t sincePrevious = int32_t(now - previousPidRunUs);
        setDebugValue(2, sincePrevious);
        // Slot 3 shows how far the actual interval strays from the configured loop period.
        setDebugValue(3, sincePrevious - int32_t(pidLoopState().timeUs));
    }
    previousPidRunUs = now;

    start = getSimMicros();
    mixMotors(now, inLaunchControl(), isCrashFlipEngaged());
    writeMotorOutputs();
    if (debugLoop) setDebugValue(2, int32_t(getSimMicros() - start));

    // Runs after the controller, so its yaw change is not seen by this pass's controller.
    holdHeading();

    start = getSimMicros();
    ioHooks().advanceFlightRecorder(now);
    if (debugLoop) setDebugValue(3, int32_t(getSimMicros() - start));
    if (activeDebugMode() == kDebugCycletime) {
        setDebugValue(0, getTaskLastIntervalUs(kTaskPid));
        setDebugValue(1, getAverageLoadPercent());
    }
}

// The loop period is set first because the DShot timing and the RPM filter below are built from
// it.
void preparePidLoop(const PidTuningSet* profile) {
    setPidLoopPeriod(uint32_t(pidLoopPeriodUs()));
    const uint32_t periodUs = pidLoopState().timeUs;
    setDshotCommandLoopTime(periodUs);
    refreshPidFilters(profile);
    loadPidTuning(profile);
    startRpmFilter(periodUs);
    // The stick smoothing gains depend on the loop period and the profile,
    // and the curves may have been rebuilt before either was known.
    setupRcSmoothing();
    resetFeedforwardAverages();
}

// An out-of-range index skips the switch but still beeps. The beep count is index + 1, so profile
// 0 gives one beep.
void switchPidProfile(uint8_t index) {
    excludeTaskDurationFromStats();
    if (index < kPidProfileCount) {
        systemConfig().pidProfileIndex = index;
        setCurrentPidProfileFromConfig();
        preparePidLoop(currentPidProfile());
        computeMotorRange();
        applyMixerProfile();
    }
    beepTimes(uint8_t(index + 1));
}

// Does nothing if the current profile matches the cell count or has no count set (0). Otherwise it
// searches the other profiles starting after the current one. The first exact match wins, and
// failing that the first unset profile is used. For example, with current 1, cells 6, profile 2
// unset and profile 3 set to 6, it switches to 3.
void switchPidProfileForCellCount(uint8_t cells) {
    const uint8_t current = getActivePidProfileIndex() & 3;
    const int8_t wanted = pidProfileSet().profiles[current].auto_profile_cell_count;
    if (int(wanted) == int(cells) || wanted == 0) return;
    int firstUnset = -1;
    for (int step = 1; step < kPidProfileCount; ++step) {
        const int i = (current + step) % kPidProfileCount;
        const int8_t count = pidProfileSet().profiles[i].auto_profile_cell_count;
        if (int(count) == int(cells)) {
            switchPidProfile(uint8_t(i));
            return;
        }
        if (count == 0 && firstUnset < 0) firstUnset = i;
    }
    if (firstUnset >= 0) switchPidProfile(uint8_t(firstUnset));
}

bool isPidCycleDue() { return cyclePhase(pidDenominator()) == 0; }

// With denominator 4 this is true at phase 2. With denominator 1 it is true whenever isPidCycleDue
// is.
bool isMidPidCycle() {
    const uint8_t denom = pidDenominator();
    return cyclePhase(denom) == denom / 2;
}

// Zeroing the counter makes the next gyro sample start a fresh PID cycle.
void resetPidLoop() {
    pidCycleCounter = 0;
    previousPidRunUs = 0;
    resetPidLoopState();
    resetPidController();
    resetRcProcessing();
    resetMixer();
}

}  // namespace avq::fw
