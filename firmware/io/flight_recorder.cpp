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

struct MainRecord {
    uint32_t time;
    int32_t axisP[3], axisI[3], axisD[3], axisF[3];
    int16_t rcCommand[4];
    int16_t setpoint[4];
    int16_t gyroADC[3];
    int16_t gyroUnfilt[3];
    int16_t accSmooth[3];
    int16_t imuQuaternion[3];
    int16_t debug[8];
    int16_t motor[8];
    int16_t eRPM[8];
    uint16_t vbatLatest;
    int32_t amperageLatest;
    int32_t baroAlt;
    int16_t magADC[3];
    uint16_t rssi;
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
int32_t roundI(float v) { return int32_t(roundEven(v)); }
int16_t round16(float v) { return int16_t(roundEven(v)); }

void sampleMainRecord(MainRecord* r, uint32_t now)
{
    r->time = now;
    for (int axis = 0; axis < 3; ++axis) {
        const PidAxisTerms& t = pidAxisTerms(axis);
        r->axisP[axis] = roundI(t.P);
        r->axisI[axis] = roundI(t.I);
        r->axisD[axis] = roundI(t.D);
        r->axisF[axis] = roundI(t.F);
        r->setpoint[axis] = round16(readAxisSetpoint(axis) * rec.scale);
        r->gyroADC[axis] = round16(readFilteredGyroRates()[axis] * rec.scale);
        r->gyroUnfilt[axis] = round16(readUnfilteredGyroRate(axis) * rec.scale);
        r->accSmooth[axis] = round16(readAcceleration(axis));
        r->magADC[axis] = round16(readCompassField(axis));
    }
    const float* rc = rcCommandValues();
    for (int i = 0; i < 4; ++i) r->rcCommand[i] = round16(rc[i] * rec.scale);
    r->setpoint[3] = round16(readMixedThrottle() * 1000.0f);
    AttitudeQuaternion q;
    copyAttitudeQuaternion(&q);
    const float sign = q.w < 0 ? -32767.0f : 32767.0f;
    r->imuQuaternion[0] = round16(q.x * sign);
    r->imuQuaternion[1] = round16(q.y * sign);
    r->imuQuaternion[2] = round16(q.z * sign);
    std::memcpy(r->debug, debugValues(), sizeof r->debug);
    for (int i = 0; i < rec.motors; ++i) {
        r->motor[i] = round16(motorOutputs()[i]);
        r->eRPM[i] = int16_t(readMotorErpmField(uint8_t(i)));
    }
    r->vbatLatest = readBatteryVoltage();
    r->amperageLatest = readBatteryCurrent();
    r->baroAlt = readBaroAltitude();
    r->rssi = readRssi();
}

void writeIFrame(FrameBytes* f, uint32_t now)
{
    MainRecord* r = &rec.records[rec.newest];
    sampleMainRecord(r, now);
    putByte(f, 'I');
    writeUnsignedVarint(f, rec.loopIteration);
    writeUnsignedVarint(f, r->time);
    if (has(kCondPids)) {
        for (int32_t v : r->axisP) writeSignedVarint(f, v);
        for (int32_t v : r->axisI) writeSignedVarint(f, v);
        for (int axis = 0; axis < 3; ++axis) {
            if (has(25 + axis)) writeSignedVarint(f, r->axisD[axis]);
        }
        for (int32_t v : r->axisF) writeSignedVarint(f, v);
    }
    if (has(kCondRc)) {
        for (int i = 0; i < 3; ++i) writeSignedVarint(f, r->rcCommand[i]);
        writeUnsignedVarint(f, uint32_t(r->rcCommand[3]));
    }
    if (has(kCondSetpoint)) {
        for (int16_t v : r->setpoint) writeSignedVarint(f, v);
    }
    if (has(kCondBattery)) writeNegative14Bit(f, rec.vbatReference, r->vbatLatest);
    if (has(kCondCurrent)) writeSignedVarint(f, r->amperageLatest);
    if (has(kCondMag)) {
        for (int16_t v : r->magADC) writeSignedVarint(f, v);
    }
    if (has(kCondBaro)) writeSignedVarint(f, r->baroAlt);
    if (has(kCondRssi)) writeUnsignedVarint(f, r->rssi);
    auto triple = [f](const int16_t* v) {
        for (int i = 0; i < 3; ++i) writeSignedVarint(f, v[i]);
    };
    if (has(kCondGyro)) triple(r->gyroADC);
    if (has(kCondGyroUnfiltered)) triple(r->gyroUnfilt);
    if (has(kCondAcc)) triple(r->accSmooth);
    if (has(kCondAttitude)) triple(r->imuQuaternion);
    if (has(kCondDebug)) {
        for (int16_t v : r->debug) writeSignedVarint(f, v);
    }
    const int motors = rec.motors;
    if (enabled(kNoMotors) && motors > 0) {
        writeUnsignedVarint(f, uint32_t(int32_t(float(r->motor[0]) - readMotorFloor())));
        for (int i = 1; i < motors; ++i) writeSignedVarint(f, r->motor[i] - r->motor[0]);
    }
    if (enabled(kNoRpm)) {
        for (int i = 0; i < motors; ++i) {
            if (has(10 + i)) writeUnsignedVarint(f, uint16_t(r->eRPM[i]));
        }
    }
    rec.lastMainTime = r->time;
    rec.beforePrevious = rec.newest;
    rec.previous = rec.newest;
    rec.newest = (rec.newest + 1) % 3;
}

void writePFrame(FrameBytes* f, uint32_t now)
{
    MainRecord* r = &rec.records[rec.newest];
    const MainRecord& p = rec.records[rec.previous];
    const MainRecord& b = rec.records[rec.beforePrevious];
    sampleMainRecord(r, now);
    putByte(f, 'P');
    writeSignedVarint(f, int32_t(r->time - (2 * p.time - b.time)));
    if (has(kCondPids)) {
        for (int i = 0; i < 3; ++i) writeSignedVarint(f, r->axisP[i] - p.axisP[i]);
        const int32_t iDelta[3] = {r->axisI[0] - p.axisI[0], r->axisI[1] - p.axisI[1], r->axisI[2] - p.axisI[2]};
        writeTagged3x32(f, iDelta);
        for (int i = 0; i < 3; ++i) {
            if (has(25 + i)) writeSignedVarint(f, r->axisD[i] - p.axisD[i]);
        }
        for (int i = 0; i < 3; ++i) writeSignedVarint(f, r->axisF[i] - p.axisF[i]);
    }
    int32_t four[4];
    if (has(kCondRc)) {
        for (int i = 0; i < 4; ++i) four[i] = r->rcCommand[i] - p.rcCommand[i];
        writeNibbleTagged4x16(f, four);
    }
    if (has(kCondSetpoint)) {
        for (int i = 0; i < 4; ++i) four[i] = r->setpoint[i] - p.setpoint[i];
        writeNibbleTagged4x16(f, four);
    }
    int32_t group[8];
    int n = 0;
    if (has(kCondBattery)) group[n++] = int32_t(r->vbatLatest) - int32_t(p.vbatLatest);
    if (has(kCondCurrent)) group[n++] = r->amperageLatest - p.amperageLatest;
    if (has(kCondMag)) {
        for (int i = 0; i < 3; ++i) group[n++] = r->magADC[i] - p.magADC[i];
    }
    if (has(kCondBaro)) group[n++] = r->baroAlt - p.baroAlt;
    if (has(kCondRssi)) group[n++] = int32_t(r->rssi) - int32_t(p.rssi);
    writeMaskedVarintGroup(f, group, n);
    auto average = [f](const int16_t* now3, const int16_t* a, const int16_t* c, int count) {
        for (int i = 0; i < count; ++i) writeSignedVarint(f, now3[i] - (int32_t(a[i]) + int32_t(c[i])) / 2);
    };
    if (has(kCondGyro)) average(r->gyroADC, p.gyroADC, b.gyroADC, 3);
    if (has(kCondGyroUnfiltered)) average(r->gyroUnfilt, p.gyroUnfilt, b.gyroUnfilt, 3);
    if (has(kCondAcc)) average(r->accSmooth, p.accSmooth, b.accSmooth, 3);
    if (has(kCondAttitude)) average(r->imuQuaternion, p.imuQuaternion, b.imuQuaternion, 3);
    if (has(kCondDebug)) average(r->debug, p.debug, b.debug, 8);
    const int motors = rec.motors;
    if (enabled(kNoMotors)) average(r->motor, p.motor, b.motor, motors);
    if (enabled(kNoRpm)) {
        for (int i = 0; i < motors; ++i) {
            if (has(10 + i)) writeSignedVarint(f, r->eRPM[i] - p.eRPM[i]);
        }
    }
    rec.lastMainTime = r->time;
    rec.beforePrevious = rec.previous;
    rec.previous = rec.newest;
    rec.newest = (rec.newest + 1) % 3;
}

SlowState readSlowState()
{
    return SlowState{uint32_t(activeBoxMask()), readStateFlags(), uint8_t(readFailsafePhase()),
                     uint8_t(hasRxSignal() ? 1 : 0), uint8_t(haveValidFlightChannels() ? 1 : 0)};
}

void writeSlowFrameIfDue(FrameBytes* f)
{
    const SlowState now = readSlowState();
    if (rec.slowCounter < rec.slowInterval && now == rec.lastSlow) return;
    putByte(f, 'S');
    writeUnsignedVarint(f, now.flightModeFlags);
    writeUnsignedVarint(f, now.stateFlags);
    const int32_t flags[3] = {now.failsafePhase, now.rxSignal, now.rxValid};
    writeTagged3x32(f, flags);
    rec.lastSlow = now;
    rec.slowCounter = 0;
}

void writeGpsFrame(FrameBytes* f, uint32_t now)
{
    const GpsSolution& s = gpsSolution();
    putByte(f, 'G');
    if (has(kCondNotEveryIteration)) writeUnsignedVarint(f, now - rec.lastMainTime);
    writeUnsignedVarint(f, s.satellites);
    writeSignedVarint(f, s.latitude - rec.loggedHome.latitude);
    writeSignedVarint(f, s.longitude - rec.loggedHome.longitude);
    writeSignedVarint(f, s.altitude / 10);
    writeUnsignedVarint(f, gpsConfig().use3dSpeed ? s.speed3d : s.groundSpeed);  // not a by-name lookup in the loop
    writeUnsignedVarint(f, s.groundCourse);
    rec.loggedSatellites = s.satellites;
    rec.loggedGps = GpsPosition{s.latitude, s.longitude, s.altitude};
}

void writeGpsFrames(FrameBytes* f, uint32_t now)
{
    const GpsHomePosition& home = gpsNavigation().home;
    const GpsSolution& s = gpsSolution();
    const bool homeMoved = home.latitude != rec.loggedHome.latitude || home.longitude != rec.loggedHome.longitude;
    if (homeMoved || (rec.pPosition == rec.iInterval / 2 && rec.iCount % 128 == 0)) {
        putByte(f, 'H');
        writeSignedVarint(f, home.latitude);
        writeSignedVarint(f, home.longitude);
        writeSignedVarint(f, home.altitude / 10);
        rec.loggedHome = home;
        writeGpsFrame(f, now);
    } else if (s.satellites != rec.loggedSatellites || s.latitude != rec.loggedGps.latitude ||
               s.longitude != rec.loggedGps.longitude) {
        writeGpsFrame(f, now);
    }
}

void writeIterationEvents(FrameBytes* f)
{
    const uint32_t beep = readArmingBeepTime();
    if (beep != rec.lastBeepTime) {
        rec.lastBeepTime = beep;
        putByte(f, 'E');
        putByte(f, kRecorderEventBeepSync);
        writeUnsignedVarint(f, beep);
    }
    const uint32_t modes = uint32_t(activeBoxMask());
    if (modes != rec.lastModeBits) {
        putByte(f, 'E');
        putByte(f, kRecorderEventModeChange);
        writeUnsignedVarint(f, modes);
        writeUnsignedVarint(f, rec.lastModeBits);
        rec.lastModeBits = modes;
    }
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

void writeFrame(const FrameBytes& f)
{
    if (f.length > 0) recorderWriteBytes(f.bytes, size_t(f.length));
    checkWriteFailure();
}

void writeMainFrames(uint32_t now)
{
    FrameBytes f;
    f.length = 0;
    if (rec.iPosition == 0) {
        if (rec.pInterval == 0) writeSlowFrameIfDue(&f);
        writeIFrame(&f, now);
    } else {
        writeIterationEvents(&f);
        if (rec.pPosition == 0 && rec.pInterval != 0) {
            writeSlowFrameIfDue(&f);
            writePFrame(&f, now);
        }
        if (gpsLogged()) writeGpsFrames(&f, now);
    }
    writeFrame(f);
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
    FrameBytes f;
    f.length = 0;
    putByte(&f, 'E');
    putByte(&f, type);
    if (type == kFlightEventDisarm && payload) {
        writeUnsignedVarint(&f, uint32_t(payload->value));
    } else if (type == kFlightEventInflightAdjustment && payload && payload->isFloat) {
        putByte(&f, uint8_t(payload->function + 128));
        writeFloatBits(&f, payload->floatValue);
    } else if (type == kFlightEventInflightAdjustment && payload) {
        putByte(&f, payload->function);
        writeSignedVarint(&f, payload->value);
    } else if (type == kRecorderEventResume) {
        writeUnsignedVarint(&f, rec.loopIteration);
        writeUnsignedVarint(&f, getSimMicros());
    } else if (type == kRecorderEventLogEnd) {
        for (const char* c = "End of log"; *c; ++c) putByte(&f, uint8_t(*c));
        putByte(&f, 0);
    }
    writeFrame(f);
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
