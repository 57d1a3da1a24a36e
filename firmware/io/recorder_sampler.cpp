#include "firmware/io/recorder_sampler.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/lanes.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/dshot.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"
#include "firmware/io/cli_settings.h"

namespace avq::fw {

uint64_t computeRecorderConditions(uint32_t disabled, bool pFrameNotEveryIteration) {
    auto enabled = [disabled](uint32_t field) { return !(disabled & field); };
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
    set(kCondNotEveryIteration, pFrameNotEveryIteration);
    set(kCondGyro, enabled(kNoGyro));
    set(kCondGyroUnfiltered, enabled(kNoGyroUnfiltered));
    set(kCondAcc, hasSensor(kSensorAccelerometer) && enabled(kNoAcc));
    set(kCondDebug, settingValueByName("debug_mode") != 0 && enabled(kNoDebug));
    set(kCondAttitude, hasSensor(kSensorAccelerometer) && enabled(kNoAttitude));
    return mask;
}

namespace {

// lrintf without its library call (the sampler rounds some 45 values an
// iteration): to nearest, ties to even, under the default rounding mode.
inline int64_t roundEven(float v) { return lanes::roundToInt64(v); }
inline int32_t roundI(float v) { return int32_t(roundEven(v)); }
inline int32_t round16(float v) { return int16_t(roundEven(v)); }

// The sampler converts four values at once and keeps them while each
// fits its field (where no truncation or overflow can happen); a sample
// with any value outside is taken again one value at a time (Exact),
// whose 64-bit conversion keeps the low bits. The fit is checked on the
// converted integers, after their store.
struct VectorRounding {
    LaneBits outside{};  // any of a lane's upper 16 bits: a value did not fit
    bool inRange() const { return !lanes::any((outside >> 16) != 0u); }
    // A 16-bit field's value v fits when v + 0x8000 is under 0x10000.
    void store16(int32_t* out, Lanes x) {
        const LaneInts v = lanes::roundToInts(x);
        lanes::store(out, v);
        outside |= lanes::as<LaneBits>(v) + 0x8000u;
    }
    // Past the 32-bit range, and NaN, convert to INT32_MIN.
    void store32(int32_t* out, Lanes x) {
        const LaneInts v = lanes::roundToInts(x);
        lanes::store(out, v);
        outside |= lanes::as<LaneBits>(v == INT32_MIN);
    }
};

// Four consecutive floats times the scale into 16-bit fields.
template <bool Exact>
inline void round16Four([[maybe_unused]] VectorRounding& v, int32_t* out, const float* in, float scale) {
    if constexpr (!Exact) {
        v.store16(out, lanes::load(in) * scale);
    } else {
        for (int i = 0; i < 4; ++i) out[i] = round16(in[i] * scale);
    }
}

// Three floats (an axis triple) times the scale into 16-bit fields; the
// fourth field written is overwritten by what the sample holds next, or is
// past the last.
template <bool Exact>
inline void round16Three([[maybe_unused]] VectorRounding& v, int32_t* out, const float* in, float scale) {
    if constexpr (!Exact) {
        v.store16(out, Lanes{in[0], in[1], in[2], 0.0f} * scale);
    } else {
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
    if constexpr (!Exact) {
        // The terms by axis (P, I, D, F), turned into the axes by term. Each
        // store's fourth field, a copy, is the next one's first (I after P,
        // D or F after I) or is written later.
        static_assert(offsetof(PidAxisTerms, F) == 3 * sizeof(float));
        const Lanes a0 = lanes::load(&terms[0].P), a1 = lanes::load(&terms[1].P);
        const Lanes a2 = lanes::load(&terms[2].P);
        const Lanes pi01 = lanes::shuffle<0, 4, 1, 5>(a0, a1);   // P0 P1 I0 I1
        const Lanes df01 = lanes::shuffle<2, 6, 3, 7>(a0, a1);   // D0 D1 F0 F1
        v.store32(P, lanes::shuffle<0, 1, 4, 5>(pi01, a2));      // P0 P1 P2 I2
        v.store32(P + 3, lanes::shuffle<2, 3, 5, 5>(pi01, a2));  // I0 I1 I2 I2
        v.store32(F, lanes::shuffle<2, 3, 7, 7>(df01, a2));      // F0 F1 F2 F2
#pragma GCC unroll 3
        for (int axis = 0; axis < 3; ++axis) {
            if (d[axis] >= 0) r[d[axis]] = roundI(terms[axis].D);
        }
    } else {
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
[[gnu::always_inline]] inline bool sampleFields(const FramePlan& plan, float scale, int32_t* r, uint32_t now) {
    VectorRounding v;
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

// Apart: rarely taken.
[[gnu::noinline]] void sampleExactly(const FramePlan& plan, float scale, int32_t* r, uint32_t now) {
    sampleFields<true>(plan, scale, r, now);
}

}  // namespace

void sampleMainRecord(const FramePlan& plan, float scale, int32_t* r, uint32_t now) {
    if (!sampleFields<false>(plan, scale, r, now)) sampleExactly(plan, scale, r, now);
}

void sampleDefaultLayout(float scale, int32_t* r, uint32_t now) {
    if (!sampleFields<false>(kDefaultPlan, scale, r, now)) sampleExactly(kDefaultPlan, scale, r, now);
}

}  // namespace avq::fw
