#pragma once
#include <cstdint>

#include "firmware/io/msp.h"

// Fields of MSP payloads, little-endian. Writers stop at the reply's end and
// mark it overflowed instead of running past it; readers give the bytes that
// are there (zeros for the missing rest of a field).

namespace avq::fw {

void mspPutU8(MspFrame* f, uint8_t v);
void mspPutU16(MspFrame* f, uint16_t v);
void mspPutU32(MspFrame* f, uint32_t v);
void mspPutBytes(MspFrame* f, const void* data, int n);
void mspPutZeros(MspFrame* f, int n);
// The characters without a terminator.
void mspPutText(MspFrame* f, const char* text);
// One length byte (at most 255), then the characters.
void mspPutCountedText(MspFrame* f, const char* text);
int mspRoomLeft(const MspFrame* f);

uint8_t mspGetU8(MspFrame* f);
uint16_t mspGetU16(MspFrame* f);
uint32_t mspGetU32(MspFrame* f);
void mspSkip(MspFrame* f, int n);
int mspBytesLeft(const MspFrame* f);

}  // namespace avq::fw
