#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "firmware/io/recorder_header.h"

// The flight log's main sample: which fields a log carries, where each sits
// in the sample, and the sampler that reads them from the flight state.

namespace avq::fw {

// Bits of the fields-disabled mask.
enum DisabledField : uint32_t {
    kNoPids = 1u << 0,
    kNoRc = 1u << 1,
    kNoSetpoint = 1u << 2,
    kNoBattery = 1u << 3,
    kNoMag = 1u << 4,
    kNoAltitude = 1u << 5,
    kNoRssi = 1u << 6,
    kNoGyro = 1u << 7,
    kNoAttitude = 1u << 8,
    kNoAcc = 1u << 9,
    kNoDebug = 1u << 10,
    kNoMotors = 1u << 11,
    kNoGps = 1u << 12,
    kNoRpm = 1u << 13,
    kNoGyroUnfiltered = 1u << 14,
};

// The rows of the main field table.
enum MainField : uint8_t {
    kFieldTime = 1,
    kFieldAxisP = 2,
    kFieldAxisI = 5,
    kFieldAxisD = 8,
    kFieldAxisF = 11,
    kFieldRc = 14,
    kFieldSetpoint = 18,
    kFieldVbat = 22,
    kFieldAmperage = 23,
    kFieldMag = 24,
    kFieldBaro = 27,
    kFieldRssi = 28,
    kFieldGyro = 29,
    kFieldGyroUnfiltered = 32,
    kFieldAcc = 35,
    kFieldAttitude = 38,
    kFieldDebug = 41,
    kFieldMotor = 49,
    kFieldErpm = 57,
    kMainFieldCount = kMainFieldRows,
};

// One sample of the main frame: the logged fields after loopIteration, in
// the log's order, as the field's type holds each (16-bit fields truncated
// and extended), so the P frame takes all its deltas in a few sweeps.
// Aligned so that the runs of four from field 1 are: the coder takes the
// earlier samples straight from memory.
struct alignas(16) MainRecord {
    int32_t lead[3];
    int32_t v[kMainFieldCount + 3];  // the delta sweeps read up to three past the last
};
static_assert(offsetof(MainRecord, v) % 16 == 12 && sizeof(MainRecord) % sizeof(int32_t) == 0);

// Which fields a log carries and where they sit in the sample, fixed when
// the log begins (as its header is). The sample's order is the frame's:
// time, the PID terms, rcCommand, setpoint, the group (battery, current,
// compass, baro, rssi), then the averaged fields (gyro .. motors) and eRPM.
struct FramePlan {
    bool pids = false, rc = false, setpoint = false;
    bool gyro = false, gyroUnfiltered = false, acc = false, attitude = false, debug = false;
    bool battery = false, current = false, mag = false, baro = false, rssi = false;
    bool gps = false;
    int motors = 0;                     // logged motors (0: motors disabled)
    int8_t slot[kMainFieldCount] = {};  // each field's place in the sample; -1: not logged
    uint8_t fieldCount = 0;
    uint8_t dfStart = 0, dfEnd = 0;  // axisD (those logged) and axisF
    uint8_t groupStart = 0, groupCount = 0;
    uint8_t averagedStart = 0, averagedEnd = 0;  // then eRPM up to fieldCount
    // The P frame: its leading run (time, axisP) and the last run (a group
    // of one, the averaged fields and eRPM).
    uint8_t headEnd = 1, tailStart = 0;
    bool operator==(const FramePlan&) const = default;
};

// The conditions mask of a log with these fields disabled, from the
// settings and the sensors at hand.
uint64_t computeRecorderConditions(uint32_t disabled, bool pFrameNotEveryIteration);

// The fields a log carries and their places, from the conditions mask and
// the count of logged motors (0: motors disabled).
constexpr FramePlan planFor(uint64_t conditions, int motors, bool gps) {
    auto has = [conditions](int condition) { return (conditions >> condition) & 1; };
    FramePlan p;
    p.pids = has(kCondPids);
    p.rc = has(kCondRc);
    p.setpoint = has(kCondSetpoint);
    p.battery = has(kCondBattery);
    p.current = has(kCondCurrent);
    p.mag = has(kCondMag);
    p.baro = has(kCondBaro);
    p.rssi = has(kCondRssi);
    p.gyro = has(kCondGyro);
    p.gyroUnfiltered = has(kCondGyroUnfiltered);
    p.acc = has(kCondAcc);
    p.attitude = has(kCondAttitude);
    p.debug = has(kCondDebug);
    p.gps = gps;
    p.motors = motors;
    // The header's table decides which fields are logged; their order is its.
    p.slot[0] = -1;  // loopIteration: not sampled
    int next = 0;
    for (int row = kFieldTime; row < kMainFieldCount; ++row) {
        if (row == kFieldAxisD) p.dfStart = uint8_t(next);
        if (row == kFieldRc) p.dfEnd = uint8_t(next);
        if (row == kFieldVbat) p.groupStart = uint8_t(next);
        if (row == kFieldGyro) p.averagedStart = uint8_t(next);
        if (row == kFieldErpm) p.averagedEnd = uint8_t(next);
        p.slot[row] = has(mainFieldCondition(row)) ? int8_t(next++) : int8_t(-1);
    }
    p.groupCount = uint8_t(p.averagedStart - p.groupStart);
    p.fieldCount = uint8_t(next);
    p.headEnd = p.pids ? 4 : 1;
    p.tailStart = p.groupCount > 1 ? p.averagedStart : p.groupStart;
    return p;
}

constexpr uint64_t conditionBits(std::initializer_list<int> conditions) {
    uint64_t mask = 0;
    for (int c : conditions) mask |= uint64_t(1) << c;
    return mask;
}

// The layout of the default settings (GPS frames aside: they do not depend
// on it), the one whose logging iteration is compiled for its fixed places.
constexpr FramePlan kDefaultPlan =
    planFor(conditionBits({0, 1, 2, 3, 4, kCondBaro, kCondPids, 25, 26, kCondRc, kCondSetpoint, kCondGyro,
                           kCondGyroUnfiltered, kCondAcc, kCondAttitude}),
            4, false);

inline bool hasDefaultLayout(FramePlan plan) {
    plan.gps = false;
    return plan == kDefaultPlan;
}

// Takes the plan's fields into a sample (a MainRecord's v), time first.
void sampleMainRecord(const FramePlan& plan, float scale, int32_t* r, uint32_t now);
// The same for kDefaultPlan, its places and counts compiled in.
void sampleDefaultLayout(float scale, int32_t* r, uint32_t now);

}  // namespace avq::fw
