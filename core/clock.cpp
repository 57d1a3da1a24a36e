/*
 * Measures seconds on the steady clock from a shared epoch held as an atomic nanosecond count. The
 * epoch is fixed by the first reader unless setClockEpoch stores one, and the int64 minimum marks
 * it as unset.
 */
#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace avq {

namespace {

constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> gEpoch{kUnset};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first setter wins; every racer returns the stored value.
int64_t setEpochIfUnset(int64_t reading) {
    int64_t expected = kUnset;
    gEpoch.compare_exchange_strong(expected, reading);
    return gEpoch.load();
}

}  // namespace

int64_t clockEpoch() {
    int64_t e = gEpoch.load();
    if (e != kUnset) return e;
    return setEpochIfUnset(steadyNs());
}

// Overwrites without checking, so times taken before this call were measured against the old
// epoch.
void setClockEpoch(int64_t epochNs) { gEpoch.store(epochNs); }

double nowSeconds() {
    int64_t t = steadyNs();
    return static_cast<double>(t - clockEpoch()) * 1e-9;
}

}  // namespace avq
