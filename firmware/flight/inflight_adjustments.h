#pragma once

// Tuning changed from the radio in flight: while an auxiliary channel lies in
// an adjustment range, a second channel steps a value, sets it in proportion
// or selects a position. Changes mark the configuration unsaved; they are
// stored only when the pilot saves.

namespace avq::fw {

// One pass of the adjustment ranges (the RX task's mode step) on the current
// rate and PID profiles.
void processAdjustments();
// The working range lists are stale; rebuilt at the next pass.
void invalidateAdjustmentRanges();
void resetInflightAdjustments();

}  // namespace avq::fw
