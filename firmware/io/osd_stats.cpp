/*
 * Tracks the extremes of one flight and draws the end-of-flight statistics page a few rows at a
 * time. resetOsdFlightStats seeds the minima with high starting values, updateOsdFlightStats folds
 * the present readings into the maxima and minima, and endOsdFlightStats records the end voltage
 * and marks the page as unmeasured. stepOsdStatsPage is a phase machine that is called repeatedly
 * until it returns true. It first clears the screen and draws the whole list once to count its
 * lines, then clears again and draws a centred header followed by one line per call. describeStat
 * asks each group of statistics in turn; a group answers only for its own ids.
 */
#include "firmware/io/osd_stats.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "firmware/base/config.h"
#include "firmware/base/display_port.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"
#include "firmware/base/print_format.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/rc_stats.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/recorder_device.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_state.h"
#include "firmware/io/osd_format.h"

namespace avq::fw {

namespace {

// Seeds for the minima, so that the first real reading below them replaces them. The voltage is in
// hundredths, so 5000 would show as 50.00.
constexpr int16_t kMinVoltageStart = 5000;
constexpr int16_t kMinRsnrStart = 20;
constexpr uint8_t kMinRssiStart = 99;

// The order of statistic ids on the page: 31 entries, each id from 0 to 30 exactly once, with 11,
// 18, 23 and 25 moved earlier.
const uint8_t kPageOrder[] = {0,  1,  2,  11, 3,  4,  18, 5,  6,  7,  8,  9,  10, 12, 13, 14,
                              15, 16, 17, 19, 23, 25, 20, 21, 22, 24, 26, 27, 28, 29, 30};
// sizeof gives the entry count here only because the elements are single bytes.
constexpr uint8_t kPageOrderLength = sizeof kPageOrder;

enum PagePhase : uint8_t { kPageStart = 0, kPageMeasure = 1, kPageClear = 2, kPageDraw = 3 };

struct StatsState {
    OsdFlightStats stats;
    uint8_t phase;
    uint8_t row;  // the page's row cursor
    uint8_t listPosition;
    // Kept after the page is drawn so the next page can skip measuring; endOsdFlightStats sets it
    // back to 0.
    uint8_t lineCount;  // 0 = not measured
    bool headerDone;
};
StatsState st;

uint8_t columns() { return osdConfig().canvasColumns; }
uint8_t rows() { return osdConfig().canvasRows; }

int16_t presentVoltage() {
    // Gives either the average cell voltage or the pack voltage, depending on the avg-cell
    // setting, so the minimum, end and present values all use the same kind.
    return int16_t(osdConfig().osd_stat_avg_cell_value ? readAverageCellVoltage() : readBatteryVoltage());
}

void formatVoltage(char* value, int16_t voltage) {
    // Divides the hundredths by 100 and asks for two decimals.
    formatOsdNumber(value, 0, voltage / 100.0, "", 2, true, kOsdSymVolt);
}

void updateEscExtremes() {
    OsdFlightStats& s = st.stats;
    // With the ESC sensor feature, only the combined record is used, and motor 0 stands for no
    // single motor. Without the feature, each motor's telemetry is scanned and the RPM comes from
    // DShot.
    if (isFeatureActive(kFeatureEscSensor)) {
        const EscTelemetry* combined = lookupEscTelemetry(kEscCombinedIndex);
        // Without a combined record, neither the temperature nor the RPM is updated on this call.
        if (!combined) return;
        if (combined->temperature > s.maxEscTemp) {
            s.maxEscTemp = combined->temperature;
            s.maxEscTempMotor = 0;
        }
        const int32_t rpm = int32_t(std::nearbyint(rpmFromErpm(uint16_t(combined->rpm))));
        if (rpm > s.maxEscRpm) s.maxEscRpm = rpm;
        return;
    }
    for (uint8_t i = 0; i < readMotorCount(); ++i) {
        EscTelemetryRecord record = {};
        if (readMotorEscTelemetry(&record, i) && record.temperature > s.maxEscTemp) {
            s.maxEscTemp = record.temperature;
            // Stored 1-based so that 0 still means no single motor, and the page then leaves out
            // the motor prefix.
            s.maxEscTempMotor = int16_t(i + 1);
        }
    }
    // Without live DShot telemetry the RPM counts as 0, which never raises the maximum.
    const int32_t rpm = hasLiveDshotTelemetry() ? int32_t(std::nearbyint(readAverageMotorRpm())) : 0;
    if (rpm > s.maxEscRpm) s.maxEscRpm = rpm;
}

// Each group of statistics: the label and value of one of its own, and
// whether its condition holds; nothing for another group's.

// The clock and the timers.
std::optional<bool> describeClockStat(uint8_t id, const char** label, char* value) {
    switch (id) {
    case kOsdStatRtcDateTime:
        formatOsdDateTime(value, false);
        // An empty result means no clock time was available, so the text is replaced.
        if (!value[0]) printToBuffer(value, kOsdTextSize, "NO RTC");
        return true;
    case kOsdStatTimer1:
    case kOsdStatTimer2: {
        const int timer = id == kOsdStatTimer1 ? 0 : 1;
        // Timer 1 and timer 2 each take their source from their own config word.
        const uint8_t source = osdTimerSource(timer == 0 ? osdConfig().osd_tim1 : osdConfig().osd_tim2);
        // A source without a label shows a blank label and a plain zero time.
        *label = osdTimerSourceLabel(source);
        formatOsdTimer(value, false, source != 0 && (*label)[0], timer);
        return true;
    }
    default:
        return std::nullopt;
    }
}

// This flight's extremes of speed, distance, altitude, g-force and the ESCs.
std::optional<bool> describeFlightExtremeStat(uint8_t id, const char** label, char* value) {
    // The GPS statistics are still formatted, but they report false so the page skips them while
    // the GPS feature is off.
    const bool gps = isFeatureActive(kFeatureGps);
    const OsdFlightStats& s = st.stats;
    switch (id) {
    case kOsdStatMaxSpeed:
        printToBuffer(value, kOsdTextSize, "%d%c", int(convertSpeed(s.maxSpeed)), speedUnitSymbol());
        *label = "MAX SPEED";
        return gps;
    case kOsdStatMaxDistance:
        formatOsdDistance(value, s.maxDistance, 0);
        *label = "MAX DISTANCE";
        return gps;
    case kOsdStatFlightDistance:
        // Centimetres are cut to whole metres: 12345 cm gives 123.
        formatOsdDistance(value, int32_t(gpsNavigation().travelledDistanceCm / 100), 0);
        *label = "FLIGHT DISTANCE";
        return gps;
    case kOsdStatMaxAltitude:
        // The altitude extreme is kept in centimetres and shown in units with one decimal.
        formatOsdNumber(value, 0, convertAltitude(s.maxAltitude) / 100.0, "", 1, true, altitudeUnitSymbol());
        *label = "MAX ALTITUDE";
        return true;
    case kOsdStatMaxGForce:
        formatOsdNumber(value, 0, s.maxGForce, "", 1, true, 'G');
        *label = "MAX G-FORCE";
        return hasSensor(kSensorAccelerometer);
    case kOsdStatMaxEscTemp: {
        int n = 0;
        // The temperature is written after the motor-number prefix when there is one, so a motor 3
        // maximum reads as "3 " followed by the temperature.
        if (s.maxEscTempMotor > 0) n = printToBuffer(value, kOsdTextSize, "%d ", int(s.maxEscTempMotor));
        printToBuffer(value + n, size_t(kOsdTextSize - n), "%d%c", int(convertTemperature(s.maxEscTemp)),
                      temperatureUnitSymbol());
        *label = "MAX ESC TEMP";
        return true;
    }
    case kOsdStatMaxEscRpm:
        printToBuffer(value, kOsdTextSize, "%d", int(s.maxEscRpm));
        *label = "MAX ESC RPM";
        return true;
    default:
        return std::nullopt;
    }
}

// This flight's worst link.
std::optional<bool> describeLinkStat(uint8_t id, const char** label, char* value) {
    const OsdFlightStats& s = st.stats;
    switch (id) {
    case kOsdStatMinRssi:
        printToBuffer(value, kOsdTextSize, "%d%%", int(s.minRssi));
        *label = "MIN RSSI";
        return true;
    case kOsdStatMinLinkQuality:
        printToBuffer(value, kOsdTextSize, "%d%%", int(s.minLinkQuality));
        *label = "MIN LINK";
        return true;
    case kOsdStatMinRssiDbm:
        printToBuffer(value, kOsdTextSize, "%3d", int(s.minRssiDbm));
        *label = "MIN RSSI DBM";
        return true;
    case kOsdStatMinRsnr:
        printToBuffer(value, kOsdTextSize, "%3d", int(s.minRsnr));
        *label = "MIN RSNR";
        return true;
    default:
        return std::nullopt;
    }
}

// The battery and what it gave.
std::optional<bool> describeBatteryStat(uint8_t id, const char** label, char* value) {
    const bool avgCell = osdConfig().osd_stat_avg_cell_value != 0;
    const OsdFlightStats& s = st.stats;
    switch (id) {
    case kOsdStatMinBattery:
        formatVoltage(value, s.minVoltage);
        *label = avgCell ? "MIN AVG CELL" : "MIN BATTERY";
        return true;
    case kOsdStatEndBattery:
        formatVoltage(value, s.endVoltage);
        *label = avgCell ? "END AVG CELL" : "END BATTERY";
        return true;
    case kOsdStatBattery:
        formatVoltage(value, presentVoltage());
        *label = avgCell ? "AVG BATT CELL" : "BATTERY";
        return true;
    case kOsdStatMaxCurrent:
        printToBuffer(value, kOsdTextSize, "%d%c", int(s.maxCurrent), kOsdSymAmp);
        *label = "MAX CURRENT";
        return isCurrentMeterConfigured();
    case kOsdStatUsedMah:
        printToBuffer(value, kOsdTextSize, "%d%c", int(readConsumedMah()), kOsdSymMah);
        *label = "USED MAH";
        return isCurrentMeterConfigured();
    case kOsdStatWattHoursDrawn:
        formatOsdNumber(value, 0, readConsumedWh(), "", 2, true, 0);
        *label = "USED WATT HOURS";
        return isCurrentMeterConfigured();
    default:
        return std::nullopt;
    }
}

// The flight recorder.
std::optional<bool> describeRecorderStat(uint8_t id, const char** label, char* value) {
    switch (id) {
    case kOsdStatBlackbox:
        printToBuffer(value, kOsdTextSize, "FAULT");
        *label = "BLACKBOX";
        // Shown only for recorder devices other than none and serial; the value is always the text
        // FAULT.
        return recorderConfig().device != kRecorderNone && recorderConfig().device != kRecorderSerial;
    case kOsdStatBlackboxNumber:
        printToBuffer(value, kOsdTextSize, "%d", int(readRecorderLogNumber()));
        *label = "BB LOG NUM";
        // A negative log number hides the line.
        return readRecorderLogNumber() >= 0;
    default:
        return std::nullopt;
    }
}

// The totals over every flight, and the throttle use.
std::optional<bool> describeTotalStat(uint8_t id, const char** label, char* value) {
    switch (id) {
    case kOsdStatTotalFlights:
        printToBuffer(value, kOsdTextSize, "%d", int(statsConfig().stats_total_flights));
        *label = "TOTAL FLIGHTS";
        return true;
    case kOsdStatTotalTime: {
        const uint32_t seconds = statsConfig().stats_total_time_s;
        // Hours and minutes, with seconds dropped: 3725 s gives "1:02H".
        printToBuffer(value, kOsdTextSize, "%d:%02dH", int(seconds / 3600), int((seconds / 60) % 60));
        *label = "TOTAL FLIGHT TIME";
        return true;
    }
    case kOsdStatTotalDistance: {
        const uint32_t metres = statsConfig().stats_total_dist_m;
        if (osdConfig().osd_units == kOsdUnitsImperial) {
            // Integer division truncates: 2500 m shows as 1 mile or 2 km.
            printToBuffer(value, kOsdTextSize, "%d%c", int(metres / 1609), kOsdSymMile);
        } else {
            printToBuffer(value, kOsdTextSize, "%d%c", int(metres / 1000), kOsdSymKilometre);
        }
        *label = "TOTAL DISTANCE";
        return true;
    }
    case kOsdStatFullThrottleTime: {
        const uint32_t us = uint32_t(readFullThrottleTime());
        // Microseconds shown as minutes and seconds: 125,000,000 gives "02:05".
        printToBuffer(value, kOsdTextSize, "%02d:%02d", int(us / 60000000u), int((us / 1000000u) % 60));
        *label = "100% THRT TIME";
        return true;
    }
    case kOsdStatFullThrottleCount:
        printToBuffer(value, kOsdTextSize, "%d", int(readFullThrottleCount()));
        *label = "100% THRT COUNT";
        return true;
    case kOsdStatAverageThrottle:
        printToBuffer(value, kOsdTextSize, "%d", int(readAverageThrottle()));
        *label = "AVG THROTTLE";
        return true;
    default:
        return std::nullopt;
    }
}

// The label and value of one statistic; false when its condition fails.
bool describeStat(uint8_t id, const char** label, char* value) {
    *label = "";
    // The first group that claims the id decides the result. An id that no group claims is not
    // shown.
    for (auto describe : {describeClockStat, describeFlightExtremeStat, describeLinkStat, describeBatteryStat,
                          describeRecorderStat, describeTotalStat}) {
        if (const std::optional<bool> shown = describe(id, label, value)) return *shown;
    }
    return false;
}

void clearPage(DisplaySurface* port) {
    // Sends the row cursor and the list position back to the top, so the next pass starts from the
    // first statistic.
    st.row = 0;
    st.listPosition = 0;
    clearDisplay(port, 1);
}

}  // namespace

const OsdFlightStats& osdFlightStats() { return st.stats; }

void resetOsdFlightStats() {
    OsdFlightStats& s = st.stats;
    // Value-initialisation zeroes the maxima and the dBm minimum. The other minima are then seeded
    // explicitly.
    s = OsdFlightStats{};
    clearOsdFlightArmedTime();
    s.minVoltage = kMinVoltageStart;
    s.minRssi = kMinRssiStart;
    // Link quality counted from frames starts at 99, and other sources start at 100.
    s.minLinkQuality = linkQualitySource() == kLinkQualityFromFrames ? 99 : 100;
    s.minRsnr = kMinRsnrStart;
}

void updateOsdFlightStats() {
    OsdFlightStats& s = st.stats;
    const GpsSolution& gps = gpsSolution();
    // The speed used is 3D or ground speed, depending on the GPS setting.
    const int16_t speed = int16_t(gpsConfig().use3dSpeed ? gps.speed3d : gps.groundSpeed);
    if (speed > s.maxSpeed) s.maxSpeed = speed;
    const int16_t voltage = presentVoltage();
    if (voltage < s.minVoltage) s.minVoltage = voltage;
    // The reading is divided by 100 before it is compared: 2550 becomes 25.
    const int16_t current = int16_t(readBatteryCurrent() / 100);
    if (current > s.maxCurrent) s.maxCurrent = current;
    const int32_t rssi = readRssiPercent();
    // A negative RSSI is stored as 0.
    if (rssi < s.minRssi) s.minRssi = uint8_t(rssi < 0 ? 0 : rssi);
    const int32_t altitude = readAltitudeEstimateCm();
    if (altitude > s.maxAltitude) s.maxAltitude = altitude;
    // The distance counts only with a fix and a fixed home, so it is never taken from a home point
    // that is not set.
    if (gpsHasFix() && isStateFlagSet(kStateGpsHomeFixed) && gpsNavigation().distanceToHomeM > s.maxDistance) {
        s.maxDistance = int16_t(gpsNavigation().distanceToHomeM);
    }
    if (readOsdGForce() > s.maxGForce) s.maxGForce = readOsdGForce();
    updateEscExtremes();
    const int16_t linkQuality = int16_t(readLinkQuality());
    if (linkQuality < s.minLinkQuality) s.minLinkQuality = linkQuality;
    if (readRssiDbm() < s.minRssiDbm) s.minRssiDbm = readRssiDbm();
    if (readLinkSnr() < s.minRsnr) s.minRsnr = readLinkSnr();
}

void endOsdFlightStats() {
    st.stats.endVoltage = presentVoltage();
    // Forces the next page to measure again, since the enabled statistics may have changed.
    st.lineCount = 0;
}

bool drawOsdStatsStep(DisplaySurface* port) {
    // Positions are taken from the centre column. With 30 columns, c is 15, so the label goes at
    // 2, the colon at 20 and the value at 22.
    const uint8_t c = columns() / 2;
    // Disabled ids and ids whose condition fails are skipped inside this loop, and at most one
    // line is written per call.
    while (st.listPosition < kPageOrderLength && st.row < rows()) {
        const uint8_t id = kPageOrder[st.listPosition++];
        const char* label = "";
        char value[kOsdTextSize];
        if (!isOsdStatEnabled(id) || !describeStat(id, &label, value)) continue;
        // The date line has no label and only shows its value.
        if (id == kOsdStatRtcDateTime) {
            writeDisplayText(port, uint8_t(c - 13), st.row, 0, value);
        } else {
            writeDisplayText(port, uint8_t(c - 13), st.row, 0, label);
            writeDisplayText(port, uint8_t(c + 5), st.row, 0, ":");
            writeDisplayText(port, uint8_t(c + 7), st.row, 0, value);
        }
        ++st.row;
        break;
    }
    // True once the list is used up or the rows are full. A list that fills the screen stops
    // early.
    return st.listPosition >= kPageOrderLength || st.row >= rows();
}

bool stepOsdStatsPage(DisplaySurface* port) {
    switch (st.phase) {
    case kPageStart:
        clearPage(port);
        // A page whose line count is already known skips the measuring pass and its extra clear.
        st.phase = st.lineCount == 0 ? kPageMeasure : kPageDraw;
        st.headerDone = false;
        return false;
    case kPageMeasure:
        // Measuring really draws every line to the display, and the screen is cleared afterwards.
        while (!drawOsdStatsStep(port)) {
        }
        st.lineCount = st.row;
        st.phase = kPageClear;
        return false;
    case kPageClear:
        clearPage(port);
        st.phase = kPageDraw;
        return false;
    default:
        if (!st.headerDone) {
            st.headerDone = true;
            const uint8_t n = st.lineCount;
            const uint8_t r = rows();
            if (n < r) {
                // Centres the header and the lines together: 16 rows and 10 lines give a top of
                // (16-10-1)/2 = 2, so the header goes on row 2 and the lines start on row 3. The
                // header takes a call of its own.
                const uint8_t top = uint8_t((r - n - 1) / 2);
                writeDisplayText(port, uint8_t(columns() / 2 - 6), top, 0, "--- STATS ---");
                st.row = uint8_t(top + 1);
                return false;
            }
            // When the lines fill the screen there is no header: n is capped at r, so drawing
            // starts at row 0.
            st.row = uint8_t((r - (n < r ? n : r)) / 2);
        }
        if (!drawOsdStatsStep(port)) return false;
        // Returns to the start phase, so the next call begins a fresh page that reuses the stored
        // line count.
        st.phase = kPageStart;
        return true;
    }
}

void resetOsdStats() {
    // Zeroes everything, including the phase (kPageStart) and the line count, before seeding the
    // minima.
    memset(&st, 0, sizeof st);
    resetOsdFlightStats();
}

}  // namespace avq::fw
