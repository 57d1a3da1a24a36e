/*
 * Holds one simulated GPS fix in the driver's own solution layout. setVirtualGpsSolution converts
 * degrees, metres and metres per second into the fix's scaled integers and fills fixed quality
 * figures. The driver then reads the fix whole by copy or by reference.
 */
#include "firmware/sim_board/virtual_gps.h"

#include <cstring>

#include "firmware/base/maths.h"

namespace avq::fw {

namespace {

VirtualGpsFix fix = {};

}  // namespace

void setVirtualGpsSolution(double latitudeDeg, double longitudeDeg, double altitudeM, double groundSpeedMs,
                           double speed3dMs, double courseDeg) {
    // Every conversion truncates toward zero; a position or speed from a
    // diverged flight model saturates, NaN reads as 0.
    fix.latitude = saturatingCast<int32_t>(latitudeDeg * 1e7);
    fix.longitude = saturatingCast<int32_t>(longitudeDeg * 1e7);
    fix.altitude = saturatingCast<int32_t>(altitudeM * 100.0);
    // Quality figures and the satellite count are the same constants on every call, whatever the
    // position.
    fix.pdop = 10;
    fix.horizontalAccuracy = 500;
    fix.verticalAccuracy = 500;
    fix.speedAccuracy = 400;
    fix.speed3d = saturatingCast<uint16_t>(speed3dMs * 100.0);
    fix.groundSpeed = saturatingCast<uint16_t>(groundSpeedMs * 100.0);
    fix.groundCourse = saturatingCast<uint16_t>(courseDeg * 10.0);
    fix.satellites = 12;
}

// Copies sizeof(fix) bytes, so out must point at a record at least that large.
void copyVirtualGpsFix(void* out) { std::memcpy(out, &fix, sizeof(fix)); }
const VirtualGpsFix& virtualGpsFix() { return fix; }
void resetVirtualGps() { fix = {}; }

}  // namespace avq::fw
