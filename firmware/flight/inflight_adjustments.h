#pragma once

// Tuning changed from the sticks and switches in flight.

namespace avq::fw {

// One pass of the adjustment ranges (the RX task's mode step).
void processInflightAdjustments();
// The working range lists are stale; rebuilt at the next pass.
void invalidateAdjustmentRanges();

}  // namespace avq::fw
