/*
 * Drives the OSD refresh as a state machine run in bounded slices. isOsdFrameDue decides when a
 * frame starts and restarts the machine after a backwards clock jump. runOsdTask then runs up to
 * ten steps per call, stopping early when a step returns true. A frame passes through flight
 * bookkeeping, the statistics page or page timeout, g-force and alarms. It then draws elements one
 * at a time into a display batch, commits the batch and transfers it. Per-state and per-element
 * durations are learned so the scheduler can plan the next slice, and the boot, arming and
 * statistics pages hold the screen until a resume deadline.
 */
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

// Page lengths and periods in microseconds: a 4 s boot screen, a 0.5 s arming screen by default, a
// 60 s statistics page, and stats redraws and aux updates once a second.
constexpr uint32_t kBootScreenUs = 4000000;
constexpr uint32_t kArmedScreenUs = 500000;
constexpr uint32_t kStatsPageUs = 60000000;
constexpr uint32_t kStatsRedrawUs = 1000000;
constexpr uint32_t kAuxUpdateUs = 1000000;
constexpr int32_t kCadenceGapUs = 1000000;
// Upper bound on the state-machine steps in one runOsdTask call.
constexpr int kStepsPerCall = 10;
// Throttle or pitch above this pulse width dismisses a held page early while disarmed.
constexpr float kDismissStickUs = 1750.0f;
constexpr uint8_t kBatchFlags = 2;
constexpr uint8_t kLogoFirstChar = 160;
constexpr int kLogoColumns = 24;
constexpr int kLogoRows = 4;

enum LogoOnArming : uint8_t { kLogoOff = 0, kLogoOn = 1, kLogoFirstArming = 2 };

// The refresh state machine's record; what the other OSD modules read
// (the port, the frame's values) is in osd_state.
struct OsdCore {
    uint8_t state;
    uint32_t nextFrame;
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
    uint32_t lastStepTime;
    uint32_t auxNextUpdate;
    uint16_t stateEstimate[kOsdStateCount];      // x32
    uint32_t elementEstimate[kOsdElementCount];  // x32, per active-list index
};

OsdCore core;

DisplaySurface* port() { return readOsdDisplayPort(nullptr); }

int32_t deviceKind() {
    int32_t kind = kOsdDisplayNone;
    readOsdDisplayPort(&kind);
    return kind;
}

uint8_t columns() { return osdConfig().canvasColumns; }
uint8_t rows() { return osdConfig().canvasRows; }

// Compares through a signed difference, so it keeps working across the 32-bit wrap. A deadline of
// 0xFFFFFFF0 counts as reached at now = 5, because 5 - 0xFFFFFFF0 is 21.
bool reached(uint32_t now, uint32_t at) { return int32_t(now - at) >= 0; }

// A deadline of 0 means no page is held, so a computed time that lands on 0 becomes 1.
uint32_t pageDeadline(uint32_t at) { return at ? at : 1; }

void clampPositions(uint8_t cols, uint8_t rowCount) {
    for (uint16_t& word : osdElementConfig().positions) {
        uint8_t column = osdPositionColumn(word);
        uint8_t row = osdPositionRow(word);
        // Positions past the canvas edge are pulled to its last column or last row.
        if (column >= cols) {
            column = uint8_t(cols - 1);
            if (row >= rowCount) row = uint8_t(rowCount - 1);
        } else if (row >= rowCount) {
            row = uint8_t(rowCount - 1);
        }
        word = makeOsdPosition(column, row, word);
    }
}

void drawLogo(uint8_t attribute) {
    const int c = columns() / 2;
    const int r = rows() / 2;
    char line[kLogoColumns + 1];
    uint8_t ch = kLogoFirstChar;
    for (int row = 0; row < kLogoRows; ++row) {
        // The logo is 24 by 4 consecutive character codes starting at 160. It is centred across
        // the screen (c - 12) and occupies rows r-5 to r-2.
        for (int i = 0; i < kLogoColumns; ++i) line[i] = char(ch++);
        line[kLogoColumns] = '\0';
        writeDisplayText(port(), uint8_t(c - 12), uint8_t(r - 5 + row), attribute, line);
    }
}

void drawBootScreen() {
    const int c = columns() / 2;
    const int r = rows() / 2;
    drawLogo(0);
    char text[kOsdTextSize];
    printToBuffer(text, sizeof text, "V%s", kFirmwareVersion);
    writeDisplayText(port(), uint8_t(c + 5), uint8_t(r), 0, text);
    writeDisplayText(port(), uint8_t(c - 8), uint8_t(r + 2), 0, "MENU:THR MID");
    writeDisplayText(port(), uint8_t(c - 4), uint8_t(r + 3), 0, "+ YAW LEFT");
    writeDisplayText(port(), uint8_t(c - 4), uint8_t(r + 4), 0, "+ PITCH UP");
    formatOsdDateTime(text, false);
    writeDisplayText(port(), uint8_t(c - 10), uint8_t(r + 6), 0, text);
}

void drawArmingScreen(uint32_t now) {
    const OsdConfig& c = osdConfig();
    uint32_t duration = kArmedScreenUs;
    const bool firstArming = !isArmingStateFlagSet(kArmingStateWasEverArmed);
    if (c.osd_logo_on_arming == kLogoOn || (c.osd_logo_on_arming == kLogoFirstArming && firstArming)) {
        drawLogo(c.osd_arming_logo);
        // The configured duration counts tenths of a second, so 15 gives 1 500 000 us.
        duration = uint32_t(c.osd_logo_on_arming_duration) * 100000u;
    }
    writeDisplayText(port(), uint8_t(columns() / 2 - 2), uint8_t(rows() / 2), 0, "ARMED");
    if (isCrashFlipEngaged()) {
        writeDisplayText(port(), uint8_t(columns() / 2 - 6), uint8_t(rows() / 2 + 1), 0, ">CRASH FLIP<");
    }
    setOsdResumeAt(pageDeadline(now + duration));
}

bool statsPageAllowed() {
    // No page is shown when no statistic is enabled, when pages are suppressed, or during
    // failsafe. None is shown either after a crash or runaway while the warnings element is
    // visible.
    if (osdConfig().osd_stat_bitmask == 0 || core.statsSuppressed || isFailsafeEngaged()) return false;
    const bool crashed = (readArmingBlockers() & (kArmingBlockerRunaway | kArmingBlockerCrash)) != 0;
    return !(crashed && isOsdElementVisible(osdElementConfig().positions[kOsdWarnings]));
}

void updateAuxValue(uint32_t now) {
    if (!isOsdElementVisible(osdElementConfig().positions[kOsdAuxValue]) || !reached(now, core.auxNextUpdate)) return;
    core.auxNextUpdate = now + kAuxUpdateUs;
    // The channel comes from the stored settings: keep it inside the channel table.
    const int channel = osdConfig().osd_aux_channel + 3 < kMaxSupportedRcChannels ? osdConfig().osd_aux_channel + 3
                                                                                  : kMaxSupportedRcChannels - 1;
    int32_t us = int32_t(rcChannelValue(channel));
    us = us < 1000 ? 1000 : (us > 2000 ? 2000 : us);
    // The pulse is clamped to 1000-2000 and scaled: 1500 with a scale of 200 shows 500*200/1000 =
    // 100.
    setOsdAuxValue(uint16_t((us - 1000) * int32_t(osdConfig().osd_aux_scale) / 1000));
}

void runFlightStep(uint32_t now) {
    const bool armed = isArmed();
    // On arming, stats are reset and any pending page is dropped before the arming screen is
    // drawn. On disarming, a page is queued for 60 s only if it is allowed.
    if (armed && !core.wasArmed) {
        resetOsdFlightStats();
        core.statsPending = false;
        core.statsShown = false;
        clearDisplay(port(), 1);
        drawArmingScreen(now);
    } else if (!armed && core.wasArmed && statsPageAllowed()) {
        core.statsPending = true;
        setOsdResumeAt(pageDeadline(now + kStatsPageUs));
        endOsdFlightStats();
    }
    core.wasArmed = armed;
    core.drawStats = false;

    if (armed) {
        updateOsdFlightStats();
        // Unsigned subtraction survives the wrap. lastStepTime is updated at the end of every
        // step, armed or not, so disarmed time is never added on re-arming.
        const uint32_t elapsed = now - core.lastStepTime;
        osdShared().totalArmedTimeUs += elapsed;
        addOsdFlightArmedTime(elapsed);
        // Launch time stays 0 while in launch control and otherwise accumulates.
        setOsdLaunchTime(inLaunchControl() ? 0 : readOsdLaunchTime() + elapsed);
    } else if (core.statsPending) {
        // A grabbed display drops the page. The OSD-disable box blanks the page but keeps it
        // pending. Otherwise the page is drawn once and then redrawn every second.
        if (isDisplayGrabbed(port())) {
            core.statsPending = false;
            cancelOsdPage();
            clearOsdFlightArmedTime();
        } else if (isBoxEngaged(kBoxOsdDisable)) {
            if (core.statsShown) clearDisplay(port(), 1);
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

void runTimeoutStep(uint32_t now) {
    beginDisplayBatch(port(), kBatchFlags);
    if (readOsdResumeAt()) {
        // While a page is held and the craft is disarmed, pushing throttle or pitch past the
        // threshold, or engaging the flip box, moves the deadline to now. The check below then
        // ends the page in this same call.
        if (!reached(now, readOsdResumeAt()) && !isArmed() &&
            (rcChannelValue(kRcThrottle) > kDismissStickUs || rcChannelValue(kRcPitch) > kDismissStickUs ||
             isBoxEngaged(kBoxFlipOverAfterCrash))) {
            setOsdResumeAt(now);
        }
        if (reached(now, readOsdResumeAt())) {
            clearDisplay(port(), 1);
            core.statsPending = false;
            cancelOsdPage();
            clearOsdFlightArmedTime();
            excludeTaskDurationFromStats();
        }
    }
    if (isFeatureActive(kFeatureEscSensor)) lookupEscTelemetry(kEscCombinedIndex);
}

void runInitStep(uint32_t now) {
    core.wasArmed = isArmed();
    clearOsdBlinkBits();
    // Layer support is queried before the foreground is selected. Later frames copy the background
    // into the foreground when the port supports it.
    core.backgroundLayer = isDisplayLayerSupported(port(), DISPLAY_LAYER_BACKGROUND);
    selectDisplayLayer(port(), DISPLAY_LAYER_FOREGROUND);
    beginDisplayBatch(port(), kBatchFlags);
    clearDisplay(port(), 1);
    drawBootScreen();
    setOsdResumeAt(pageDeadline(now + kBootScreenUs));
    if (osdConfig().osd_profile <= 3) setOsdProfileMask(osdConfig().osd_profile);
    resetOsdElementState(core.backgroundLayer);
    core.gpsPresent = hasSensor(kSensorGps);
    core.linkHidden = osdShared().osdLinkElementsHidden;
    buildActiveOsdElements();
    drawOsdBackground(port());
    refreshDisplay(port());
}

void runFrameStep(uint32_t now) {
    // The element list is rebuilt only when GPS presence or the hidden-link flag has changed since
    // it was last built.
    if (core.gpsPresent != hasSensor(kSensorGps) || core.linkHidden != osdShared().osdLinkElementsHidden) {
        core.gpsPresent = hasSensor(kSensorGps);
        core.linkHidden = osdShared().osdLinkElementsHidden;
        buildActiveOsdElements();
        drawOsdBackground(port());
    }
    if (core.backgroundLayer) {
        copyDisplayLayer(port(), DISPLAY_LAYER_FOREGROUND, DISPLAY_LAYER_BACKGROUND);
    } else {
        clearDisplay(port(), 1);
    }
    updateOsdBlinkPhase(now);
}

// One step of the state machine; true ends the call at once.
bool runStep(uint32_t now) {
    switch (core.state) {
    case kOsdStateInit:
        // The call ends until the display is ready. One display kind is still refreshed meanwhile;
        // for the others, this call's time is excluded from the stats.
        if (!isDisplayReady(port(), false)) {
            if (deviceKind() == kOsdDisplayFrSky) {
                refreshDisplay(port());
            } else {
                excludeTaskDurationFromStats();
            }
            return true;
        }
        runInitStep(now);
        core.state = kOsdStateCommit;
        return false;
    case kOsdStateWait:
        if (!isDisplayBusy(port())) core.state = kOsdStateHeartbeat;
        return false;
    case kOsdStateHeartbeat:
        // A true from pulseDisplay ends the call, and the heartbeat is retried on the next call.
        if (pulseDisplay(port())) return true;
        core.state = kOsdStateFlight;
        return false;
    case kOsdStateFlight:
        runFlightStep(now);
        core.state = core.drawStats ? kOsdStateStatistics : kOsdStateTimeout;
        return false;
    case kOsdStateStatistics:
        if (stepOsdStatsPage(port())) core.state = kOsdStateTimeout;
        return false;
    case kOsdStateTimeout:
        runTimeoutStep(now);
        core.state = kOsdStateGForce;
        return false;
    case kOsdStateGForce:
        setOsdGForce(0.0f);
        if (hasSensor(kSensorAccelerometer) &&
            (isOsdElementVisible(osdElementConfig().positions[kOsdGForce]) || isOsdStatEnabled(kOsdStatMaxGForce))) {
            setOsdGForce(readAccMagnitude());
        }
        // A grabbed display skips alarms and drawing and goes straight to commit.
        core.state = isDisplayGrabbed(port()) ? kOsdStateCommit : kOsdStateAlarms;
        return false;
    case kOsdStateAlarms:
        updateOsdAlarmBlinks();
        // While a page holds the screen, element drawing is skipped and the frame goes to
        // transfer.
        core.state = readOsdResumeAt() ? kOsdStateTransfer : kOsdStateFrame;
        return false;
    case kOsdStateFrame:
        if (isBoxEngaged(kBoxOsdDisable)) {
            clearDisplay(port(), 1);
            core.state = kOsdStateCommit;
            return false;
        }
        runFrameStep(now);
        core.state = kOsdStateElement;
        return false;
    case kOsdStateElement:
        // One element is drawn per step. Pending text is written in the Write state before the
        // next element, and Write returns here while elements remain.
        core.elementsRemain = drawNextOsdElement(port());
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
        commitDisplayBatch(port());
        // With no page held the batch is transferred; with a page held the machine goes idle.
        core.state = readOsdResumeAt() == 0 ? kOsdStateTransfer : kOsdStateIdle;
        return false;
    case kOsdStateTransfer:
        // Transfer repeats on each step until the port is free and drawDisplay reports nothing
        // left.
        if (!isDisplayBusy(port()) && !drawDisplay(port())) core.state = kOsdStateIdle;
        return false;
    default:
        // Idle (and the unused state 8): the check function starts the next frame.
        core.state = kOsdStateIdle;
        return true;
    }
}

void learnDuration(uint32_t* estimate, uint32_t duration) {
    // The estimate rises at once to a longer duration and otherwise decays by one unit (1/32 us)
    // per sample. With an estimate of 320 (10 us), an 8 us run (256) gives 319.
    if (duration * 32 > *estimate) {
        *estimate = duration * 32;
    } else if (*estimate > 0) {
        --*estimate;
    }
}

void updateTaskTiming(uint32_t start, uint8_t beganIn, uint8_t beganAtIndex) {
    // Calls whose duration was marked as excluded do not teach the estimates.
    if (!isTaskDurationExcluded()) {
        const uint32_t duration = getSimMicros() - start;
        uint32_t estimate = core.stateEstimate[beganIn];
        learnDuration(&estimate, duration);
        // State estimates are saturated to 16 bits; element estimates keep all 32.
        core.stateEstimate[beganIn] = uint16_t(estimate > UINT16_MAX ? UINT16_MAX : estimate);
        if (beganIn == kOsdStateElement && beganAtIndex < kOsdElementCount) {
            learnDuration(&core.elementEstimate[beganAtIndex], duration);
        }
    }
    // The next slice is planned for the state now current. Idle plans for Wait, Element uses the
    // next element's estimate plus 4 us, and other states use their own estimate plus 1 us.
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

void startOsd(DisplaySurface* port, int32_t deviceKind) {
    core.statsPending = false;
    core.statsShown = false;
    cancelOsdPage();
    core.state = kOsdStateInit;
    setOsdDisplayPort(port, deviceKind);
    // An out-of-range stored profile falls back to mask 1 here, without changing the stored value.
    setOsdProfileMask(osdConfig().osd_profile <= 3 ? osdConfig().osd_profile : 1);
    if (!port) return;
    attachMenuDisplay(port);
    // The canvas size is adopted only from a port that reports both dimensions, and positions are
    // then clamped to it.
    if (port->columns == 0 || port->rows == 0) return;
    osdConfig().canvasColumns = port->columns;
    osdConfig().canvasRows = port->rows;
    clampPositions(port->columns, port->rows);
}

bool isOsdFrameDue(uint32_t now) {
    // A nextFrame more than a second in the future means the clock went back, so the cadence
    // restarts from Init now.
    if (int32_t(now - core.nextFrame) < -kCadenceGapUs) {
        core.nextFrame = now;
        core.state = kOsdStateInit;
        return true;
    }
    // Mid-frame states keep the task running; only Idle and state 8 wait for the next frame time.
    if (core.state != kOsdStateIdle && core.state != 8) return true;
    if (int32_t(now - core.nextFrame) <= 0) return false;
    core.state = kOsdStateWait;
    // The rate comes from the stored settings: 0 must not divide.
    const uint16_t rate = osdConfig().osd_framerate_hz ? osdConfig().osd_framerate_hz : 1;
    // Period in microseconds: 12 Hz gives 83 333.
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

void runOsdTask(uint32_t now) {
    if (!port()) return;
    // Timing is charged to the state the call began in; out-of-range states count as Idle.
    const uint8_t beganIn = core.state < kOsdStateCount ? core.state : uint8_t(kOsdStateIdle);
    const uint8_t beganAtIndex = readActiveElementIndex();
    // Only calls that start a frame count toward the task's rate statistics.
    if (beganIn != kOsdStateFrame) excludeTaskRateFromStats();
    for (int step = 0; step < kStepsPerCall; ++step) {
        if (runStep(now)) break;
    }
    updateTaskTiming(now, beganIn, beganAtIndex);
}

void restartOsdRefresh() {
    core.state = kOsdStateInit;
    core.statsPending = false;
    core.statsShown = false;
    cancelOsdPage();
}

uint8_t readOsdRefreshState() { return core.state; }

void switchOsdProfile(uint8_t index) {
    // Indexes above 3 are ignored.
    if (index > 3) return;
    osdConfig().osd_profile = index;
    setOsdProfileMask(index);
    reloadOsdElements();
}

void reloadOsdElements() {
    core.gpsPresent = hasSensor(kSensorGps);
    core.linkHidden = osdShared().osdLinkElementsHidden;
    // The rebuild's time is kept out of the duration estimates.
    excludeTaskDurationFromStats();
    buildActiveOsdElements();
    if (port()) drawOsdBackground(port());
}

void suppressOsdStats(bool suppress) { core.statsSuppressed = suppress; }

bool osdUsesAccelerometer() { return isOsdStatEnabled(kOsdStatMaxGForce) || osdElementsNeedAccelerometer(); }

void resetOsd() {
    // Zeroes the refresh record, including nextFrame, which isOsdFrameDue treats as not yet set.
    core = OsdCore{};
    resetOsdState();
    resetOsdElements();
    resetOsdStats();
    resetOsdWarnings();
}

}  // namespace avq::fw
