/*
 * Turns flight values into OSD text: fixed-point numbers, distances, date and time, and the two
 * configurable timers, plus unit conversions chosen by osd_units. A timer's word holds its source
 * in bits 0-3, its precision in bits 4-7 and its alarm minutes in bits 8-15. Timer text starts
 * with a source symbol, and the time comes from the clock that the source selects.
 */
#include "firmware/io/osd_format.h"

#include <cmath>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/print_format.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_state.h"

namespace avq::fw {

namespace {

constexpr double kFeetPerMetre = 3.28084;
constexpr int32_t kFeetPerMile = 5280;

struct TimerSource {
    const char* label;
    uint8_t symbol;
};
// Source 3's symbol follows the armed state.
const TimerSource kTimerSources[] = {
    {"ON TIME  ", kOsdSymOnTime},  {"TOTAL ARM", kOsdSymFlyTime}, {"LAST ARM ", kOsdSymFlyTime},
    {"ON/ARM   ", kOsdSymFlyTime}, {"LAUNCH TIME", 'L'},
};
constexpr uint8_t kTimerSourceCount = sizeof kTimerSources / sizeof kTimerSources[0];

bool imperial() { return osdConfig().osd_units == kOsdUnitsImperial; }

// Timer 0 reads osd_tim1; any other value reads osd_tim2.
uint16_t timerWord(int timer) { return timer == 0 ? osdConfig().osd_tim1 : osdConfig().osd_tim2; }

}  // namespace

// Scales by 10^decimals, then rounds or truncates to an unsigned count, clamped to UINT32_MAX. It
// prints count / scale with integerFormat ("%01u" when that is null or empty), then a dot and
// count % scale left-padded with zeros. For example, 3.05 with 2 decimals gives 305, then "3" and
// "05": "3.05". A minus sign appears only for a nonzero count, so -0.001 with 2 decimals prints
// "0.00". Returns the length written.
int formatOsdNumber(char* buffer, uint8_t lead, double value, const char* integerFormat, int decimals, bool round,
                    uint8_t trail) {
    uint32_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const double scaled = value * scale;
    // Values such as 4.2 are not exact in binary: a truncation must not turn
    // 420 hundredths into 419, so it is nudged by far less than a digit.
    const double magnitude =
        round ? std::fabs(std::nearbyint(scaled)) : std::fabs(std::trunc(scaled + std::copysign(1e-6, scaled)));
    const uint32_t n = magnitude >= 4294967295.0 ? UINT32_MAX : uint32_t(magnitude);
    char* out = buffer;
    char* const end = buffer + kOsdTextSize;
    if (lead) *out++ = char(lead);
    if (scaled < 0 && n != 0) *out++ = '-';
    const char* format = integerFormat && *integerFormat ? integerFormat : "%01u";
    out += printToBuffer(out, size_t(end - out), format, n / scale);
    if (decimals > 0) {
        char digits[12];
        const int length = printToBuffer(digits, sizeof digits, "%u", n % scale);
        if (out < end - 1) *out++ = '.';
        for (int pad = length; pad < decimals && out < end - 1; ++pad) *out++ = '0';
        out += printToBuffer(out, size_t(end - out), "%s", digits);
    }
    if (trail && out < end - 1) *out++ = char(trail);
    *out = '\0';
    return int(out - buffer);
}

// Values are truncated. In imperial, 2000 m is 6561.7 ft, at least a mile, so 1.2427 miles is
// shown as "1.24"; 10 miles or more gets one decimal. In metric, 12345 m gives "12.3" km.
void formatOsdDistance(char* buffer, int32_t metres, uint8_t lead) {
    if (imperial()) {
        const double feet = metres * kFeetPerMetre;
        if (std::fabs(feet) < kFeetPerMile) {
            formatOsdNumber(buffer, lead, feet, "", 0, false, kOsdSymFeet);
        } else {
            const double miles = feet / kFeetPerMile;
            formatOsdNumber(buffer, lead, miles, "", std::fabs(miles) >= 10 ? 1 : 2, false, kOsdSymMile);
        }
        return;
    }
    if (metres < 1000 && metres > -1000) {
        formatOsdNumber(buffer, lead, metres, "", 0, false, kOsdSymMetre);
    } else {
        const double km = metres / 1000.0;
        formatOsdNumber(buffer, lead, km, "", std::fabs(km) >= 10 ? 1 : 2, false, kOsdSymKilometre);
    }
}

void formatOsdDateTime(char* buffer, bool shortForm) {
    buffer[0] = '\0';
    DateTime utc;
    if (!readClockDateTime(&utc)) return;
    if (!shortForm) {
        formatLocalDateTimeShort(buffer, &utc);
        return;
    }
    DateTime local;
    if (!toLocalDateTime(&utc, &local)) local = utc;
    printToBuffer(buffer, kOsdTextSize, "%02d.%02d %02d:%02d", local.month, local.day, local.hours, local.minutes);
}

// Minutes are not wrapped at 60. For example, 83,456,789 gives "01:23.45" at precision 1,
// "01:23.4" at precision 2 and "01:23" at any other precision.
void formatOsdTime(char* buffer, uint8_t precision, uint32_t micros) {
    const uint32_t minutes = micros / 60000000u;
    const uint32_t seconds = (micros / 1000000u) % 60;
    switch (precision) {
    case 1:
        printToBuffer(buffer, kOsdTextSize, "%02u:%02u.%02u", minutes, seconds, (micros / 10000u) % 100);
        break;
    case 2:
        printToBuffer(buffer, kOsdTextSize, "%02u:%02u.%01u", minutes, seconds, (micros / 100000u) % 10);
        break;
    default:
        printToBuffer(buffer, kOsdTextSize, "%02u:%02u", minutes, seconds);
        break;
    }
}

uint8_t osdTimerSource(uint16_t word) { return word & 0x0F; }
uint8_t osdTimerPrecision(uint16_t word) { return (word >> 4) & 0x0F; }
uint8_t osdTimerAlarmMinutes(uint16_t word) { return uint8_t(word >> 8); }

const char* osdTimerSourceLabel(uint8_t source) {
    return source < kTimerSourceCount ? kTimerSources[source].label : "";
}

// Source 3 shows total armed time while armed and on time otherwise. Unknown sources give 0.
uint32_t osdTimerMicros(uint8_t source) {
    switch (source) {
    case 0:
        return getSimMicros();
    case 1:
        return osdShared().totalArmedTimeUs;
    case 2:
        return readOsdFlightArmedTime();
    case 3:
        return isArmed() ? osdShared().totalArmedTimeUs : getSimMicros();
    case 4:
        return readOsdLaunchTime();
    default:
        return 0;
    }
}

bool isOsdTimerAlarmed(int timer) {
    const uint16_t word = timerWord(timer);
    const uint32_t alarm = osdTimerAlarmMinutes(word);
    // Subtracting one turns this into time at or past the alarm; for example, 2 minutes alarms
    // from 120,000,000 onward.
    return alarm != 0 && alarm * 60000000u - 1 < osdTimerMicros(osdTimerSource(word));
}

void formatOsdTimer(char* buffer, bool withSymbol, bool withPrecision, int timer) {
    const uint16_t word = timerWord(timer);
    const uint8_t source = osdTimerSource(word);
    char* out = buffer;
    if (withSymbol) {
        // An unknown source gets a blank symbol, and source 3 gets the on-time symbol while
        // disarmed.
        uint8_t symbol = source < kTimerSourceCount ? kTimerSources[source].symbol : ' ';
        if (source == 3 && !isArmed()) symbol = kOsdSymOnTime;
        *out++ = char(symbol);
    }
    formatOsdTime(out, withPrecision ? osdTimerPrecision(word) : 0, osdTimerMicros(source));
}

int32_t convertTemperature(int32_t celsius) {
    if (!imperial()) return celsius;
    // Rounded to the nearest degree; for example, 25 °C gives 77 °F.
    return int32_t(std::nearbyint(celsius * 9.0 / 5.0 + 32.0));
}

// In imperial the result is hundredths of a foot, truncated: 100 cm gives 328, that is 3.28 ft.
int32_t convertAltitude(int32_t centimetres) { return imperial() ? int32_t(centimetres * kFeetPerMetre) : centimetres; }

int32_t convertSpeed(int32_t cmPerSecond) {
    // 1 cm/s is 0.036 km/h, so 1000 cm/s gives 36. Any setting other than metric gets mph, where
    // 44.704 cm/s is 1 mph: 1000 cm/s gives 22.
    if (osdConfig().osd_units == kOsdUnitsMetric) return int32_t(int64_t(cmPerSecond) * 36 / 1000);
    return int32_t(int64_t(cmPerSecond) * 10000 / 447040);
}

uint8_t altitudeUnitSymbol() { return imperial() ? kOsdSymFeet : kOsdSymMetre; }
uint8_t speedUnitSymbol() { return osdConfig().osd_units == kOsdUnitsMetric ? kOsdSymKph : kOsdSymMph; }
uint8_t temperatureUnitSymbol() { return imperial() ? kOsdSymFahrenheit : kOsdSymCelsius; }

}  // namespace avq::fw
