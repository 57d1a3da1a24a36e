#include "firmware/sim_board/virtual_gps.h"

#include <cstring>

namespace avq::fw {

namespace {

VirtualGpsFix fix = {};

}  // namespace

void setVirtualGpsSolution(double latitudeDeg, double longitudeDeg, double altitudeM, double groundSpeedMs,
                           double speed3dMs, double courseDeg)
{
    // Every conversion truncates toward zero.
    fix.latitude = int32_t(latitudeDeg * 1e7);
    fix.longitude = int32_t(longitudeDeg * 1e7);
    fix.altitude = int32_t(altitudeM * 100.0);
    fix.pdop = 10;
    fix.horizontalAccuracy = 500;
    fix.verticalAccuracy = 500;
    fix.speedAccuracy = 400;
    fix.speed3d = uint16_t(int32_t(speed3dMs * 100.0));
    fix.groundSpeed = uint16_t(int32_t(groundSpeedMs * 100.0));
    fix.groundCourse = uint16_t(int32_t(courseDeg * 10.0));
    fix.satellites = 12;
}

void copyVirtualGpsFix(void* out) { std::memcpy(out, &fix, sizeof(fix)); }
const VirtualGpsFix& virtualGpsFix() { return fix; }
void resetVirtualGps() { fix = {}; }

}  // namespace avq::fw
