#pragma once
#include <cstdint>

// Inside the GPS receiver: the driver record and the solution records that
// the task and navigation, the NMEA parser and the u-blox parser share; the
// parsers sit between it and the task. Nothing outside the receiver but its
// tests includes this.

namespace avq::fw {

struct SerialEndpoint;
struct GpsSolution;
struct GpsNavigation;

enum GpsLinkState : uint8_t {
    kGpsIdle = 0,
    kGpsDetectBaud = 1,
    kGpsAwaitData = 2,
    kGpsChangeBaud = 3,
    kGpsConfigure = 4,
    kGpsReceiving = 5,
    kGpsLost = 7,
};
constexpr int kGpsLinkStateSlots = 8;

enum GpsAckState : uint8_t { kAckNone = 0, kAckWaiting = 1, kAckDone = 2, kAckRefused = 3 };

enum GpsReceiverGeneration : uint8_t {
    kGenUnknown = 0,
    kGenM5 = 1,
    kGenM6 = 2,
    kGenM7 = 3,
    kGenM8 = 4,
    kGenM9 = 5,
    kGenM10 = 6,
};

// Baud rows: 0 is 230400, 5 is 9600.
constexpr int kGpsBaudRows = 6;

struct GpsDriver {
    SerialEndpoint* port;
    GpsLinkState state;
    uint8_t step;
    uint32_t stateEnteredMs;
    uint32_t lastSolutionMs;
    GpsAckState ack;
    uint8_t ackId;
    uint32_t ackSentMs;
    uint8_t configuredRow;
    uint8_t trialRow;
    uint8_t tries;
    uint32_t lastSendMs;
    GpsReceiverGeneration generation;
    uint16_t customOffset;
    uint32_t durationEstimate[kGpsLinkStateSlots];  // 1/512 us
    uint32_t nextVirtualCopyMs;
    uint32_t previousTimeOfWeek;
    bool hadBytes;
};

GpsDriver& gpsDriver();
// The records the parsers fill as a message's fields arrive.
GpsSolution& driverGpsSolution();
GpsNavigation& driverGpsNavigation();
void enterGpsState(GpsLinkState state);
// Interval from two times of week (ms), clamped to 50..2500 ms.
uint32_t gpsIntervalFromTimeOfWeek(uint32_t previous, uint32_t current, uint32_t period);
uint32_t gpsBaudOfRow(int row);
// Fix: StateBits fix and fix-seen; no fix: fix cleared.
void setGpsFixFlags(bool fix);

}  // namespace avq::fw
