/*
 * Batches bytes in a caller-owned buffer and hands them, with arg, to the flush callback.
 * appendToWriteBuffer flushes as soon as length reaches capacity, and flushWriteBuffer sends any
 * partial batch.
 */
#include "firmware/base/write_buffer.h"

namespace avq::fw {

void initWriteBuffer(WriteBuffer* w, uint8_t* buffer, uint8_t capacity, WriteBufferFlushFn flush, void* arg) {
    w->flush = flush;
    w->arg = arg;
    w->buffer = buffer;
    w->capacity = capacity;
    w->length = 0;
}

void appendToWriteBuffer(WriteBuffer* w, uint8_t byte) {
    w->buffer[w->length++] = byte;
    if (w->length >= w->capacity) {
        w->flush(w->arg, w->buffer, w->length);
        w->length = 0;
    }
}

void flushWriteBuffer(WriteBuffer* w) {
    if (w->length) {
        w->flush(w->arg, w->buffer, w->length);
        w->length = 0;
    }
}

}  // namespace avq::fw
