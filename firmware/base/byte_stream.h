#pragma once
#include <cstdint>

namespace avq::fw {

// A cursor over a caller buffer. Writers never check the end: the caller sizes
// the buffer; the end only bounds reads.
struct ByteStream {
    uint8_t* cursor;
    uint8_t* end;
};

void initStream(ByteStream* s, uint8_t* begin, uint8_t* end);

void putStreamU8(ByteStream* s, uint8_t v);
void putStreamU16(ByteStream* s, uint16_t v);
void putStreamU32(ByteStream* s, uint32_t v);
void putStreamU16BigEndian(ByteStream* s, uint16_t v);
void putStreamU32BigEndian(ByteStream* s, uint32_t v);
void fillStreamBytes(ByteStream* s, uint8_t value, int32_t n);
void putStreamBytes(ByteStream* s, const void* src, int32_t n);
void putStreamText(ByteStream* s, const char* text);
void putStreamTextWithNul(ByteStream* s, const char* text);
void putStreamCountedText(ByteStream* s, const char* text);

uint8_t getStreamU8(ByteStream* s);
uint16_t getStreamU16(ByteStream* s);
uint32_t getStreamU32(ByteStream* s);
void getStreamBytes(ByteStream* s, void* dst, int32_t n);

int32_t streamBytesLeft(const ByteStream* s);
uint8_t* streamCursor(const ByteStream* s);
uint8_t* streamPosition(const ByteStream* s);
void skipStreamBytes(ByteStream* s, int32_t n);
// A written frame becomes readable: end = cursor, cursor = start.
void switchStreamToReading(ByteStream* s, uint8_t* start);

}  // namespace avq::fw
