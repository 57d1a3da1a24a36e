/*
 * Converts integers, and floats with three fixed places, to text, and parses digits and decimal
 * floats back. appendDigitsInBase is the shared digit writer for the formatting calls. It writes
 * no terminator and checks no bounds, so each caller sizes the buffer and adds the '\0'.
 */
#include "firmware/base/number_text.h"

#include <cmath>
#include <cstring>

namespace avq::fw {

namespace {

const char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void unsignedToText(uint32_t v, int32_t base, bool upper, char* buf) {
    if (base < 2 || base > 16) base = 10;
    char* end = appendDigitsInBase(v, buf, base);
    *end = '\0';
    if (upper) return;
    for (char* p = buf; p < end; p++) {
        // Only letters change, since every digit character sorts below 'A'.
        if (*p >= 'A') *p = char(*p - 'A' + 'a');
    }
}

void signedToDecimalText(int32_t v, char* buf) { formatSignedInBase(v, buf, 10); }

char* appendDigitsInBase(uint32_t v, char* buf, int32_t base) {
    if (base < 2 || base > 36) base = 10;
    char tmp[33];
    int n = 0;
    // The do-while writes "0" for zero. Digits come out least significant first into tmp, whose 33
    // bytes hold 32 binary digits, and are copied back reversed, so 255 in base 16 gives "FF".
    do {
        tmp[n++] = kDigits36[v % uint32_t(base)];
        v /= uint32_t(base);
    } while (v);
    while (n) *buf++ = tmp[--n];
    return buf;
}

char* formatSignedInBase(int32_t v, char* buf, int32_t base) {
    if (base < 2 || base > 36) base = 10;
    char* p = buf;
    uint32_t magnitude = uint32_t(v);
    if (v < 0) {
        *p++ = '-';
        // Negating as unsigned handles INT32_MIN: 0u - 0x80000000 is 0x80000000, which prints as
        // 2147483648.
        magnitude = 0u - magnitude;
    }
    p = appendDigitsInBase(magnitude, p, base);
    *p = '\0';
    return buf;
}

char parseDigitsInBase(char first, const char** cursor, int32_t base, int32_t* out) {
    int32_t value = 0;
    int d;
    // digitValue knows only hex digits, so bases above 16 stop at 'G'. With first '1' and the
    // cursor at "2x" in base 10, value is 12, 'x' is returned, and the cursor is left just past
    // it.
    while ((d = digitValue(first)) >= 0 && d < base) {
        value = int32_t(uint32_t(value) * uint32_t(base) + uint32_t(d));
        first = *(*cursor)++;
    }
    *out = value;
    return first;
}

char* floatToText(float x, char* buf) {
    // Adding ±0.0005 before scaling rounds to thousandths, so 3.14159 prints " 3.142" and -0.5
    // prints "-0.500". Zero takes the minus branch but truncates to 0, giving " 0.000".
    int32_t v = int32_t((x > 0 ? x + 0.0005f : x - 0.0005f) * 1000.0f);
    uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    char* p = buf;
    *p++ = v < 0 ? '-' : ' ';
    p = appendDigitsInBase(magnitude / 1000, p, 10);
    *p++ = '.';
    uint32_t frac = magnitude % 1000;
    *p++ = char('0' + frac / 100);
    *p++ = char('0' + frac / 10 % 10);
    *p++ = char('0' + frac % 10);
    *p = '\0';
    return buf;
}

float textToFloat(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    double sign = 1.0;
    if (*p == '-') {
        sign = -1.0;
        p++;
    } else if (*p == '+') {
        p++;
    }
    double value = 0.0;
    while (*p >= '0' && *p <= '9') value = value * 10.0 + (*p++ - '0');
    if (*p == '.') {
        p++;
        double scale = 0.1;
        while (*p >= '0' && *p <= '9') {
            value += (*p++ - '0') * scale;
            scale *= 0.1;
        }
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        bool negative = false;
        if (*p == '-') {
            negative = true;
            p++;
        } else if (*p == '+') {
            p++;
        }
        int exponent = 0;
        while (*p >= '0' && *p <= '9') {
            exponent = exponent * 10 + (*p++ - '0');
            // Clamping stops long exponent strings from overflowing int; "-1.5e2" parses to -150.
            if (exponent > 308) exponent = 308;
        }
        value *= pow(10.0, negative ? -exponent : exponent);
    }
    return float(sign * value);
}

uint32_t floatBitsAsU32(float x) {
    uint32_t bits;
    // memcpy reads the bit pattern without breaking aliasing rules.
    memcpy(&bits, &x, sizeof(bits));
    return bits;
}

uint32_t reportedStackSize() { return 0x2000; }

uint32_t reportedStackAddress() { return 0x20000000; }

}  // namespace avq::fw
