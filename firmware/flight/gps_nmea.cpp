/*
 * Parses NMEA one byte at a time: characters collect into a field buffer, each comma or '*' closes
 * a field, and field 0 picks the handler for the fields after it. Values wait in a pending record
 * and reach the shared solution only at the line end, and only when the two hex characters after
 * '*' match the XOR of the bytes between '$' and '*'. GSV satellites are the exception: they go
 * straight into the navigation record as their fields arrive. Only a GGA reports a completed
 * solution, and RMC sets the real-time clock while it is still unset.
 */
#include "firmware/flight/gps_nmea.h"

#include <cstring>

#include "firmware/base/maths.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/flight/gps_driver.h"
#include "firmware/flight/gps_solution.h"

namespace avq::fw {

namespace {

// Longer fields are marked overlong, and the number and coordinate readers then give 0 for them.
constexpr int kFieldChars = 15;
constexpr int kGsvMessages = 4;
constexpr int kGsvChannels = 16;
// GSV fields 4 onward come in groups of four per satellite; only the first (id) and fourth (signal
// strength) of each group are kept.
constexpr int kGsvFirstSatelliteField = 4;
constexpr int kGsvFieldsPerSatellite = 4;

enum Sentence : uint8_t { kSentenceOther, kSentenceGga, kSentenceRmc, kSentenceGsa, kSentenceGsv };

// What a sentence carries, held until its checksum says it may be taken.
struct PendingValues {
    int32_t latitude;
    int32_t longitude;
    uint32_t timeMs;  // GGA: within 10 s
    bool fix;
    uint8_t satellites;
    int32_t altitudeDm;
    uint32_t rmcTime;  // hhmmss and hundredths
    bool rmcTimePresent;
    uint32_t date;  // ddmmyy
    bool datePresent;
    uint32_t speedKnotsTenths;
    uint32_t courseTenths;
    uint16_t dop[3];
};

struct NmeaParser {
    char field[kFieldChars + 1];
    uint8_t length;
    bool overlong;
    uint8_t fieldIndex;
    uint8_t checksum;
    bool inSentence;
    bool inChecksum;
    char checksumText[2];
    uint8_t checksumLength;
    Sentence sentence;
    uint8_t gsvMessage;
    PendingValues pending;
    uint32_t previousGgaTimeMs;
};

NmeaParser nmea = {};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digit by digit, non-digits counting as 0; after a '.', at most `decimals`
// further digits (missing ones are not filled in). An overlong field gives 0.
uint32_t readNumber(const char* text, int decimals) {
    // Example with decimals 2: "12.345" reads 1, 12, skips '.', 123, 1234, then stops at the third
    // decimal, giving 1234.
    if (nmea.overlong) return 0;
    uint32_t value = 0;
    int after = -1;
    for (const char* p = text; *p; ++p) {
        if (*p == '.') {
            if (after < 0) after = 0;
            continue;
        }
        if (after >= 0) {
            if (after >= decimals) break;
            ++after;
        }
        value = value * 10 + uint32_t(isDigit(*p) ? *p - '0' : 0);
    }
    return value;
}

int32_t readCoordinate(const char* text) { return nmea.overlong ? 0 : parseDegreesMinutes(text); }

uint8_t digitAt(const char* text, int index) {
    if (int(strlen(text)) <= index || !isDigit(text[index])) return 0;
    return uint8_t(text[index] - '0');
}

Sentence sentenceNamed(const char* name) {
    // Skips the two-letter talker prefix and compares the next three letters, so "GPGGA" and
    // "GNGGA" both give GGA.
    if (strlen(name) < 5) return kSentenceOther;
    const char* kind = name + 2;
    if (strncmp(kind, "GGA", 3) == 0) return kSentenceGga;
    if (strncmp(kind, "RMC", 3) == 0) return kSentenceRmc;
    if (strncmp(kind, "GSA", 3) == 0) return kSentenceGsa;
    if (strncmp(kind, "GSV", 3) == 0) return kSentenceGsv;
    return kSentenceOther;
}

void takeGgaField(int index, const char* text) {
    PendingValues& v = nmea.pending;
    switch (index) {
    case 1:
        // Only the seconds unit and the tenths digit of hhmmss.ss are used: "123456.78" gives 6000
        // + 700 = 6700 ms, a time that repeats every 10 s.
        v.timeMs = digitAt(text, 5) * 1000u + digitAt(text, 7) * 100u;
        break;
    case 2:
        v.latitude = readCoordinate(text);
        break;
    case 3:
        // The hemisphere field follows the coordinate, so the sign is applied to the value just
        // read.
        if (text[0] == 'S') v.latitude = -v.latitude;
        break;
    case 4:
        v.longitude = readCoordinate(text);
        break;
    case 5:
        if (text[0] == 'W') v.longitude = -v.longitude;
        break;
    case 6:
        // Any quality digit above '0' counts as a fix; an empty field has '\0' and counts as none.
        v.fix = text[0] > '0';
        break;
    case 7:
        v.satellites = uint8_t(readNumber(text, 0));
        break;
    case 9:
        // One decimal of metres gives decimetres: "123.4" is 1234.
        v.altitudeDm = int32_t(readNumber(text, 1));
        break;
    default:
        break;
    }
}

void takeRmcField(int index, const char* text) {
    PendingValues& v = nmea.pending;
    switch (index) {
    case 1:
        v.rmcTime = readNumber(text, 2);
        v.rmcTimePresent = text[0] != '\0';
        break;
    case 7:
        v.speedKnotsTenths = readNumber(text, 1);
        break;
    case 8:
        v.courseTenths = readNumber(text, 1);
        break;
    case 9:
        v.date = readNumber(text, 0);
        v.datePresent = text[0] != '\0';
        break;
    default:
        break;
    }
}

// Satellites are stored as their fields arrive; only messages 1..4 and
// channels 1..16 have a place in the table.
void takeGsvField(int index, const char* text) {
    GpsNavigation& nav = driverGpsNavigation();
    if (index == 2) {
        nmea.gsvMessage = uint8_t(readNumber(text, 0));
        return;
    }
    if (index == 3) {
        const uint32_t inView = readNumber(text, 0);
        // Satellites in view are capped at 16, the size of the table.
        nav.satelliteCount = uint8_t(inView < kGsvChannels ? inView : kGsvChannels);
        return;
    }
    if (index < kGsvFirstSatelliteField) return;
    if (nmea.gsvMessage < 1 || nmea.gsvMessage > kGsvMessages) return;
    // Example: message 2, field 12 gives slot 2, part 0 and channel (2 - 1) * 4 + 2 + 1 = 7.
    const int slot = (index - kGsvFirstSatelliteField) / kGsvFieldsPerSatellite;
    const int part = (index - kGsvFirstSatelliteField) % kGsvFieldsPerSatellite;
    const int channel = (nmea.gsvMessage - 1) * kGsvFieldsPerSatellite + slot + 1;
    if (channel > kGsvChannels) return;
    GpsSatelliteEntry& entry = nav.satellites[channel - 1];
    if (part == 0) {
        entry.channel = uint8_t(channel);
        entry.id = uint8_t(readNumber(text, 0));
    } else if (part == 3) {
        entry.quality = 0;
        entry.cn0 = uint8_t(readNumber(text, 0));
    }
}

void endField() {
    nmea.field[nmea.length] = '\0';
    const char* text = nmea.field;
    const int index = nmea.fieldIndex;
    if (index == 0) {
        nmea.sentence = sentenceNamed(text);
        // A new sentence starts with empty pending values, so none carries over from an earlier
        // one.
        nmea.pending = {};
    } else {
        switch (nmea.sentence) {
        case kSentenceGga:
            takeGgaField(index, text);
            break;
        case kSentenceRmc:
            takeRmcField(index, text);
            break;
        case kSentenceGsa:
            if (index >= 15 && index <= 17) nmea.pending.dop[index - 15] = uint16_t(readNumber(text, 2));
            break;
        case kSentenceGsv:
            takeGsvField(index, text);
            break;
        default:
            break;
        }
    }
    // Saturates at 255, so a very long sentence never wraps back to field 0.
    if (nmea.fieldIndex < 255) nmea.fieldIndex++;
    nmea.length = 0;
    // Overlong is per field; the next field starts fresh.
    nmea.overlong = false;
}

void setClockFromRmc(const PendingValues& v) {
    if (isClockSet() || !v.rmcTimePresent || !v.datePresent) return;
    DateTime dt = {};
    dt.year = uint16_t(2000 + v.date % 100);
    dt.month = uint8_t(v.date / 100 % 100);
    dt.day = uint8_t(v.date / 10000 % 100);
    // rmcTime read with two decimals: "123456.78" is 12345678, giving 12 h, 34 min, 56 s and 780
    // ms.
    dt.hours = uint8_t(v.rmcTime / 1000000 % 100);
    dt.minutes = uint8_t(v.rmcTime / 10000 % 100);
    dt.seconds = uint8_t(v.rmcTime / 100 % 100);
    dt.millis = uint16_t(v.rmcTime % 100 * 10);
    setClockFromDateTime(&dt);
}

// A sentence whose checksum matched; true when it completes a solution.
bool takeSentence() {
    GpsSolution& s = driverGpsSolution();
    const PendingValues& v = nmea.pending;
    switch (nmea.sentence) {
    case kSentenceGga:
        // The fix flags follow every GGA, but the position is taken only with a fix; the interval
        // is updated either way.
        setGpsFixFlags(v.fix);
        if (v.fix) {
            s.latitude = v.latitude;
            s.longitude = v.longitude;
            s.satellites = v.satellites;
            s.altitude = v.altitudeDm * 10;
        }
        // The period of 10000 matches the 10-second window that timeMs is read in.
        s.solutionInterval = gpsIntervalFromTimeOfWeek(nmea.previousGgaTimeMs, v.timeMs, 10000);
        nmea.previousGgaTimeMs = v.timeMs;
        return true;
    case kSentenceRmc:
        // A tenth of a knot is 5.144 cm/s: 100 (10.0 kn) gives 514.
        s.groundSpeed = uint16_t(uint64_t(v.speedKnotsTenths) * 5144 / 1000);
        s.groundCourse = uint16_t(v.courseTenths);
        setClockFromRmc(v);
        return false;
    case kSentenceGsa:
        s.pdop = v.dop[0];
        s.hdop = v.dop[1];
        s.vdop = v.dop[2];
        return false;
    default:
        return false;
    }
}

char hexDigit(int value) { return "0123456789ABCDEF"[value & 15]; }

bool checksumMatches() {
    // Needs exactly two characters in upper-case hex, as hexDigit produces them.
    return nmea.checksumLength == 2 && nmea.checksumText[0] == hexDigit(nmea.checksum >> 4) &&
           nmea.checksumText[1] == hexDigit(nmea.checksum);
}

}  // namespace

bool parseNmeaByte(uint8_t c) {
    if (c == '$') {
        // A '$' clears everything but the last GGA time, which must survive so the next interval
        // can be measured across sentences.
        const uint32_t previous = nmea.previousGgaTimeMs;
        nmea = {};
        nmea.previousGgaTimeMs = previous;
        nmea.inSentence = true;
        return false;
    }
    if (!nmea.inSentence) return false;
    if (c == '\r' || c == '\n') {
        nmea.inSentence = false;
        // A line that ends without a '*' or with a bad checksum is dropped and its pending values
        // are never taken.
        return nmea.inChecksum && checksumMatches() && takeSentence();
    }
    if (nmea.inChecksum) {
        // Only the first two checksum characters are kept, but the count goes on, so a third
        // character fails the match.
        if (nmea.checksumLength < 2) nmea.checksumText[nmea.checksumLength] = char(c);
        if (nmea.checksumLength < 255) nmea.checksumLength++;
        return false;
    }
    if (c == '*') {
        endField();
        nmea.inChecksum = true;
        return false;
    }
    // Commas are part of the XOR; '$' and '*' are not.
    nmea.checksum ^= c;
    if (c == ',') {
        endField();
    } else if (nmea.length < kFieldChars) {
        nmea.field[nmea.length++] = char(c);
    } else {
        nmea.overlong = true;
    }
    return false;
}

// Unlike a '$', this also forgets the last GGA time.
void resetNmeaParser() { nmea = {}; }

}  // namespace avq::fw
