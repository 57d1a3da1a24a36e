#pragma once
#include <cstdint>

// The beeper's modes and their tone sequences, played by the BEEPER task
// through the board's beeper output.

namespace avq::fw {

void startBeeper(uint8_t mode);  // BeeperMode; 0 silences
void hushBeeper();
// count short beeps (at most 32), then MULTI_BEEPS starts.
void beepTimes(uint8_t count);
// Counts a number out: a lead-in, a long beep per five, a short one per unit.
void beepOutNumber(int32_t number);
// What the beeper reads of the flight above it, taken as its task runs.
struct BeeperInputs {
    uint32_t lastDisarmUs;  // the motors' beacon holds off for a while after a disarm
    bool armingPostponed;   // and while arming is postponed
    uint8_t gpsSatellites;  // counted out while the GPS-count box is on
    bool motorsCommanded;   // the motors' beacon keeps quiet while they run
};
void runBeeperTask(uint32_t now, const BeeperInputs& flight);
// The battery's low and critical alert tones, while use_vbat_alerts is on.
void beepBatteryAlerts();
// Start of the last arming sequence, and of the last DShot beacon (us).
uint32_t readArmingBeepTime();
uint32_t readLastBeaconTime();
// The warning light has no lamp on this board; only its timer runs.
void warningLightOn();
void warningLightOff();
void warningLightFlash();
void restartWarningLightTimer();
void tickWarningLight();

// The mode table by row, for the command line: id (0 past the end), mask
// bit, name (null past the end).
uint8_t beeperModeCount();
uint8_t beeperModeIdAt(int row);
uint32_t beeperModeMaskAt(int row);
const char* beeperModeNameAt(int row);

uint8_t playingBeeperMode();  // 0 when silent
const uint8_t* multiBeepSequence();
void resetBeeper();

}  // namespace avq::fw
