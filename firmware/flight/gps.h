#pragma once
#include <cstdint>

#include "firmware/flight/gps_solution.h"

// The GPS receiver: the current solution from the configured provider (NMEA
// or UBX on a UART, MSP, or the simulator's virtual fix), the home position
// and the vector from the craft to home.

namespace avq::fw {

struct SerialEndpoint;

const GpsSolution& gpsSolution();
const GpsNavigation& gpsNavigation();
// The host fixes the home where it wants it (the virtual GPS), or lets the
// firmware take it at arming again.
void pinGpsHome(const GpsPosition& home);
void releaseGpsHome();
// A solution sent over MSP; fix sets or clears the GPS-fix state flag.
void storeMspGpsSolution(bool fix, uint8_t satellites, int32_t latitude, int32_t longitude, int32_t altitudeCm,
                         uint16_t groundSpeed);

void startGps();
void runGpsTask(uint32_t now);
void captureGpsHome();
float setLongitudeScale(int32_t latitude);
void computeDistanceAndBearing(const GpsPosition* from, const GpsPosition* to, bool threeD, uint32_t* distanceCm,
                               int32_t* bearingCentidegrees);
// out[0] east, out[1] north, cm.
void measureGpsOffset(int32_t fromLatitude, int32_t fromLongitude, int32_t toLatitude, int32_t toLongitude, float* out);
bool isGpsLinkUp();
bool checkGpsSampleFresh(uint16_t* stamp);
float readGpsIntervalSec();
float readGpsRateHz();
bool gpsHasFix();
// MSP stored a new position in the solution.
void noteMspGpsData();
// Baud index of the GPS port's current rate; 0 without a port.
uint8_t readGpsPortBaudIndex();
// Forwarding between the command line's port and the GPS port. A receiver
// never stops talking, so the forwarding would never end and would hold the
// firmware's thread: it is refused (false) on this target.
bool runGpsPassthrough(SerialEndpoint* port);

void resetGps();

}  // namespace avq::fw
