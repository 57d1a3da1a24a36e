#include "firmware/flight/dispatch.h"

#include "core/assert.h"
#include "firmware/base/board_calls.h"

namespace avq::fw {

namespace {

struct DispatchQueue {
    DispatchEntry* head;
    uint8_t enabled;
};
DispatchQueue queue;

}  // namespace

void startDispatch() { queue.enabled = 1; }
bool isDispatchEnabled() { return queue.enabled != 0; }

void scheduleDispatchEntry(DispatchEntry* entry, uint32_t delayUs) {
    AVQ_ASSERT(entry && entry->callback);
    if (entry->queued) return;
    const uint32_t now = getSimMicros();
    entry->due = int32_t(now + delayUs);
    // Before the first entry that is not due earlier, so equal due times run
    // newest first; the clock wraps, so times compare by signed difference.
    DispatchEntry** link = &queue.head;
    while (*link && int32_t(uint32_t((*link)->due) - now - delayUs) < 0) link = &(*link)->next;
    entry->next = *link;
    *link = entry;
    entry->queued = 1;
}

void runDueDispatchEntries(uint32_t now) {
    while (queue.head && int32_t(now - uint32_t(queue.head->due)) >= 0) {
        DispatchEntry* entry = queue.head;
        queue.head = entry->next;
        entry->next = nullptr;
        entry->queued = 0;
        entry->callback(entry);
    }
}

void resetDispatch() {
    for (DispatchEntry* entry = queue.head; entry;) {
        DispatchEntry* next = entry->next;
        entry->next = nullptr;
        entry->queued = 0;
        entry = next;
    }
    queue = {};
}

}  // namespace avq::fw
