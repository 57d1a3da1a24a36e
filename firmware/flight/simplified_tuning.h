#pragma once

// Simplified tuning: a PID profile's gains and the D-term and gyro low-pass
// cut-offs derived from slider values stored beside them. Nothing runs on its
// own: the command line, MSP and the menus apply it after a slider changes.

namespace avq::fw {

struct PidTuningSet;
struct GyroConfig;

enum SimplifiedPidsMode : unsigned char { kSimplifiedOff = 0, kSimplifiedRp = 1, kSimplifiedRpy = 2 };

// The gains from the sliders: roll always, pitch in RP and RPY, yaw in RPY.
void computeSimplifiedPids(PidTuningSet* profile);
// The gains, unless the profile's mode is OFF.
void applySimplifiedPidTuning(PidTuningSet* profile);
// The D-term (gyro) cut-offs, when that filter's switch is on.
void applySimplifiedDtermFilterTuning(PidTuningSet* profile);
void applySimplifiedGyroFilterTuning(GyroConfig* gyro);
// The three above, in that order.
void applySimplifiedTuning(PidTuningSet* profile, GyroConfig* gyro);
// Switches the PID, D-term filter and gyro filter sliders off.
void disableSimplifiedTuning(PidTuningSet* profile, GyroConfig* gyro);

}  // namespace avq::fw
