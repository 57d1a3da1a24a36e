#pragma once

// Simplified tuning: a PID profile's gains and the D-term and gyro low-pass
// cut-offs derived from slider values stored beside them.

namespace avq::fw {

struct PidTuningSet;
struct GyroConfig;

void applySimplifiedTuning(PidTuningSet* profile, GyroConfig* gyro);
// Switches the PID, D-term filter and gyro filter sliders off.
void disableSimplifiedTuning(PidTuningSet* profile, GyroConfig* gyro);

}  // namespace avq::fw
