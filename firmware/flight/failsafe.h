#pragma once
// Failsafe: watches that valid receiver frames keep coming and, when they
// stop or the FAILSAFE switch asks, lands, drops or hands over to GPS rescue,
// then keeps the craft disarmed until the link has been good for a while.
#include <cstdint>

namespace avq::fw {

enum class FailsafeStage : int32_t {
    Idle = 0,
    SignalLost = 1,
    Landing = 2,
    Landed = 3,
    RecoveryWait = 4,
    LinkRestored = 5,
    GpsRescue = 6,
};

enum FailsafeSwitchMode : uint8_t { kFailsafeSwitchStage1 = 0, kFailsafeSwitchKill = 1, kFailsafeSwitchStage2 = 2 };

void initFailsafe();
void loadFailsafeTimings();
void startFailsafeMonitoring();
bool isFailsafeMonitoring();

void onValidRxFrame();
void onInvalidRxFrame();
void markValidRxNow();
void shiftValidRxTime(uint32_t us);
// Around a long write of the configuration: the link is not judged lost
// for the time it took.
void pauseRxSignal();
void unpauseRxSignal();

uint32_t checkRxLossTimeout();
void advanceFailsafe();

bool isFailsafeEngaged();
FailsafeStage readFailsafePhase();
bool isFailsafeRxLinkUp();
uint16_t failsafeEventCount();

void abortFailsafe();

// Power-on state.
void resetFailsafe();

}  // namespace avq::fw
