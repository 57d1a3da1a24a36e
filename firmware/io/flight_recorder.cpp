#include "firmware/io/flight_recorder.h"

#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/dshot.h"
#include "firmware/base/io_resources.h"
#include "firmware/base/serial.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/recorder_device.h"
#include "firmware/io/recorder_encoding.h"
#include "firmware/io/recorder_header.h"
#include "firmware/io/settings_table.h"

namespace avq::fw {

namespace {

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

enum Condition : int {
    kCondPids = 24,
    kCondRc = 28,
    kCondSetpoint = 29,
    kCondBattery = 20,
    kCondCurrent = 21,
    kCondMag = 18,
    kCondBaro = 19,
    kCondRssi = 23,
    kCondNotEveryIteration = 30,
    kCondGyro = 31,
    kCondGyroUnfiltered = 32,
    kCondAcc = 33,
    kCondDebug = 34,
    kCondAttitude = 35,
};

constexpr const char kProductLines[] =
    "H Product:Blackbox flight data recorder by Nicholas Sherlock\n"
    "H Data version:2\n";

// One sample of the main frame: every field of the main table by its row,
// as the field's type holds it (16-bit fields truncated and extended), so
// the frame writers take deltas on plain int32 arrays.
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
    kMainFieldCount = 65,
};

struct MainRecord {
    int32_t v[kMainFieldCount];
};

// Which fields a log carries and how the P frame codes them, fixed when
// the log begins (as its header is): field lists in frame order.
struct FramePlan {
    bool pids = false, rc = false, setpoint = false;
    bool gyro = false, gyroUnfiltered = false, acc = false, attitude = false, debug = false;
    bool battery = false, current = false, mag = false, baro = false, rssi = false;
    int motors = 0;  // logged motors (0: motors disabled)
    uint8_t previousA[3] = {};  // axisP: signed deltas before the I-term triple
    int previousACount = 0;
    uint8_t previousB[6] = {};  // axisD and axisF: signed deltas after it
    int previousBCount = 0;
    uint8_t group[8] = {};  // battery, current, compass, baro, rssi: one masked group
    int groupCount = 0;
    uint8_t averaged[28] = {};  // gyro .. motors: signed deltas from the average of two
    int averagedCount = 0;
    uint8_t erpm[8] = {};  // eRPM: signed deltas
    int erpmCount = 0;
};

struct SlowState {
    uint32_t flightModeFlags;
    uint8_t stateFlags;
    uint8_t failsafePhase;
    uint8_t rxSignal;
    uint8_t rxValid;
    bool operator==(const SlowState&) const = default;
};

struct Recorder {
    RecorderState state = kRecorderOff;
    int16_t iInterval = 0;
    uint8_t pInterval = 0;
    int32_t slowInterval = 0;
    uint32_t loopIteration = 0;
    uint16_t iPosition = 0;
    uint16_t pPosition = 0;
    uint16_t iCount = 0;
    int32_t slowCounter = 0;
    float scale = 1.0f;
    uint16_t vbatReference = 0;
    uint64_t conditions = 0;
    // Fixed while a log runs: the settings change only while it is idle.
    uint32_t disabled = 0;
    int motors = 0;
    FramePlan plan;
    MainRecord records[3] = {};
    int newest = 0, previous = 1, beforePrevious = 2;
    uint32_t lastMainTime = 0;
    uint32_t lastBeepTime = 0;
    uint32_t lastModeBits = 0;
    SlowState lastSlow = {};
    GpsPosition loggedHome = {};
    GpsPosition loggedGps = {};
    uint8_t loggedSatellites = 0;
    uint32_t column = 0;
    int32_t field = -1;
    int settingsIndex = 0;
    RecorderState afterFlush = kRecorderOff;
    uint32_t stampMs = 0;
    uint32_t motorTestDeadlineMs = 0;
    bool autoStarted = false;
    bool switchConfigured = false;
};
Recorder rec;

bool has(int condition) { return rec.conditions & (uint64_t(1) << condition); }
bool enabled(uint32_t field) { return !(rec.disabled & field); }
uint32_t nowMs() { return getSimMicros() / 1000; }

bool gpsLogged() { return isFeatureActive(kFeatureGps) && enabled(kNoGps); }

uint64_t computeConditions()
{
    uint64_t mask = 1;  // condition 0: always
    auto set = [&mask](int bit, bool on) { mask |= on ? uint64_t(1) << bit : 0; };
    const int motors = readMotorCount();
    const bool bidir = settingValueByName("dshot_bidir") != 0;
    for (int n = 1; n <= 8; ++n) set(n, motors >= n && enabled(kNoMotors));
    for (int n = 10; n <= 17; ++n) set(n, motors >= n - 9 && bidir && enabled(kNoRpm));
    set(kCondMag, hasSensor(kSensorCompass) && enabled(kNoMag));
    set(kCondBaro, hasSensor(kSensorBarometer) && enabled(kNoAltitude));
    set(kCondBattery, settingValueByName("battery_meter") != 0 && enabled(kNoBattery));
    const int64_t current = settingValueByName("current_meter");  // NONE, ADC, VIRTUAL, ESC, MSP
    set(kCondCurrent, (current == 1 || current == 3 || current == 4) && enabled(kNoBattery));
    set(kCondRssi, hasRssiSource() && enabled(kNoRssi));
    set(kCondPids, enabled(kNoPids));
    set(25, settingValueByName("d_roll") != 0 && enabled(kNoPids));
    set(26, settingValueByName("d_pitch") != 0 && enabled(kNoPids));
    set(27, settingValueByName("d_yaw") != 0 && enabled(kNoPids));
    set(kCondRc, enabled(kNoRc));
    set(kCondSetpoint, enabled(kNoSetpoint));
    set(kCondNotEveryIteration, rec.pInterval != rec.iInterval);
    set(kCondGyro, enabled(kNoGyro));
    set(kCondGyroUnfiltered, enabled(kNoGyroUnfiltered));
    set(kCondAcc, hasSensor(kSensorAccelerometer) && enabled(kNoAcc));
    set(kCondDebug, settingValueByName("debug_mode") != 0 && enabled(kNoDebug));
    set(kCondAttitude, hasSensor(kSensorAccelerometer) && enabled(kNoAttitude));
    return mask;
}

// The difference a + (-b) without signed overflow.
inline int32_t minus(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

FramePlan buildFramePlan()
{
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
    p.motors = enabled(kNoMotors) ? rec.motors : 0;
    auto add = [](uint8_t* list, int* count, int first, int n) {
        for (int i = 0; i < n; ++i) list[(*count)++] = uint8_t(first + i);
    };
    if (p.pids) {
        add(p.previousA, &p.previousACount, kFieldAxisP, 3);
        for (int axis = 0; axis < 3; ++axis) {
            if (has(25 + axis)) add(p.previousB, &p.previousBCount, kFieldAxisD + axis, 1);
        }
        add(p.previousB, &p.previousBCount, kFieldAxisF, 3);
    }
    if (p.battery) add(p.group, &p.groupCount, kFieldVbat, 1);
    if (p.current) add(p.group, &p.groupCount, kFieldAmperage, 1);
    if (p.mag) add(p.group, &p.groupCount, kFieldMag, 3);
    if (p.baro) add(p.group, &p.groupCount, kFieldBaro, 1);
    if (p.rssi) add(p.group, &p.groupCount, kFieldRssi, 1);
    if (p.gyro) add(p.averaged, &p.averagedCount, kFieldGyro, 3);
    if (p.gyroUnfiltered) add(p.averaged, &p.averagedCount, kFieldGyroUnfiltered, 3);
    if (p.acc) add(p.averaged, &p.averagedCount, kFieldAcc, 3);
    if (p.attitude) add(p.averaged, &p.averagedCount, kFieldAttitude, 3);
    if (p.debug) add(p.averaged, &p.averagedCount, kFieldDebug, 8);
    add(p.averaged, &p.averagedCount, kFieldMotor, p.motors);
    if (enabled(kNoRpm)) {
        for (int i = 0; i < rec.motors; ++i) {
            if (has(10 + i)) add(p.erpm, &p.erpmCount, kFieldErpm + i, 1);
        }
    }
    return p;
}

// lrintf without its library call (the sampler rounds some 45 values an
// iteration): to nearest, ties to even, under the default rounding mode.
inline int64_t roundEven(float v)
{
#if defined(__SSE__)
    return _mm_cvtss_si64(_mm_set_ss(v));
#else
    return std::lrint(v);
#endif
}
inline int32_t roundI(float v) { return int32_t(roundEven(v)); }
inline int32_t round16(float v) { return int16_t(roundEven(v)); }

// Only the fields the log carries are read.
void sampleMainRecord(int32_t* r, uint32_t now)
{
    const FramePlan& plan = rec.plan;
    const float scale = rec.scale;
    r[kFieldTime] = int32_t(now);
    if (plan.pids) {
        for (int axis = 0; axis < 3; ++axis) {
            const PidAxisTerms& t = pidAxisTerms(axis);
            r[kFieldAxisP + axis] = roundI(t.P);
            r[kFieldAxisI + axis] = roundI(t.I);
            r[kFieldAxisD + axis] = roundI(t.D);
            r[kFieldAxisF + axis] = roundI(t.F);
        }
    }
    if (plan.rc) {
        const float* rc = rcCommandValues();
        for (int i = 0; i < 4; ++i) r[kFieldRc + i] = round16(rc[i] * scale);
    }
    if (plan.setpoint) {
        for (int axis = 0; axis < 3; ++axis) r[kFieldSetpoint + axis] = round16(readAxisSetpoint(axis) * scale);
        r[kFieldSetpoint + 3] = round16(readMixedThrottle() * 1000.0f);
    }
    if (plan.battery) r[kFieldVbat] = readBatteryVoltage();
    if (plan.current) r[kFieldAmperage] = readBatteryCurrent();
    if (plan.mag) {
        for (int axis = 0; axis < 3; ++axis) r[kFieldMag + axis] = round16(readCompassField(axis));
    }
    if (plan.baro) r[kFieldBaro] = readBaroAltitude();
    if (plan.rssi) r[kFieldRssi] = readRssi();
    if (plan.gyro) {
        const float* gyro = readFilteredGyroRates();
        for (int axis = 0; axis < 3; ++axis) r[kFieldGyro + axis] = round16(gyro[axis] * scale);
    }
    if (plan.gyroUnfiltered) {
        for (int axis = 0; axis < 3; ++axis) r[kFieldGyroUnfiltered + axis] = round16(readUnfilteredGyroRate(axis) * scale);
    }
    if (plan.acc) {
        for (int axis = 0; axis < 3; ++axis) r[kFieldAcc + axis] = round16(readAcceleration(axis));
    }
    if (plan.attitude) {
        AttitudeQuaternion q;
        copyAttitudeQuaternion(&q);
        const float sign = q.w < 0 ? -32767.0f : 32767.0f;
        r[kFieldAttitude + 0] = round16(q.x * sign);
        r[kFieldAttitude + 1] = round16(q.y * sign);
        r[kFieldAttitude + 2] = round16(q.z * sign);
    }
    if (plan.debug) {
        const int16_t* debug = debugValues();
        for (int i = 0; i < 8; ++i) r[kFieldDebug + i] = debug[i];
    }
    if (plan.motors) {
        const float* motor = motorOutputs();
        for (int i = 0; i < plan.motors; ++i) r[kFieldMotor + i] = round16(motor[i]);
    }
    for (int k = 0; k < plan.erpmCount; ++k) {
        const int field = plan.erpm[k];
        r[field] = int16_t(readMotorErpmField(uint8_t(field - kFieldErpm)));
    }
}

// After a written I or P frame the ring turns.
void turnRing(bool afterIFrame)
{
    rec.lastMainTime = uint32_t(rec.records[rec.newest].v[kFieldTime]);
    rec.beforePrevious = afterIFrame ? rec.newest : rec.previous;
    rec.previous = rec.newest;
    rec.newest = rec.newest == 2 ? 0 : rec.newest + 1;
}

uint8_t* putSignedList(uint8_t* at, const uint8_t* fields, int count, const int32_t* r, const int32_t* p)
{
    for (int k = 0; k < count; ++k) at = putSignedVarint(at, minus(r[fields[k]], p[fields[k]]));
    return at;
}

uint8_t* putIFrame(uint8_t* at, uint32_t now)
{
    const FramePlan& plan = rec.plan;
    const int32_t* r = rec.records[rec.newest].v;
    sampleMainRecord(rec.records[rec.newest].v, now);
    *at++ = 'I';
    at = putUnsignedVarint(at, rec.loopIteration);
    at = putUnsignedVarint(at, uint32_t(r[kFieldTime]));
    auto putSigned = [&at, r](int first, int count) {
        for (int i = first; i < first + count; ++i) at = putSignedVarint(at, r[i]);
    };
    if (plan.pids) {
        putSigned(kFieldAxisP, 6);
        for (int axis = 0; axis < 3; ++axis) {
            if (has(25 + axis)) putSigned(kFieldAxisD + axis, 1);
        }
        putSigned(kFieldAxisF, 3);
    }
    if (plan.rc) {
        putSigned(kFieldRc, 3);
        at = putUnsignedVarint(at, uint32_t(r[kFieldRc + 3]));
    }
    if (plan.setpoint) putSigned(kFieldSetpoint, 4);
    if (plan.battery) at = putNegative14Bit(at, rec.vbatReference, r[kFieldVbat]);
    if (plan.current) putSigned(kFieldAmperage, 1);
    if (plan.mag) putSigned(kFieldMag, 3);
    if (plan.baro) putSigned(kFieldBaro, 1);
    if (plan.rssi) at = putUnsignedVarint(at, uint32_t(r[kFieldRssi]));
    if (plan.gyro) putSigned(kFieldGyro, 3);
    if (plan.gyroUnfiltered) putSigned(kFieldGyroUnfiltered, 3);
    if (plan.acc) putSigned(kFieldAcc, 3);
    if (plan.attitude) putSigned(kFieldAttitude, 3);
    if (plan.debug) putSigned(kFieldDebug, 8);
    if (plan.motors > 0) {
        const int32_t motor0 = r[kFieldMotor];
        at = putUnsignedVarint(at, uint32_t(int32_t(float(motor0) - readMotorFloor())));
        for (int i = 1; i < plan.motors; ++i) at = putSignedVarint(at, r[kFieldMotor + i] - motor0);
    }
    for (int k = 0; k < plan.erpmCount; ++k) at = putUnsignedVarint(at, uint16_t(r[plan.erpm[k]]));
    turnRing(true);
    return at;
}

uint8_t* putPFrame(uint8_t* at, uint32_t now)
{
    const FramePlan& plan = rec.plan;
    int32_t* r = rec.records[rec.newest].v;
    const int32_t* p = rec.records[rec.previous].v;
    const int32_t* b = rec.records[rec.beforePrevious].v;
    sampleMainRecord(r, now);
    *at++ = 'P';
    at = putSignedVarint(at, minus(r[kFieldTime], minus(2 * p[kFieldTime], b[kFieldTime])));
    if (plan.pids) {
        at = putSignedList(at, plan.previousA, plan.previousACount, r, p);
        const int32_t iDelta[3] = {minus(r[kFieldAxisI], p[kFieldAxisI]), minus(r[kFieldAxisI + 1], p[kFieldAxisI + 1]),
                                   minus(r[kFieldAxisI + 2], p[kFieldAxisI + 2])};
        at = putTagged3x32(at, iDelta);
        at = putSignedList(at, plan.previousB, plan.previousBCount, r, p);
    }
    int32_t four[4];
    if (plan.rc) {
        for (int i = 0; i < 4; ++i) four[i] = r[kFieldRc + i] - p[kFieldRc + i];
        at = putNibbleTagged4x16(at, four);
    }
    if (plan.setpoint) {
        for (int i = 0; i < 4; ++i) four[i] = r[kFieldSetpoint + i] - p[kFieldSetpoint + i];
        at = putNibbleTagged4x16(at, four);
    }
    if (plan.groupCount > 0) {
        int32_t group[8];
        for (int k = 0; k < plan.groupCount; ++k) group[k] = minus(r[plan.group[k]], p[plan.group[k]]);
        at = putMaskedVarintGroup(at, group, plan.groupCount);
    }
    // 16-bit fields: the sum of two cannot overflow.
    for (int k = 0; k < plan.averagedCount; ++k) {
        const int i = plan.averaged[k];
        at = putSignedVarint(at, r[i] - (p[i] + b[i]) / 2);
    }
    at = putSignedList(at, plan.erpm, plan.erpmCount, r, p);
    turnRing(false);
    return at;
}

SlowState readSlowState(uint32_t modes)
{
    return SlowState{modes, readStateFlags(), uint8_t(readFailsafePhase()), uint8_t(hasRxSignal() ? 1 : 0),
                     uint8_t(haveValidFlightChannels() ? 1 : 0)};
}

uint8_t* putSlowFrameIfDue(uint8_t* at, uint32_t modes)
{
    const SlowState now = readSlowState(modes);
    if (rec.slowCounter < rec.slowInterval && now == rec.lastSlow) return at;
    *at++ = 'S';
    at = putUnsignedVarint(at, now.flightModeFlags);
    at = putUnsignedVarint(at, now.stateFlags);
    const int32_t flags[3] = {now.failsafePhase, now.rxSignal, now.rxValid};
    at = putTagged3x32(at, flags);
    rec.lastSlow = now;
    rec.slowCounter = 0;
    return at;
}

uint8_t* putGpsFrame(uint8_t* at, uint32_t now)
{
    const GpsSolution& s = gpsSolution();
    *at++ = 'G';
    if (has(kCondNotEveryIteration)) at = putUnsignedVarint(at, now - rec.lastMainTime);
    at = putUnsignedVarint(at, s.satellites);
    at = putSignedVarint(at, s.latitude - rec.loggedHome.latitude);
    at = putSignedVarint(at, s.longitude - rec.loggedHome.longitude);
    at = putSignedVarint(at, s.altitude / 10);
    at = putUnsignedVarint(at, gpsConfig().use3dSpeed ? s.speed3d : s.groundSpeed);  // not a by-name lookup in the loop
    at = putUnsignedVarint(at, s.groundCourse);
    rec.loggedSatellites = s.satellites;
    rec.loggedGps = GpsPosition{s.latitude, s.longitude, s.altitude};
    return at;
}

uint8_t* putGpsFrames(uint8_t* at, uint32_t now)
{
    const GpsHomePosition& home = gpsNavigation().home;
    const GpsSolution& s = gpsSolution();
    const bool homeMoved = home.latitude != rec.loggedHome.latitude || home.longitude != rec.loggedHome.longitude;
    if (homeMoved || (rec.pPosition == rec.iInterval / 2 && rec.iCount % 128 == 0)) {
        *at++ = 'H';
        at = putSignedVarint(at, home.latitude);
        at = putSignedVarint(at, home.longitude);
        at = putSignedVarint(at, home.altitude / 10);
        rec.loggedHome = home;
        return putGpsFrame(at, now);
    }
    if (s.satellites != rec.loggedSatellites || s.latitude != rec.loggedGps.latitude ||
        s.longitude != rec.loggedGps.longitude) {
        return putGpsFrame(at, now);
    }
    return at;
}

uint8_t* putIterationEvents(uint8_t* at, uint32_t modes)
{
    const uint32_t beep = readArmingBeepTime();
    if (beep != rec.lastBeepTime) {
        rec.lastBeepTime = beep;
        *at++ = 'E';
        *at++ = kRecorderEventBeepSync;
        at = putUnsignedVarint(at, beep);
    }
    if (modes != rec.lastModeBits) {
        *at++ = 'E';
        *at++ = kRecorderEventModeChange;
        at = putUnsignedVarint(at, modes);
        at = putUnsignedVarint(at, rec.lastModeBits);
        rec.lastModeBits = modes;
    }
    return at;
}

// A write the device refused (a full disk) ends the log: what reached the
// file stays readable and nothing is written after it.
bool checkWriteFailure()
{
    if (!hasRecorderWriteFailed()) return false;
    logMessage(kLogWarning, "flight recorder: writing %s failed (disk full?); the log ends here", kRecorderFileName);
    closeRecorderFile();
    rec.state = kRecorderOff;
    rec.autoStarted = false;
    return true;
}

// The frames are built in the device's buffer; a write that fails before
// or while making room ends the log.
void writeMainFrames(uint32_t now)
{
    uint8_t* const start = recorderFrameSpace();
    if (!start) {
        checkWriteFailure();
        return;
    }
    uint8_t* at = start;
    const uint32_t modes = uint32_t(activeBoxMask());
    if (rec.iPosition == 0) {
        if (rec.pInterval == 0) at = putSlowFrameIfDue(at, modes);
        at = putIFrame(at, now);
    } else {
        at = putIterationEvents(at, modes);
        if (rec.pPosition == 0 && rec.pInterval != 0) {
            at = putSlowFrameIfDue(at, modes);
            at = putPFrame(at, now);
        }
        if (gpsLogged()) at = putGpsFrames(at, now);
    }
    recorderFrameWritten(at);
}

void advanceIteration()
{
    ++rec.slowCounter;
    ++rec.loopIteration;
    if (++rec.iPosition >= rec.iInterval) {
        rec.iPosition = 0;
        rec.pPosition = 0;
        ++rec.iCount;
    } else if (++rec.pPosition >= rec.pInterval) {
        rec.pPosition = 0;
    }
}

void writeEventFrame(uint8_t type, const FlightEventPayload* payload)
{
    uint8_t* const start = recorderFrameSpace();
    if (!start) {
        checkWriteFailure();
        return;
    }
    uint8_t* at = start;
    *at++ = 'E';
    *at++ = type;
    if (type == kFlightEventDisarm && payload) {
        at = putUnsignedVarint(at, uint32_t(payload->value));
    } else if (type == kFlightEventInflightAdjustment && payload && payload->isFloat) {
        *at++ = uint8_t(payload->function + 128);
        at = putFloatBits(at, payload->floatValue);
    } else if (type == kFlightEventInflightAdjustment && payload) {
        *at++ = payload->function;
        at = putSignedVarint(at, payload->value);
    } else if (type == kRecorderEventResume) {
        at = putUnsignedVarint(at, rec.loopIteration);
        at = putUnsignedVarint(at, getSimMicros());
    } else if (type == kRecorderEventLogEnd) {
        static constexpr char kEnd[] = "End of log";  // with its zero
        for (char c : kEnd) *at++ = uint8_t(c);
    }
    recorderFrameWritten(at);
}

bool isWriting() { return rec.state == kRecorderPaused || rec.state == kRecorderLogging; }

void beginFlightLog()
{
    rec.loggedHome = {};
    rec.loggedGps = {};
    rec.loggedSatellites = 0;
    rec.newest = 0;
    rec.previous = 1;
    rec.beforePrevious = 2;
    rec.vbatReference = readBatteryVoltage();
    rec.disabled = recorderConfig().fieldsDisabledMask;
    rec.motors = readMotorCount() < 8 ? readMotorCount() : 8;
    rec.conditions = computeConditions();
    rec.plan = buildFramePlan();
    rec.switchConfigured = hasModeSwitchFor(kBoxBlackbox);
    rec.loopIteration = 0;
    rec.iPosition = 0;
    rec.pPosition = 0;
    rec.iCount = 0;
    rec.slowCounter = 0;
    rec.lastBeepTime = readArmingBeepTime();
    rec.lastModeBits = uint32_t(activeBoxMask());
    rec.state = kRecorderOpening;
}

void openLog()
{
    if (openRecorderFile())
        beginFlightLog();
    else
        rec.state = kRecorderOff;
}

HeaderContext headerContext()
{
    return HeaderContext{rec.iInterval, rec.pInterval, readRecorderPRatio(), rec.vbatReference, rec.conditions};
}

void stepHeader(uint32_t nowMsValue)
{
    refillHeaderBudget();
    switch (rec.state) {
    case kRecorderProductHeader: {
        if (nowMsValue - rec.stampMs <= 100) return;
        const uint32_t total = sizeof kProductLines - 1;
        const uint32_t chunk = total - rec.column < 64 ? total - rec.column : 64;
        recorderWriteBytes(reinterpret_cast<const uint8_t*>(kProductLines) + rec.column, chunk);
        rec.column += chunk;
        if (rec.column == total) {
            rec.column = 0;
            rec.field = -1;
            rec.state = kRecorderMainFieldHeader;
        }
        break;
    }
    case kRecorderMainFieldHeader:
    case kRecorderHomeFieldHeader:
    case kRecorderGpsFieldHeader:
    case kRecorderSlowFieldHeader: {
        static constexpr RecorderFieldTable kTableOf[] = {kFieldsMain, kFieldsHome, kFieldsGps, kFieldsSlow};
        const RecorderFieldTable table = kTableOf[rec.state - kRecorderMainFieldHeader];
        if (writeFieldDefinitionLine(table, int(rec.column), rec.conditions)) {
            ++rec.column;
            break;
        }
        rec.column = 0;
        if (rec.state == kRecorderMainFieldHeader)
            rec.state = gpsLogged() ? kRecorderHomeFieldHeader : kRecorderSlowFieldHeader;
        else if (rec.state == kRecorderHomeFieldHeader)
            rec.state = kRecorderGpsFieldHeader;
        else if (rec.state == kRecorderGpsFieldHeader)
            rec.state = kRecorderSlowFieldHeader;
        else {
            rec.afterFlush = kRecorderSettingsHeader;
            rec.state = kRecorderAwaitFlush;
        }
        return stepHeader(nowMsValue);  // the step that ends a table writes the next line
    }
    case kRecorderSettingsHeader:
        writeSettingsHeaderLine(rec.settingsIndex, headerContext());
        if (++rec.settingsIndex >= kSettingsHeaderCount) {
            rec.afterFlush = kRecorderLogging;
            rec.state = kRecorderAwaitFlush;
        }
        break;
    default:
        break;
    }
    checkWriteFailure();
}

void stepLogging(uint32_t now)
{
    if (rec.state == kRecorderPaused) {
        if (!isBoxEngaged(kBoxBlackbox) || rec.iPosition != 0) {
            advanceIteration();
            return;
        }
        writeEventFrame(kRecorderEventResume, nullptr);
        if (rec.state != kRecorderPaused) return;
        rec.state = kRecorderLogging;
        rec.slowCounter = rec.slowInterval;
    } else if (rec.switchConfigured && !isBoxEngaged(kBoxBlackbox) && !rec.autoStarted) {
        rec.state = kRecorderPaused;
        advanceIteration();
        return;
    }
    writeMainFrames(now);
    if (rec.state != kRecorderLogging) return;
    recorderFrameDone();
    advanceIteration();
}

void stepState(uint32_t now)
{
    const uint32_t ms = now / 1000;
    switch (rec.state) {
    case kRecorderIdle:
        if (!isArmed()) return;
        recorderStartStub();
        validateRecorderDevice();
        openLog();
        return;
    case kRecorderOpening:
        if (!isRecorderDeviceReady()) return;
        rec.column = 0;
        rec.field = -1;
        resetHeaderBudget();
        rec.stampMs = ms;
        rec.state = kRecorderProductHeader;
        return;
    case kRecorderAwaitFlush:
        if (!flushRecorderFile() || checkWriteFailure()) return;
        rec.state = rec.afterFlush;
        if (rec.state == kRecorderSettingsHeader) rec.settingsIndex = 0;
        if (rec.state == kRecorderLogging) rec.slowCounter = rec.slowInterval;
        return;
    case kRecorderPaused:
    case kRecorderLogging:
        stepLogging(now);
        return;
    case kRecorderClosing:
        if (ms - rec.stampMs > 200 || flushRecorderFile()) {
            closeRecorderFile();
            checkWriteFailure();
            if (rec.state == kRecorderClosing) rec.state = kRecorderIdle;
        }
        return;
    case kRecorderOff:
        return;
    default:
        stepHeader(ms);
        return;
    }
}

void startCheck()
{
    if (rec.state != kRecorderIdle || rec.autoStarted) return;
    if (recorderConfig().device == kRecorderSerial) {
        // The log would take the port from the configurator: wait until
        // that port is closed.
        if (findSharedOpenPort(FUNCTION_BLACKBOX, FUNCTION_MSP)) return;
        openLog();
    } else {
        recorderConfig().device = kRecorderNone;
        rec.state = kRecorderOff;
    }
    rec.autoStarted = true;
}

void endAutoStartedLog(uint32_t ms)
{
    if (rec.state == kRecorderIdle || !rec.autoStarted) return;
    if (rec.state != kRecorderOff && rec.state != kRecorderClosing) {
        if (isWriting()) writeEventFrame(kRecorderEventLogEnd, nullptr);
        rec.state = kRecorderClosing;
        rec.stampMs = ms;
    }
    rec.autoStarted = false;
}

void checkMode(uint32_t now)
{
    const uint32_t ms = now / 1000;
    if (isRecorderDeviceFull()) {
        rec.state = kRecorderIdle;
        rec.autoStarted = false;
        return;
    }
    switch (recorderConfig().mode) {
    case kRecorderModeAlways:
        startCheck();
        return;
    case kRecorderModeMotorTest:
        if (!isArmed() && anyMotorCommanded()) {
            rec.motorTestDeadlineMs = ms + 5000;
            startCheck();
        } else if (int32_t(ms - rec.motorTestDeadlineMs) < 0) {
            startCheck();
        } else {
            endAutoStartedLog(ms);
        }
        return;
    default:
        return;
    }
}

}  // namespace

void startFlightRecorder()
{
    finishFlightLog();
    const Recorder fresh;
    rec = fresh;
    const int32_t loopUs = pidLoopPeriodUs() > 0 ? pidLoopPeriodUs() : 125;
    rec.iInterval = int16_t(32000 / loopUs);
    const int32_t p = 1 << recorderConfig().sample_rate;
    rec.pInterval = p > rec.iInterval ? 0 : uint8_t(p);
    rec.slowInterval = int32_t(rec.iInterval) * 256;
    rec.scale = recorderConfig().high_resolution ? 10.0f : 1.0f;
    rec.state = recorderConfig().device != kRecorderNone ? kRecorderIdle : kRecorderOff;
}

void advanceFlightRecorder(uint32_t now)
{
    stepState(now);
    checkMode(now);
}

void recordFlightEvent(uint8_t type, const FlightEventPayload* payload)
{
    if (isWriting()) writeEventFrame(type, payload);
}

void closeFlightLog()
{
    switch (rec.state) {
    case kRecorderOff:
    case kRecorderIdle:
    case kRecorderClosing:
        return;
    case kRecorderPaused:
    case kRecorderLogging:
        writeEventFrame(kRecorderEventLogEnd, nullptr);
        if (!isWriting()) return;  // the write failed and ended the log
        break;
    default:
        break;
    }
    rec.state = kRecorderClosing;
    rec.stampMs = nowMs();
}

void finishFlightLog()
{
    if (isWriting()) writeEventFrame(kRecorderEventLogEnd, nullptr);
    if (isRecorderFileOpen()) {
        flushRecorderFile();
        closeRecorderFile();
        checkWriteFailure();
    }
    if (rec.state > kRecorderIdle) rec.state = kRecorderIdle;
}

bool isFlightRecorderLogging() { return !isRecorderIdle(); }

bool isFlightRecorderConfigured() { return recorderConfig().device != kRecorderNone; }

bool isFlightRecorderAlwaysOn() { return recorderConfig().mode == kRecorderModeAlways; }

bool isRecorderIdle() { return rec.state == kRecorderOff || rec.state == kRecorderIdle; }

RecorderState readRecorderState() { return rec.state; }

void validateRecorderDevice()
{
    if (recorderConfig().device != kRecorderSerial) recorderConfig().device = kRecorderNone;
}

uint8_t readRecorderPInterval() { return rec.pInterval; }

uint16_t readRecorderPRatio()
{
    // With P frames off every logged iteration is an I frame.
    return rec.pInterval ? uint16_t(rec.iInterval / rec.pInterval) : uint16_t(rec.iInterval);
}

int32_t scaleByIInterval(int32_t numerator, int32_t denominator)
{
    return denominator ? numerator * rec.iInterval / denominator : 0;
}

uint8_t sampleRateForPRatio(uint16_t ratio)
{
    const int32_t loopUs = pidLoopPeriodUs() > 0 ? pidLoopPeriodUs() : 125;
    if (ratio == 0) return 0;
    uint32_t q = uint32_t(32000 / (int32_t(ratio) * loopUs));
    uint8_t bit = 0;
    while (q > 1) {
        q >>= 1;
        ++bit;
    }
    return bit;
}

void resetFlightRecorder()
{
    resetRecorderDevice();
    const Recorder fresh;
    rec = fresh;
}

}  // namespace avq::fw
