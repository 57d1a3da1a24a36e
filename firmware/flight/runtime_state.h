#pragma once
#include <cstdint>

#include "firmware/base/debug_output.h"

// The firmware's shared runtime words: why arming is refused, whether the
// craft is armed, which flight modes run, which sensors exist, the GPS state
// flags, and the numbers of the mode boxes and beeper modes; the debug output
// sits in the base layer.
// The modules that own the behaviour fill these in; the layouts stay put.

namespace avq::fw {

// ---- arming blockers (bit n = arming refused for reason n) ----
enum ArmingBlocker : uint32_t {
    kArmingBlockerNoGyro = 1u << 0,             // "NOGYRO"
    kArmingBlockerFailsafe = 1u << 1,           // "FAILSAFE"
    kArmingBlockerRxLoss = 1u << 2,             // "RXLOSS"
    kArmingBlockerNotDisarmed = 1u << 3,        // "NOT_DISARMED"
    kArmingBlockerBoxFailsafe = 1u << 4,        // "BOXFAILSAFE"
    kArmingBlockerRunaway = 1u << 5,            // "RUNAWAY"
    kArmingBlockerCrash = 1u << 6,              // "CRASH"
    kArmingBlockerThrottle = 1u << 7,           // "THROTTLE"
    kArmingBlockerAngle = 1u << 8,              // "ANGLE"
    kArmingBlockerBootGrace = 1u << 9,          // "BOOTGRACE"
    kArmingBlockerNoPrearm = 1u << 10,          // "NOPREARM"
    kArmingBlockerLoad = 1u << 11,              // "LOAD"
    kArmingBlockerCalib = 1u << 12,             // "CALIB"
    kArmingBlockerCli = 1u << 13,               // "CLI"
    kArmingBlockerCms = 1u << 14,               // "CMS"
    kArmingBlockerBst = 1u << 15,               // "BST"
    kArmingBlockerMsp = 1u << 16,               // "MSP"
    kArmingBlockerParalyze = 1u << 17,          // "PARALYZE"
    kArmingBlockerGps = 1u << 18,               // "GPS"
    kArmingBlockerRescueSwitch = 1u << 19,      // "RESCUE_SW"
    kArmingBlockerDshotTelemetry = 1u << 20,    // "DSHOT_TELEM"
    kArmingBlockerRebootRequired = 1u << 21,    // "REBOOT_REQD"
    kArmingBlockerDshotBitbang = 1u << 22,      // "DSHOT_BBANG"
    kArmingBlockerNoAccCalibration = 1u << 23,  // "NO_ACC_CAL"
    kArmingBlockerMotorProtocol = 1u << 24,     // "MOTOR_PROTO"
    kArmingBlockerFlipSwitch = 1u << 25,        // "FLIP_SWITCH"
    kArmingBlockerAltHoldSwitch = 1u << 26,     // "ALT_HOLD_SW"
    kArmingBlockerPosHoldSwitch = 1u << 27,     // "POS_HOLD_SW"
    kArmingBlockerArmSwitch = 1u << 28,         // "ARM_SWITCH"
};
constexpr int kArmingBlockerCount = 29;

void raiseArmingBlocker(uint32_t mask);
void clearArmingBlocker(uint32_t mask);
bool anyArmingBlocker();
uint32_t readArmingBlockers();
// The name of the lowest set bit: "NONE" for 0, "UNKNOWN" beyond the table.
const char* armingBlockerName(uint32_t mask);

// ---- arming state ----
enum ArmingStateBits : uint8_t {
    kArmingStateArmed = 1u << 0,
    kArmingStateWasEverArmed = 1u << 1,  // a disarm that did not follow a crash flip
    kArmingStateWasArmedWithPrearm = 1u << 2,
};
bool isArmed();
void setArmingStateFlag(uint8_t mask);
void clearArmingStateFlag(uint8_t mask);
bool isArmingStateFlagSet(uint8_t mask);
uint8_t readArmingState();

// ---- flight modes ----
enum FlightModeBits : uint16_t {
    kFlightModeAngle = 1u << 0,
    kFlightModeHorizon = 1u << 1,
    kFlightModeMag = 1u << 2,
    kFlightModeAltHold = 1u << 3,
    kFlightModePosHold = 1u << 5,
    kFlightModeHeadFree = 1u << 6,
    kFlightModeChirp = 1u << 7,
    kFlightModePassthru = 1u << 8,
    kFlightModeFailsafe = 1u << 10,
    kFlightModeGpsRescue = 1u << 11,
};
// The word is changed through flight_modes.h, which sounds the change.
bool isFlightModeActive(uint16_t mask);
uint16_t readFlightModes();
void storeFlightModes(uint16_t modes);

// ---- GPS state flags ----
enum StateBits : uint8_t {
    kStateGpsHomeFixed = 1u << 0,
    kStateGpsFix = 1u << 1,
    kStateGpsFixSeen = 1u << 2,
};
void setStateFlag(uint8_t mask);
void clearStateFlag(uint8_t mask);
bool isStateFlagSet(uint8_t mask);
uint8_t readStateFlags();

// ---- sensors ----
enum SensorBits : uint32_t {
    kSensorGyro = 1u << 0,
    kSensorAccelerometer = 1u << 1,
    kSensorBarometer = 1u << 2,
    kSensorCompass = 1u << 3,
    kSensorGps = 1u << 5,
};
void markSensorPresent(uint32_t mask);
void markSensorAbsent(uint32_t mask);
bool hasSensor(uint32_t mask);
uint32_t readSensorMask();

// ---- mode boxes (ModeBoxId) ----
enum ModeBoxId : uint8_t {
    kBoxArm = 0,
    kBoxAngle = 1,
    kBoxHorizon = 2,
    kBoxMag = 3,
    kBoxAltHold = 4,
    kBoxHeadFree = 5,
    kBoxChirp = 6,
    kBoxPassthru = 7,
    kBoxFailsafe = 8,
    kBoxPosHold = 9,
    kBoxGpsRescue = 10,
    kBoxAntiGravity = 11,
    kBoxHeadAdjust = 12,
    kBoxCameraStabilise = 13,
    kBoxBeeper = 14,
    kBoxLedLow = 15,
    kBoxCalibrate = 16,
    kBoxOsdDisable = 17,
    kBoxTelemetry = 18,
    kBoxServo1 = 19,
    kBoxServo2 = 20,
    kBoxServo3 = 21,
    kBoxBlackbox = 22,
    kBoxAirMode = 23,
    kBox3dDisable = 24,
    kBoxFpvAngleMix = 25,
    kBoxBlackboxErase = 26,
    kBoxCamera1 = 27,
    kBoxCamera2 = 28,
    kBoxCamera3 = 29,
    kBoxFlipOverAfterCrash = 30,
    kBoxPrearm = 31,
    kBoxBeepGpsCount = 32,
    kBoxVtxPitMode = 33,
    kBoxParalyze = 34,
    kBoxUser1 = 35,
    kBoxUser2 = 36,
    kBoxUser3 = 37,
    kBoxUser4 = 38,
    kBoxPidAudio = 39,
    kBoxAcroTrainer = 40,
    kBoxVtxControlDisable = 41,
    kBoxLaunchControl = 42,
    kBoxMspOverride = 43,
    kBoxStickCommandsDisable = 44,
    kBoxBeeperMute = 45,
    kBoxReady = 46,
    kBoxLapTimerReset = 47,
};
constexpr int kModeBoxCount = 48;

// ---- beeper modes (0 = silence) ----
enum BeeperMode : uint8_t {
    kBeeperSilence = 0,
    kBeeperGyroCalibrated = 1,
    kBeeperRxLost = 2,
    kBeeperRxLostLanding = 3,
    kBeeperDisarming = 4,
    kBeeperArming = 5,
    kBeeperArmingGpsFix = 6,
    kBeeperBatteryCritical = 7,
    kBeeperBatteryLow = 8,
    kBeeperGpsStatus = 9,
    kBeeperRxSet = 10,
    kBeeperAccCalibration = 11,
    kBeeperAccCalibrationFail = 12,
    kBeeperReadyBeep = 13,
    kBeeperMultiBeeps = 14,
    kBeeperDisarmRepeat = 15,
    kBeeperArmed = 16,
    kBeeperSystemInit = 17,
    kBeeperOnUsb = 18,
    kBeeperBlackboxErase = 19,
    kBeeperCrashFlip = 20,
    kBeeperCamConnectionOpen = 21,
    kBeeperCamConnectionClose = 22,
    kBeeperArmingGpsNoFix = 23,
    kBeeperAll = 24,
};
// A mode's bit in the beeper masks.
constexpr uint32_t beeperModeBit(uint8_t mode) { return mode ? 1u << (mode - 1) : 0; }

// Every word back to its power-on state, the debug output too.
void resetRuntimeState();

// ---- changes of the logged state ----
// Counts every change of a value the flight log's slow and event frames
// carry (the state flags, the active boxes, the failsafe phase, the
// receiver's signal and valid channels, the arming beep's time): each of
// their writers counts one, so that an unchanged count means unchanged
// values. The count never goes back, not even on a reset.
void countLoggedStateChange();
uint32_t loggedStateChanges();

// How every writer of such a value writes it.
template <class T>
void writeLoggedValue(T& slot, T value) {
    if (slot == value) return;
    slot = value;
    countLoggedStateChange();
}

}  // namespace avq::fw
