/*
 * Runs the GPS task. It takes solutions from a serial NMEA or UBX receiver, from MSP messages or
 * from a virtual fix, tracks link state, and keeps home, distance and bearing to home, and
 * travelled distance. runGpsTask reads by provider, advances the link state machine, drops home
 * and gives the ready beep while disarmed, writes debug values, and plans its next run from a
 * learned duration. Each new solution goes through updateHomeVector, which needs a fix and uses
 * the longitude scale set by captureGpsHome or pinGpsHome. startGps must run first to open the
 * receiver port.
 */
#include "firmware/flight/gps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/maths.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/serial.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps_driver.h"
#include "firmware/flight/gps_nmea.h"
#include "firmware/flight/gps_ublox.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

// Positions are in 1e-7 degree units; this turns such a difference into centimetres.
constexpr float kCmPerE7Degree = 1.113195f;
constexpr uint32_t kVirtualCopyMs = 100;
constexpr uint32_t kSolutionTimeoutMs = 2500;
constexpr uint32_t kNmeaSetupGapMs = 500;
constexpr uint32_t kMsPerWeek = 604800000;
// Task period while bytes arrive; kQuietPeriodUs applies once they stop.
constexpr int32_t kReceivingPeriodUs = 2000;
constexpr int32_t kQuietPeriodUs = 10000;
// Parsing time per run, measured from the task start.
constexpr uint32_t kByteBudgetUs = 25;
// Below this speed no distance is added, so drift while standing still is not counted.
constexpr uint16_t kTravelSpeedCmS = 15;

// The records live below the parsers, which fill them.
GpsNavigation& navigation = driverGpsNavigation();
GpsSolution& solution = driverGpsSolution();
GpsDriver& driver = gpsDriver();

bool usesSerialReceiver() {
    const uint8_t provider = gpsConfig().provider;
    return provider == kGpsNmea || provider == kGpsUblox;
}

// Taken wide: a 32-bit difference across the date line wraps before it can
// be brought back into +-180 degrees.
int32_t wrapLongitudeDifference(int32_t from, int32_t to) {
    int64_t d = int64_t(to) - int64_t(from);
    // For example, from 1790000000 to -1790000000 gives -3580000000, which becomes 20000000: two
    // degrees east across the date line.
    if (d > 1800000000) d -= 3600000000LL;
    if (d < -1799999999) d += 3600000000LL;
    return int32_t(d);
}

GpsPosition currentPosition() { return {solution.latitude, solution.longitude, solution.altitude}; }

void storeHomeVector(const GpsPosition& here) {
    uint32_t distance = 0;
    int32_t bearing = 0;
    computeDistanceAndBearing(&here, &navigation.home, false, &distance, &bearing);
    navigation.distanceToHomeCm = distance;
    navigation.distanceToHomeM = uint16_t(distance / 100);
    // Bearing comes in centidegrees, so /10 gives decidegrees; the metre value is truncated.
    navigation.directionToHome = int16_t(bearing / 10);
}

// After each new solution, only with a fix.
void updateHomeVector() {
    // Without a fix nothing changes, not even the solution count.
    if (!gpsHasFix()) return;
    navigation.solutionCount++;
    // The interval is in ms; 200 gives 0.2 s and 5 Hz. An interval of 0 keeps the previous rate.
    if (solution.solutionInterval > 0) {
        navigation.intervalSec = float(solution.solutionInterval) * 0.001f;
        navigation.rateHz = 1.0f / navigation.intervalSec;
    }
    const GpsPosition here = currentPosition();
    if (isStateFlagSet(kStateGpsHomeFixed)) {
        storeHomeVector(here);
    } else {
        navigation.distanceToHomeCm = 0;
        navigation.distanceToHomeM = 0;
        navigation.directionToHome = 0;
    }
    // Distance only accumulates while armed.
    if (!isArmed()) return;
    if (isStateFlagSet(kStateGpsHomeFixed)) {
        const bool threeD = gpsConfig().use3dSpeed != 0;
        const uint16_t speed = threeD ? solution.speed3d : solution.groundSpeed;
        if (speed > kTravelSpeedCmS) {
            uint32_t step = 0;
            computeDistanceAndBearing(&navigation.previousPosition, &here, threeD, &step, nullptr);
            navigation.travelledDistanceCm += step;
        }
    }
    // Updated even when the speed was too low, so slow movement is dropped rather than added
    // later.
    navigation.previousPosition = here;
}

void noteNewSolution(uint32_t nowMs) {
    // Only in the receiving state does a parsed solution refresh the timeout stamp.
    if (driver.state == kGpsReceiving) {
        driver.lastSolutionMs = nowMs;
        markSensorPresent(kSensorGps);
    }
    // Flips on each solution, so a reader can spot a new one.
    navigation.solutionFlags ^= kGpsSolutionToggle;
    updateHomeVector();
}

void copyVirtualFix(uint32_t nowMs) {
    // The signed difference survives counter wrap; copies happen at most every 100 ms.
    if (int32_t(nowMs - driver.nextVirtualCopyMs) < 0) return;
    if (driver.state == kGpsAwaitData) enterGpsState(kGpsReceiving);
    board().readGpsFix(&solution);
    solution.timeOfWeek = nowMs;
    driver.lastSolutionMs = nowMs;
    markSensorPresent(kSensorGps);
    // More than 3 satellites counts as a fix.
    setGpsFixFlags(solution.satellites > 3);
    navigation.solutionFlags ^= kGpsSolutionToggle;
    solution.solutionInterval = gpsIntervalFromTimeOfWeek(driver.previousTimeOfWeek, nowMs, kMsPerWeek);
    driver.previousTimeOfWeek = nowMs;
    updateHomeVector();
    driver.nextVirtualCopyMs = nowMs + kVirtualCopyMs;
}

void takeMspPosition(uint32_t nowMs) {
    // Runs only after noteMspGpsData; clearing the flag at the end makes each message count once.
    if (!(navigation.solutionFlags & kGpsMspData)) return;
    if (driver.state == kGpsAwaitData) enterGpsState(kGpsReceiving);
    driver.lastSolutionMs = nowMs;
    markSensorPresent(kSensorGps);
    solution.solutionInterval = gpsIntervalFromTimeOfWeek(driver.previousTimeOfWeek, solution.timeOfWeek, kMsPerWeek);
    driver.previousTimeOfWeek = solution.timeOfWeek;
    updateHomeVector();
    navigation.solutionFlags &= uint8_t(~kGpsMspData);
}

bool parseGpsByte(uint8_t c) { return gpsConfig().provider == kGpsUblox ? parseUbxByte(c) : parseNmeaByte(c); }

void readReceiverBytes(uint32_t now, uint32_t nowMs) {
    if (!driver.port) return;
    if (serialBytesAvailable(driver.port) == 0) {
        // The period changes only on the transition between receiving and quiet.
        if (driver.hadBytes) changeTaskPeriod(kTaskSelf, kQuietPeriodUs);
        driver.hadBytes = false;
        return;
    }
    if (!driver.hadBytes) changeTaskPeriod(kTaskSelf, kReceivingPeriodUs);
    driver.hadBytes = true;
    while (serialBytesAvailable(driver.port) > 0) {
        // Unread bytes remain for the next run once the budget is spent.
        if (getSimMicros() - now > kByteBudgetUs) break;
        if (parseGpsByte(serialReadByte(driver.port))) noteNewSolution(nowMs);
    }
}

// The next non-empty word of the custom commands, the offset moving past it
// and back to the start after the last one.
void sendNextCustomCommand() {
    const char* text = gpsConfig().nmeaCustomCommands;
    const size_t length = strnlen(text, sizeof gpsConfig().nmeaCustomCommands);
    size_t at = driver.customOffset < length ? driver.customOffset : 0;
    // Skips spaces; on reaching the end it wraps to the start once, so an all-space string sends
    // nothing. For example, with "A B" the first call sends A and stores 1, and the next sends B
    // and stores 0.
    for (int pass = 0; pass < 2; ++pass) {
        while (at < length && text[at] == ' ') ++at;
        if (at < length) break;
        at = 0;
    }
    if (at >= length) return;
    size_t end = at;
    while (end < length && text[end] != ' ') ++end;
    serialPutBytes(driver.port, text + at, int32_t(end - at));
    serialPutText(driver.port, "\r\n");
    size_t next = end;
    while (next < length && text[next] == ' ') ++next;
    driver.customOffset = uint16_t(next < length ? end : 0);
}

void advanceNmeaSetup(uint32_t nowMs) {
    // At most one setup step per 500 ms, and only once the transmit buffer has drained.
    if (nowMs - driver.lastSendMs < kNmeaSetupGapMs || !serialIsTxDrained(driver.port)) return;
    driver.lastSendMs = nowMs;
    if (driver.state == kGpsDetectBaud) {
        enterGpsState(kGpsChangeBaud);
    } else if (driver.state == kGpsChangeBaud && driver.step == 0) {
        serialChangeBaud(driver.port, gpsBaudOfRow(driver.configuredRow));
        driver.step = 1;
    } else {
        // Reached in the configure state or after the baud change; sends one custom command and
        // starts receiving.
        sendNextCustomCommand();
        enterGpsState(kGpsReceiving);
    }
}

void advanceLinkState(uint32_t nowMs) {
    const uint8_t provider = gpsConfig().provider;
    switch (driver.state) {
    case kGpsReceiving:
        // Sent once, after the first fix.
        if (usesSerialReceiver() && gpsConfig().autoConfig && !navigation.flightModelSent && gpsHasFix()) {
            sendUbxNavigationModel(gpsConfig().flightModel);
            navigation.flightModelSent = 1;
        }
        // 2.5 s without a solution marks the link lost.
        if (nowMs - driver.lastSolutionMs > kSolutionTimeoutMs) enterGpsState(kGpsLost);
        break;
    case kGpsLost:
        // Handled within a single run: count the loss, clear satellites and the fix, and move on.
        navigation.lostCount++;
        solution.satellites = 0;
        setGpsFixFlags(false);
        // MSP and the virtual fix have no baud to find: they wait for data
        // again, so the link comes back with it.
        enterGpsState(usesSerialReceiver() ? kGpsDetectBaud : kGpsAwaitData);
        break;
    case kGpsDetectBaud:
    case kGpsChangeBaud:
    case kGpsConfigure:
        if (provider == kGpsNmea && driver.port) advanceNmeaSetup(nowMs);
        if (provider == kGpsUblox && driver.port) advanceUbloxSetup(nowMs);
        break;
    default:
        break;
    }
}

void writeGpsDebug(uint32_t nowMs) {
    const uint8_t mode = activeDebugMode();
    if (mode == kDebugGpsDop) {
        setDebugValue(0, solution.satellites);
        setDebugValue(1, solution.pdop);
        setDebugValue(2, solution.hdop);
        setDebugValue(3, solution.vdop);
    } else if (mode == kDebugGpsConnection) {
        // State s and step t show as s*100+t.
        setDebugValue(0, driver.state * 100 + driver.step);
        setDebugValue(1, int32_t(nowMs - driver.lastSolutionMs));
        setDebugValue(2, driver.port ? int32_t(serialBytesAvailable(driver.port)) : 0);
        setDebugValue(3, navigation.lostCount);
        setDebugValue(4, driver.generation);
        setDebugValue(5, driver.ack);
        setDebugValue(6, driver.trialRow);
    }
}

// The run's duration teaches the per-state estimate the scheduler plans with.
void planNextRun(uint8_t state, uint32_t now) {
    // The estimate is in 1/512 µs. A run longer than estimate/512 µs raises it by about 2 µs;
    // otherwise it falls by 1/512 µs, so it rises fast and decays slowly.
    uint32_t& estimate = driver.durationEstimate[state % kGpsLinkStateSlots];
    const uint32_t took = getSimMicros() - now;
    if (took * 512 > estimate) {
        estimate += 1024 - 1;
    } else if (estimate > 0) {
        estimate -= 1;
    }
    planNextTaskStateUs(int32_t(estimate / 512));
}

}  // namespace

const GpsNavigation& gpsNavigation() { return navigation; }
const GpsSolution& gpsSolution() { return solution; }

void pinGpsHome(const GpsPosition& pinned) {
    // Set even when the position is unchanged, so disarmed runs will not drop the home.
    navigation.hostPinnedHome = 1;
    GpsPosition& home = navigation.home;
    if (isStateFlagSet(kStateGpsHomeFixed) && home.latitude == pinned.latitude && home.longitude == pinned.longitude &&
        home.altitude == pinned.altitude) {
        return;
    }
    home = pinned;
    // The longitude scale follows the home latitude.
    setLongitudeScale(pinned.latitude);
    setStateFlag(kStateGpsHomeFixed);
    if (isStateFlagSet(kStateGpsFix)) storeHomeVector(currentPosition());
}

void releaseGpsHome() { navigation.hostPinnedHome = 0; }

void storeMspGpsSolution(bool fix, uint8_t satellites, int32_t latitude, int32_t longitude, int32_t altitudeCm,
                         uint16_t groundSpeed) {
    // Only stores the fields; noteMspGpsData flags them and takeMspPosition processes them on the
    // next task run.
    if (fix)
        setStateFlag(kStateGpsFix);
    else
        clearStateFlag(kStateGpsFix);
    solution.satellites = satellites;
    solution.latitude = latitude;
    solution.longitude = longitude;
    solution.altitude = altitudeCm;
    solution.groundSpeed = groundSpeed;
}

bool gpsHasFix() { return isStateFlagSet(kStateGpsFix); }

void noteMspGpsData() { navigation.solutionFlags |= kGpsMspData; }

void startGps() {
    resetNmeaParser();
    resetUbxParser();
    // Home, the pinned flag, travelled distance and the longitude scale survive, unlike in
    // resetGps.
    memset(&solution, 0, sizeof(solution));
    driver = {};
    navigation.solutionCount = 0;
    navigation.intervalSec = 0.1f;
    navigation.rateHz = 10.0f;
    navigation.solutionFlags = 0;
    navigation.satelliteCount = 0;
    memset(navigation.satellites, 0, sizeof navigation.satellites);
    navigation.lostCount = 0;
    navigation.readyBeepDone = 0;
    navigation.flightModelSent = 0;
    markSensorAbsent(kSensorGps);
    driver.state = kGpsIdle;

    // MSP and the virtual fix have no port; they wait for data.
    if (!usesSerialReceiver()) {
        enterGpsState(kGpsAwaitData);
        return;
    }
    const SerialPortEntry* entry = findPortConfigByFunction(FUNCTION_GPS);
    if (!entry) return;
    const uint8_t index = entry->baudIndexes[1];
    // The baud index counts rows from the end of the table, so index 1 gives the last row. An
    // index outside 1..kGpsBaudRows gives row 0.
    const uint8_t row = index >= 1 && index <= kGpsBaudRows ? uint8_t(kGpsBaudRows - index) : 0;
    driver.configuredRow = row;
    driver.trialRow = row;
    driver.port =
        openSerialEndpoint(entry->identifier, FUNCTION_GPS, nullptr, nullptr, gpsBaudOfRow(row), SERIAL_MODE_RXTX, 0);
    // Without a port the driver stays idle.
    if (driver.port) enterGpsState(kGpsDetectBaud);
}

void runGpsTask(uint32_t now) {
    const uint32_t nowMs = getSimMillis();
    // The duration estimate is booked to the state the run started in.
    const uint8_t stateAtStart = driver.state;
    switch (gpsConfig().provider) {
    case kGpsVirtual:
        copyVirtualFix(nowMs);
        break;
    case kGpsMsp:
        takeMspPosition(nowMs);
        break;
    default:
        readReceiverBytes(now, nowMs);
        break;
    }
    advanceLinkState(nowMs);

    if (!isArmed()) {
        // While disarmed, home is dropped each run unless set-once or pinned, so captureGpsHome
        // takes a fresh one at arming.
        if (!gpsConfig().setHomePointOnce && !navigation.hostPinnedHome) clearStateFlag(kStateGpsHomeFixed);
        if (!navigation.readyBeepDone && gpsHasFix() && solution.satellites >= gpsRescueConfig().gps_rescue_min_sats) {
            startBeeper(kBeeperReadyBeep);
            navigation.readyBeepDone = 1;
        }
    }
    writeGpsDebug(nowMs);
    planNextRun(stateAtStart, now);
}

void captureGpsHome() {
    // An existing home is kept only with set-once. A new home needs a fix and the rescue minimum
    // of satellites.
    const bool keep = isStateFlagSet(kStateGpsHomeFixed) && gpsConfig().setHomePointOnce;
    if (!keep && gpsHasFix() && solution.satellites >= gpsRescueConfig().gps_rescue_min_sats) {
        navigation.home = currentPosition();
        setLongitudeScale(solution.latitude);
        setStateFlag(kStateGpsHomeFixed);
    }
    if (gpsConfig().provider == kGpsUblox && driver.port) sendUbxSatInfoRate(0);
    // Travelled distance restarts at capture, measured from here.
    navigation.travelledDistanceCm = 0;
    navigation.previousPosition = currentPosition();
}

float setLongitudeScale(int32_t latitude) {
    // cos(latitude) shrinks east-west distances; near 60 degrees it is about 0.5.
    navigation.longitudeScale = approxCosine(float(latitude) * 1e-7f * kRadiansPerDegree);
    return navigation.longitudeScale;
}

void computeDistanceAndBearing(const GpsPosition* from, const GpsPosition* to, bool threeD, uint32_t* distanceCm,
                               int32_t* bearingCentidegrees) {
    // Differences taken wide: positions from a diverged flight model reach
    // the ends of the 32-bit range.
    float north = float(int64_t(to->latitude) - from->latitude) * kCmPerE7Degree;
    float east =
        float(wrapLongitudeDifference(from->longitude, to->longitude)) * navigation.longitudeScale * kCmPerE7Degree;
    float squared = north * north + east * east;
    if (threeD) {
        float up = float(int64_t(to->altitude) - from->altitude);
        squared += up * up;
    }
    // Saturates rather than wraps for very large distances.
    if (distanceCm) *distanceCm = saturatingCast<uint32_t>(sqrtf(squared));
    if (bearingCentidegrees) {
        // Turns the angle from east, counter-clockwise, into a compass bearing in centidegrees
        // clockwise from north. Due east gives 9000, north 0, and west -9000, which becomes 27000.
        int32_t bearing = int32_t(9000.0f - atan2f(north, east) * 5729.578f);
        if (bearing < 0) bearing += 36000;
        *bearingCentidegrees = bearing;
    }
}

void measureGpsOffset(int32_t fromLatitude, int32_t fromLongitude, int32_t toLatitude, int32_t toLongitude,
                      float* out) {
    int32_t dLon = wrapLongitudeDifference(fromLongitude, toLongitude);
    // out[0] is the east offset and out[1] the north offset, in cm.
    out[0] = float(dLon) * navigation.longitudeScale * kCmPerE7Degree;
    out[1] = float(int32_t(uint32_t(toLatitude) - uint32_t(fromLatitude))) * kCmPerE7Degree;
}

bool isGpsLinkUp() { return driver.state == kGpsReceiving; }

bool checkGpsSampleFresh(uint16_t* stamp) {
    // True once per new solution; the caller keeps its own stamp.
    if (*stamp == navigation.solutionCount) return false;
    *stamp = navigation.solutionCount;
    return true;
}

float readGpsIntervalSec() { return navigation.intervalSec; }
float readGpsRateHz() { return navigation.rateHz; }

uint8_t readGpsPortBaudIndex() { return driver.port ? baudIndexFromRate(serialBaudRate(driver.port)) : 0; }

// Passthrough is not supported here and always reports false.
bool runGpsPassthrough(SerialEndpoint*) { return false; }

// Unlike startGps, this clears home and all navigation, with a scale of 1 and a 10 Hz default.
void resetGps() {
    memset(&solution, 0, sizeof(solution));
    navigation = {};
    navigation.longitudeScale = 1.0f;
    navigation.intervalSec = 0.1f;
    navigation.rateHz = 10.0f;
    driver = {};
    resetNmeaParser();
    resetUbxParser();
}

}  // namespace avq::fw
