/*
 * Holds the values the OSD modules share in one file-local record, reached only through setter and
 * reader pairs. The enabled statistics and warnings are not in the record; they are bits in the
 * OSD configuration's two 32-bit masks. resetOsdState value-initialises the record and then sets
 * the two fields whose start value is not zero.
 */
#include "firmware/io/osd_state.h"

#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

struct OsdState {
    OsdSharedState shared;
    DisplaySurface* port;
    int32_t deviceKind;
    uint8_t profileMask;
    bool visualBeep;
    uint32_t resumeAt;
    uint32_t launchTime;
    float gForce;
    uint16_t auxValue;
    uint32_t flightArmedTime;
};
OsdState state;

// Profile p maps to bit p-1, and 0 is treated as profile 1: 0 gives 1, 2 gives 2, 3 gives 4.
uint8_t profileMaskOf(uint8_t profile) { return profile == 0 ? 1 : uint8_t(1u << (profile - 1)); }

}  // namespace

OsdSharedState& osdShared() { return state.shared; }

void setOsdDisplayPort(DisplaySurface* port, int32_t deviceKind) {
    state.port = port;
    state.deviceKind = deviceKind;
}

DisplaySurface* readOsdDisplayPort(int32_t* deviceKind) {
    if (deviceKind) *deviceKind = state.deviceKind;
    return state.port;
}

void setOsdProfileMask(uint8_t profile) { state.profileMask = profileMaskOf(profile); }

// Reads the configured profile rather than this record's mask, so it can differ from the mask
// until setOsdProfileMask is called again.
uint8_t readOsdProfile() { return osdConfig().osd_profile ? osdConfig().osd_profile : 1; }

uint8_t readOsdProfileMask() { return state.profileMask; }

// Bits 11..13 of the position word say which profiles show the element. A word of 0x1800 (field 3)
// is visible with profile 1 or 2 but hidden with profile 3 (mask 4).
bool isOsdElementVisible(uint16_t positionWord) { return ((positionWord >> 11) & 7 & state.profileMask) != 0; }

void setOsdStatEnabled(int stat, bool on) {
    // Ids outside 0..31 are ignored, because a shift of 32 or more would not fit the 32-bit mask.
    if (stat < 0 || stat > 31) return;
    uint32_t& mask = osdConfig().osd_stat_bitmask;
    mask = on ? mask | (1u << stat) : mask & ~(1u << stat);
}

bool isOsdStatEnabled(int stat) { return stat >= 0 && stat < 32 && (osdConfig().osd_stat_bitmask >> stat) & 1; }

void setOsdWarningEnabled(int warning, bool on) {
    if (warning < 0 || warning > 31) return;
    uint32_t& mask = osdConfig().osd_warn_bitmask;
    mask = on ? mask | (1u << warning) : mask & ~(1u << warning);
}

bool isOsdWarningEnabled(int warning) {
    return warning >= 0 && warning < 32 && (osdConfig().osd_warn_bitmask >> warning) & 1;
}

void setOsdVisualBeep() { state.visualBeep = true; }

// Reads the flag and clears it, so each setOsdVisualBeep is reported to only one caller.
bool takeOsdVisualBeep() {
    const bool beep = state.visualBeep;
    state.visualBeep = false;
    return beep;
}

void setOsdResumeAt(uint32_t at) { state.resumeAt = at; }
uint32_t readOsdResumeAt() { return state.resumeAt; }
void cancelOsdPage() { state.resumeAt = 0; }
void setOsdLaunchTime(uint32_t micros) { state.launchTime = micros; }
uint32_t readOsdLaunchTime() { return state.launchTime; }
void setOsdGForce(float g) { state.gForce = g; }
float readOsdGForce() { return state.gForce; }
void setOsdAuxValue(uint16_t value) { state.auxValue = value; }
uint16_t readOsdAuxValue() { return state.auxValue; }

// Adds to the running total; nothing here stops it from wrapping past the uint32_t range.
void addOsdFlightArmedTime(uint32_t micros) { state.flightArmedTime += micros; }
void clearOsdFlightArmedTime() { state.flightArmedTime = 0; }
uint32_t readOsdFlightArmedTime() { return state.flightArmedTime; }

void resetOsdState() {
    // Zeroes every field, including the port pointer, the resume time and the armed time.
    state = OsdState{};
    state.profileMask = 1;
    state.shared.osdLinkElementsHidden = 1;
}

}  // namespace avq::fw
