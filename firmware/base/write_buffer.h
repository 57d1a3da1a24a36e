#pragma once
#include <cstdint>

namespace avq::fw {

using WriteBufferFlushFn = void (*)(void* arg, const uint8_t* bytes, int32_t count);

// Collects bytes and hands them on whenever the buffer fills.
struct WriteBuffer {
    WriteBufferFlushFn flush;
    void* arg;
    uint8_t* buffer;
    uint8_t capacity;
    uint8_t length;
};

void initWriteBuffer(WriteBuffer* w, uint8_t* buffer, uint8_t capacity, WriteBufferFlushFn flush, void* arg);
void appendToWriteBuffer(WriteBuffer* w, uint8_t byte);
void flushWriteBuffer(WriteBuffer* w);

}  // namespace avq::fw
