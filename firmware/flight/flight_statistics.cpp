/*
 * Adds flight count, armed time and GPS distance to the stats configuration at disarm, and saves
 * it later through a dispatch entry. beginStatsFlight records the arming time and distance.
 * endStatsFlight adds the flight if it was armed long enough and schedules saveStatsWhenStill.
 * That callback retries every half second until the craft is still, and writes only when no other
 * unsaved change is pending.
 */
#include "firmware/flight/flight_statistics.h"

#include <cmath>
#include <cstdint>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/dispatch.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

constexpr uint32_t kSaveRetryUs = 500000;

struct FlightStatistics {
    uint32_t armedAtMs;
    uint32_t distanceAtArmingCm;
    uint8_t changed;
    DispatchEntry saveEntry;
};
// The dispatch entry is bound to saveStatsWhenStill from the start.
FlightStatistics stats = {0, 0, 0, {saveStatsWhenStill, 0, nullptr, 0}};

bool isCraftStill(uint8_t limitDegPerSec) {
    // A limit of 0 skips the stillness check.
    if (limitDegPerSec == 0) return true;
    for (int axis = 0; axis < 3; ++axis) {
        // The negated comparison makes a NaN gyro rate count as moving.
        if (!(float(limitDegPerSec) > std::fabs(readGyroRate(axis)))) return false;
    }
    return true;
}

}  // namespace

void beginStatsFlight() {
    stats.armedAtMs = getSimMillis();
    stats.distanceAtArmingCm = gpsNavigation().travelledDistanceCm;
}

void endStatsFlight() {
    StatsConfig& config = statsConfig();
    // A negative minimum time turns statistics off entirely.
    if (config.stats_min_armed_time_s < 0) return;
    // Unsigned subtraction stays correct across a wrap of the millisecond counter.
    const uint32_t armedSeconds = (getSimMillis() - stats.armedAtMs) / 1000;
    if (armedSeconds >= uint32_t(config.stats_min_armed_time_s)) {
        stats.changed = 1;
        // The centimetres travelled since arming, in whole metres; the remainder of each flight is
        // dropped.
        config.stats_total_dist_m += (gpsNavigation().travelledDistanceCm - stats.distanceAtArmingCm) / 100;
        config.stats_total_flights += 1;
        config.stats_total_time_s += armedSeconds;
    }
    // Also schedules when a short flight follows an earlier change that was not yet saved.
    if (stats.changed) scheduleDispatchEntry(&stats.saveEntry, kSaveRetryUs);
}

void saveStatsWhenStill(DispatchEntry* entry) {
    if (isArmed()) return;
    // Other unsaved changes are the pilot's to keep or drop: this path never
    // writes them.
    if (!configHasUnsavedChanges()) {
        if (isCraftStill(statsConfig().stats_save_move_limit)) {
            storeConfiguration();
            startBeeper(kBeeperDisarming);
        } else {
            // While the craft moves, the save is retried after 0.5 s.
            scheduleDispatchEntry(entry, kSaveRetryUs);
        }
    }
    // Cleared on every disarmed path, including when other unsaved changes blocked the write, so
    // no further retry follows.
    stats.changed = 0;
}

void resetFlightStatistics() {
    stats.armedAtMs = 0;
    stats.distanceAtArmingCm = 0;
    stats.changed = 0;
}

}  // namespace avq::fw
