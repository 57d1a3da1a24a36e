#pragma once
// Arming: the evaluation of every arming precondition into the blocker mask,
// the arm attempt, the disarm, and whether the sticks or a switch arm.
#include <cstdint>

namespace avq::fw {

// Disarm reasons.
enum DisarmReason : int32_t {
    kDisarmReasonArmingDisabled = 0,
    kDisarmReasonFailsafe = 1,
    kDisarmReasonThrottleTimeout = 2,
    kDisarmReasonSticks = 3,
    kDisarmReasonSwitch = 4,
    kDisarmReasonCrashProtection = 5,
    kDisarmReasonRunawayTakeoff = 6,
    kDisarmReasonGpsRescue = 7,
    kDisarmReasonSerialCommand = 8,
    kDisarmReasonLanding = 9,
};

enum ArmingPostponed : uint8_t {
    kArmingNotPostponed = 0,
    kArmingPostponedArm = 1,
    kArmingPostponedCrashFlip = 2,
    kArmingPostponedLaunchControl = 3,
};

void updateArmingBlockers();
void recheckArmingWhileDisarmed();
void attemptArming();
void disarm(int32_t reason);
void demandArmSwitchOff();

bool isCrashFlipEngaged();
uint32_t readLastDisarmTime();
bool isArmingPostponed();
bool inLaunchControl();
bool isStickArmingInUse();
uint32_t autoDisarmDeadline();
void setAutoDisarmDeadline(uint32_t at);

void clearArmingPostponed();
void forgetBeepedBlocker();

bool isAnyStickDeflected(uint8_t percent);

void setupStickCommands();

// Start of a boot: the grace time counts from here; all arming state cleared.
void resetArming();

}  // namespace avq::fw
