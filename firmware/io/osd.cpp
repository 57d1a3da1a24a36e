#include "firmware/io/osd.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/display_port.h"
#include "firmware/base/firmware_identity.h"
#include "firmware/base/print_format.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/menus.h"
#include "firmware/io/osd_elements.h"
#include "firmware/io/osd_format.h"
#include "firmware/io/osd_stats.h"
#include "firmware/io/osd_warnings.h"

namespace avq::fw {

namespace {

constexpr uint32_t kBootScreenUs = 4000000;
constexpr uint32_t kArmedScreenUs = 500000;
constexpr uint32_t kStatsPageUs = 60000000;
constexpr uint32_t kStatsRedrawUs = 1000000;
constexpr uint32_t kAuxUpdateUs = 1000000;
constexpr int32_t kCadenceGapUs = 1000000;
constexpr int kStepsPerCall = 10;
constexpr float kDismissStickUs = 1750.0f;
constexpr uint8_t kBatchFlags = 2;
constexpr uint8_t kLogoFirstChar = 160;
constexpr int kLogoColumns = 24;
constexpr int kLogoRows = 4;

enum LogoOnArming : uint8_t { kLogoOff = 0, kLogoOn = 1, kLogoFirstArming = 2 };

// The refresh state machine's record; the flags the simulation writes live
// apart in `shared`.
struct OsdCore {
    DisplaySurface* port;
    int32_t deviceKind;
    uint8_t state;
    uint32_t nextFrame;
    uint32_t resumeAt;  // a full-screen page stays up until then; 0 = none
    bool wasArmed;
    bool statsPending;
    bool statsShown;
    bool drawStats;
    uint32_t nextStatsRedraw;
    bool statsSuppressed;
    bool backgroundLayer;
    bool gpsPresent;
    uint8_t linkHidden;
    bool elementsRemain;
    uint32_t launchTime;
    uint32_t lastStepTime;
    uint16_t auxValue;
    uint32_t auxNextUpdate;
    float gForce;
    uint8_t profileMask;
    bool visualBeep;
    uint16_t stateEstimate[kOsdStateCount];     // x32
    uint32_t elementEstimate[kOsdElementCount];  // x32, per active-list index
};

OsdCore core;
OsdSharedState shared;

uint8_t columns() { return osdConfig().canvasColumns; }
uint8_t rows() { return osdConfig().canvasRows; }

bool reached(uint32_t now, uint32_t at) { return int32_t(now - at) >= 0; }

uint8_t profileMaskOf(uint8_t profile) { return profile == 0 ? 1 : uint8_t(1u << (profile - 1)); }

uint32_t pageDeadline(uint32_t at) { return at ? at : 1; }

void clampPositions(uint8_t cols, uint8_t rowCount)
{
    for (uint16_t& word : osdElementConfig().positions) {
        uint8_t column = osdPositionColumn(word);
        uint8_t row = osdPositionRow(word);
        if (column >= cols) {
            column = uint8_t(cols - 1);
            if (row >= rowCount) row = uint8_t(rowCount - 1);
        } else if (row >= rowCount) {
            row = uint8_t(rowCount - 1);
        }
        word = makeOsdPosition(column, row, word);
    }
}

void drawLogo(uint8_t attribute)
{
    const int c = columns() / 2;
    const int r = rows() / 2;
    char line[kLogoColumns + 1];
    uint8_t ch = kLogoFirstChar;
    for (int row = 0; row < kLogoRows; ++row) {
        for (int i = 0; i < kLogoColumns; ++i) line[i] = char(ch++);
        line[kLogoColumns] = '\0';
        writeDisplayText(core.port, uint8_t(c - 12), uint8_t(r - 5 + row), attribute, line);
    }
}

void drawBootScreen()
{
    const int c = columns() / 2;
    const int r = rows() / 2;
    drawLogo(0);
    char text[kOsdTextSize];
    printToBuffer(text, sizeof text, "V%s", kFirmwareVersion);
    writeDisplayText(core.port, uint8_t(c + 5), uint8_t(r), 0, text);
    writeDisplayText(core.port, uint8_t(c - 8), uint8_t(r + 2), 0, "MENU:THR MID");
    writeDisplayText(core.port, uint8_t(c - 4), uint8_t(r + 3), 0, "+ YAW LEFT");
    writeDisplayText(core.port, uint8_t(c - 4), uint8_t(r + 4), 0, "+ PITCH UP");
    formatOsdDateTime(text, false);
    writeDisplayText(core.port, uint8_t(c - 10), uint8_t(r + 6), 0, text);
}

void drawArmingScreen(uint32_t now)
{
    const OsdConfig& c = osdConfig();
    uint32_t duration = kArmedScreenUs;
    const bool firstArming = !isArmingStateFlagSet(kArmingStateWasEverArmed);
    if (c.osd_logo_on_arming == kLogoOn || (c.osd_logo_on_arming == kLogoFirstArming && firstArming)) {
        drawLogo(c.osd_arming_logo);
        duration = uint32_t(c.osd_logo_on_arming_duration) * 100000u;
    }
    writeDisplayText(core.port, uint8_t(columns() / 2 - 2), uint8_t(rows() / 2), 0, "ARMED");
    if (isCrashFlipEngaged()) {
        writeDisplayText(core.port, uint8_t(columns() / 2 - 6), uint8_t(rows() / 2 + 1), 0, ">CRASH FLIP<");
    }
    core.resumeAt = pageDeadline(now + duration);
}

bool statsPageAllowed()
{
    if (osdConfig().osd_stat_bitmask == 0 || core.statsSuppressed || isFailsafeEngaged()) return false;
    const bool crashed = (readArmingBlockers() & (kArmingBlockerRunaway | kArmingBlockerCrash)) != 0;
    return !(crashed && isOsdElementVisible(osdElementConfig().positions[kOsdWarnings]));
}

void updateAuxValue(uint32_t now)
{
    if (!isOsdElementVisible(osdElementConfig().positions[kOsdAuxValue]) || !reached(now, core.auxNextUpdate)) return;
    core.auxNextUpdate = now + kAuxUpdateUs;
    // The channel comes from the stored settings: keep it inside the channel table.
    const int channel = osdConfig().osd_aux_channel + 3 < kMaxSupportedRcChannels ? osdConfig().osd_aux_channel + 3
                                                                            : kMaxSupportedRcChannels - 1;
    int32_t us = int32_t(rcChannelValue(channel));
    us = us < 1000 ? 1000 : (us > 2000 ? 2000 : us);
    core.auxValue = uint16_t((us - 1000) * int32_t(osdConfig().osd_aux_scale) / 1000);
}

void runFlightStep(uint32_t now)
{
    const bool armed = isArmed();
    if (armed && !core.wasArmed) {
        resetOsdFlightStats();
        core.statsPending = false;
        core.statsShown = false;
        clearDisplay(core.port, 1);
        drawArmingScreen(now);
    } else if (!armed && core.wasArmed && statsPageAllowed()) {
        core.statsPending = true;
        core.resumeAt = pageDeadline(now + kStatsPageUs);
        endOsdFlightStats();
    }
    core.wasArmed = armed;
    core.drawStats = false;

    if (armed) {
        updateOsdFlightStats();
        const uint32_t elapsed = now - core.lastStepTime;
        shared.totalArmedTimeUs += elapsed;
        *readOsdFlightArmedTime() += elapsed;
        core.launchTime = inLaunchControl() ? 0 : core.launchTime + elapsed;
    } else if (core.statsPending) {
        if (isDisplayGrabbed(core.port)) {
            core.statsPending = false;
            core.resumeAt = 0;
            *readOsdFlightArmedTime() = 0;
        } else if (isBoxEngaged(kBoxOsdDisable)) {
            if (core.statsShown) clearDisplay(core.port, 1);
            core.statsShown = false;
        } else if (!core.statsShown || reached(now, core.nextStatsRedraw)) {
            core.drawStats = true;
            core.statsShown = true;
            core.nextStatsRedraw = now + kStatsRedrawUs;
        }
    }
    updateAuxValue(now);
    core.lastStepTime = now;
}

void runTimeoutStep(uint32_t now)
{
    beginDisplayBatch(core.port, kBatchFlags);
    if (core.resumeAt) {
        if (!reached(now, core.resumeAt) && !isArmed() &&
            (rcChannelValue(kRcThrottle) > kDismissStickUs || rcChannelValue(kRcPitch) > kDismissStickUs ||
             isBoxEngaged(kBoxFlipOverAfterCrash))) {
            core.resumeAt = now;
        }
        if (reached(now, core.resumeAt)) {
            clearDisplay(core.port, 1);
            core.statsPending = false;
            core.resumeAt = 0;
            *readOsdFlightArmedTime() = 0;
            excludeTaskDurationFromStats();
        }
    }
    if (isFeatureActive(kFeatureEscSensor)) lookupEscTelemetry(kEscCombinedIndex);
}

void runInitStep(uint32_t now)
{
    core.wasArmed = isArmed();
    clearOsdBlinkBits();
    core.backgroundLayer = isDisplayLayerSupported(core.port, DISPLAY_LAYER_BACKGROUND);
    selectDisplayLayer(core.port, DISPLAY_LAYER_FOREGROUND);
    beginDisplayBatch(core.port, kBatchFlags);
    clearDisplay(core.port, 1);
    drawBootScreen();
    core.resumeAt = pageDeadline(now + kBootScreenUs);
    if (osdConfig().osd_profile <= 3) core.profileMask = profileMaskOf(osdConfig().osd_profile);
    resetOsdElementState(core.backgroundLayer);
    core.gpsPresent = hasSensor(kSensorGps);
    core.linkHidden = shared.osdLinkElementsHidden;
    buildActiveOsdElements();
    drawOsdBackground(core.port);
    refreshDisplay(core.port);
}

void runFrameStep(uint32_t now)
{
    if (core.gpsPresent != hasSensor(kSensorGps) || core.linkHidden != shared.osdLinkElementsHidden) {
        core.gpsPresent = hasSensor(kSensorGps);
        core.linkHidden = shared.osdLinkElementsHidden;
        buildActiveOsdElements();
        drawOsdBackground(core.port);
    }
    if (core.backgroundLayer) {
        copyDisplayLayer(core.port, DISPLAY_LAYER_FOREGROUND, DISPLAY_LAYER_BACKGROUND);
    } else {
        clearDisplay(core.port, 1);
    }
    updateOsdBlinkPhase(now);
}

// One step of the state machine; true ends the call at once.
bool runStep(uint32_t now)
{
    switch (core.state) {
    case kOsdStateInit:
        if (!isDisplayReady(core.port, false)) {
            if (core.deviceKind == kOsdDisplayFrSky) {
                refreshDisplay(core.port);
            } else {
                excludeTaskDurationFromStats();
            }
            return true;
        }
        runInitStep(now);
        core.state = kOsdStateCommit;
        return false;
    case kOsdStateWait:
        if (!isDisplayBusy(core.port)) core.state = kOsdStateHeartbeat;
        return false;
    case kOsdStateHeartbeat:
        if (pulseDisplay(core.port)) return true;
        core.state = kOsdStateFlight;
        return false;
    case kOsdStateFlight:
        runFlightStep(now);
        core.state = core.drawStats ? kOsdStateStatistics : kOsdStateTimeout;
        return false;
    case kOsdStateStatistics:
        if (stepOsdStatsPage(core.port)) core.state = kOsdStateTimeout;
        return false;
    case kOsdStateTimeout:
        runTimeoutStep(now);
        core.state = kOsdStateGForce;
        return false;
    case kOsdStateGForce:
        core.gForce = 0.0f;
        if (hasSensor(kSensorAccelerometer) &&
            (isOsdElementVisible(osdElementConfig().positions[kOsdGForce]) || isOsdStatEnabled(kOsdStatMaxGForce))) {
            core.gForce = readAccMagnitude();
        }
        core.state = isDisplayGrabbed(core.port) ? kOsdStateCommit : kOsdStateAlarms;
        return false;
    case kOsdStateAlarms:
        updateOsdAlarmBlinks();
        core.state = core.resumeAt ? kOsdStateTransfer : kOsdStateFrame;
        return false;
    case kOsdStateFrame:
        if (isBoxEngaged(kBoxOsdDisable)) {
            clearDisplay(core.port, 1);
            core.state = kOsdStateCommit;
            return false;
        }
        runFrameStep(now);
        core.state = kOsdStateElement;
        return false;
    case kOsdStateElement:
        core.elementsRemain = drawNextOsdElement(core.port);
        if (hasPendingOsdText()) {
            core.state = kOsdStateWrite;
        } else if (!core.elementsRemain) {
            core.state = kOsdStateCommit;
        }
        return false;
    case kOsdStateWrite:
        writePendingOsdText();
        if (!hasPendingOsdText()) core.state = core.elementsRemain ? kOsdStateElement : kOsdStateCommit;
        return false;
    case kOsdStateCommit:
        commitDisplayBatch(core.port);
        core.state = core.resumeAt == 0 ? kOsdStateTransfer : kOsdStateIdle;
        return false;
    case kOsdStateTransfer:
        if (!isDisplayBusy(core.port) && !drawDisplay(core.port)) core.state = kOsdStateIdle;
        return false;
    default:
        // Idle (and the unused state 8): the check function starts the next frame.
        core.state = kOsdStateIdle;
        return true;
    }
}

void learnDuration(uint32_t* estimate, uint32_t duration)
{
    if (duration * 32 > *estimate) {
        *estimate = duration * 32;
    } else if (*estimate > 0) {
        --*estimate;
    }
}

void updateTaskTiming(uint32_t start, uint8_t beganIn, uint8_t beganAtIndex)
{
    if (!isTaskDurationExcluded()) {
        const uint32_t duration = getSimMicros() - start;
        uint32_t estimate = core.stateEstimate[beganIn];
        learnDuration(&estimate, duration);
        core.stateEstimate[beganIn] = uint16_t(estimate > UINT16_MAX ? UINT16_MAX : estimate);
        if (beganIn == kOsdStateElement && beganAtIndex < kOsdElementCount) {
            learnDuration(&core.elementEstimate[beganAtIndex], duration);
        }
    }
    if (core.state == kOsdStateIdle) {
        planNextTaskStateUs(int32_t(core.stateEstimate[kOsdStateWait] / 32));
    } else if (core.state == kOsdStateElement) {
        const uint8_t next = readActiveElementIndex();
        planNextTaskStateUs(int32_t((next < kOsdElementCount ? core.elementEstimate[next] : 0) / 32 + 4));
    } else {
        planNextTaskStateUs(int32_t(core.stateEstimate[core.state < kOsdStateCount ? core.state : 0] / 32 + 1));
    }
}

}  // namespace

OsdSharedState& osdShared() { return shared; }

void startOsd(DisplaySurface* port, int32_t deviceKind)
{
    core.statsPending = false;
    core.statsShown = false;
    core.resumeAt = 0;
    core.state = kOsdStateInit;
    core.deviceKind = deviceKind;
    core.port = port;
    core.profileMask = profileMaskOf(osdConfig().osd_profile <= 3 ? osdConfig().osd_profile : 1);
    if (!port) return;
    attachMenuDisplay(port);
    if (port->columns == 0 || port->rows == 0) return;
    osdConfig().canvasColumns = port->columns;
    osdConfig().canvasRows = port->rows;
    clampPositions(port->columns, port->rows);
}

bool isOsdFrameDue(uint32_t now)
{
    if (int32_t(now - core.nextFrame) < -kCadenceGapUs) {
        core.nextFrame = now;
        core.state = kOsdStateInit;
        return true;
    }
    if (core.state != kOsdStateIdle && core.state != 8) return true;
    if (int32_t(now - core.nextFrame) <= 0) return false;
    core.state = kOsdStateWait;
    // The rate comes from the stored settings: 0 must not divide.
    const uint16_t rate = osdConfig().osd_framerate_hz ? osdConfig().osd_framerate_hz : 1;
    const uint32_t period = 1000000u / rate;
    if (core.nextFrame == 0) {
        core.nextFrame = now + period;
    } else if (int32_t(now - core.nextFrame - period) <= kCadenceGapUs) {
        core.nextFrame += period;
    } else {
        core.nextFrame = now;
    }
    return true;
}

void runOsdTask(uint32_t now)
{
    if (!core.port) return;
    const uint8_t beganIn = core.state < kOsdStateCount ? core.state : uint8_t(kOsdStateIdle);
    const uint8_t beganAtIndex = readActiveElementIndex();
    if (beganIn != kOsdStateFrame) excludeTaskRateFromStats();
    for (int step = 0; step < kStepsPerCall; ++step) {
        if (runStep(now)) break;
    }
    updateTaskTiming(now, beganIn, beganAtIndex);
}

void restartOsdRefresh()
{
    core.state = kOsdStateInit;
    core.statsPending = false;
    core.statsShown = false;
    core.resumeAt = 0;
}

uint8_t readOsdRefreshState() { return core.state; }

void switchOsdProfile(uint8_t index)
{
    if (index > 3) return;
    osdConfig().osd_profile = index;
    core.profileMask = profileMaskOf(index);
    reloadOsdElements();
}

void reloadOsdElements()
{
    core.gpsPresent = hasSensor(kSensorGps);
    core.linkHidden = shared.osdLinkElementsHidden;
    excludeTaskDurationFromStats();
    buildActiveOsdElements();
    if (core.port) drawOsdBackground(core.port);
}

uint8_t readOsdProfile() { return osdConfig().osd_profile ? osdConfig().osd_profile : 1; }

uint8_t readOsdProfileMask() { return core.profileMask; }

bool isOsdElementVisible(uint16_t positionWord) { return ((positionWord >> 11) & 7 & core.profileMask) != 0; }

DisplaySurface* readOsdDisplayPort(int32_t* deviceKind)
{
    if (deviceKind) *deviceKind = core.deviceKind;
    return core.port;
}

void suppressOsdStats(bool suppress) { core.statsSuppressed = suppress; }

void setOsdStatEnabled(int stat, bool on)
{
    if (stat < 0 || stat > 31) return;
    uint32_t& mask = osdConfig().osd_stat_bitmask;
    mask = on ? mask | (1u << stat) : mask & ~(1u << stat);
}

bool isOsdStatEnabled(int stat) { return stat >= 0 && stat < 32 && (osdConfig().osd_stat_bitmask >> stat) & 1; }

void setOsdWarningEnabled(int warning, bool on)
{
    if (warning < 0 || warning > 31) return;
    uint32_t& mask = osdConfig().osd_warn_bitmask;
    mask = on ? mask | (1u << warning) : mask & ~(1u << warning);
}

bool isOsdWarningEnabled(int warning)
{
    return warning >= 0 && warning < 32 && (osdConfig().osd_warn_bitmask >> warning) & 1;
}

void setOsdVisualBeep() { core.visualBeep = true; }

bool takeOsdVisualBeep()
{
    const bool beep = core.visualBeep;
    core.visualBeep = false;
    return beep;
}

bool osdUsesAccelerometer() { return isOsdStatEnabled(kOsdStatMaxGForce) || osdElementsNeedAccelerometer(); }

uint32_t readOsdResumeAt() { return core.resumeAt; }
void cancelOsdPage() { core.resumeAt = 0; }
uint32_t readOsdLaunchTime() { return core.launchTime; }
float readOsdGForce() { return core.gForce; }
uint16_t readOsdAuxValue() { return core.auxValue; }

void resetOsd()
{
    core = OsdCore{};
    core.profileMask = 1;
    shared = OsdSharedState{};
    shared.osdLinkElementsHidden = 1;
    resetOsdElements();
    resetOsdStats();
    resetOsdWarnings();
}

}  // namespace avq::fw
