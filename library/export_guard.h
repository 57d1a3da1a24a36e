#pragma once
// The common shape of an export: the context's lock held for the whole call,
// the initialisation and drone-handle checks, and no exception ever crossing
// into the game.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "include/aviqor.h"
#include "library/global_context.h"
#include "library/report_error.h"

namespace avq {

template <class Body>
int guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return reportError(AVQ_ERROR_INTERNAL, "out of memory");
    } catch (const std::exception& e) {
        return reportError(AVQ_ERROR_INTERNAL, "%s", e.what());
    }
}

// Locked, and initialised or AVQ_ERROR_NOT_INITIALIZED.
template <class Body>
int initializedExport(Body&& body) {
    return guarded([&]() -> int {
        GlobalContext& context = globalContext();
        std::lock_guard<std::recursive_mutex> lock(context.mutex);
        if (!context.initialized.load()) return reportError(AVQ_ERROR_NOT_INITIALIZED, "call avq_global_init first");
        return body(context);
    });
}

// As initializedExport, and drone must be the live drone.
template <class Body>
int droneExport(const avq_drone* drone, Body&& body) {
    return initializedExport([&](GlobalContext& context) -> int {
        if (!context.isLiveDrone(drone))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "invalid or deleted drone handle");
        return body(context);
    });
}

// Locked, no initialisation needed.
template <class Body>
int lockedCall(Body&& body) {
    return guarded([&]() -> int {
        GlobalContext& context = globalContext();
        std::lock_guard<std::recursive_mutex> lock(context.mutex);
        return body(context);
    });
}

// As lockedCall, for exports that return nothing.
template <class Body>
void lockedExport(Body&& body) {
    lockedCall([&](GlobalContext& context) -> int {
        body(context);
        return AVQ_OK;
    });
}

// As lockedExport, for queries: the body's value, or a zero value when it failed.
template <class Body>
auto lockedValue(Body&& body) {
    decltype(body(globalContext())) result{};
    lockedExport([&](GlobalContext& context) { result = body(context); });
    return result;
}

// An output record filled whole, handed out as its first min(struct_size,
// full size) bytes, with struct_size set to that count.
template <class Record>
void copyOutputPrefix(Record& full, Record* out) {
    const uint32_t n = std::min<uint32_t>(out->struct_size, sizeof full);
    full.struct_size = n;
    std::memcpy(static_cast<void*>(out), &full, n);
}

}  // namespace avq
