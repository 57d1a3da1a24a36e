#pragma once
#include <cstddef>
#include <cstdint>

// The GPS receiver's records: the solution a provider delivers and the
// navigation state built from it. The parsers fill them below the receiver's
// task, so they stand apart from its functions.

namespace avq::fw {

// The receiver's solution; the simulator's virtual fix has the same layout,
// so a fix copies in whole.
struct GpsSolution {
    int32_t latitude;  // 1e-7 degree
    int32_t longitude;
    int32_t altitude;  // cm above mean sea level
    uint16_t pdop;     // dilution x 100
    uint16_t hdop;
    uint16_t vdop;
    uint16_t reserved18;
    uint32_t horizontalAccuracy;  // mm
    uint32_t verticalAccuracy;
    uint32_t speedAccuracy;  // mm/s
    uint16_t speed3d;        // cm/s
    uint16_t groundSpeed;    // cm/s
    uint16_t groundCourse;   // 0.1 degree
    uint8_t satellites;
    uint8_t reserved39;
    uint32_t timeOfWeek;        // ms
    uint32_t solutionInterval;  // ms, 50..2500
};
static_assert(sizeof(GpsSolution) == 48);
static_assert(offsetof(GpsSolution, pdop) == 12);
static_assert(offsetof(GpsSolution, vdop) == 16);
static_assert(offsetof(GpsSolution, horizontalAccuracy) == 20);
static_assert(offsetof(GpsSolution, speed3d) == 32);
static_assert(offsetof(GpsSolution, satellites) == 38);
static_assert(offsetof(GpsSolution, timeOfWeek) == 40);
static_assert(offsetof(GpsSolution, solutionInterval) == 44);

struct GpsPosition {
    int32_t latitude;  // 1e-7 degree
    int32_t longitude;
    int32_t altitude;  // cm
};
using GpsHomePosition = GpsPosition;

// One row of the satellite table: channel (or GNSS id), satellite id,
// quality or flags, carrier-to-noise ratio.
struct GpsSatelliteEntry {
    uint8_t channel;
    uint8_t id;
    uint8_t quality;
    uint8_t cn0;
};
constexpr int kGpsSatelliteSlots = 32;

// Bits of the solution flags byte.
constexpr uint8_t kGpsSolutionToggle = 1u << 0;  // flips with every new solution
constexpr uint8_t kGpsMspData = 1u << 1;         // MSP wrote a new position

struct GpsNavigation {
    GpsHomePosition home;
    uint32_t distanceToHomeCm;
    uint16_t distanceToHomeM;
    int16_t directionToHome;  // 0.1 degree, 0..3599, from the craft to home
    uint8_t hostPinnedHome;   // the host fixed the home
    uint32_t travelledDistanceCm;
    GpsPosition previousPosition;
    float longitudeScale;    // cos of the home latitude
    uint16_t solutionCount;  // moves only with a fix
    float intervalSec;
    float rateHz;
    uint8_t solutionFlags;
    uint8_t satelliteCount;
    GpsSatelliteEntry satellites[kGpsSatelliteSlots];
    uint16_t lostCount;
    uint8_t readyBeepDone;
    uint8_t flightModelSent;
};

}  // namespace avq::fw
