#pragma once
#include <cstdint>

// The warnings element's message: the most important condition that holds
// and whose warning is enabled, with its severity and blink.

namespace avq::fw {

enum OsdWarningId : uint8_t {
    kOsdWarnArmingBlocked = 0,
    kOsdWarnBatteryNotFull = 1,
    kOsdWarnBatteryWarning = 2,
    kOsdWarnBatteryCritical = 3,
    kOsdWarnVisualBeeper = 4,
    kOsdWarnCrashFlip = 5,
    kOsdWarnEscFail = 6,
    kOsdWarnFailsafe = 8,
    kOsdWarnLaunchControl = 9,
    kOsdWarnRescueUnavailable = 10,
    kOsdWarnRescueOff = 11,
    kOsdWarnRssi = 12,
    kOsdWarnLinkQuality = 13,
    kOsdWarnRssiDbm = 14,
    kOsdWarnOverCapacity = 15,
    kOsdWarnRsnr = 16,
    kOsdWarnLoad = 17,
};

// text gets kOsdTextSize bytes; empty with severity 0 when nothing applies.
void selectOsdWarning(char* text, bool* blink, uint8_t* severity);
// The ESC warning of the motors whose telemetry crosses an alarm; false and
// an empty text when none does.
bool formatEscWarning(char* text, bool fromDshot);

void resetOsdWarnings();

}  // namespace avq::fw
