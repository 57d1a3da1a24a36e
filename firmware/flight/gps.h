#pragma once
#include <cstdint>

// The GPS driver's solution and the navigation state built from it.

namespace avq::fw {

// Same layout as the simulator's virtual fix, so a fix copies in whole.
struct GpsSolution {
    int32_t latitude;        // 1e-7 degree
    int32_t longitude;
    int32_t altitude;        // cm
    uint16_t pdop;           // dilution x 100
    uint16_t hdop;
    uint16_t vdop;
    uint16_t reserved18;
    uint32_t horizontalAccuracy;   // mm
    uint32_t verticalAccuracy;
    uint32_t speedAccuracy;        // mm/s
    uint16_t speed3d;        // cm/s
    uint16_t groundSpeed;    // cm/s
    uint16_t groundCourse;   // 0.1 degree
    uint8_t satellites;
    uint8_t reserved39;
    uint32_t timeOfWeek;     // ms
    uint32_t solutionInterval;
};
static_assert(sizeof(GpsSolution) == 48);

struct GpsPosition {
    int32_t latitude;   // 1e-7 degree
    int32_t longitude;
    int32_t altitude;   // cm
};

struct GpsNavigation {
    GpsPosition home;
    uint32_t distanceToHomeCm;
    uint16_t distanceToHomeM;
    int16_t directionToHome;  // 0.1 degree, 0..3599, from the craft to home
    uint8_t hostPinnedHome;   // the host fixed the home
    uint32_t travelledDistanceCm;
    GpsPosition lastPosition;
};

GpsSolution& gpsSolution();
GpsNavigation& gpsNavigation();

void startGps();
void runGpsTask(uint32_t now);
void captureGpsHome();
float setLongitudeScale(int32_t latitude);
void computeDistanceAndBearing(const GpsPosition* from, const GpsPosition* to, bool threeD, uint32_t* distanceCm,
                               int32_t* bearingCentidegrees);
// out[0] east, out[1] north, cm.
void measureGpsOffset(int32_t fromLatitude, int32_t fromLongitude, int32_t toLatitude, int32_t toLongitude,
                      float* out);
bool isGpsLinkUp();
bool checkGpsSampleFresh(uint16_t* stamp);
float readGpsIntervalSec();
float readGpsRateHz();
bool gpsHasFix();

void resetGps();

}  // namespace avq::fw
