/*
 * Draws the attitude, GPS, navigation and camera-frame elements into draw jobs. Each renderer
 * fills the job's text, attribute and offsets from the attitude, GPS and configuration readers.
 * The horizon, sidebars and camera frame each take several calls per frame: they keep their
 * progress in the shared nav state, set job->done to false to ask for another call, and return to
 * kFirstParts after their last part, so resetOsdNavRendererState puts every one of them back at
 * its first part. The sidebars and frame sides write characters straight to the display port and
 * clear textPending, so the caller prints no job text for those parts.
 */
#include "firmware/io/osd_renderers_nav.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "firmware/base/display_port.h"
#include "firmware/base/maths.h"
#include "firmware/base/print_format.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_draw_job.h"
#include "firmware/io/osd_state.h"
#include "firmware/io/osd_format.h"

namespace avq::fw {

namespace {

constexpr uint8_t kSidebarChar = kOsdSymAhDecoration;
constexpr float kUpDownLimit = 0.42261827f;  // sin 25 degrees
constexpr float kQuarterPi = kPi / 4.0f;
// The nine-character window starts at the compass sector (0..15), so 24 entries cover sector 15's
// window, entries 15 to 23; the tape repeats every 16 entries.
const uint8_t kCompassTape[24] = {27, 29, 28, 29, 24, 29, 28, 29, 26, 29, 28, 29,
                                  25, 29, 28, 29, 27, 29, 28, 29, 24, 29, 28, 29};

enum CameraFramePhase : uint8_t { kFrameTop = 0, kFrameSides = 1, kFrameBottom = 2 };

// Part counters of the renderers drawn in several calls.
struct NavRendererState {
    int8_t horizonColumn;  // -4..4
    int8_t sidebarRow;     // -3..3, then the centre arrows
    bool sidebarArrows;
    // The frame's phase, and the side row being drawn, which starts at row 1 below the top line.
    uint8_t cameraPhase;
    uint8_t cameraRow;
};
// The first part of every counter; both resets copy it.
const NavRendererState kFirstParts = {-4, -3, false, kFrameTop, 1};
NavRendererState nav = kFirstParts;

int32_t clampInt(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

bool hasFixAndHome() { return gpsHasFix() && isStateFlagSet(kStateGpsHomeFixed); }

uint8_t blinkAttribute(const OsdDrawJob* job) { return isOsdBlinkBitSet(job->element) ? 0x80 : 0; }

// Goes through int64 so that the magnitude of INT32_MIN, 2147483648, fits in uint32.
uint32_t magnitude(int32_t v) { return v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v); }

// Takes tenths of a degree and puts the sign in through the format: -125 prints "-12.5", -5 prints
// "-00.5", and positive values get a space.
void renderAngle(OsdDrawJob* job, uint8_t symbol, int16_t tenths) {
    formatOsdNumber(job->text, symbol, std::abs(tenths) / 10.0, tenths < 0 ? "-%02u" : " %02u", 1, true, 0);
}

// Width must be at least 2. renderCameraFrame clamps it to 2..30, so the line plus its null fits
// the text buffer.
void frameLine(OsdDrawJob* job, uint8_t width) {
    job->text[0] = char(kOsdSymAhDecorationMarker);
    memset(job->text + 1, kOsdSymStickOverlayHorizontal, size_t(width - 2));
    job->text[width - 1] = char(kOsdSymAhDecorationMarker);
    job->text[width] = '\0';
}

}  // namespace

uint8_t osdCompassSector(int32_t degrees) {
    // Normalises to 0..359 first, so -10 gives 350.
    const int32_t a = ((degrees % 360) + 360) % 360;
    // Gives 16 sectors of 22.5°, rounded to the nearest. 11° gives (176+180) >> 3 = 44, and 44 /
    // 45 = 0; 12° gives 46 / 45 = 1; 350° gives 722 / 45 = 16, which wraps to 0.
    return uint8_t(((a * 16 + 180) >> 3) / 45 % 16);
}

uint8_t osdDirectionArrow(int32_t degrees) {
    // Sector 0 gives the arrow symbol base + 8, sector 4 gives base + 4, and sector 8 gives the
    // base itself.
    return uint8_t(kOsdSymArrowNorth + (24 - osdCompassSector(degrees)) % 16);
}

void renderArtificialHorizon(OsdDrawJob* job) {
    // Resetting the column here makes the next visible frame start again at the left.
    if (osdShared().osdReticleHidden) {
        job->textPending = false;
        nav.horizonColumn = kFirstParts.horizonColumn;
        return;
    }
    const OsdConfig& c = osdConfig();
    const int32_t d = c.osd_ah_invert ? -1 : 1;
    const int32_t maxRoll = 10 * c.osd_ah_max_rol;
    const int32_t maxPitch = 10 * c.osd_ah_max_pit;
    const AttitudeAngles& angles = attitudeAngles();
    // Roll and pitch, in tenths of a degree, are clamped to the configured maxima, which are in
    // whole degrees. Pitch is then scaled to ±25 sub-rows.
    const int32_t rollTerm = -clampInt(angles.roll * d, -maxRoll, maxRoll);
    int32_t pitchTerm = clampInt(angles.pitch * d, -maxPitch, maxPitch);
    if (maxPitch != 0) pitchTerm = pitchTerm * 25 / maxPitch;
    const int32_t x = nav.horizonColumn;
    // v indexes 82 positions of 9 sub-rows each. At level attitude v is 41, which draws character
    // base + 5 on row 4; roll tilts the line from column to column.
    const int32_t v = rollTerm * x / 64 - pitchTerm + 41;
    if (v >= 0 && v <= 81) {
        osdPrint(job, "%c", kOsdSymAhBar9First + int(v % 9));
        job->columnOffset = int8_t(x);
        job->rowOffset = int8_t(v / 9);
    } else {
        job->textPending = false;
    }
    // Takes nine calls for columns -4 to 4, each asking for another until column 4; then the
    // counter returns to -4.
    if (x < 4) {
        ++nav.horizonColumn;
        job->done = false;
    } else {
        nav.horizonColumn = kFirstParts.horizonColumn;
    }
}

// Written straight to the port, like the camera frame's sides.
void renderHorizonSidebars(OsdDrawJob* job) {
    // Characters go straight to the port; clearing textPending stops the caller from printing job
    // text.
    job->textPending = false;
    const uint8_t attribute = blinkAttribute(job);
    const uint8_t column = job->column;
    // Seven calls write a pair of sidebar characters at columns ±7 for rows -3..3. An eighth call
    // writes the centre arrows at ±6 and resets the counters.
    if (!nav.sidebarArrows) {
        const uint8_t row = uint8_t(job->row + nav.sidebarRow);
        writeDisplayChar(job->port, uint8_t(column - 7), row, attribute, kSidebarChar);
        writeDisplayChar(job->port, uint8_t(column + 7), row, attribute, kSidebarChar);
        if (nav.sidebarRow < 3) {
            ++nav.sidebarRow;
        } else {
            nav.sidebarArrows = true;
        }
        job->done = false;
        return;
    }
    writeDisplayChar(job->port, uint8_t(column - 6), job->row, attribute, kOsdSymAhCenterLeft);
    writeDisplayChar(job->port, uint8_t(column + 6), job->row, attribute, kOsdSymAhCenterRight);
    nav.sidebarRow = kFirstParts.sidebarRow;
    nav.sidebarArrows = false;
}

void renderGpsSpeed(OsdDrawJob* job) {
    if (!gpsHasFix()) {
        osdPrint(job, "%c%c%c", kOsdSymSpeed, '-', speedUnitSymbol());
        return;
    }
    const GpsSolution& gps = gpsSolution();
    // use3dSpeed selects 3D speed instead of ground speed.
    const int32_t speed = gpsConfig().use3dSpeed ? gps.speed3d : gps.groundSpeed;
    osdPrint(job, "%c%3d%c", kOsdSymSpeed, int(convertSpeed(speed)), speedUnitSymbol());
}

void renderGpsSats(OsdDrawJob* job) {
    const uint8_t sats = gpsSolution().satellites;
    // Attribute 3 without a fix or with 3 or fewer satellites; attribute 2 when GPS rescue is set
    // up and the satellites are below its minimum. The attribute is set even when the link is
    // down.
    if (!gpsHasFix() || sats <= 3) {
        job->attribute = 3;
    } else if (hasGpsRescueSetup() && sats < gpsRescueConfig().gps_rescue_min_sats) {
        job->attribute = 2;
    }
    if (!isGpsLinkUp()) {
        osdPrint(job, "%c%cNC", kOsdSymSat1, kOsdSymSat2);
        return;
    }
    osdPrint(job, "%c%c%2d", kOsdSymSat1, kOsdSymSat2, int(sats));
    if (osdConfig().osd_gps_sats_show_pdop) {
        char dilution[kOsdTextSize];
        // PDOP is in hundredths and is appended with a space lead and one decimal.
        formatOsdNumber(dilution, ' ', gpsSolution().pdop / 100.0, "", 1, true, 0);
        const size_t used = strlen(job->text);
        printToBuffer(job->text + used, kOsdTextSize - used, "%s", dilution);
    }
}

void renderAltitude(OsdDrawJob* job) {
    const int32_t estimate = readAltitudeEstimateCm();
    // The alarm compares the converted altitude, in metres or feet, with osd_alt_alarm. It applies
    // only while armed and is checked before the no-source dash.
    if (isArmed() && convertAltitude(estimate) / 100 >= osdConfig().osd_alt_alarm) job->attribute = 3;
    if (!hasSensor(kSensorBarometer) && !gpsHasFix()) {
        osdPrint(job, "%c-", kOsdSymAltitude);
        return;
    }
    // Variant 0 shows the estimate with one decimal, 1 the estimate as a whole number, 2 GPS with
    // one decimal, and 3 GPS as a whole number.
    const bool fromGps = job->variant >= 2;
    const int decimals = job->variant % 2 == 0 ? 1 : 0;
    const int32_t altitude = fromGps ? readGpsAltitudeCm() : estimate;
    formatOsdNumber(job->text, kOsdSymAltitude, convertAltitude(altitude) / 100.0, "", decimals, true,
                    altitudeUnitSymbol());
}

// Latitude (element 24) or longitude (23). Variant 3 prints the same seven
// fraction digits as variant 0: a fraction with leading zeros must keep them.
void renderGpsCoordinate(OsdDrawJob* job) {
    const bool latitude = job->element == kOsdGpsLat;
    const bool fixSeen = isStateFlagSet(kStateGpsFixSeen);
    // Blinks when a fix was seen and is now lost; before any fix has been seen the value is 0.
    setOsdBlinkBit(job->element, fixSeen && !gpsHasFix());
    const int32_t value = fixSeen ? (latitude ? gpsSolution().latitude : gpsSolution().longitude) : 0;
    const uint8_t symbol = latitude ? kOsdSymLatitude : kOsdSymLongitude;
    const char hemisphere = latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E');
    // Coordinates are in 1e-7 degrees and are split into whole degrees and a seven-digit fraction.
    const uint32_t mag = magnitude(value);
    const uint32_t whole = mag / 10000000u;
    const uint32_t fraction = mag % 10000000u;
    const char* sign = value < 0 ? "-" : "";
    switch (job->variant) {
    case 1:
        // Variant 1 truncates to four decimals.
        osdPrint(job, "%c%s%u.%04u", symbol, sign, whole, fraction / 1000);
        break;
    case 2: {
        // Degrees, minutes and seconds. A fraction of 5,125,000 (0.5125°) × 60 gives 307,500,000,
        // which is 30 minutes; the rest × 600 / 1e7 gives 450 tenth-seconds, printed 30'45.0". The
        // hemisphere letter replaces the sign, and the product stays below 600,000,000.
        const uint32_t minutesScaled = fraction * 60;
        const uint32_t tenthSeconds = uint32_t(uint64_t(minutesScaled % 10000000u) * 600 / 10000000u);
        osdPrint(job, "%c%u%c%02u%c%02u.%u%c%c", symbol, whole, kOsdSymGpsDegree, minutesScaled / 10000000u, '\'',
                 tenthSeconds / 10, tenthSeconds % 10, '"', hemisphere);
        break;
    }
    default:
        osdPrint(job, "%c%s%u.%07u", symbol, sign, whole, fraction);
        break;
    }
}

void renderPitchAngle(OsdDrawJob* job) { renderAngle(job, kOsdSymPitch, attitudeAngles().pitch); }
void renderRollAngle(OsdDrawJob* job) { renderAngle(job, kOsdSymRoll, attitudeAngles().roll); }

void renderHomeDirection(OsdDrawJob* job) {
    // Without fix and home a dash is shown; at distance 0 the over-home symbol; otherwise the home
    // bearing minus yaw, divided by 10, selects the arrow.
    if (!hasFixAndHome()) {
        osdPrint(job, "-");
    } else if (gpsNavigation().distanceToHomeM == 0) {
        osdPrint(job, "%c", kOsdSymOverHome);
    } else {
        osdPrint(job, "%c", osdDirectionArrow((gpsNavigation().directionToHome - attitudeAngles().yaw) / 10));
    }
}

void renderHomeDistance(OsdDrawJob* job) {
    if (!hasFixAndHome()) {
        osdPrint(job, "%c-", kOsdSymHomeFlag);
        return;
    }
    formatOsdDistance(job->text, gpsNavigation().distanceToHomeM, kOsdSymHomeFlag);
}

void renderFlightDistance(OsdDrawJob* job) {
    if (!hasFixAndHome()) {
        osdPrint(job, "%c-", kOsdSymTotalDistance);
        return;
    }
    // The travelled distance arrives in centimetres and is passed on as whole metres.
    formatOsdDistance(job->text, int32_t(gpsNavigation().travelledDistanceCm / 100), kOsdSymTotalDistance);
}

void renderNumericalHeading(OsdDrawJob* job) {
    // Yaw is in tenths and is shown as whole degrees with the matching arrow.
    const int32_t heading = attitudeAngles().yaw / 10;
    osdPrint(job, "%c%03d", osdDirectionArrow(heading), int(heading));
}

void renderNumericalVario(OsdDrawJob* job) {
    if (!hasSensor(kSensorBarometer) && !gpsHasFix()) {
        osdPrint(job, "-");
        return;
    }
    const int32_t climb = readClimbRateCm();
    // Only imperial units use feet per second; metric and British units both use metres per
    // second.
    const bool imperial = osdConfig().osd_units == kOsdUnitsImperial;
    // The magnitude is converted and divided by 100, and the sign selects the climb or sink
    // symbol.
    formatOsdNumber(job->text, climb >= 0 ? kOsdSymClimb : kOsdSymSink,
                    convertAltitude(int32_t(magnitude(climb))) / 100.0, "", 1, true,
                    imperial ? kOsdSymFeetPerSecond : kOsdSymMetresPerSecond);
}

void renderCompassBar(OsdDrawJob* job) {
    const uint8_t sector = osdCompassSector(attitudeAngles().yaw / 10);
    for (int i = 0; i < 9; ++i) job->text[i] = char(kCompassTape[sector + i]);
    job->text[9] = '\0';
}

void renderFlipArrow(OsdDrawJob* job) {
    // No arrow by default; textPending is set again only once an arrow has been chosen.
    job->textPending = false;
    const AttitudeAngles& angles = attitudeAngles();
    int32_t r = angles.roll / 10;
    // Roll past ±90° folds back, so 120 gives 60 and -120 gives -60.
    if (std::abs(r) > 90) r = (angles.roll <= -10 ? -180 : 180) - r;
    const int32_t p = angles.pitch / 10;
    const bool crashFlip = isCrashFlipEngaged();
    const bool upright = isTiltWithinLimit();
    // Shown during crash flip, or while disarmed and tilted beyond the limit. Skipped when
    // small_angle is below 180 and the craft is upright, or when both angles are 0.
    const bool wanted = crashFlip || (!isArmed() && !upright);
    const bool skipped = (imuConfig().small_angle < 180 && upright) || (p == 0 && r == 0);
    if (!wanted || skipped) return;
    const int32_t pitchSize = std::abs(p);
    const int32_t rollSize = std::abs(r);
    const bool pitchLow = angles.pitch <= 9;
    uint8_t arrow;
    // A diagonal arrow is chosen when each angle is under twice the other, so p 30 with r 20
    // qualifies; otherwise the larger axis decides.
    if (pitchSize < 2 * rollSize && rollSize < 2 * pitchSize) {
        arrow = pitchLow ? (r <= 0 ? 0x66 : 0x6A) : (r <= 0 ? 0x62 : 0x6E);
    } else if (pitchSize > rollSize) {
        arrow = pitchLow ? 0x68 : 0x60;
    } else {
        arrow = r <= 0 ? 0x64 : 0x6C;
    }
    osdPrint(job, "%c", arrow);
    job->textPending = true;
    job->attribute = 1;
}

void renderCameraFrame(OsdDrawJob* job) {
    // Width is clamped to 2..30 and height to 2..16.
    const uint8_t width = uint8_t(clampInt(osdConfig().osd_camera_frame_width, 2, 30));
    const uint8_t height = uint8_t(clampInt(osdConfig().osd_camera_frame_height, 2, 16));
    // Three phases over height calls. Height 4 draws the top line, then sides at rows 1 and 2,
    // then the bottom at rowOffset 3; height 2 goes straight from the top to the bottom.
    switch (nav.cameraPhase) {
    case kFrameTop:
        frameLine(job, width);
        nav.cameraPhase = height > 2 ? kFrameSides : kFrameBottom;
        nav.cameraRow = 1;
        job->done = false;
        break;
    case kFrameSides: {
        job->textPending = false;
        const uint8_t row = uint8_t(job->row + nav.cameraRow);
        const uint8_t attribute = blinkAttribute(job);
        writeDisplayChar(job->port, job->column, row, attribute, kOsdSymStickOverlayVertical);
        writeDisplayChar(job->port, uint8_t(job->column + width - 1), row, attribute, kOsdSymStickOverlayVertical);
        // Once the row passes height - 2, the next call draws the bottom line.
        if (++nav.cameraRow > height - 2) nav.cameraPhase = kFrameBottom;
        job->done = false;
        break;
    }
    default:
        frameLine(job, width);
        job->rowOffset = int8_t(height - 1);
        nav.cameraPhase = kFrameTop;
        break;
    }
}

void renderEfficiency(OsdDrawJob* job) {
    const bool metric = osdConfig().osd_units == kOsdUnitsMetric;
    const uint8_t unit = metric ? kOsdSymKilometre : kOsdSymMile;
    const uint16_t groundSpeed = gpsSolution().groundSpeed;
    // Shown only while armed with a fix and a ground speed above 99, and the filter is fed only
    // then. A result outside 1..9999 falls through to the dashes.
    if (isArmed() && gpsHasFix() && groundSpeed > 99) {
        const int32_t speed = convertSpeed(groundSpeed);
        if (speed > 0) {
            // Ten times the current over the converted speed, passed through the efficiency
            // filter.
            const float value = filterOsdEfficiency(10.0f * float(readBatteryCurrent()) / float(speed));
            if (value >= 1.0f && value <= 9999.0f) {
                osdPrint(job, "%4d%c/%c", int(value), kOsdSymMah, unit);
                return;
            }
        }
    }
    osdPrint(job, "----%c/%c", kOsdSymMah, unit);
}

void renderUpDownReference(OsdDrawJob* job) {
    const Matrix3x3& rotation = attitudeRotation();
    float a = rotation.m[2][1];
    float b = rotation.m[2][2];
    // Drawn only when both rotation terms are under sin 25°.
    if (!(std::fabs(a) < kUpDownLimit && std::fabs(b) < kUpDownLimit)) {
        job->textPending = false;
        return;
    }
    // Pitch above 0 shows D; otherwise U is shown and the terms are negated, which mirrors the
    // offset.
    if (attitudeAngles().pitch > 0) {
        osdPrint(job, "D");
    } else {
        osdPrint(job, "U");
        a = -a;
        b = -b;
    }
    // ±π/4 maps to ±14 columns and ±8 rows, so a = 0.2 gives 0.2 / 0.785 × 14 ≈ 3.6, rounded to 4.
    job->columnOffset = int8_t(std::nearbyint(mapFloatRange(a, -kQuarterPi, kQuarterPi, -14.0f, 14.0f)));
    job->rowOffset = int8_t(std::nearbyint(mapFloatRange(b, -kQuarterPi, kQuarterPi, -8.0f, 8.0f)));
}

void resetOsdNavRendererState() { nav = kFirstParts; }

}  // namespace avq::fw
