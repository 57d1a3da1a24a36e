#pragma once
#include <cstdint>

#include "firmware/flight/gps.h"

// One simulated GPS fix, set by the facade from the simulated position and
// read by the GPS driver as if a receiver had sent it.

namespace avq::fw {

// The fix is the GPS driver's own solution record, so the driver copies it whole.
using VirtualGpsFix = GpsSolution;

void setVirtualGpsSolution(double latitudeDeg, double longitudeDeg, double altitudeM, double groundSpeedMs,
                           double speed3dMs, double courseDeg);
// Copies the whole fix into the caller's solution record (48 bytes).
void copyVirtualGpsFix(void* out);
const VirtualGpsFix& virtualGpsFix();
void resetVirtualGps();

}  // namespace avq::fw
