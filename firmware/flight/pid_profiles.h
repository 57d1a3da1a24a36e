#pragma once
#include <cstdint>

#include "firmware/base/filters.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"

// The controller's runtime record: coefficients and feature values derived
// from the active PID profile, the filters it runs, and its memories.

namespace avq::fw {

enum PidAxis : int { kAxisRoll = 0, kAxisPitch = 1, kAxisYaw = 2 };

// Settings' stored values.
enum ItermRelaxAxes : uint8_t { kRelaxOff = 0, kRelaxRp = 1, kRelaxRpy = 2, kRelaxRpInc = 3, kRelaxRpyInc = 4 };
enum ItermRelaxKind : uint8_t { kRelaxGyro = 0, kRelaxSetpoint = 1 };
enum LaunchControlMode : uint8_t { kLaunchNormal = 0, kLaunchPitchOnly = 1, kLaunchFull = 2 };
enum CrashRecoveryMode : uint8_t {
    kCrashRecoveryOff = 0,
    kCrashRecoveryOn = 1,
    kCrashRecoveryBeep = 2,
    kCrashRecoveryDisarm = 3
};
enum TpaMode : uint8_t { kTpaPd = 0, kTpaD = 1 };

struct PidAxisGains {
    float Kp, Ki, Kd, Kf;
};

struct PidAxisTerms {
    float P, I, D, F, S, Sum;
};

struct PidLoopState {
    float dT;
    float loopHz;
    PidAxisGains gains[3];
    // level
    float levelGain;
    float angleFeedforwardGain;
    float angleEarthRef;
    float horizonGain;
    float horizonSticksLimit;
    float horizonSticksLimitInverse;
    float horizonDegreesLimit;
    float horizonDegreesLimitInverse;
    float horizonIgnoreSticks;
    uint16_t horizonDelayMs;
    float accelerationLimit[3];
    // anti-gravity
    uint8_t antiGravityRawGain;
    float antiGravityGain;
    float antiGravityPGain;
    uint8_t antiGravityEnabled;
    float antiGravityThrottleHpf;
    float itermAccelerator;
    // crash
    int32_t crashTimeLimitUs;
    int32_t crashDelayUs;
    int32_t crashRecoveryAngle;  // 0.1 degree
    float crashRecoveryRate;
    float crashGyroThreshold;
    float crashDtermThreshold;
    float crashSetpointThreshold;
    float crashLimitYaw;
    uint8_t crashRecoveryActive;
    int32_t crashDetectedUs;
    float itermLimit;
    float itermLimitYaw;
    uint8_t itermRotation;
    uint8_t zeroThrottleItermReset;
    uint8_t levelRaceMode;
    float tpaFactor;
    uint8_t itermRelaxAxes;
    uint8_t itermRelaxKind;
    uint8_t itermRelaxCutoff;
    float acCutoff;
    float acGain;
    float acLimit;
    float acErrorLimit;
    uint8_t dynLpfKind;  // 0 none, 1 PT1, 2 biquad, 3 PT2, 4 PT3
    uint16_t dynLpfMin;
    uint16_t dynLpfMax;
    uint8_t dynLpfExpo;
    uint8_t launchControlMode;
    uint8_t launchAngleLimit;
    float launchKi;
    uint8_t useIntegratedYaw;
    uint8_t integratedYawRelax;
    float thrustLinearization;
    float throttleCompensation;
    float dMaxPercent[3];
    float dMaxGyroGain;
    float dMaxSetpointGain;
    float transientThrottleLimit;
    // rc feedforward
    float feedforwardTransition;
    float feedforwardTransitionFactor;
    uint32_t feedforwardAveraging;
    float feedforwardSmoothFactor;
    uint8_t feedforwardJitterFactor;
    float feedforwardJitterFactorInverse;
    float feedforwardBoostFactor;
    uint8_t feedforwardMaxRateLimit;
    float feedforwardYawHoldGain;
    float feedforwardYawHoldTime;
    uint8_t feedforwardHandlesDuplicates;
    // TPA
    float tpaBreakpoint;
    float tpaMultiplier;
    float tpaLowBreakpoint;
    float tpaLowMultiplier;
    uint8_t tpaLowAlways;
    uint8_t landingDisarm;
    float landingDisarmThreshold;

    // filters: the D-term stages run the three axes in lanes
    AxisFilterSlot dtermNotch;
    AxisFilterSlot dtermLowpass;
    AxisFilterSlot dtermLowpass2;
    FilterApplyFn yawLowpassApply;
    LowPass1Filter yawLowpass;
    LowPass1Filter throttleBoostLpf;
    LowPass1Filter itermRelaxLpf[3];
    LowPass1Filter acLpf[3];
    LowPass2Filter dMaxRange[3];
    LowPass2Filter dMaxBoost[3];
    LowPass1Filter transientLpf7;
    LowPass1Filter transientLpf20;
    LowPass3Filter levelLpf[2];
    LowPass3Filter angleFeedforwardLpf[2];
    LowPass1Filter horizonLpf;
    LowPass2Filter antiGravityLpf;

    // per-axis memories
    float previousSetpoint[3];
    float previousPidSetpoint[3];
    float previousDtermGyro[3];
    float previousAcCorrection[3];
    float acError[3];
    float angleTarget[2];
    uint8_t levelled[3];
    float previousRawGyro[2];
    // single memories
    int32_t levelStartUs;
    uint8_t gpsRescueWasActive;
    float savedYawRate;
    float antiGravityBoost;
    uint8_t tpaLowEnded;
    float previousAntiGravityThrottle;
    float transientThrottleOffset;
    float horizonStrength;
    uint8_t stabilisationOn;
    PidAxisTerms terms[3];
    uint32_t timeUs;  // the PID loop period
    float throttleBoostGain;
};

// The record's set-up (this module) and the controller (pid.h) write it;
// every other module reads it through pidLoopState() or the functions below.
PidLoopState& pidLoop();
const PidLoopState& pidLoopState();

void copyPidProfile(uint8_t destination, uint8_t source);
void refreshPidFilters(const PidTuningSet* profile);
void setupPidFilters(const PidTuningSet* profile);
void loadPidTuning(const PidTuningSet* profile);
float readPidLoopPeriod();
float readPidLoopHz();
// The loop period, the time step and the rate from it.
void setPidLoopPeriod(uint32_t periodUs);

// Whether the controller is levelling the craft after a crash it detected.
bool isInCrashRecovery();

// The mixer's throttle boost: the throttle plus its rise above a low-pass,
// times throttle_boost; a non-finite filter state is cleared.
float boostThrottle(float throttle);
void scrubThrottleBoost();

// Power-on state.
void resetPidLoopState();

}  // namespace avq::fw
