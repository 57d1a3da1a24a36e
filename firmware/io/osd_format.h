#pragma once
#include <cstdint>

// Number, unit and time formatting that every OSD element, warning and
// statistics line shares. Texts are in the OSD font's character set: symbols
// are character codes. Every buffer holds at least kOsdTextSize bytes.

namespace avq::fw {

constexpr int kOsdTextSize = 32;

enum OsdUnits : uint8_t { kOsdUnitsImperial = 0, kOsdUnitsMetric = 1, kOsdUnitsBritish = 2 };

// Symbols of the OSD font.
enum OsdSymbol : uint8_t {
    kOsdSymRssi = 0x01,
    kOsdSymAhCenterRight = 0x02,
    kOsdSymAhCenterLeft = 0x03,
    kOsdSymThrottle = 0x04,
    kOsdSymOverHome = 0x05,
    kOsdSymVolt = 0x06,
    kOsdSymMah = 0x07,
    kOsdSymGpsDegree = 0x08,
    kOsdSymAhDecorationMarker = 0x0B,
    kOsdSymMetre = 0x0C,
    kOsdSymFahrenheit = 0x0D,
    kOsdSymCelsius = 0x0E,
    kOsdSymFeet = 0x0F,
    kOsdSymBlackboxLog = 0x10,
    kOsdSymHomeFlag = 0x11,
    kOsdSymAhDecoration = 0x13,
    kOsdSymRoll = 0x14,
    kOsdSymPitch = 0x15,
    kOsdSymStickOverlayVertical = 0x16,
    kOsdSymStickOverlayHorizontal = 0x17,
    kOsdSymSat1 = 0x1E,
    kOsdSymSat2 = 0x1F,
    kOsdSymArrowNorth = 0x60,
    kOsdSymTotalDistance = 0x71,
    kOsdSymSpeed = 0x70,
    kOsdSymCrosshairLeft = 0x72,
    kOsdSymCrosshairCentre = 0x73,
    kOsdSymCrosshairRight = 0x74,
    kOsdSymClimb = 0x75,
    kOsdSymSink = 0x76,
    kOsdSymTemperature = 0x7A,
    kOsdSymLinkQuality = 0x7B,
    kOsdSymKilometre = 0x7D,
    kOsdSymMile = 0x7E,
    kOsdSymAltitude = 0x7F,
    kOsdSymAhBar9First = 0x80,
    kOsdSymMotorStopped = 0x88,
    kOsdSymLatitude = 0x89,
    kOsdSymGaugeLeft = 0x8A,
    kOsdSymGaugeFull = 0x8B,
    kOsdSymGaugeEmpty = 0x8D,
    kOsdSymGaugeMark = 0x8E,
    kOsdSymGaugeRight = 0x8F,
    kOsdSymBatteryFull = 0x96,
    kOsdSymBatteryEmpty = 0x97,
    kOsdSymLongitude = 0x98,
    kOsdSymFeetPerSecond = 0x99,
    kOsdSymAmp = 0x9A,
    kOsdSymOnTime = 0x9B,
    kOsdSymFlyTime = 0x9C,
    kOsdSymMph = 0x9D,
    kOsdSymKph = 0x9E,
    kOsdSymMetresPerSecond = 0x9F,
};

// value × 10^decimals, rounded to nearest or truncated, as
// [lead][-]whole[.fraction][trail]; a zero lead or trail is left out and an
// empty integer format means "%01u". Returns the length.
int formatOsdNumber(char* buffer, uint8_t lead, double value, const char* integerFormat, int decimals, bool round,
                    uint8_t trail);
// Metres as metres or kilometres, or feet or miles for imperial units.
void formatOsdDistance(char* buffer, int32_t metres, uint8_t lead);
// Empty while the real-time clock is not set.
void formatOsdDateTime(char* buffer, bool shortForm);
// Precision 0 mm:ss, 1 mm:ss.hh, 2 mm:ss.t.
void formatOsdTime(char* buffer, uint8_t precision, uint32_t micros);
// Timer 0 or 1 (osd_tim1, osd_tim2).
void formatOsdTimer(char* buffer, bool withSymbol, bool withPrecision, int timer);

// The timer word's fields.
uint8_t osdTimerSource(uint16_t word);
uint8_t osdTimerPrecision(uint16_t word);
uint8_t osdTimerAlarmMinutes(uint16_t word);
// The statistics page's label of a timer source; empty beyond source 4.
const char* osdTimerSourceLabel(uint8_t source);
uint32_t osdTimerMicros(uint8_t source);
// The timer's alarm time has passed (an alarm of 0 never).
bool isOsdTimerAlarmed(int timer);

int32_t convertTemperature(int32_t celsius);
int32_t convertAltitude(int32_t centimetres);  // cm, or 0.01 ft
int32_t convertSpeed(int32_t cmPerSecond);     // km/h or mph
uint8_t altitudeUnitSymbol();
uint8_t speedUnitSymbol();
uint8_t temperatureUnitSymbol();

}  // namespace avq::fw
