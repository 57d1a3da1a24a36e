/*
 * Bitwise checksum and hash routines over byte buffers. The stream helpers checksum everything
 * written to a ByteStream since a start pointer and append the result to that same stream. Each
 * block routine folds its step function over the bytes, so a running value can be carried across
 * calls.
 */
#include "firmware/base/crc.h"

namespace avq::fw {

uint16_t crc16CcittStep(uint16_t crc, uint8_t byte) {
    // The byte enters the top half because the register shifts most significant bit first.
    crc ^= uint16_t(byte << 8);
    for (int i = 0; i < 8; i++) {
        if (crc & 0x8000) {
            // A set top bit falls out on the shift, and the polynomial is XORed in its place.
            crc = uint16_t((crc << 1) ^ 0x1021);
        } else {
            crc = uint16_t(crc << 1);
        }
    }
    return crc;
}

uint16_t crc16Ccitt(uint16_t crc, const void* data, uint32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < n; i++) {
        crc = crc16CcittStep(crc, p[i]);
    }
    return crc;
}

void appendCrc16ToStream(ByteStream* s, const uint8_t* start) {
    // The length is the distance from start to the cursor, so start must point into this stream's
    // buffer at or before the cursor.
    uint16_t crc = crc16Ccitt(0, start, uint32_t(s->cursor - start));
    putStreamU16(s, crc);
}

uint8_t crc8Step(uint8_t crc, uint8_t byte, uint8_t poly) {
    crc ^= byte;
    for (int i = 0; i < 8; i++) {
        crc = (crc & 0x80) ? uint8_t((crc << 1) ^ poly) : uint8_t(crc << 1);
    }
    return crc;
}

uint8_t crc8Block(uint8_t crc, const void* data, uint32_t n, uint8_t poly) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < n; i++) {
        crc = crc8Step(crc, p[i], poly);
    }
    return crc;
}

void appendCrc8ToStream(ByteStream* s, const uint8_t* start, uint8_t poly) {
    uint8_t crc = crc8Block(0, start, uint32_t(s->cursor - start), poly);
    putStreamU8(s, crc);
}

uint8_t xorChecksum(uint8_t start, const void* data, uint32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < n; i++) {
        start ^= p[i];
    }
    return start;
}

void appendXorChecksumToStream(ByteStream* s, const uint8_t* start) {
    uint8_t x = xorChecksum(0, start, uint32_t(s->cursor - start));
    putStreamU8(s, x);
}

uint32_t fnv1Hash32(uint32_t hash, const void* data, uint32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < n; i++) {
        // Multiplying before the XOR is what makes this FNV-1 rather than FNV-1a; swapping the two
        // lines changes every hash.
        hash *= 16777619u;
        hash ^= p[i];
    }
    return hash;
}

}  // namespace avq::fw
