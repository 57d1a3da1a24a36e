// The OSD elements' texts, and the table of every element's renderers.
#include "firmware/io/osd_renderers.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/dshot.h"
#include "firmware/base/filters.h"
#include "firmware/base/maths.h"
#include "firmware/base/motor.h"
#include "firmware/base/print_format.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/recorder_device.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_state.h"
#include "firmware/io/osd_format.h"
#include "firmware/io/osd_renderers_nav.h"
#include "firmware/io/osd_warnings.h"

namespace avq::fw {

namespace {

// Name length limit passed to upperCopy for rate and PID profile names; a null inside the name
// ends the copy earlier.
constexpr int kProfileNameLength = 8;
// Caps the shown RPM or Hz value so that it never needs more than five digits.
constexpr int kMaxShownRpm = 99999;
// Number of calls renderRcChannels makes per frame, one line per entry of osd_rcchannels.
constexpr int kRcChannelLines = 4;

// Part counters of the renderers drawn in several calls, and the antenna
// report that the dBm element keeps once it has seen one.
struct TextRendererState {
    // Next line of renderRcChannels, 0 to 3; it is set back to 0 after the fourth call.
    uint8_t rcLine;
    // Next motor for renderEscRpm. Elements 36 and 51 share it, and it is set back to 0 after the
    // last motor.
    uint8_t escLine;
    // Becomes true once any nonzero antenna has been read, so the dBm element keeps its antenna
    // suffix until resetOsdRendererState.
    bool antennaSeen;
};
// Has static storage, so it starts zeroed and every counter begins at its first part.
TextRendererState textState;

// Copies at most length characters of source, stopping early at its null, upper-cases them and
// null-terminates the result; length must be below the job's text size. The cast to unsigned char
// keeps toupper's argument in range for bytes above 127.
void upperCopy(OsdDrawJob* job, const char* source, int length) {
    int i = 0;
    for (; i < length && source[i]; ++i) job->text[i] = char(toupper(static_cast<unsigned char>(source[i])));
    job->text[i] = '\0';
}

// A critical battery gives the empty symbol outright. Otherwise the average cell voltage is mapped
// from the configured min..max onto 0..8, clamped to 0..6 and subtracted from the full symbol's
// code, so a higher level selects a lower code.
uint8_t batteryGaugeSymbol() {
    if (readBatteryStatus() == kBatteryCritical) return kOsdSymBatteryEmpty;
    const BatteryConfig& b = batteryConfig();
    int32_t level = mapIntRange(readAverageCellVoltage(), b.vbat_min_cell_voltage, b.vbat_max_cell_voltage, 0, 8);
    level = level < 0 ? 0 : (level > 6 ? 6 : level);
    return uint8_t(kOsdSymBatteryFull - level);
}

// Attribute for the battery elements: 3 when critical, 2 on warning, 0 otherwise.
uint8_t batterySeverity() {
    const int32_t status = readBatteryStatus();
    return status == kBatteryCritical ? 3 : (status == kBatteryWarning ? 2 : 0);
}

// Compares consumed mAh with osd_cap_alarm. The mAh, Wh, usage and remaining-time elements share
// this check.
bool capacityAlarm() { return readConsumedMah() >= osdConfig().osd_cap_alarm; }

// ---- battery and power ----

void renderBatteryVoltage(OsdDrawJob* job) {
    // Voltage is in hundredths of a volt. 845 prints "8.45" with two decimals and 1680 prints
    // "16.8" with one, so the text keeps its width above 10 V.
    const uint16_t voltage = readBatteryVoltage();
    formatOsdNumber(job->text, batteryGaugeSymbol(), voltage / 100.0, "", voltage < 1000 ? 2 : 1, true, kOsdSymVolt);
    job->attribute = batterySeverity();
}

// Always two decimals, truncated rather than rounded.
void renderAverageCellVoltage(OsdDrawJob* job) {
    formatOsdNumber(job->text, batteryGaugeSymbol(), readAverageCellVoltage() / 100.0, "", 2, false, kOsdSymVolt);
    job->attribute = batterySeverity();
}

void renderCurrentDraw(OsdDrawJob* job) {
    // In double: the magnitude of INT32_MIN has no int32.
    const double current = readBatteryCurrent();
    // The sign is dropped, so negative readings print as their magnitude, with three integer
    // digits and two decimals.
    formatOsdNumber(job->text, 0, std::fabs(current) / 100.0, "%3u", 2, false, kOsdSymAmp);
}

void renderMahDrawn(OsdDrawJob* job) {
    osdPrint(job, "%4d%c", int(readConsumedMah()), kOsdSymMah);
    if (capacityAlarm()) job->attribute = 3;
}

void renderWattHoursDrawn(OsdDrawJob* job) {
    const float wh = readConsumedWh();
    // Below 1 Wh the value is shown in milliwatt-hours, rounded: 0.5 Wh prints "500MWH".
    if (wh < 1.0f) {
        osdPrint(job, "%3dMWH", int(std::nearbyint(wh * 1000.0f)));
    } else {
        const int whole = int(wh);
        // Hundredths are truncated. 2.0625 Wh gives whole 2 and hundredths 6, and the ".0%1d"
        // branch prints that as "  2.06WH", so single-digit hundredths keep their leading zero.
        const int hundredths = int(wh * 100.0f) % 100;
        if (hundredths > 9) {
            osdPrint(job, "%3d.%2dWH", whole, hundredths);
        } else {
            osdPrint(job, "%3d.0%1dWH", whole, hundredths);
        }
    }
    if (capacityAlarm()) job->attribute = 3;
}

void renderPower(OsdDrawJob* job) {
    // Current and voltage are both in hundredths, so their product divided by 10000 is watts: 1500
    // × 1680 / 10000 = 252 W. The 64-bit product cannot overflow.
    osdPrint(job, "%4dW", int(int64_t(readBatteryCurrent()) * readBatteryVoltage() / 10000));
}

// A capacity of up to 10 mAh has no cell size: it is treated as no capacity.
void renderBatteryGauge(OsdDrawJob* job, int32_t capacity, int32_t shown) {
    // Draws an 11-cell bar between two end symbols and fills the cells for capacity minus shown.
    // With capacity 1100 each cell is 100 mAh; shown 350 leaves 750, which rounds up to 8 full
    // cells, and the mark goes on the first empty cell, t[9]. No mark is drawn when the bar is
    // empty or all 11 cells are full.
    int32_t full = 0;
    if (capacity >= 11) {
        const int32_t cell = capacity / 11;
        // Clamps to 0..capacity; the upper bound applies when shown is negative.
        const int32_t left = capacity - shown < 0 ? 0 : (capacity - shown > capacity ? capacity : capacity - shown);
        full = (left + cell - 1) / cell;
        if (full > 11) full = 11;
    }
    char* t = job->text;
    t[0] = char(kOsdSymGaugeLeft);
    for (int i = 0; i < 11; ++i) t[1 + i] = char(i < full ? kOsdSymGaugeFull : kOsdSymGaugeEmpty);
    if (full >= 1 && full <= 10) t[1 + full] = char(kOsdSymGaugeMark);
    t[12] = char(kOsdSymGaugeRight);
    t[13] = '\0';
}

void renderBatteryUsage(OsdDrawJob* job) {
    const int32_t capacity = batteryConfig().bat_capacity;
    const int32_t used = readConsumedMah();
    int32_t remaining = capacity - used;
    remaining = remaining < 0 ? 0 : (remaining > capacity ? capacity : remaining);
    // Variants 0 and 1 draw the gauge; variant 2 and higher draw a percentage.
    if (job->variant >= 2) {
        int32_t percent = 0;
        if (capacity > 0) {
            // Variant 2 shows the remaining share and any higher variant the used share: capacity
            // 1500 with 300 used gives 80% and 20%. A capacity of 0 shows 0%.
            const int32_t share = job->variant == 2 ? remaining : used;
            percent = int32_t(std::nearbyint(double(share) * 100.0 / capacity));
            percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
        }
        osdPrint(job, "%c%d%%", kOsdSymMah, int(percent));
    } else {
        // The gauge fills capacity minus its argument. Variant 0 passes used, so it fills the
        // remaining charge; variant 1 passes remaining, so it fills the used charge.
        renderBatteryGauge(job, capacity, job->variant == 0 ? used : remaining);
    }
    if (capacityAlarm()) job->attribute = 3;
}

// Remaining flight time until the capacity alarm at the flight's mean draw;
// the product of charge and microseconds needs 64 bits.
void renderRemainingTime(OsdDrawJob* job) {
    const int32_t alarm = osdConfig().osd_cap_alarm;
    const int32_t drawn = readConsumedMah();
    if (drawn >= alarm) job->attribute = 3;
    // Having drawn at most a tenth of the alarm shows dashes. This covers 0 drawn, which also
    // keeps the division below from dividing by zero.
    if (int64_t(drawn) * 10 <= alarm) {
        osdPrint(job, "--:--");
    } else if (drawn > alarm) {
        osdPrint(job, "00:00");
    } else {
        // The time left is the armed time scaled by remaining over drawn. With an alarm of 2200
        // mAh and 1100 drawn after 300 s armed, this gives 300,000,000 µs, printed "05:00". When
        // drawn equals the alarm it is 0, printed "00:00".
        const uint64_t us = uint64_t(alarm - drawn) * osdShared().totalArmedTimeUs / uint64_t(drawn);
        osdPrint(job, "%02d:%02d", int(us / 60000000u), int((us / 1000000u) % 60));
    }
}

// ---- flight state ----

void renderRssi(OsdDrawJob* job) {
    const int32_t raw = readRssiAdjusted();
    // Raw RSSI runs 0..1023 and is scaled to percent by ×100 >> 10, so 512 gives 50; 1024 and
    // above show 99.
    int32_t rssi = raw >= 1024 ? 99 : (raw < 0 ? 0 : (raw * 100) >> 10);
    osdPrint(job, "%c%2d", kOsdSymRssi, int(rssi));
    if (rssi < osdConfig().osd_rssi_alarm) job->attribute = 3;
}

void renderCrosshairs(OsdDrawJob* job) {
    // While the reticle is hidden, clearing textPending makes the caller skip the print for this
    // frame.
    if (osdShared().osdReticleHidden) {
        job->textPending = false;
        return;
    }
    osdPrint(job, "%c%c%c", kOsdSymCrosshairLeft, kOsdSymCrosshairCentre, kOsdSymCrosshairRight);
}

void renderTimer(OsdDrawJob* job) {
    // Element kOsdItemTimer1 formats timer 0; the other timer element formats timer 1.
    formatOsdTimer(job->text, true, true, job->element == kOsdItemTimer1 ? 0 : 1);
    // An alarm on either timer marks both timer elements.
    if (isOsdTimerAlarmed(0) || isOsdTimerAlarmed(1)) job->attribute = 3;
}

void renderFlymode(OsdDrawJob* job) {
    // The first active mode in this order wins; with none active, ACRO is shown.
    const char* mode = "ACRO";
    if (isFlightModeActive(kFlightModeFailsafe)) {
        mode = "!FS!";
    } else if (isFlightModeActive(kFlightModeGpsRescue)) {
        mode = "RESC";
    } else if (isFlightModeActive(kFlightModeHeadFree)) {
        mode = "HEAD";
    } else if (isFlightModeActive(kFlightModePassthru)) {
        mode = "PASS";
    } else if (isFlightModeActive(kFlightModePosHold)) {
        mode = "POSH";
    } else if (isFlightModeActive(kFlightModeAltHold)) {
        mode = "ALTH";
    } else if (isFlightModeActive(kFlightModeAngle)) {
        mode = "ANGL";
    } else if (isFlightModeActive(kFlightModeHorizon)) {
        mode = "HOR ";
    } else if (isBoxEngaged(kBoxAcroTrainer)) {
        mode = "ATRN";
    } else if (isAirModeOn()) {
        mode = "AIR ";
    }
    osdPrint(job, "%s", mode);
}

void renderThrottle(OsdDrawJob* job) { osdPrint(job, "%c%3d", kOsdSymThrottle, int(readThrottlePercent())); }

void renderDisarmed(OsdDrawJob* job) {
    if (isArmed()) {
        job->textPending = false;
        return;
    }
    osdPrint(job, "DISARMED");
}

void renderAntiGravity(OsdDrawJob* job) {
    if (!isAntiGravityBoosting()) {
        job->textPending = false;
        return;
    }
    osdPrint(job, "AG");
}

void renderGForce(OsdDrawJob* job) { formatOsdNumber(job->text, 0, readOsdGForce(), "", 1, true, 'G'); }

void renderReadyMode(OsdDrawJob* job) {
    if (!isBoxEngaged(kBoxReady) || isArmed()) {
        job->textPending = false;
        return;
    }
    osdPrint(job, "READY");
}

void renderAuxValue(OsdDrawJob* job) { osdPrint(job, "%c%d", osdConfig().osd_aux_symbol, int(readOsdAuxValue())); }

void renderTotalFlights(OsdDrawJob* job) { osdPrint(job, "#%d", int(statsConfig().stats_total_flights)); }

void renderRtcDateTime(OsdDrawJob* job) {
    // Variant 1 selects the short form. The text is empty while the clock is unset, and then
    // nothing is drawn.
    formatOsdDateTime(job->text, job->variant == 1);
    if (!job->text[0]) job->textPending = false;
}

void renderLogStatus(OsdDrawJob* job) {
    if (!isBoxEngaged(kBoxBlackbox)) {
        job->textPending = false;
        return;
    }
    // The log number is shown only for a serial recorder that is working; any other device, or a
    // failed one, shows "!".
    if (recorderConfig().device == kRecorderSerial && isRecorderDeviceWorking()) {
        osdPrint(job, "%c%d", kOsdSymBlackboxLog, int(readRecorderLogNumber()));
    } else {
        osdPrint(job, "%c!", kOsdSymBlackboxLog);
    }
}

void renderDebug(OsdDrawJob* job) {
    const int16_t* d = debugValues();
    // Element 25 shows debug values 0..3; element 80 shows values 4..7.
    if (job->element == kOsdDebug) {
        osdPrint(job, "DBG %5d %5d %5d %5d", d[0], d[1], d[2], d[3]);
    } else {
        osdPrint(job, "D2  %5d %5d %5d %5d", d[4], d[5], d[6], d[7]);
    }
}

// ---- warnings ----

void formatLinkLine(char* text) {
    // Source 1 shows RF mode, raw LQ and dBm, and source 2 shows raw LQ and dBm. Any other source
    // shows one digit, raw × 10 / 1024, so 512 gives 5.
    switch (linkQualitySource()) {
    case 1:
        printToBuffer(text, kOsdTextSize, "LQ %2d:%03d %3d", int(readRfMode()), int(readRawLinkQuality()),
                      int(readRssiDbm()));
        break;
    case 2:
        printToBuffer(text, kOsdTextSize, "LQ %03d %3d", int(readRawLinkQuality()), int(readRssiDbm()));
        break;
    default:
        printToBuffer(text, kOsdTextSize, "LQ %1d", int(readRawLinkQuality() * 10 / 1024));
        break;
    }
}

void renderWarnings(OsdDrawJob* job) {
    bool blink = false;
    uint8_t severity = 0;
    // selectOsdWarning fills the text, the blink flag and the severity; the blink flag is then
    // stored against the warnings element.
    selectOsdWarning(job->text, &blink, &severity);
    setOsdBlinkBit(kOsdWarnings, blink);
    job->attribute = severity;
    // With craft-name messages on, the craft name shows the warning while the blink phase is
    // visible, cut to fit 16 bytes. Otherwise the link line replaces this element's own text as
    // well and is copied to the craft name.
    if (osdConfig().osd_craftname_msgs) {
        if (!isOsdBlinkPhaseHidden() && job->text[0]) {
            char shown[kOsdTextSize];
            printToBuffer(shown, 16, "%s", job->text);
            setCraftNameDisplayText(shown);
        } else {
            formatLinkLine(job->text);
            setCraftNameDisplayText(job->text);
        }
    }
    // Empty text means no warning and no link line, so nothing is drawn.
    if (!job->text[0]) job->textPending = false;
}

// ---- link ----

void renderLinkQuality(OsdDrawJob* job) {
    const uint16_t quality = readLinkQuality();
    switch (linkQualitySource()) {
    case 1:
        osdPrint(job, "%c%1d:%2d", kOsdSymLinkQuality, int(readRfMode()), int(quality));
        break;
    case 2:
        osdPrint(job, "%c%2d", kOsdSymLinkQuality, int(quality));
        break;
    default:
        osdPrint(job, "%c%1d", kOsdSymLinkQuality, int(readRawLinkQuality() * 10 / 1024));
        break;
    }
    // The alarm compares the processed quality, whichever form was printed.
    if (quality < osdConfig().osd_link_quality_alarm) job->attribute = 3;
}

void renderRssiDbm(OsdDrawJob* job) {
    const uint8_t antenna = readActiveAntenna();
    if (antenna != 0) textState.antennaSeen = true;
    if (textState.antennaSeen) {
        // The antenna is printed 1-based, so antenna 0 shows ":1".
        osdPrint(job, "%c%3d:%d", kOsdSymRssi, int(readRssiDbm()), antenna + 1);
    } else {
        osdPrint(job, "%c%3d", kOsdSymRssi, int(readRssiDbm()));
    }
    // dBm is read a second time for the alarm check.
    if (readRssiDbm() < osdConfig().osd_rssi_dbm_alarm) job->attribute = 3;
}

void renderRsnr(OsdDrawJob* job) { osdPrint(job, "%c%3d", kOsdSymRssi, int(readLinkSnr())); }

void renderTxPower(OsdDrawJob* job) {
    const uint16_t power = readTxPower();
    // 1000 mW and above prints as watts with one truncated decimal, so 1250 gives "1.2W"; smaller
    // values print as whole milliwatts.
    if (power >= 1000) {
        formatOsdNumber(job->text, kOsdSymRssi, power / 1000.0, "", 1, false, 'W');
    } else {
        osdPrint(job, "%c%3dMW", kOsdSymRssi, int(power));
    }
}

// Four lines, one per entry; the entries come from stored settings, so one
// past the channel table shows nothing, like an unset one.
void renderRcChannels(OsdDrawJob* job) {
    // An entry below 0, or at or past kMaxSupportedRcChannels, draws nothing for its line but
    // still uses up a call.
    const int8_t channel = osdConfig().osd_rcchannels[textState.rcLine];
    job->rowOffset = int8_t(textState.rcLine);
    if (channel >= 0 && channel < kMaxSupportedRcChannels) {
        const int32_t us = int32_t(rcChannelValue(channel));
        // The pulse width is mapped from 1000..2000 µs onto -1000..1000, so 1500 gives 0 and 1750
        // gives 500.
        osdPrint(job, "%5d", int(mapIntRange(us, 1000, 2000, -1000, 1000)));
    } else {
        job->textPending = false;
    }
    // Setting done to false asks the caller for another call, which draws the next line at
    // rowOffset 1, 2 or 3; after the fourth call the counter wraps to 0.
    if (++textState.rcLine < kRcChannelLines) {
        job->done = false;
    } else {
        textState.rcLine = 0;
    }
}

// ---- profiles and names ----

void renderPids(OsdDrawJob* job) {
    static const char* const kAxisNames[] = {"ROL", "PIT", "YAW"};
    // kOsdRollPids and the two elements after it (16 to 18 in the table) select roll, pitch and
    // yaw.
    const int axis = job->element - kOsdRollPids;
    const PidTuningSet* profile = currentPidProfile();
    const PidGainSlot& g = profile->pid[axis];
    osdPrint(job, "%s %3d %3d %3d %3d %3d", kAxisNames[axis], g.p, g.i, g.d, profile->d_max[axis], g.f);
}

void renderPidRateProfile(OsdDrawJob* job) {
    // Both indices are 0-based and are shown from 1.
    osdPrint(job, "%d-%d", getActivePidProfileIndex() + 1, getActiveRateProfileIndex() + 1);
}

void renderCraftName(OsdDrawJob* job) {
    upperCopy(job, readCraftNameDisplayText(), kOsdCustomTextLength);
    // An empty name falls back to the placeholder text.
    if (!job->text[0]) osdPrint(job, "CRAFT_NAME");
}

void renderPilotName(OsdDrawJob* job) {
    upperCopy(job, namesConfig().pilot_name, kOsdCustomTextLength);
    if (!job->text[0]) osdPrint(job, "PILOT_NAME");
}

void renderRateProfileName(OsdDrawJob* job) {
    upperCopy(job, currentRateProfile()->rateprofile_name, kProfileNameLength);
    if (!job->text[0]) osdPrint(job, "RATE_%u", unsigned(getActiveRateProfileIndex() + 1));
}

void renderPidProfileName(OsdDrawJob* job) {
    upperCopy(job, currentPidProfile()->profile_name, kProfileNameLength);
    if (!job->text[0]) osdPrint(job, "PID_%u", unsigned(getActivePidProfileIndex() + 1));
}

// Profile 0 shows profile 1's elements, so it shows profile 1's name too.
void renderOsdProfileName(OsdDrawJob* job) {
    const OsdConfig& c = osdConfig();
    // A profile outside 1..3, including 0, uses profile 1's name.
    const uint8_t profile = c.osd_profile >= 1 && c.osd_profile <= 3 ? c.osd_profile : 1;
    const char* const names[] = {c.osd_profile_1_name, c.osd_profile_2_name, c.osd_profile_3_name};
    upperCopy(job, names[profile - 1], kOsdCustomTextLength);
    if (!job->text[0]) osdPrint(job, "OSD_%u", unsigned(profile));
}

void renderCustomMessage(OsdDrawJob* job) {
    // Gives slot 0..3 for element kOsdCustomMsg0 and those after it (81 to 84 in the table).
    const int slot = job->element - kOsdCustomMsg0;
    const OsdSharedState& shared = osdShared();
    const char* stored = namesConfig().customMessages[slot];
    // Runtime text in the shared state takes precedence over the stored message, which in turn
    // takes precedence over the placeholder CUSTOM_MSG1..4.
    if (shared.customTextPresent[slot]) {
        upperCopy(job, shared.customText[slot], kOsdCustomTextLength);
    } else if (stored[0]) {
        upperCopy(job, stored, kOsdCustomTextLength);
    } else {
        osdPrint(job, "CUSTOM_MSG%d", slot + 1);
    }
}

// ---- motors and ESCs ----

float motorRpm(uint8_t motor) {
    // Live DShot telemetry is used first. Otherwise the ESC sensor record's eRPM is converted, or
    // 0 is returned when there is no record.
    if (hasLiveDshotTelemetry()) return readMotorRpm(motor);
    const EscTelemetry* t = lookupEscTelemetry(motor);
    return t ? rpmFromErpm(uint16_t(t->rpm)) : 0.0f;
}

void renderEscTemperature(OsdDrawJob* job) {
    const uint8_t symbol = temperatureUnitSymbol();
    // With the ESC sensor feature on, one combined temperature is shown; otherwise one
    // three-character field is shown per motor.
    if (isFeatureActive(kFeatureEscSensor)) {
        const EscTelemetry* combined = lookupEscTelemetry(kEscCombinedIndex);
        const int temperature = combined ? int(convertTemperature(combined->temperature)) : 0;
        osdPrint(job, "E%c%3d%c", kOsdSymTemperature, temperature, symbol);
        return;
    }
    int n = printToBuffer(job->text, kOsdTextSize, "E%c", kOsdSymTemperature);
    for (uint8_t i = 0; i < readMotorCount(); ++i) {
        EscTelemetryRecord record = {};
        // A missing record, or a temperature of 0, prints as 0.
        const bool known = readMotorEscTelemetry(&record, i) && record.temperature != 0;
        if (known) {
            // n accumulates the printed length, so each field is appended after the previous one.
            n += printToBuffer(job->text + n, size_t(kOsdTextSize - n), "%3d%c",
                               int(convertTemperature(record.temperature)), symbol);
        } else {
            n += printToBuffer(job->text + n, size_t(kOsdTextSize - n), "  0%c", symbol);
        }
    }
}

// One line per motor (element 36 RPM, 51 in Hz).
void renderEscRpm(OsdDrawJob* job) {
    const uint8_t motor = textState.escLine;
    const bool hertz = job->element == kOsdEscRpmFrequency;
    float rpm = 0.0f;
    // With no telemetry source the RPM stays 0.
    if (hasLiveDshotTelemetry() || isFeatureActive(kFeatureEscSensor)) rpm = motorRpm(motor);
    // Hertz is RPM / 60, rounded, so 30000 RPM gives 500; any value above 99999 is capped.
    int value = int(std::nearbyint(hertz ? rpm / 60.0f : rpm));
    value = value > kMaxShownRpm ? kMaxShownRpm : value;
    osdPrint(job, "%d", value);
    // Each call draws one motor on its own row and asks for another call until every motor has
    // been drawn.
    job->rowOffset = int8_t(motor);
    if (++textState.escLine < readMotorCount()) {
        job->done = false;
    } else {
        textState.escLine = 0;
    }
}

void renderMotorDiagnostics(OsdDrawJob* job) {
    const uint8_t count = readMotorCount();
    const bool commanded = anyMotorCommanded();
    const bool rpmSource = hasLiveDshotTelemetry() || isFeatureActive(kFeatureEscSensor);
    for (uint8_t i = 0; i < count && i < kMaxMotors; ++i) {
        // One character per motor; it stays the stopped symbol while no motor is commanded.
        uint8_t c = kOsdSymMotorStopped;
        if (commanded) {
            // The output is mapped from floor..ceiling onto 0..8 and subtracted from the stopped
            // symbol's code. 'S' replaces that character when there is no RPM source or the motor
            // turns at 999 RPM or less.
            int32_t level =
                mapIntRange(int32_t(motorOutputs()[i]), int32_t(readMotorFloor()), int32_t(readMotorCeiling()), 0, 8);
            level = level < 0 ? 0 : (level > 8 ? 8 : level);
            c = uint8_t(kOsdSymMotorStopped - level);
            if (!rpmSource || motorRpm(i) <= 999.0f) c = 'S';
        }
        job->text[i] = char(c);
    }
    // Terminates the text after at most kMaxMotors characters.
    job->text[count < kMaxMotors ? count : kMaxMotors] = '\0';
}

// Renderers by element id: background, foreground.
const OsdElementRenderers kNone = {nullptr, nullptr};
// Indexed by element id, each entry holds the background renderer or the foreground one, with
// kNone where the element draws nothing here. The entries follow element order, one per id up to
// kOsdElementCount.
const OsdElementRenderers kRenderers[kOsdElementCount] = {
    {nullptr, renderRssi},                // 0
    {nullptr, renderBatteryVoltage},      // 1
    {nullptr, renderCrosshairs},          // 2
    {nullptr, renderArtificialHorizon},   // 3
    {renderHorizonSidebars, nullptr},     // 4
    {nullptr, renderTimer},               // 5
    {nullptr, renderTimer},               // 6
    {nullptr, renderFlymode},             // 7
    {renderCraftName, nullptr},           // 8
    {nullptr, renderThrottle},            // 9
    kNone,                                // 10 VTX channel: no transmitter
    {nullptr, renderCurrentDraw},         // 11
    {nullptr, renderMahDrawn},            // 12
    {nullptr, renderGpsSpeed},            // 13
    {nullptr, renderGpsSats},             // 14
    {nullptr, renderAltitude},            // 15
    {nullptr, renderPids},                // 16
    {nullptr, renderPids},                // 17
    {nullptr, renderPids},                // 18
    {nullptr, renderPower},               // 19
    {nullptr, renderPidRateProfile},      // 20
    {nullptr, renderWarnings},            // 21
    {nullptr, renderAverageCellVoltage},  // 22
    {nullptr, renderGpsCoordinate},       // 23
    {nullptr, renderGpsCoordinate},       // 24
    {nullptr, renderDebug},               // 25
    {nullptr, renderPitchAngle},          // 26
    {nullptr, renderRollAngle},           // 27
    {nullptr, renderBatteryUsage},        // 28
    {nullptr, renderDisarmed},            // 29
    {nullptr, renderHomeDirection},       // 30
    {nullptr, renderHomeDistance},        // 31
    {nullptr, renderNumericalHeading},    // 32
    {nullptr, renderNumericalVario},      // 33
    {nullptr, renderCompassBar},          // 34
    {nullptr, renderEscTemperature},      // 35
    {nullptr, renderEscRpm},              // 36
    {nullptr, renderRemainingTime},       // 37
    {nullptr, renderRtcDateTime},         // 38
    kNone,                                // 39 adjustment range
    kNone,                                // 40
    {nullptr, renderAntiGravity},         // 41
    {nullptr, renderGForce},              // 42
    {nullptr, renderMotorDiagnostics},    // 43
    {nullptr, renderLogStatus},           // 44
    {nullptr, renderFlipArrow},           // 45
    {nullptr, renderLinkQuality},         // 46
    {nullptr, renderFlightDistance},      // 47
    kNone,                                // 48
    kNone,                                // 49
    {renderPilotName, nullptr},           // 50
    {nullptr, renderEscRpm},              // 51
    {nullptr, renderRateProfileName},     // 52
    {nullptr, renderPidProfileName},      // 53
    {nullptr, renderOsdProfileName},      // 54
    {nullptr, renderRssiDbm},             // 55
    {nullptr, renderRcChannels},          // 56
    {renderCameraFrame, nullptr},         // 57
    {nullptr, renderEfficiency},          // 58
    {nullptr, renderTotalFlights},        // 59
    {nullptr, renderUpDownReference},     // 60
    {nullptr, renderTxPower},             // 61
    {nullptr, renderWattHoursDrawn},      // 62
    {nullptr, renderAuxValue},            // 63
    {nullptr, renderReadyMode},           // 64
    {nullptr, renderRsnr},                // 65
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,  // 66-71: digital system items, settings only
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,  // 72-76
    kNone,
    kNone,
    kNone,                           // 77-79
    {nullptr, renderDebug},          // 80
    {nullptr, renderCustomMessage},  // 81
    {nullptr, renderCustomMessage},  // 82
    {nullptr, renderCustomMessage},  // 83
    {nullptr, renderCustomMessage},  // 84
    kNone,                           // 85
};

}  // namespace

const OsdElementRenderers& osdElementRenderers(uint8_t element) {
    // An id past the table returns kNone, so the caller gets two null renderers instead of reading
    // past the array.
    return element < kOsdElementCount ? kRenderers[element] : kNone;
}

void resetOsdRendererState() {
    // Resets this file's counters and also those of the nav renderers.
    textState = TextRendererState{};
    resetOsdNavRendererState();
}

void resetOsdRenderers() {
    // Clears the shared draw marks before resetting the counters.
    resetOsdDrawMarks();
    resetOsdRendererState();
}

}  // namespace avq::fw
