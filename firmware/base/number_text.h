#pragma once
#include <cstdint>

namespace avq::fw {

// Digits of an unsigned value in base 2..16, NUL-terminated.
void unsignedToText(uint32_t v, int32_t base, bool upper, char* buf);
void signedToDecimalText(int32_t v, char* buf);
// Digits in base up to 36; returns the position after them (no NUL).
char* appendDigitsInBase(uint32_t v, char* buf, int32_t base);
// Leading "-" for negatives; a base outside 2..36 means 10; NUL-terminated.
char* formatSignedInBase(int32_t v, char* buf, int32_t base);
// first: the character already taken from *cursor's text; returns the first
// character that is not a digit below base.
char parseDigitsInBase(char first, const char** cursor, int32_t base, int32_t* out);
// Sign column, integer part, "." and exactly three decimals.
char* floatToText(float x, char* buf);
float textToFloat(const char* text);
uint32_t floatBitsAsU32(float x);
inline uint32_t encodeZigZag(int32_t v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }

// Two fixed figures shown by the command line's status output.
uint32_t reportedStackSize();
uint32_t reportedStackAddress();

}  // namespace avq::fw
