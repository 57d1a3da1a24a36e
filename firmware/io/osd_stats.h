#pragma once
#include <cstdint>

// The flight's extremes the OSD keeps while armed, and the statistics page
// it shows after a disarm.

namespace avq::fw {

struct DisplaySurface;

enum OsdStatId : uint8_t {
    kOsdStatRtcDateTime = 0,
    kOsdStatTimer1 = 1,
    kOsdStatTimer2 = 2,
    kOsdStatMaxSpeed = 3,
    kOsdStatMaxDistance = 4,
    kOsdStatMinBattery = 5,
    kOsdStatEndBattery = 6,
    kOsdStatBattery = 7,
    kOsdStatMinRssi = 8,
    kOsdStatMaxCurrent = 9,
    kOsdStatUsedMah = 10,
    kOsdStatMaxAltitude = 11,
    kOsdStatBlackbox = 12,
    kOsdStatBlackboxNumber = 13,
    kOsdStatMaxGForce = 14,
    kOsdStatMaxEscTemp = 15,
    kOsdStatMaxEscRpm = 16,
    kOsdStatMinLinkQuality = 17,
    kOsdStatFlightDistance = 18,
    kOsdStatTotalFlights = 20,
    kOsdStatTotalTime = 21,
    kOsdStatTotalDistance = 22,
    kOsdStatMinRssiDbm = 23,
    kOsdStatWattHoursDrawn = 24,
    kOsdStatMinRsnr = 25,
    kOsdStatFullThrottleTime = 28,
    kOsdStatFullThrottleCount = 29,
    kOsdStatAverageThrottle = 30,
};

struct OsdFlightStats {
    int16_t maxSpeed;     // cm/s
    int16_t minVoltage;   // 0.01 V
    int16_t endVoltage;   // 0.01 V
    int16_t maxCurrent;   // A
    uint8_t minRssi;      // %
    int32_t maxAltitude;  // cm
    int16_t maxDistance;  // m
    float maxGForce;
    int16_t maxEscTempMotor;  // 1.., 0 = combined telemetry
    int16_t maxEscTemp;       // degrees Celsius
    int32_t maxEscRpm;
    int16_t minLinkQuality;  // %
    int16_t minRssiDbm;
    int16_t minRsnr;  // dB
};

const OsdFlightStats& osdFlightStats();

// At arming; every frame while armed; at the disarm that schedules the page.
void resetOsdFlightStats();
void updateOsdFlightStats();
void endOsdFlightStats();

// One step of the page (start, measure, clear, one line); true when it is
// complete.
bool stepOsdStatsPage(DisplaySurface* port);
// The next line of the page; true when the page is complete.
bool drawOsdStatsStep(DisplaySurface* port);

void resetOsdStats();

}  // namespace avq::fw
