#include "firmware/io/flight_recorder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "core/assert.h"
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
#include "firmware/io/cli.h"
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

constexpr const char kProductLines[] =
    "H Product:Blackbox flight data recorder by Nicholas Sherlock\n"
    "H Data version:2\n";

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

struct SlowState {
    uint32_t flightModeFlags;
    uint8_t stateFlags;
    uint8_t failsafePhase;
    bool rxSignal;  // bools, compared as they are read
    bool rxValid;
};

using LogIterationCall = void (*)(uint32_t now);

struct Recorder {
    RecorderState state = kRecorderOff;
    int16_t iInterval = 0;
    int16_t halfIInterval = 0;  // where the periodic H frame goes
    bool pPositionReachesHalf = false;  // else that place never comes
    uint8_t pInterval = 0;
    int32_t slowInterval = 0;
    uint32_t loopIteration = 0;
    // Iterations left to the next I frame; 0 on an I frame's iteration.
    uint16_t iLeft = 0;
    uint16_t pPosition = 0;
    uint16_t iCount = 0;
    // The iteration from which a slow frame is due whether or not its
    // values changed (loopIteration counts on while paused as well).
    uint32_t slowDueAt = 0;
    // The common P-frame iteration may run while loopIteration is before
    // this: at most the iteration before the next I frame's and the slow
    // frame's due one; the present while the event and the slow checks
    // last saw different change counts (the common one compares one).
    // Set after each whole iteration of a P frame every iteration, and
    // when a log begins or a slow frame is made due.
    uint32_t commonUntil = 0;
    float scale = 1.0f;
    uint16_t vbatReference = 0;
    uint64_t conditions = 0;
    // Fixed while a log runs: the settings change only while it is idle.
    uint32_t disabled = 0;
    int motors = 0;
    FramePlan plan;
    LogIterationCall logIteration = nullptr;  // compiled for the plan's layout when it has a fixed one
    MainRecord records[3] = {};
    // The P frame's delta codes. Here rather than on the stack: the frame
    // is copied from memory, not rebuilt from registers.
    uint8_t codes[kCodedRoom] = {};
    // The ring: the sample being taken, the previous and the one before.
    int32_t* newest = records[0].v;
    const int32_t* previous = records[1].v;
    const int32_t* beforePrevious = records[2].v;
    uint32_t lastBeepTime = 0;
    uint32_t lastModeBits = 0;
    // The logged state's change count when the event and the slow frame
    // checks last compared its values: each check leaves its last values
    // equal to the state's, so while the count stays they need no look.
    uint32_t eventChanges = 0;
    uint32_t slowChanges = 0;
    SlowState lastSlow = {};
    GpsPosition loggedHome = {};
    GpsPosition loggedGps = {};
    uint8_t loggedSatellites = 0;
    uint32_t column = 0;
    int settingsIndex = 0;
    RecorderState afterFlush = kRecorderOff;
    uint32_t stampMs = 0;
    uint32_t motorTestDeadlineMs = 0;
    bool autoStarted = false;
    bool switchConfigured = false;
};
Recorder rec;

// The PID loop's period, 125 us until the loop has one.
int32_t recorderLoopUs() { return pidLoopPeriodUs() > 0 ? pidLoopPeriodUs() : 125; }

bool has(int condition) { return rec.conditions & (uint64_t(1) << condition); }
bool enabled(uint32_t field) { return !(rec.disabled & field); }
uint32_t nowMs() { return getSimMicros() / 1000; }

uint64_t computeConditions() {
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

// The layouts of the default settings, with and without bidirectional
// DShot: their P frames are compiled for their fixed places.
constexpr uint64_t kDefaultConditions =
    conditionBits({0, 1, 2, 3, 4, kCondBaro, kCondPids, 25, 26, kCondRc, kCondSetpoint, kCondGyro,
                   kCondGyroUnfiltered, kCondAcc, kCondAttitude});
constexpr FramePlan kFixedPlans[] = {
    planFor(kDefaultConditions, 4, false),
    planFor(kDefaultConditions | conditionBits({10, 11, 12, 13}), 4, false),
};
constexpr int kGeneralLayout = -1;

// Which fixed layout a plan has, or kGeneralLayout.
int fixedLayoutOf(FramePlan plan) {
    plan.gps = false;  // the GPS frames do not depend on the layout
    for (int i = 0; i < int(std::size(kFixedPlans)); ++i) {
        if (plan == kFixedPlans[i]) return i;
    }
    return kGeneralLayout;
}

// lrintf without its library call (the sampler rounds some 45 values an
// iteration): to nearest, ties to even, under the default rounding mode.
inline int64_t roundEven(float v) {
#if defined(__SSE__)
    return _mm_cvtss_si64(_mm_set_ss(v));
#else
    return std::lrint(v);
#endif
}
inline int32_t roundI(float v) { return int32_t(roundEven(v)); }
inline int32_t round16(float v) { return int16_t(roundEven(v)); }

// The sampler converts four values at once and keeps them while each
// fits its field (where no truncation or overflow can happen); a sample
// with any value outside is taken again one value at a time (Exact),
// whose 64-bit conversion keeps the low bits. The fit is checked on the
// converted integers, after their store.
#if defined(__SSE2__)
struct VectorRounding {
    __m128i outside = _mm_setzero_si128();  // any of a lane's upper 16 bits: a value did not fit
    bool inRange() const {
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(outside, 16), _mm_setzero_si128())) == 0xFFFF;
    }
    // A 16-bit field's value v fits when v + 0x8000 is under 0x10000.
    void store16(int32_t* out, __m128 x) {
        const __m128i v = _mm_cvtps_epi32(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        outside = _mm_or_si128(outside, _mm_add_epi32(v, _mm_set1_epi32(0x8000)));
    }
    // Past the 32-bit range, and NaN, convert to 0x80000000.
    void store32(int32_t* out, __m128 x) {
        const __m128i v = _mm_cvtps_epi32(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        outside = _mm_or_si128(outside, _mm_cmpeq_epi32(v, _mm_set1_epi32(INT32_MIN)));
    }
};
#else
struct VectorRounding {
    bool inRange() const { return true; }
};
#endif

// Four consecutive floats times the scale into 16-bit fields.
template <bool Exact>
inline void round16Four([[maybe_unused]] VectorRounding& v, int32_t* out, const float* in, float scale) {
#if defined(__SSE2__)
    if constexpr (!Exact) {
        v.store16(out, _mm_mul_ps(_mm_loadu_ps(in), _mm_set1_ps(scale)));
    } else
#endif
    {
        for (int i = 0; i < 4; ++i) out[i] = round16(in[i] * scale);
    }
}

// Three floats (an axis triple) times the scale into 16-bit fields; the
// fourth field written is overwritten by what the sample holds next, or is
// past the last.
template <bool Exact>
inline void round16Three([[maybe_unused]] VectorRounding& v, int32_t* out, const float* in, float scale) {
#if defined(__SSE2__)
    if constexpr (!Exact) {
        const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));  // unaligned
        const __m128 xyz = _mm_movelh_ps(xy, _mm_load_ss(in + 2));
        v.store16(out, _mm_mul_ps(xyz, _mm_set1_ps(scale)));
    } else
#endif
    {
        for (int i = 0; i < 3; ++i) out[i] = round16(in[i] * scale);
    }
}

// The PID terms by axis into axisP, axisI, the logged axisD and axisF.
template <bool Exact>
inline void samplePidTerms([[maybe_unused]] VectorRounding& v, const FramePlan& plan, int32_t* r) {
    const int8_t* slot = plan.slot;
    int32_t* const P = r + slot[kFieldAxisP];
    int32_t* const F = r + slot[kFieldAxisF];
    const int d[3] = {slot[kFieldAxisD], slot[kFieldAxisD + 1], slot[kFieldAxisD + 2]};
    const PidAxisTerms* terms = allPidAxisTerms();
#if defined(__SSE2__)
    if constexpr (!Exact) {
        // The terms by axis (P, I, D, F), turned into the axes by term. Each
        // store's fourth field, a copy, is the next one's first (I after P,
        // D or F after I) or is written later.
        static_assert(offsetof(PidAxisTerms, F) == 3 * sizeof(float));
        const __m128 a0 = _mm_loadu_ps(&terms[0].P), a1 = _mm_loadu_ps(&terms[1].P);
        const __m128 a2 = _mm_loadu_ps(&terms[2].P);
        const __m128 pi01 = _mm_unpacklo_ps(a0, a1);  // P0 P1 I0 I1
        const __m128 df01 = _mm_unpackhi_ps(a0, a1);  // D0 D1 F0 F1
        v.store32(P, _mm_movelh_ps(pi01, a2));                                // P0 P1 P2 I2
        v.store32(P + 3, _mm_shuffle_ps(pi01, a2, _MM_SHUFFLE(1, 1, 3, 2)));  // I0 I1 I2 I2
        v.store32(F, _mm_shuffle_ps(df01, a2, _MM_SHUFFLE(3, 3, 3, 2)));      // F0 F1 F2 F2
#pragma GCC unroll 3
        for (int axis = 0; axis < 3; ++axis) {
            if (d[axis] >= 0) r[d[axis]] = roundI(terms[axis].D);
        }
    } else
#endif
    {
        for (int axis = 0; axis < 3; ++axis) {
            const PidAxisTerms& t = terms[axis];
            P[axis] = roundI(t.P);
            P[3 + axis] = roundI(t.I);
            if (d[axis] >= 0) r[d[axis]] = roundI(t.D);
            F[axis] = roundI(t.F);
        }
    }
}

// Only the fields the log carries are read. False when a value was outside
// what the vector conversions take (never when Exact).
template <bool Exact>
[[gnu::always_inline]] inline bool sampleFields(const FramePlan& plan, int32_t* r, uint32_t now) {
    VectorRounding v;
    const float scale = rec.scale;
    const int8_t* slot = plan.slot;
    r[0] = int32_t(now);
    if (plan.pids) samplePidTerms<Exact>(v, plan, r);
    if (plan.rc) round16Four<Exact>(v, r + slot[kFieldRc], rcCommandValues(), scale);
    if (plan.setpoint) {
        round16Three<Exact>(v, r + slot[kFieldSetpoint], readAxisSetpoints(), scale);
        r[slot[kFieldSetpoint] + 3] = round16(readMixedThrottle() * 1000.0f);
    }
    if (plan.groupCount > 0) {
        if (plan.battery) r[slot[kFieldVbat]] = readBatteryVoltage();
        if (plan.current) r[slot[kFieldAmperage]] = readBatteryCurrent();
        if (plan.mag) {
            for (int axis = 0; axis < 3; ++axis) r[slot[kFieldMag] + axis] = round16(readCompassField(axis));
        }
        if (plan.baro) r[slot[kFieldBaro]] = readBaroAltitude();
        if (plan.rssi) r[slot[kFieldRssi]] = readRssi();
    }
    // In the sample's order: each triple's fourth field is the next one's first.
    if (plan.gyro) round16Three<Exact>(v, r + slot[kFieldGyro], readFilteredGyroRates(), scale);
    if (plan.gyroUnfiltered) round16Three<Exact>(v, r + slot[kFieldGyroUnfiltered], readUnfilteredGyroRates(), scale);
    if (plan.acc) round16Three<Exact>(v, r + slot[kFieldAcc], readAccelerations(), 1.0f);
    if (plan.attitude) {
        AttitudeQuaternion q;
        copyRecordedQuaternion(&q);
        // x, y and z lie side by side: copied whole, they load as a vector.
        static_assert(offsetof(AttitudeQuaternion, z) - offsetof(AttitudeQuaternion, x) == 2 * sizeof(float));
        float xyz[3];
        std::memcpy(xyz, reinterpret_cast<const char*>(&q) + offsetof(AttitudeQuaternion, x), sizeof xyz);
        round16Three<Exact>(v, r + slot[kFieldAttitude], xyz, q.w < 0 ? -32767.0f : 32767.0f);
    }
    if (plan.debug) {
        const int16_t* debug = debugValues();
        int32_t* const out = r + slot[kFieldDebug];
        for (int i = 0; i < 8; ++i) out[i] = debug[i];
    }
    if (plan.motors) {
        const float* motor = motorOutputs();
        int32_t* const out = r + slot[kFieldMotor];
        int i = 0;
        for (; i + 4 <= plan.motors; i += 4) round16Four<Exact>(v, out + i, motor + i, 1.0f);
        for (; i < plan.motors; ++i) out[i] = round16(motor[i]);
    }
    for (int i = plan.averagedEnd; i < plan.fieldCount; ++i) {
        r[i] = int16_t(readMotorErpmField(uint8_t(i - plan.averagedEnd)));
    }
    return v.inRange();
}

[[gnu::always_inline]] inline void sampleMainRecord(const FramePlan& plan, int32_t* r, uint32_t now) {
    if (!sampleFields<false>(plan, r, now)) sampleFields<true>(plan, r, now);
}

void pointRingAtStart() {
    rec.newest = rec.records[0].v;
    rec.previous = rec.records[1].v;
    rec.beforePrevious = rec.records[2].v;
}

// After a written I or P frame the ring turns.
void turnRing(bool afterIFrame) {
    rec.beforePrevious = afterIFrame ? rec.newest : rec.previous;
    rec.previous = rec.newest;
    constexpr int kStride = sizeof(MainRecord) / sizeof(int32_t);
    rec.newest = rec.newest == rec.records[2].v ? rec.records[0].v : rec.newest + kStride;
}

[[gnu::noinline]] uint8_t* putIFrame(uint8_t* at, uint32_t now) {
    const FramePlan& plan = rec.plan;
    const int32_t* r = rec.newest;
    sampleMainRecord(plan, rec.newest, now);
    *at++ = 'I';
    at = putUnsignedVarint(at, rec.loopIteration);
    at = putUnsignedVarint(at, uint32_t(r[0]));
    auto putSigned = [&at, r](int first, int end) {
        for (int i = first; i < end; ++i) at = putSignedVarint(at, r[i]);
    };
    auto putSignedFields = [&plan, &putSigned](int field, int count) {
        putSigned(plan.slot[field], plan.slot[field] + count);
    };
    if (plan.pids) {
        putSignedFields(kFieldAxisP, 6);
        putSigned(plan.dfStart, plan.dfEnd);
    }
    if (plan.rc) {
        putSignedFields(kFieldRc, 3);
        at = putUnsignedVarint(at, uint32_t(r[plan.slot[kFieldRc] + 3]));
    }
    if (plan.setpoint) putSignedFields(kFieldSetpoint, 4);
    if (plan.battery) at = putNegative14Bit(at, rec.vbatReference, r[plan.slot[kFieldVbat]]);
    if (plan.current) putSignedFields(kFieldAmperage, 1);
    if (plan.mag) putSignedFields(kFieldMag, 3);
    if (plan.baro) putSignedFields(kFieldBaro, 1);
    if (plan.rssi) at = putUnsignedVarint(at, uint32_t(r[plan.slot[kFieldRssi]]));
    const int motorStart = plan.averagedEnd - plan.motors;
    putSigned(plan.averagedStart, motorStart);  // gyro .. debug
    if (plan.motors > 0) {
        const int32_t motor0 = r[motorStart];
        at = putUnsignedVarint(at, uint32_t(int32_t(float(motor0) - readMotorFloor())));
        for (int i = motorStart + 1; i < plan.averagedEnd; ++i) at = putSignedVarint(at, r[i] - motor0);
    }
    for (int i = plan.averagedEnd; i < plan.fieldCount; ++i) at = putUnsignedVarint(at, uint16_t(r[i]));
    turnRing(true);
    return at;
}

// The time's delta: by the two frames before (no signed overflow past 2^30 us).
inline int32_t timeDelta(uint32_t now, const int32_t* p, const int32_t* b) {
    return minus(int32_t(now), minus(int32_t(uint32_t(p[0]) * 2u), b[0]));
}

// A P frame with some delta wider than a byte, from the deltas' values.
[[gnu::noinline]] uint8_t* putPFrameByValues(const FramePlan& plan, uint8_t* at, const int32_t* r, const int32_t* p,
                                             const int32_t* b) {
    // Every field's delta by its predictor, in three sweeps (a sweep may
    // write past its end: the next one, or the coder's padding, overwrites).
    int32_t d[kMainFieldCount + 16];
    d[0] = timeDelta(uint32_t(r[0]), p, b);
    signedDeltas(d + 1, r + 1, p + 1, plan.averagedStart - 1);
    averagedDeltas(d + plan.averagedStart, r + plan.averagedStart, p + plan.averagedStart, b + plan.averagedStart,
                   plan.averagedEnd - plan.averagedStart);
    signedDeltas(d + plan.averagedEnd, r + plan.averagedEnd, p + plan.averagedEnd, plan.fieldCount - plan.averagedEnd);
    CodedDeltas coded;
    codeDeltas(&coded, d, plan.fieldCount);
    *at++ = 'P';
    at = putCodedRun(at, coded, d, 0, plan.headEnd);
    if (plan.pids) {
        at = putTagged3x32(at, d + plan.slot[kFieldAxisI]);
        at = putCodedRun(at, coded, d, plan.dfStart, plan.dfEnd);
    }
    if (plan.rc) at = putNibbleTagged4x16(at, d + plan.slot[kFieldRc]);
    if (plan.setpoint) at = putNibbleTagged4x16(at, d + plan.slot[kFieldSetpoint]);
    // A group of one is a plain signed varint, written with what follows.
    if (plan.groupCount > 1) at = putMaskedVarintGroup(at, d + plan.groupStart, plan.groupCount);
    return putCodedRun(at, coded, d, plan.tailStart, plan.fieldCount);
}

// A P frame whose every delta takes one byte, from the deltas' codes: the
// runs are copied whole (a copy may run past its end: what follows
// overwrites it).
[[gnu::always_inline]] inline uint8_t* putOneBytePFrame(const FramePlan& plan, uint8_t* at, const uint8_t* codes) {
    *at++ = 'P';
    at = putBytes(at, codes, plan.headEnd);
    if (plan.pids) {
        at = putTagged3x32Coded(at, codes + plan.slot[kFieldAxisI]);
        at = putBytes(at, codes + plan.dfStart, plan.dfEnd - plan.dfStart);
    }
    if (plan.rc) at = putNibbleTagged4x16Coded(at, codes + plan.slot[kFieldRc]);
    if (plan.setpoint) at = putNibbleTagged4x16Coded(at, codes + plan.slot[kFieldSetpoint]);
    if (plan.groupCount > 1) at = putMaskedVarintGroupCoded(at, codes + plan.groupStart, plan.groupCount);
    AVQ_ASSERT(plan.tailStart + 48 <= kCodedRoom);
    return putBytes(at, codes + plan.tailStart, plan.fieldCount - plan.tailStart);
}

// Inlined into one function per fixed layout, where the plan's places and
// counts are constants, and into one for any other plan. OneByteOnly: null,
// with nothing kept, for a sample outside the fast sampler's range or a
// delta wider than a byte (the caller then runs the whole iteration).
template <bool OneByteOnly = false>
[[gnu::always_inline]] inline uint8_t* putPFrameWith(const FramePlan& plan, uint8_t* at, uint32_t now) {
    int32_t* r = rec.newest;
    const int32_t* p = rec.previous;
    const int32_t* b = rec.beforePrevious;
    if constexpr (OneByteOnly) {
        if (!sampleFields<false>(plan, r, now)) return nullptr;
    } else {
        sampleMainRecord(plan, r, now);
    }
    // Mostly every delta takes one byte: coded in one pass, and the frame
    // is its codes.
    uint8_t* const codes = rec.codes;
    const uint32_t time = encodeZigZag(timeDelta(now, p, b));
    codes[0] = uint8_t(time);
    const uint64_t wide =
        codeFieldDeltas<true>(codes, r, p, b, plan.averagedStart, plan.averagedEnd, plan.fieldCount);
    const bool oneByte = (wide | (time >> 7)) == 0;
    if (OneByteOnly && !oneByte) return nullptr;
    at = oneByte ? putOneBytePFrame(plan, at, codes) : putPFrameByValues(plan, at, r, p, b);
    turnRing(false);
    return at;
}

uint32_t readModeBits() { return uint32_t(activeBoxMask()); }

SlowState readSlowState() {
    return SlowState{readModeBits(), readStateFlags(), uint8_t(readFailsafePhase()), hasRxSignal(),
                     haveValidFlightChannels()};
}

uint8_t* putSlowFrame(uint8_t* at, const SlowState& now) {
    *at++ = 'S';
    at = putUnsignedVarint(at, now.flightModeFlags);
    at = putUnsignedVarint(at, now.stateFlags);
    const int32_t flags[3] = {now.failsafePhase, now.rxSignal, now.rxValid};
    at = putTagged3x32(at, flags);
    rec.lastSlow = now;
    rec.slowDueAt = rec.loopIteration + uint32_t(rec.slowInterval);
    return at;
}

// Due every slowInterval iterations whether or not its values changed.
inline bool isSlowFrameDue() { return int32_t(rec.loopIteration - rec.slowDueAt) >= 0; }

[[gnu::noinline]] uint8_t* putSlowFrameIfChanged(uint8_t* at, uint32_t changes) {
    rec.slowChanges = changes;
    const SlowState now = readSlowState();
    const SlowState& last = rec.lastSlow;
    if (!isSlowFrameDue() && now.flightModeFlags == last.flightModeFlags &&
        now.stateFlags == last.stateFlags && now.failsafePhase == last.failsafePhase &&
        now.rxSignal == last.rxSignal && now.rxValid == last.rxValid) {
        return at;
    }
    return putSlowFrame(at, now);
}

// Checked on every frame: mostly neither due nor changed.
inline uint8_t* putSlowFrameIfDue(uint8_t* at, uint32_t changes) {
    if (!isSlowFrameDue() && changes == rec.slowChanges) return at;
    return putSlowFrameIfChanged(at, changes);
}

[[gnu::noinline]] uint8_t* putGpsFrame(uint8_t* at, uint32_t now) {
    const GpsSolution& s = gpsSolution();
    *at++ = 'G';
    // The last main frame's sample is the previous one (a G frame follows the log's first I frame).
    if (has(kCondNotEveryIteration)) at = putUnsignedVarint(at, now - uint32_t(rec.previous[0]));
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

[[gnu::noinline]] uint8_t* putHomeAndGpsFrames(uint8_t* at, uint32_t now) {
    const GpsHomePosition& home = gpsNavigation().home;
    *at++ = 'H';
    at = putSignedVarint(at, home.latitude);
    at = putSignedVarint(at, home.longitude);
    at = putSignedVarint(at, home.altitude / 10);
    rec.loggedHome = home;
    return putGpsFrame(at, now);
}

// Latitude and longitude lead each record, side by side: one 8-byte comparison.
inline bool sameLatitudeLongitude(const void* a, const void* b) {
    uint64_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}
static_assert(offsetof(GpsSolution, latitude) == 0 && offsetof(GpsSolution, longitude) == 4);
static_assert(offsetof(GpsPosition, latitude) == 0 && offsetof(GpsPosition, longitude) == 4);

inline bool hasHomeMoved() { return !sameLatitudeLongitude(&gpsNavigation().home, &rec.loggedHome); }

inline bool hasGpsChanged() {
    const GpsSolution& s = gpsSolution();
    return s.satellites != rec.loggedSatellites || !sameLatitudeLongitude(&s, &rec.loggedGps);
}

// With a P frame every iteration the P position never reaches half way.
template <bool EveryIteration>
inline uint8_t* putGpsFrames(uint8_t* at, uint32_t now) {
    if (hasHomeMoved() || (!EveryIteration && rec.pPositionReachesHalf && rec.pPosition == rec.halfIInterval && rec.iCount % 128 == 0)) {
        return putHomeAndGpsFrames(at, now);
    }
    if (hasGpsChanged()) return putGpsFrame(at, now);
    return at;
}

[[gnu::noinline]] uint8_t* putIterationEventFrames(uint8_t* at, uint32_t changes) {
    rec.eventChanges = changes;
    const uint32_t beep = readArmingBeepTime();
    const uint32_t modes = readModeBits();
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

inline uint8_t* putIterationEvents(uint8_t* at, uint32_t changes) {
    if (changes == rec.eventChanges) return at;
    return putIterationEventFrames(at, changes);
}

// A write the device refused (a full disk) ends the log: what reached the
// file stays readable and nothing is written after it.
bool checkWriteFailure() {
    if (!hasRecorderWriteFailed()) return false;
    logMessage(kLogWarning, "flight recorder: writing %s failed (disk full?); the log ends here", kRecorderFileName);
    closeRecorderFile();
    rec.state = kRecorderOff;
    rec.autoStarted = false;
    return true;
}

// The frames are built in the device's buffer; a write that fails before
// or while making room ends the log. False when there was no room.
template <bool EveryIteration>
[[gnu::always_inline]] inline bool writeMainFramesWith(const FramePlan& plan, uint32_t now) {
    uint8_t* const start = recorderFrameSpace();
    if (!start) {
        checkWriteFailure();
        return false;
    }
    uint8_t* at = start;
    const uint32_t changes = loggedStateChanges();
    if (rec.iLeft == 0) {
        if (rec.pInterval == 0) at = putSlowFrameIfDue(at, changes);
        at = putIFrame(at, now);
    } else {
        at = putIterationEvents(at, changes);
        if (EveryIteration || rec.pPosition == 0) {  // never 0 here without P frames
            at = putSlowFrameIfDue(at, changes);
            at = putPFrameWith(plan, at, now);
        }
        if (rec.plan.gps) at = putGpsFrames<EveryIteration>(at, now);
    }
    recorderFrameWritten(at);
    return true;
}

// A P frame is written where the P position is 0; without P frames it
// stays 1 (the home frame's place check is then on only when every
// iteration is an I frame, so it never sees that 1).
uint16_t firstPPosition() { return rec.pInterval == 0 ? 1 : 0; }

// A slow frame is due from this iteration on.
void makeSlowFrameDue() {
    rec.slowDueAt = rec.loopIteration;
    rec.commonUntil = rec.loopIteration;
}

// With a P frame every iteration the P position stays 0.
template <bool EveryIteration = false>
void advanceIteration() {
    ++rec.loopIteration;
    if (rec.iLeft > 1) {
        --rec.iLeft;
    } else if (rec.iLeft == 1 || rec.iInterval <= 1) {
        rec.iLeft = 0;  // the next is an I frame's iteration
        rec.pPosition = firstPPosition();
        ++rec.iCount;
        return;
    } else {
        rec.iLeft = uint16_t(rec.iInterval - 1);
    }
    if (!EveryIteration && rec.pInterval > 1 && ++rec.pPosition >= rec.pInterval) {
        rec.pPosition = 0;  // with a P frame every iteration it stays 0, with none 1
    }
}

// A logging iteration, inlined whole into one function per fixed layout
// (and P frame interval of one or any). Written frames never end the log; a
// failed write may have.
template <bool EveryIteration>
[[gnu::always_inline]] inline void logIterationWith(const FramePlan& plan, uint32_t now) {
    if (!writeMainFramesWith<EveryIteration>(plan, now) && rec.state != kRecorderLogging) return;
    recorderFrameDone();
    advanceIteration<EveryIteration>();
}

template <int Layout, bool EveryIteration>
void logIterationFixed(uint32_t now) {
    logIterationWith<EveryIteration>(kFixedPlans[Layout], now);
}
void logIterationGeneral(uint32_t now) { logIterationWith<false>(rec.plan, now); }
static_assert(std::size(kFixedPlans) == 2);

// How far the common iteration may run from here (see commonUntil). Not
// on the iteration after an I frame either: the time's delta from that
// frame, a whole loop period, mostly takes two bytes.
void setCommonUntil() {
    const uint32_t beforeIFrame = rec.loopIteration + rec.iLeft - 1;
    const bool slowFirst = int32_t(rec.slowDueAt - beforeIFrame) < 0;
    const bool afterIFrame = rec.previous == rec.beforePrevious;
    rec.commonUntil = rec.eventChanges != rec.slowChanges || afterIFrame ? rec.loopIteration
                      : slowFirst                                        ? rec.slowDueAt
                                                                         : beforeIFrame;
}

// The whole iteration with a P frame every iteration.
template <int Layout>
[[gnu::noinline]] void logWholePFrameIteration(uint32_t now) {
    logIterationFixed<Layout, true>(now);
    setCommonUntil();
}

// The common iteration's count: it is neither the last before an I frame
// nor on one, so of advanceIteration only the first case is left (the
// whole call costs some four instructions a frame more).
void advanceCommonIteration() {
    AVQ_ASSERT(rec.iLeft > 1);
    --rec.iLeft;
    ++rec.loopIteration;
}

// The rest of a common iteration whose GPS frames are due. Its time is
// the P frame's, the newest sample's: the caller need not keep it.
[[gnu::noinline]] void finishWithGpsFrames(uint8_t* at) {
    recorderFrameWritten(putGpsFrames<true>(at, uint32_t(rec.previous[0])));
    advanceCommonIteration();
}

// The common iteration with a P frame every iteration: room at hand, no I,
// event or slow frame, and a P frame of one-byte deltas. Anything else goes
// to the whole iteration from the start (nothing is kept before), so that
// this one makes no call that returns and saves no registers. Gps: the
// plan's (compiled in, one test less).
template <int Layout, bool Gps>
void logPFrameIteration(uint32_t now) {
    uint8_t* at = recorderFrameSpaceAtHand();
    if (!at || loggedStateChanges() != rec.eventChanges || int32_t(rec.loopIteration - rec.commonUntil) >= 0) {
        return logWholePFrameIteration<Layout>(now);
    }
    at = putPFrameWith<true>(kFixedPlans[Layout], at, now);
    if (!at) return logWholePFrameIteration<Layout>(now);
    if (Gps && (hasHomeMoved() || hasGpsChanged())) return finishWithGpsFrames(at);
    recorderFrameWritten(at);
    advanceCommonIteration();
}

template <int Layout>
LogIterationCall logPFrameIterationFor(const FramePlan& plan) {
    return plan.gps ? logPFrameIteration<Layout, true> : logPFrameIteration<Layout, false>;
}

// The logging iteration for a plan and P frame interval: one of a fixed
// layout, or the general one.
LogIterationCall logIterationFor(const FramePlan& plan, bool pFrameEveryIteration) {
    switch (fixedLayoutOf(plan)) {
    case 0:
        return pFrameEveryIteration ? logPFrameIterationFor<0>(plan) : logIterationFixed<0, false>;
    case 1:
        return pFrameEveryIteration ? logPFrameIterationFor<1>(plan) : logIterationFixed<1, false>;
    default:
        return logIterationGeneral;
    }
}

void writeEventFrame(uint8_t type, const FlightEventPayload* payload) {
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

void beginFlightLog() {
    rec.loggedHome = {};
    rec.loggedGps = {};
    rec.loggedSatellites = 0;
    pointRingAtStart();
    rec.vbatReference = readBatteryVoltage();
    rec.disabled = recorderConfig().fieldsDisabledMask;
    rec.motors = readMotorCount() < 8 ? readMotorCount() : 8;
    rec.conditions = computeConditions();
    rec.plan = planFor(rec.conditions, enabled(kNoMotors) ? rec.motors : 0,
                       isFeatureActive(kFeatureGps) && enabled(kNoGps));
    rec.logIteration = logIterationFor(rec.plan, rec.pInterval == 1);
    rec.switchConfigured = hasModeSwitchFor(kBoxBlackbox);
    rec.loopIteration = 0;
    rec.iLeft = 0;
    rec.pPosition = firstPPosition();
    rec.iCount = 0;
    rec.slowDueAt = uint32_t(rec.slowInterval);
    rec.commonUntil = 0;
    rec.lastBeepTime = readArmingBeepTime();
    rec.lastModeBits = readModeBits();
    rec.eventChanges = loggedStateChanges();
    rec.slowChanges = rec.eventChanges - 1;  // the first check compares the values themselves
    rec.state = kRecorderOpening;
}

void openLog() {
    if (openRecorderFile())
        beginFlightLog();
    else
        rec.state = kRecorderOff;
}

HeaderContext headerContext() {
    return HeaderContext{rec.iInterval, rec.pInterval, readRecorderPRatio(), rec.vbatReference, rec.conditions};
}

void stepHeader(uint32_t nowMsValue) {
    switch (rec.state) {
    case kRecorderProductHeader: {
        if (nowMsValue - rec.stampMs <= 100) return;
        const uint32_t total = sizeof kProductLines - 1;
        const uint32_t chunk = total - rec.column < 64 ? total - rec.column : 64;
        recorderWriteBytes(reinterpret_cast<const uint8_t*>(kProductLines) + rec.column, chunk);
        rec.column += chunk;
        if (rec.column == total) {
            rec.column = 0;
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
            rec.state = rec.plan.gps ? kRecorderHomeFieldHeader : kRecorderSlowFieldHeader;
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

void stepLogging(uint32_t now) {
    if (rec.state == kRecorderPaused) {
        if (!isBoxEngaged(kBoxBlackbox) || rec.iLeft != 0) {
            advanceIteration();
            return;
        }
        writeEventFrame(kRecorderEventResume, nullptr);
        if (rec.state != kRecorderPaused) return;
        rec.state = kRecorderLogging;
        makeSlowFrameDue();
    } else if (rec.switchConfigured && !isBoxEngaged(kBoxBlackbox) && !rec.autoStarted) {
        rec.state = kRecorderPaused;
        advanceIteration();
        return;
    }
    rec.logIteration(now);
}

void stepState(uint32_t now) {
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
        rec.stampMs = ms;
        rec.state = kRecorderProductHeader;
        return;
    case kRecorderAwaitFlush:
        if (!flushRecorderFile() || checkWriteFailure()) return;
        rec.state = rec.afterFlush;
        if (rec.state == kRecorderSettingsHeader) rec.settingsIndex = 0;
        if (rec.state == kRecorderLogging) makeSlowFrameDue();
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

void startCheck() {
    if (rec.state != kRecorderIdle || rec.autoStarted) return;
    if (recorderConfig().device == kRecorderSerial) {
        // The log would take the port from the configurator: wait until
        // that port is closed.
        if (findSharedOpenPort(FUNCTION_BLACKBOX, FUNCTION_MSP)) return;
        openLog();
    } else {
        validateRecorderDevice();
        rec.state = kRecorderOff;
    }
    rec.autoStarted = true;
}

void endAutoStartedLog(uint32_t ms) {
    if (rec.state == kRecorderIdle || !rec.autoStarted) return;
    if (rec.state != kRecorderOff && rec.state != kRecorderClosing) {
        if (isWriting()) writeEventFrame(kRecorderEventLogEnd, nullptr);
        rec.state = kRecorderClosing;
        rec.stampMs = ms;
    }
    rec.autoStarted = false;
}

void checkMode(uint32_t now) {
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

// Apart, so that the common iteration needs no saved registers.
[[gnu::noinline]] void stepStateAndMode(uint32_t now) {
    stepState(now);
    checkMode(now);
}

}  // namespace

void startFlightRecorder() {
    finishFlightLog();
    const Recorder fresh;
    rec = fresh;
    pointRingAtStart();  // not at the copy's records
    rec.iInterval = int16_t(32000 / recorderLoopUs());
    rec.halfIInterval = int16_t(rec.iInterval / 2);
    const int32_t p = 1 << recorderConfig().sample_rate;
    rec.pInterval = p > rec.iInterval ? 0 : uint8_t(p);
    rec.pPositionReachesHalf = rec.halfIInterval == 0 || rec.halfIInterval < rec.pInterval;
    rec.slowInterval = int32_t(rec.iInterval) * 256;
    rec.scale = recorderConfig().high_resolution ? 10.0f : 1.0f;
    rec.state = recorderConfig().device != kRecorderNone ? kRecorderIdle : kRecorderOff;
}

void advanceFlightRecorder(uint32_t now) {
    if (isCliSessionOpen() || !isFlightRecorderConfigured()) return;
    // Most iterations: logging, with no BLACKBOX switch to follow and no
    // motor-test deadline to watch (the other modes act only while idle).
    if (rec.state == kRecorderLogging && !rec.switchConfigured &&
        recorderConfig().mode != kRecorderModeMotorTest && !isRecorderDeviceFull()) {
        return rec.logIteration(now);
    }
    stepStateAndMode(now);
}

void recordFlightEvent(uint8_t type, const FlightEventPayload* payload) {
    if (isWriting()) writeEventFrame(type, payload);
}

void closeFlightLog() {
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

void finishFlightLog() {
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

void validateRecorderDevice() {
    if (recorderConfig().device != kRecorderSerial) recorderConfig().device = kRecorderNone;
}

uint8_t readRecorderPInterval() { return rec.pInterval; }

uint16_t readRecorderPRatio() {
    // With P frames off every logged iteration is an I frame.
    return rec.pInterval ? uint16_t(rec.iInterval / rec.pInterval) : uint16_t(rec.iInterval);
}

int32_t scaleByIInterval(int32_t numerator, int32_t denominator) {
    return denominator ? numerator * rec.iInterval / denominator : 0;
}

uint8_t sampleRateForPRatio(uint16_t ratio) {
    if (ratio == 0) return 0;
    uint32_t q = uint32_t(32000 / (int32_t(ratio) * recorderLoopUs()));
    uint8_t bit = 0;
    while (q > 1) {
        q >>= 1;
        ++bit;
    }
    return bit;
}

void resetFlightRecorder() {
    resetRecorderDevice();
    const Recorder fresh;
    rec = fresh;
    pointRingAtStart();  // not at the copy's records
}

}  // namespace avq::fw
