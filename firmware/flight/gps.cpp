#include "firmware/flight/gps.h"

#include <cmath>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/maths.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

GpsNavigation navigation = {};
GpsSolution solution = {};

constexpr float kCmPerE7Degree = 1.113195f;
constexpr uint8_t kMinFixSatellites = 4;

struct GpsDriverState {
    bool started;
    bool receiving;
    float longitudeScale;
    uint16_t solutionCount;
    uint32_t lastSolutionTime;
    float intervalSec;
    bool haveLastPosition;
};
GpsDriverState driver = {false, false, 1.0f, 0, 0, 0.0f, false};

// Taken wide: a 32-bit difference across the date line wraps before it can
// be brought back into +-180 degrees.
int32_t wrapLongitudeDifference(int32_t from, int32_t to)
{
    int64_t d = int64_t(to) - int64_t(from);
    if (d > 1800000000) d -= 3600000000LL;
    if (d < -1799999999) d += 3600000000LL;
    return int32_t(d);
}

GpsPosition currentPosition() { return {solution.latitude, solution.longitude, solution.altitude}; }

void updateHomeVector()
{
    if (!isStateFlagSet(kStateGpsHomeFixed)) return;
    const GpsPosition here = currentPosition();
    uint32_t distance = 0;
    int32_t bearing = 0;
    computeDistanceAndBearing(&here, &navigation.home, false, &distance, &bearing);
    navigation.distanceToHomeCm = distance;
    navigation.distanceToHomeM = uint16_t(distance / 100);
    navigation.directionToHome = int16_t(bearing / 10);
}

}  // namespace

GpsNavigation& gpsNavigation() { return navigation; }
GpsSolution& gpsSolution() { return solution; }

bool gpsHasFix()
{
    return isStateFlagSet(kStateGpsFix);
}

void startGps()
{
    memset(&solution, 0, sizeof(solution));
    driver.started = true;
    driver.solutionCount = 0;
    driver.lastSolutionTime = 0;
    driver.intervalSec = 0;
    driver.haveLastPosition = false;
    markSensorAbsent(kSensorGps);
    // The simulator's receiver is the virtual one; it is always delivering.
    driver.receiving = gpsConfig().provider == kGpsVirtual;
}

void runGpsTask(uint32_t now)
{
    if (!driver.receiving) return;
    board().readGpsFix(&solution);
    markSensorPresent(kSensorGps);
    if (solution.satellites >= kMinFixSatellites) {
        setStateFlag(kStateGpsFix);
    } else {
        clearStateFlag(kStateGpsFix);
        return;
    }
    if (driver.lastSolutionTime != 0) driver.intervalSec = float(now - driver.lastSolutionTime) * 1e-6f;
    driver.lastSolutionTime = now;
    driver.solutionCount++;
    setLongitudeScale(solution.latitude);
    const GpsPosition here = currentPosition();
    if (driver.haveLastPosition) {
        uint32_t step = 0;
        computeDistanceAndBearing(&navigation.lastPosition, &here, false, &step, nullptr);
        navigation.travelledDistanceCm += step;
    }
    navigation.lastPosition = here;
    driver.haveLastPosition = true;
    updateHomeVector();
}

void captureGpsHome()
{
    if (gpsHasFix() && solution.satellites >= gpsRescueConfig().gps_rescue_min_sats) {
        bool keep = isStateFlagSet(kStateGpsHomeFixed) && gpsConfig().setHomePointOnce;
        if (!keep) {
            navigation.home = currentPosition();
            setLongitudeScale(solution.latitude);
            setStateFlag(kStateGpsHomeFixed);
        }
    }
    navigation.travelledDistanceCm = 0;
    navigation.lastPosition = currentPosition();
    driver.haveLastPosition = true;
}

float setLongitudeScale(int32_t latitude)
{
    float radians = float(latitude) * 1e-7f * kRadiansPerDegree;
    driver.longitudeScale = cosf(radians);
    return driver.longitudeScale;
}

void computeDistanceAndBearing(const GpsPosition* from, const GpsPosition* to, bool threeD, uint32_t* distanceCm,
                               int32_t* bearingCentidegrees)
{
    // Differences taken wide: positions from a diverged flight model reach
    // the ends of the 32-bit range.
    float north = float(int64_t(to->latitude) - from->latitude) * kCmPerE7Degree;
    float east = float(wrapLongitudeDifference(from->longitude, to->longitude)) * driver.longitudeScale *
                 kCmPerE7Degree;
    float squared = north * north + east * east;
    if (threeD) {
        float up = float(int64_t(to->altitude) - from->altitude);
        squared += up * up;
    }
    if (distanceCm) *distanceCm = saturatingCast<uint32_t>(sqrtf(squared));
    if (bearingCentidegrees) {
        int32_t bearing = int32_t(9000.0f - atan2f(north, east) * 5729.578f);
        if (bearing < 0) bearing += 36000;
        *bearingCentidegrees = bearing;
    }
}

void measureGpsOffset(int32_t fromLatitude, int32_t fromLongitude, int32_t toLatitude, int32_t toLongitude,
                      float* out)
{
    int32_t dLon = wrapLongitudeDifference(fromLongitude, toLongitude);
    out[0] = float(dLon) * driver.longitudeScale * kCmPerE7Degree;
    out[1] = float(int32_t(uint32_t(toLatitude) - uint32_t(fromLatitude))) * kCmPerE7Degree;
}

bool isGpsLinkUp()
{
    return driver.receiving;
}

bool checkGpsSampleFresh(uint16_t* stamp)
{
    if (*stamp == driver.solutionCount) return false;
    *stamp = driver.solutionCount;
    return true;
}

float readGpsIntervalSec()
{
    return driver.intervalSec;
}

float readGpsRateHz()
{
    return driver.intervalSec > 0 ? 1.0f / driver.intervalSec : 0.0f;
}

void resetGps()
{
    memset(&solution, 0, sizeof(solution));
    memset(&navigation, 0, sizeof(navigation));
    driver = {false, false, 1.0f, 0, 0, 0.0f, false};
}

}  // namespace avq::fw
