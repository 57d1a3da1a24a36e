/*
 * Builds the list of elements drawn in flight and draws it one step per call of the refresh state
 * machine. The list holds, in order, the horizon and g-force elements when an accelerometer is
 * present, then kDrawOrder, then the GPS and ESC groups when their sources exist, each only when
 * its position word marks it visible. A step runs an element's background or foreground renderer
 * into one shared job and text buffer; the refresh then writes that text through
 * writePendingOsdText before the next step. With a background layer, all backgrounds are drawn
 * once to layer 1 by drawOsdBackground rather than step by step.
 */
#include "firmware/io/osd_elements.h"

#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/display_port.h"
#include "firmware/base/motor.h"
#include "firmware/base/dshot.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_state.h"
#include "firmware/io/osd_format.h"
#include "firmware/io/osd_renderers.h"

namespace avq::fw {

namespace {

// ORed into the job's severity when the element's blink bit is set, so the display port can blink
// it.
constexpr uint8_t kBlinkAttribute = 0x80;

// The flight elements in the order they are drawn.
const uint8_t kDrawOrder[] = {
    kOsdMainBatteryVoltage,
    kOsdRssi,
    kOsdCrosshairs,
    kOsdHorizonSidebars,
    kOsdUpDownReference,
    kOsdItemTimer1,
    kOsdItemTimer2,
    kOsdRemainingTimeEstimate,
    kOsdFlymode,
    kOsdThrottlePos,
    kOsdVtxChannel,
    kOsdCurrentDraw,
    kOsdMahDrawn,
    kOsdWattHoursDrawn,
    kOsdCraftName,
    81,
    82,
    83,
    84,
    kOsdAltitude,
    kOsdRollPids,
    kOsdPitchPids,
    kOsdYawPids,
    kOsdPower,
    kOsdPidRateProfile,
    kOsdWarnings,
    kOsdAvgCellVoltage,
    kOsdDebug,
    kOsdDebug2,
    kOsdPitchAngle,
    kOsdRollAngle,
    kOsdMainBatteryUsage,
    kOsdDisarmed,
    kOsdNumericalHeading,
    kOsdReadyMode,
    kOsdNumericalVario,
    kOsdCompassBar,
    kOsdAntiGravity,
    kOsdLogStatus,
    kOsdMotorDiagnostics,
    kOsdFlipArrow,
    kOsdPilotName,
    kOsdRtcDateTime,
    kOsdLinkQuality,
    kOsdTxUplinkPower,
    kOsdRssiDbm,
    kOsdRsnr,
    kOsdRateProfileName,
    kOsdPidProfileName,
    kOsdProfileName,
    kOsdRcChannels,
    kOsdCameraFrame,
    kOsdTotalFlights,
    kOsdAuxValue,
};
// Adding or removing an id from kDrawOrder needs this count changed with it.
static_assert(sizeof kDrawOrder == 54);
const uint8_t kGpsElements[] = {kOsdGpsSats,      kOsdGpsSpeed,      kOsdGpsLat,         kOsdGpsLon,
                                kOsdHomeDistance, kOsdHomeDirection, kOsdFlightDistance, kOsdEfficiency};
const uint8_t kEscElements[] = {kOsdEscTemperature, kOsdEscRpm, kOsdEscRpmFrequency};

// These five elements are left out of the list while osdLinkElementsHidden is nonzero.
bool isLinkElement(uint8_t id) {
    return id == kOsdRssi || id == kOsdLinkQuality || id == kOsdRssiDbm || id == kOsdTxUplinkPower || id == kOsdRsnr;
}

// index is the next element to draw. backgroundDrawn marks that the current element's background
// is finished, so the next step moves on to its foreground. text is the one buffer every job
// writes into.
struct ElementState {
    uint8_t active[kOsdElementCount];
    uint8_t count;
    uint8_t index;
    bool backgroundDrawn;
    bool backgroundLayer;
    char text[kOsdTextSize];
    bool backgroundPending;
    bool foregroundPending;
    OsdDrawJob job;  // the last call's job, whose text may be pending
};
ElementState el;

// Ids past the list's capacity, or whose position word marks them not visible, are dropped without
// notice.
void append(uint8_t id) {
    if (el.count < kOsdElementCount && isOsdElementVisible(osdElementConfig().positions[id]))
        el.active[el.count++] = id;
}

// Each renderer call starts with zero offsets, textPending and done set, and empty text. A
// renderer that leaves them alone is treated as one finished part.
void fillJob(uint8_t id, DisplaySurface* port) {
    const uint16_t word = osdElementConfig().positions[id];
    el.job = OsdDrawJob{
        id, osdPositionColumn(word), osdPositionRow(word), 0, 0, osdPositionVariant(word), el.text, port, true, true,
        0};
    el.text[0] = '\0';
}

// The text goes to column + columnOffset and row + rowOffset. It is then cleared, because the
// buffer is shared by the next job.
void writeJobText() {
    const OsdDrawJob& j = el.job;
    const uint8_t attribute = uint8_t(j.attribute | (isOsdBlinkBitSet(j.element) ? kBlinkAttribute : 0));
    writeDisplayText(j.port, uint8_t(j.column + j.columnOffset), uint8_t(j.row + j.rowOffset), attribute, j.text);
    el.text[0] = '\0';
}

// An alarm of 0 turns this off. With the ESC sensor feature, only the combined telemetry is
// compared. Otherwise, each motor's record is checked, and a temperature of 0 is skipped. For
// example, with an alarm of 80 and readings of 0 and 85, the result is true.
bool escTemperatureAlarm() {
    const uint8_t alarm = osdConfig().osd_esc_temp_alarm;
    if (alarm == 0) return false;
    if (isFeatureActive(kFeatureEscSensor)) {
        const EscTelemetry* combined = lookupEscTelemetry(kEscCombinedIndex);
        return combined && combined->temperature >= alarm;
    }
    for (uint8_t i = 0; i < readMotorCount(); ++i) {
        EscTelemetryRecord record = {};
        if (readMotorEscTelemetry(&record, i) && record.temperature != 0 && record.temperature >= alarm) return true;
    }
    return false;
}

// Blinks with no fix or with 3 satellites or fewer. With a rescue setup it also blinks below that
// setup's minimum; for example, 6 satellites against a minimum of 8.
bool gpsSatellitesAlarm() {
    const uint8_t sats = gpsSolution().satellites;
    return !gpsHasFix() || sats <= 3 || (hasGpsRescueSetup() && sats < gpsRescueConfig().gps_rescue_min_sats);
}

}  // namespace

// Column bits 0-4 are word bits 0-4, and column bit 5 is word bit 10, giving 0..63; the row is
// bits 5-9. For example, word 0x0421 gives column 33, row 1.
uint8_t osdPositionColumn(uint16_t word) { return uint8_t((word & 0x1F) | ((word >> 5) & 0x20)); }
uint8_t osdPositionRow(uint16_t word) { return uint8_t((word >> 5) & 0x1F); }
uint8_t osdPositionVariant(uint16_t word) { return uint8_t(word >> 14); }

// Only bits 11-15 of keepBits survive, which keeps the variant. Column 33 and row 1 give 0x0421,
// the inverse of the readers above.
uint16_t makeOsdPosition(uint8_t column, uint8_t row, uint16_t keepBits) {
    return uint16_t((keepBits & 0xF800) | ((column & 0x20) << 5) | ((row & 0x1F) << 5) | (column & 0x1F));
}

// Resets the draw position too, so a rebuild during a frame starts that frame's list afresh.
void buildActiveOsdElements() {
    el.count = 0;
    el.index = 0;
    el.backgroundDrawn = false;
    if (hasSensor(kSensorAccelerometer)) {
        append(kOsdArtificialHorizon);
        append(kOsdGForce);
    }
    const bool linkHidden = osdShared().osdLinkElementsHidden != 0;
    for (uint8_t id : kDrawOrder) {
        if (!(linkHidden && isLinkElement(id))) append(id);
    }
    if (hasSensor(kSensorGps)) {
        for (uint8_t id : kGpsElements) append(id);
    }
    if (isFeatureActive(kFeatureEscSensor) || hasLiveDshotTelemetry()) {
        for (uint8_t id : kEscElements) append(id);
    }
}

// Returns true while the frame has more steps, and false once the list is done or empty, with
// index back at 0. Since every step overwrites el.job and el.text, pending text has to be written
// before the next step. The background step returns even when it is finished, so the foreground
// runs on the following call. A blinking element's foreground is skipped in the hidden phase
// unless the port blinks by itself.
bool drawNextOsdElement(DisplaySurface* port) {
    if (el.index >= el.count) {
        el.index = 0;
        return false;
    }
    const uint8_t id = el.active[el.index];
    const OsdElementRenderers& r = osdElementRenderers(id);
    if (!el.backgroundLayer && r.background && !el.backgroundDrawn) {
        fillJob(id, port);
        r.background(&el.job);
        if (el.job.textPending) el.backgroundPending = true;
        el.backgroundDrawn = el.job.done;
        return true;
    }
    if (r.foreground && (port->deviceBlinks || !isOsdBlinkBitSet(id) || !isOsdBlinkPhaseHidden())) {
        fillJob(id, port);
        r.foreground(&el.job);
        if (el.job.textPending) el.foregroundPending = true;
        if (!el.job.done) return true;
    }
    // The frame's last element ends the list: the next frame starts again at
    // the first element instead of finding the list exhausted and drawing none.
    el.backgroundDrawn = false;
    if (++el.index < el.count) return true;
    el.index = 0;
    return false;
}

bool hasPendingOsdText() { return el.backgroundPending || el.foregroundPending; }

// The text belongs to the job that set it, so the last element's text is
// written even though the list has already ended.
bool writePendingOsdText() {
    // Background text goes first. A true result means the foreground text is still pending and
    // needs another call.
    if (el.backgroundPending) {
        writeJobText();
        el.backgroundPending = false;
        return el.foregroundPending;
    }
    if (el.foregroundPending) {
        writeJobText();
        el.foregroundPending = false;
    }
    return false;
}

// Each background renderer is called until it reports done, and each part's text is written at
// once. The port is then put back on layer 0 for the foreground.
void drawOsdBackground(DisplaySurface* port) {
    if (!el.backgroundLayer) return;
    selectDisplayLayer(port, 1);
    clearDisplay(port, 1);
    for (uint8_t i = 0; i < el.count; ++i) {
        const uint8_t id = el.active[i];
        const OsdRenderFn background = osdElementRenderers(id).background;
        if (!background) continue;
        do {
            fillJob(id, port);
            background(&el.job);
            if (el.job.textPending) writeJobText();
        } while (!el.job.done);
    }
    selectDisplayLayer(port, 0);
}

// Leaves the list empty, so buildActiveOsdElements has to follow before drawing. It also restarts
// the efficiency filter at the current frame rate.
void resetOsdElementState(bool backgroundLayer) {
    el.count = 0;
    el.index = 0;
    el.backgroundDrawn = false;
    el.backgroundPending = false;
    el.foregroundPending = false;
    el.backgroundLayer = backgroundLayer;
    startOsdEfficiencyFilter();
    resetOsdRendererState();
}

// These bits are recomputed each time from live readings, so an alarm stops blinking as soon as
// its condition clears. Any battery status other than kBatteryOk blinks both voltage elements. The
// altitude is compared in metres or feet; for example, 12000 cm gives 120 m, or 393 ft in
// imperial. The home distance blinks only with GPS, armed, a fix, a fixed home and a nonzero
// alarm.
void updateOsdAlarmBlinks() {
    const OsdConfig& c = osdConfig();
    setOsdBlinkBit(kOsdRssi, readRssiPercent() < c.osd_rssi_alarm);
    setOsdBlinkBit(kOsdRssiDbm, readRssiDbm() < c.osd_rssi_dbm_alarm);
    setOsdBlinkBit(kOsdLinkQuality, readLinkQuality() < c.osd_link_quality_alarm);
    const bool batteryAlarm = readBatteryStatus() != kBatteryOk;
    setOsdBlinkBit(kOsdMainBatteryVoltage, batteryAlarm);
    setOsdBlinkBit(kOsdAvgCellVoltage, batteryAlarm);
    setOsdBlinkBit(kOsdGpsSats, gpsSatellitesAlarm());
    setOsdBlinkBit(kOsdItemTimer1, isOsdTimerAlarmed(0));
    setOsdBlinkBit(kOsdItemTimer2, isOsdTimerAlarmed(1));
    const bool capacityAlarm = readConsumedMah() >= c.osd_cap_alarm;
    setOsdBlinkBit(kOsdMahDrawn, capacityAlarm);
    setOsdBlinkBit(kOsdMainBatteryUsage, capacityAlarm);
    setOsdBlinkBit(kOsdRemainingTimeEstimate, capacityAlarm);
    setOsdBlinkBit(kOsdAltitude, isArmed() && convertAltitude(readAltitudeEstimateCm()) / 100 >= c.osd_alt_alarm);
    const GpsNavigation& nav = gpsNavigation();
    setOsdBlinkBit(kOsdHomeDistance, hasSensor(kSensorGps) && isArmed() && gpsHasFix() &&
                                         isStateFlagSet(kStateGpsHomeFixed) && c.osd_distance_alarm != 0 &&
                                         nav.distanceToHomeM >= c.osd_distance_alarm);
    setOsdBlinkBit(kOsdEscTemperature, escTemperatureAlarm());
}

uint8_t readActiveElementIndex() { return el.index; }
uint8_t countActiveOsdElements() { return el.count; }
// An index outside the list gives 0xFF.
uint8_t activeOsdElement(uint8_t index) { return index < el.count ? el.active[index] : 0xFF; }

// True when any listed element reads attitude or acceleration, checked against the current list
// only.
bool osdElementsNeedAccelerometer() {
    for (uint8_t i = 0; i < el.count; ++i) {
        switch (el.active[i]) {
        case kOsdArtificialHorizon:
        case kOsdPitchAngle:
        case kOsdRollAngle:
        case kOsdGForce:
        case kOsdFlipArrow:
        case kOsdUpDownReference:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Also clears backgroundLayer, unlike resetOsdElementState.
void resetOsdElements() {
    memset(&el, 0, sizeof el);
    resetOsdRenderers();
}

}  // namespace avq::fw
