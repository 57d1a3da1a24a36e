/*
 * Keeps the process-wide assertion handler in an atomic so it can be swapped while checks run, and
 * sends every failed check to whichever handler is current.
 */
#include "core/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace avq {

namespace {

void abortWithMessage(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

std::atomic<AssertHandler> gHandler{abortWithMessage};

}  // namespace

AssertHandler setAssertHandler(AssertHandler handler) {
    // A null handler is mapped to the default, so the stored pointer is never null when
    // assertFailed calls it.
    return gHandler.exchange(handler ? handler : abortWithMessage);
}

void assertFailed(const char* condition, const char* file, int line) { gHandler.load()(condition, file, line); }

}  // namespace avq
