#include "firmware/flight/beeper.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config_groups.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

constexpr uint8_t kEnd = 255;
constexpr uint8_t kRepeat = 254;
constexpr int kMultiBeepSize = 65;
constexpr int kMaxMultiBeeps = 31;

const uint8_t kGyroCalibrated[] = {20, 10, 20, 10, 20, 10, kEnd};
const uint8_t kRxLost[] = {50, 50, kEnd};
const uint8_t kRxLostLanding[] = {10, 10, 10, 10, 10, 40, 40, 10, 40, 10, 40, 40, 10, 10, 10, 10, 10, 70, kEnd};
const uint8_t kDisarming[] = {15, 5, 15, 5, kEnd};
const uint8_t kArming[] = {30, 5, 5, 5, kEnd};
const uint8_t kArmingGpsFix[] = {5, 5, 15, 5, 5, 5, 15, 30, kEnd};
const uint8_t kArmingGpsNoFix[] = {30, 5, 30, 5, 30, 5, kEnd};
const uint8_t kBatteryCritical[] = {50, 2, kEnd};
const uint8_t kBatteryLow[] = {25, 50, kEnd};
const uint8_t kRxSet[] = {10, 10, kEnd};
const uint8_t kAccCalibration[] = {5, 5, 5, 5, kEnd};
const uint8_t kAccCalibrationFail[] = {20, 15, 35, 5, kEnd};
const uint8_t kReadyBeep[] = {4, 5, 4, 5, 8, 5, 15, 5, 8, 5, 4, 5, 4, 5, kEnd};
const uint8_t kDisarmRepeat[] = {0, 100, 10, kEnd};
const uint8_t kArmed[] = {0, 245, 10, 5, kEnd};
const uint8_t kBlackboxErase[] = {5, 5, 5, 5, kEnd};
const uint8_t kCrashFlip[] = {20, 15, 35, 5, kEnd};
const uint8_t kCamOpen[] = {5, 15, 10, 15, 20, kEnd};
const uint8_t kCamClose[] = {10, 8, 5, kEnd};

struct BeeperRow {
    uint8_t mode;
    uint8_t priority;  // smaller = more important
    const uint8_t* sequence;
};

uint8_t multiBeeps[kMultiBeepSize];

const BeeperRow kRows[] = {
    {kBeeperGyroCalibrated, 0, kGyroCalibrated},
    {kBeeperRxLost, 1, kRxLost},
    {kBeeperRxLostLanding, 2, kRxLostLanding},
    {kBeeperDisarming, 3, kDisarming},
    {kBeeperArming, 4, kArming},
    {kBeeperArmingGpsFix, 5, kArmingGpsFix},
    {kBeeperArmingGpsNoFix, 6, kArmingGpsNoFix},
    {kBeeperBatteryCritical, 7, kBatteryCritical},
    {kBeeperBatteryLow, 8, kBatteryLow},
    {kBeeperGpsStatus, 9, multiBeeps},
    {kBeeperRxSet, 10, kRxSet},
    {kBeeperAccCalibration, 11, kAccCalibration},
    {kBeeperAccCalibrationFail, 12, kAccCalibrationFail},
    {kBeeperReadyBeep, 13, kReadyBeep},
    {kBeeperMultiBeeps, 14, multiBeeps},
    {kBeeperDisarmRepeat, 15, kDisarmRepeat},
    {kBeeperArmed, 16, kArmed},
    {kBeeperSystemInit, 17, nullptr},
    {kBeeperOnUsb, 18, nullptr},
    {kBeeperBlackboxErase, 19, kBlackboxErase},
    {kBeeperCrashFlip, 20, kCrashFlip},
    {kBeeperCamConnectionOpen, 21, kCamOpen},
    {kBeeperCamConnectionClose, 22, kCamClose},
    {kBeeperAll, 23, nullptr},
};

struct BeeperState {
    const BeeperRow* playing;
    uint16_t position;
    uint32_t nextStepTime;  // 0 = at once
    uint8_t outputOn;
    uint32_t lastBeaconTime;
    uint32_t warningLightDeadline;
};
BeeperState beeper;

void silence()
{
    beeper.playing = nullptr;
    beeper.position = 0;
    beeper.outputOn = 0;
    setBeeperState(false);
}

}  // namespace

void startBeeper(uint8_t mode)
{
    if (mode == kBeeperSilence || isBoxEngaged(kBoxBeeperMute)) {
        silence();
        return;
    }
    for (const BeeperRow& row : kRows) {
        if (row.mode != mode) continue;
        if (!row.sequence) return;
        if (beeper.playing && row.priority >= beeper.playing->priority) return;
        beeper.playing = &row;
        beeper.position = 0;
        beeper.nextStepTime = 0;
        return;
    }
}

void hushBeeper()
{
    silence();
}

void beepTimes(uint8_t count)
{
    int n = count > kMaxMultiBeeps ? kMaxMultiBeeps : count;
    int i = 0;
    for (int k = 0; k < n; k++) {
        multiBeeps[i++] = 2;   // 20 ms on
        multiBeeps[i++] = 20;  // 200 ms off
    }
    multiBeeps[i] = kEnd;
    startBeeper(kBeeperMultiBeeps);
}

void beepOutNumber(int32_t number)
{
    // Long beeps count fives, short ones the units, after a short preamble.
    int i = 0;
    multiBeeps[i++] = 2;
    multiBeeps[i++] = 40;
    int32_t fives = number / 5;
    int32_t units = number % 5;
    while (fives-- > 0 && i < kMultiBeepSize - 3) {
        multiBeeps[i++] = 30;
        multiBeeps[i++] = 20;
    }
    while (units-- > 0 && i < kMultiBeepSize - 3) {
        multiBeeps[i++] = 5;
        multiBeeps[i++] = 20;
    }
    multiBeeps[i] = kEnd;
    startBeeper(kBeeperMultiBeeps);
}

uint32_t readLastBeaconTime()
{
    return beeper.lastBeaconTime;
}

void warningLightOff() {}
void warningLightFlash() {}

void tickWarningLight()
{
    uint32_t now = getSimMicros();
    if (int32_t(now - beeper.warningLightDeadline) >= 0) beeper.warningLightDeadline += 500000;
}

void runBeeperTask(uint32_t now)
{
    if (!beeper.playing) return;
    if (beeper.nextStepTime != 0 && int32_t(now - beeper.nextStepTime) < 0) return;
    const uint8_t* seq = beeper.playing->sequence;
    for (;;) {
        uint8_t step = seq[beeper.position];
        if (step == kEnd) {
            silence();
            return;
        }
        if (step == kRepeat) {
            beeper.position = 0;
            continue;
        }
        bool on = (beeper.position % 2) == 0;
        beeper.position++;
        if (step == 0) continue;
        beeper.outputOn = on ? 1 : 0;
        setBeeperState(on);
        beeper.nextStepTime = now + uint32_t(step) * 10000u;
        if (beeper.nextStepTime == 0) beeper.nextStepTime = 1;
        return;
    }
}

uint8_t playingBeeperMode()
{
    return beeper.playing ? beeper.playing->mode : 0;
}

const uint8_t* multiBeepSequence()
{
    return multiBeeps;
}

void resetBeeper()
{
    memset(&beeper, 0, sizeof(beeper));
    multiBeeps[0] = kEnd;
}

}  // namespace avq::fw
