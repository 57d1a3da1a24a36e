#pragma once
#include <cstdint>

// The beeper's modes and their tone sequences, played by the BEEPER task
// through the board's beeper output.

namespace avq::fw {

void startBeeper(uint8_t mode);   // BeeperMode; 0 silences
void hushBeeper();
// count short beeps (at most 31), then MULTI_BEEPS starts.
void beepTimes(uint8_t count);
void beepOutNumber(int32_t number);
uint32_t readLastBeaconTime();
void warningLightOff();
void warningLightFlash();
void tickWarningLight();
void runBeeperTask(uint32_t now);

uint8_t playingBeeperMode();  // 0 when silent
const uint8_t* multiBeepSequence();
void resetBeeper();

}  // namespace avq::fw
