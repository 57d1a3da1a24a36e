#pragma once
#include <cstdint>

// One simulated GPS fix, set by the facade from the simulated position and
// read by the GPS driver as if a receiver had sent it.

namespace avq {

// Same layout as the GPS driver's solution record.
struct VirtualGpsFix {
    int32_t latitude;        // 1e-7 degree
    int32_t longitude;
    int32_t altitude;        // cm
    uint16_t pdop;           // x 100
    uint16_t hdop;
    uint16_t vdop;
    uint16_t reserved18;
    uint32_t horizontalAccuracy;   // mm
    uint32_t verticalAccuracy;
    uint32_t speedAccuracy;        // mm/s
    uint16_t speed3d;        // cm/s
    uint16_t groundSpeed;
    uint16_t groundCourse;   // 0.1 degree
    uint8_t satellites;
    uint8_t reserved39;
    uint32_t timeOfWeek;     // ms
    uint32_t solutionInterval;
};
static_assert(sizeof(VirtualGpsFix) == 48);

void setVirtualGpsSolution(double latitudeDeg, double longitudeDeg, double altitudeM, double groundSpeedMs,
                           double speed3dMs, double courseDeg);
// Copies the whole fix into the caller's solution record (48 bytes).
void copyVirtualGpsFix(void* out);
const VirtualGpsFix& virtualGpsFix();
void resetVirtualGps();

}  // namespace avq
