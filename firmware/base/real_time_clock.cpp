/*
 * Converts between Unix milliseconds and a DateTime counted from 2000 in four-year cycles through
 * a month table. The clock is kept as an offset added to the simulated millisecond counter. The
 * formatting helpers print ISO or short text, shifting to local time by the configured zone offset
 * in minutes; invalid dates are printed as a fixed invalid form.
 */
#include "firmware/base/real_time_clock.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/print_format.h"

namespace avq::fw {

namespace {

constexpr int64_t kUnixSecondsAt2000 = 946684800;
constexpr int32_t kDaysPerCycle = 1461;  // four years, the first a leap year
// 1461 days times 86400 seconds.
constexpr uint32_t kSecondsPerCycle = 126230400;

// Set only through setClockMs; the readers treat 0 as no time set.
int64_t clockOffsetMs = 0;  // 0 = not set

// First day of each month within the four-year cycle.
struct MonthTable {
    uint16_t firstDay[48];
    // Built at compile time: entry year*12+month is the day within the cycle on which that month
    // starts, so March of the first year is 60 and January of the second is 366.
    constexpr MonthTable() : firstDay() {
        const uint8_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        uint16_t day = 0;
        for (int year = 0; year < 4; year++) {
            for (int month = 0; month < 12; month++) {
                firstDay[year * 12 + month] = day;
                day = uint16_t(day + lengths[month] + (year == 0 && month == 1 ? 1 : 0));
            }
        }
    }
};
constexpr MonthTable kMonths;

// Year 0 fails isDateTimeValid, so this form always reads back as invalid.
const DateTime kInvalidDateTime = {0, 1, 1, 0, 0, 0, 0};

void moveDateTime(DateTime* dt, int32_t minutes) {
    // Goes through Unix milliseconds so that added minutes carry into hours, days, months and
    // years.
    int64_t ms = int64_t(unixSecondsFromDateTime(dt)) * 1000 + dt->millis;
    dateTimeFromUnixMs(dt, ms + int64_t(minutes) * 60000);
}

// ISO 8601 with milliseconds and the zone offset in minutes.
void printIsoDateTime(char* text, const DateTime* dt, int16_t offset) {
    const int32_t magnitude = offset < 0 ? -offset : offset;
    printToBuffer(text, kDateTimeTextSize, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02d:%02d", dt->year, dt->month,
                  dt->day, dt->hours, dt->minutes, dt->seconds, dt->millis, offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
}

}  // namespace

void dateTimeFromUnixMs(DateTime* out, int64_t unixMs) {
    int64_t s = unixMs / 1000 - kUnixSecondsAt2000;
    // Both negative input and any time before 2000 give the invalid form.
    if (unixMs < 0 || s < 0) {
        *out = kInvalidDateTime;
        return;
    }
    out->seconds = uint8_t(s % 60);
    out->minutes = uint8_t(s / 60 % 60);
    out->hours = uint8_t(s / 3600 % 24);
    int64_t days = s / 86400;
    int32_t c = int32_t(days % kDaysPerCycle);
    int32_t index = 47;
    while (index > 0 && kMonths.firstDay[index] > c) index--;
    int64_t year = 2000 + 4 * (days / kDaysPerCycle) + index / 12;
    // The year is capped at 65535 to fit the field.
    out->year = year > 0xFFFF ? 0xFFFF : uint16_t(year);
    out->month = uint8_t(index % 12 + 1);
    out->day = uint8_t(c - kMonths.firstDay[index] + 1);
    out->millis = uint16_t(unixMs % 1000);
}

uint32_t unixSecondsFromDateTime(const DateTime* dt) {
    uint32_t yearsIn = uint32_t(dt->year - 2000);
    // For 2004-03-01, yearsIn is 4, so one whole cycle is added, and index is 2, whose first day
    // is 60.
    uint32_t index = (yearsIn % 4) * 12 + uint32_t(dt->month - 1);
    return uint32_t(kUnixSecondsAt2000) + (yearsIn / 4) * kSecondsPerCycle +
           (kMonths.firstDay[index] + uint32_t(dt->day) - 1) * 86400u + dt->hours * 3600u + dt->minutes * 60u +
           dt->seconds;
}

bool isDateTimeValid(const DateTime* dt) {
    return dt->year >= 2000 && dt->month >= 1 && dt->month <= 12 && dt->day >= 1 && dt->day <= 31 && dt->hours <= 23 &&
           dt->minutes < 60 && dt->seconds < 60 && dt->millis < 1000;
}

// Keeping an offset lets later reads advance with the simulated clock without the time being set
// again.
void setClockMs(int64_t unixMs) { clockOffsetMs = unixMs - int64_t(getSimMillis()); }

bool setClockFromDateTime(const DateTime* dt) {
    // A time-set from outside may carry any year; only valid dates reach the table.
    if (!isDateTimeValid(dt)) return false;
    setClockMs(int64_t(unixSecondsFromDateTime(dt)) * 1000 + dt->millis);
    return true;
}

bool isClockSet() { return clockOffsetMs != 0; }

bool readClockMs(int64_t* out) {
    if (!isClockSet()) return false;
    *out = clockOffsetMs + int64_t(getSimMillis());
    return true;
}

bool readClockDateTime(DateTime* out) {
    int64_t ms;
    if (!readClockMs(&ms)) {
        *out = kInvalidDateTime;
        return false;
    }
    dateTimeFromUnixMs(out, ms);
    return isDateTimeValid(out);
}

void resetClock() { clockOffsetMs = 0; }

int64_t composeClockTime(uint32_t seconds, uint16_t millis) { return int64_t(seconds) * 1000 + millis; }

int64_t clockSeconds(int64_t t) { return t / 1000; }

int32_t clockMillis(int64_t t) { return int32_t(t % 1000); }

bool formatDateTimeIso(char* text, const DateTime* dt) {
    bool valid = isDateTimeValid(dt);
    printIsoDateTime(text, valid ? dt : &kInvalidDateTime, 0);
    return valid;
}

bool toLocalDateTime(const DateTime* in, DateTime* out) {
    *out = *in;
    int16_t offset = timeZoneConfig().timezone_offset_minutes;
    // With no offset the date is only checked; otherwise invalid input is refused before shifting,
    // and a shift to before 2000 comes back invalid.
    if (offset == 0) return isDateTimeValid(out);
    if (!isDateTimeValid(out)) return false;
    moveDateTime(out, offset);
    return isDateTimeValid(out);
}

bool formatLocalDateTimeIso(char* text, const DateTime* dt) {
    int16_t offset = timeZoneConfig().timezone_offset_minutes;
    // A zero offset delegates, which prints the zone as +00:00.
    if (offset == 0) return formatDateTimeIso(text, dt);
    DateTime local;
    bool valid = toLocalDateTime(dt, &local);
    printIsoDateTime(text, valid ? &local : &kInvalidDateTime, offset);
    return valid;
}

bool formatLocalDateTimeShort(char* text, const DateTime* dt) {
    DateTime local;
    bool valid = toLocalDateTime(dt, &local);
    const DateTime* shown = valid ? &local : &kInvalidDateTime;
    printToBuffer(text, kDateTimeTextSize, "%04u-%02u-%02u %02u:%02u:%02u", shown->year, shown->month, shown->day,
                  shown->hours, shown->minutes, shown->seconds);
    return valid;
}

bool splitDateTimeAtT(char* text, char** outDate, char** outTime) {
    // Splits in place: the 'T' is overwritten with a terminator, so text must be writable, and
    // both results point into it.
    char* t = strchr(text, 'T');
    if (!t) return false;
    *t = '\0';
    *outDate = text;
    *outTime = t + 1;
    return true;
}

}  // namespace avq::fw
