/*
 * Keeps the receiver's driver, solution and navigation records in file-local storage and hands
 * them out by reference, so the task and both parsers share one copy of each. Entering a link
 * state stamps the entry and last-solution times, drops the GPS sensor and clears the step and
 * acknowledgement progress.
 */
#include "firmware/flight/gps_driver.h"

#include <algorithm>

#include "firmware/base/board_calls.h"
#include "firmware/flight/gps_solution.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

const uint32_t kBaudOfRow[kGpsBaudRows] = {230400, 115200, 57600, 38400, 19200, 9600};

GpsNavigation navigation = {};
GpsSolution solution = {};
GpsDriver driver = {};

}  // namespace

GpsDriver& gpsDriver() { return driver; }
GpsNavigation& driverGpsNavigation() { return navigation; }
GpsSolution& driverGpsSolution() { return solution; }

void enterGpsState(GpsLinkState state) {
    const uint32_t nowMs = getSimMillis();
    driver.state = state;
    driver.lastSolutionMs = nowMs;
    markSensorAbsent(kSensorGps);
    driver.step = 0;
    driver.ack = kAckNone;
    driver.stateEnteredMs = nowMs;
}

uint32_t gpsIntervalFromTimeOfWeek(uint32_t previous, uint32_t current, uint32_t period) {
    // Wraps across the period: previous 9800, current 200, period 10000 gives -9600, plus 10000 is
    // 400 ms, inside the clamp.
    int64_t d = (int64_t(current) - int64_t(previous)) % int64_t(period);
    if (d < 0) d += period;
    return uint32_t(std::clamp<int64_t>(d, 50, 2500));
}

// A row outside 0..5 falls back to row 0.
uint32_t gpsBaudOfRow(int row) { return kBaudOfRow[row >= 0 && row < kGpsBaudRows ? row : 0]; }

void setGpsFixFlags(bool fix) {
    if (fix) {
        setStateFlag(kStateGpsFix | kStateGpsFixSeen);
    } else {
        clearStateFlag(kStateGpsFix);
    }
}

}  // namespace avq::fw
