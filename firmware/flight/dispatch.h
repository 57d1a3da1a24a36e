#pragma once
#include <cstdint>

// Deferred callbacks run by the DISPATCH task in order of their due time.
// Entries belong to their callers and live as long as the firmware.

namespace avq::fw {

struct DispatchEntry;
using DispatchCallback = void (*)(DispatchEntry* entry);

struct DispatchEntry {
    DispatchCallback callback;
    int32_t due;  // us, simulated clock
    DispatchEntry* next;
    uint8_t queued;
};

void startDispatch();
// Whether the DISPATCH task should be runnable.
bool isDispatchEnabled();
// Queues the entry delayUs from now; an entry already queued keeps its due time.
void scheduleDispatchEntry(DispatchEntry* entry, uint32_t delayUs);
// Task DISPATCH: unlinks and calls every entry whose due time has come.
void runDueDispatchEntries(uint32_t now);
// Empty and disabled, as at power-on.
void resetDispatch();

}  // namespace avq::fw
