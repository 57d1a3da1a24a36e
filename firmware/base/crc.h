#pragma once
#include <cstdint>

#include "firmware/base/byte_stream.h"

namespace avq::fw {

// CRC-16 polynomial 0x1021, most significant bit first, no final XOR; the
// caller picks the start value (0xFFFF for the EEPROM image, 0 for frames).
uint16_t crc16CcittStep(uint16_t crc, uint8_t byte);
uint16_t crc16Ccitt(uint16_t crc, const void* data, uint32_t n);
// CRC-16 from 0 over [start, cursor), appended little-endian.
void appendCrc16ToStream(ByteStream* s, const uint8_t* start);

// CRC-8, most significant bit first, with the caller's polynomial.
uint8_t crc8Step(uint8_t crc, uint8_t byte, uint8_t poly);
uint8_t crc8Block(uint8_t crc, const void* data, uint32_t n, uint8_t poly);
void appendCrc8ToStream(ByteStream* s, const uint8_t* start, uint8_t poly);

uint8_t xorChecksum(uint8_t start, const void* data, uint32_t n);
void appendXorChecksumToStream(ByteStream* s, const uint8_t* start);

// FNV-1 (multiply, then XOR); callers start from 0x811C9DC5.
uint32_t fnv1Hash32(uint32_t hash, const void* data, uint32_t n);

}  // namespace avq::fw
