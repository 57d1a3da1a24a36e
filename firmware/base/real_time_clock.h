#pragma once
#include <cstdint>

namespace avq::fw {

// Dates count from 2000-01-01; the clock is Unix time kept as an offset from
// the simulated millisecond clock.
struct DateTime {
    uint16_t year;
    uint8_t month;  // 1..12
    uint8_t day;    // 1..31
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint16_t millis;
};

// Room for any formatted date-time text below.
constexpr int kDateTimeTextSize = 32;

// Dates before 2000 come out as the invalid form 0000-01-01 00:00:00.000.
void dateTimeFromUnixMs(DateTime* out, int64_t unixMs);
// Unix seconds of a valid date-time (32-bit arithmetic).
uint32_t unixSecondsFromDateTime(const DateTime* dt);
bool isDateTimeValid(const DateTime* dt);

void setClockMs(int64_t unixMs);
// An invalid date-time leaves the clock as it is and returns false.
bool setClockFromDateTime(const DateTime* dt);
bool isClockSet();
bool readClockMs(int64_t* out);
bool readClockDateTime(DateTime* out);
void resetClock();

int64_t composeClockTime(uint32_t seconds, uint16_t millis);
int64_t clockSeconds(int64_t t);
int32_t clockMillis(int64_t t);

// text must hold kDateTimeTextSize characters; each returns validity.
bool formatDateTimeIso(char* text, const DateTime* dt);
bool formatLocalDateTimeIso(char* text, const DateTime* dt);
bool formatLocalDateTimeShort(char* text, const DateTime* dt);
bool toLocalDateTime(const DateTime* in, DateTime* out);
bool splitDateTimeAtT(char* text, char** outDate, char** outTime);

}  // namespace avq::fw
