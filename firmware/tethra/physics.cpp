/*
 * Steps a simulated four-rotor craft one time slice at a time through its sensors, motors, rigid
 * body and battery. The four motors run side by side in SIMD lanes, while random draws and delay
 * lines are taken motor by motor in motor order. setState must load a head before update reports
 * ready. sensorStep fills the gyro, accelerometer and noise from the input, and dynamicsStep runs
 * motorStep, whose summed reaction torque feeds rigidBodyStep, then batteryStep and writeOutputs.
 * Every step works on the SimState given at construction, and the slice's filter factors, the
 * orientation matrix's quaternion and each motor's slow wash noise are cached until their inputs
 * change bit for bit.
 */
#include "firmware/tethra/physics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/collision_math.h"
#include "core/lanes.h"
#include "core/log.h"
#include "firmware/base/maths.h"
#include "firmware/tethra/phase_sincos.h"
#include "firmware/tethra/physics_noise.h"

namespace avq::fw {

using namespace cm;

namespace {

// 2π/60, so 6000 rpm becomes about 628.3 rad/s.
constexpr float kRpmToRadPerSec = kTwoPi / 60.0f;
// The spin-up time a motor must reach before it gets a drive voltage (spinUpTimes, driveVoltage).
constexpr float kSpinUpSeconds = 0.12f;
// Bounds that keep a degenerate preset finite: a preset field at or below zero
// is replaced by these at use.
constexpr float kMinMass = 0.001f;
constexpr float kMinThermalCapacity = 0.001f;
constexpr float kMinThermalResistance = 0.001f;
// The reciprocal of the 8.3 in the torque constant kt = 8.3 / kv, so torque * kv / 8.3 gives the
// current.
constexpr float kPerTorqueConstant = 1.0f / 8.3f;
constexpr float kPerMinute = 1.0f / 60.0f;
// Floor on each |invInertia| entry; smaller magnitudes are pushed out to it with their sign kept.
constexpr float kMinInvInertia = 1e-6f;
// Bound on the integrated motor speed, both directions.
constexpr float kMaxRpm = 1e6f;

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float square(float v) { return v * v; }

// The exact factor of a first-order low-pass for one step: at 500 Hz and dt 0.001 it is 1 -
// exp(-π), about 0.957, so each step closes about 96% of the gap.
float lowPassFactor(float hz, float dt) { return 1.0f - std::exp(-kTwoPi * hz * dt); }

float wrapPhase(float phase) {
    // Only phases beyond one turn are touched, and whole turns come off toward zero with the sign
    // kept: 7.0 becomes about 0.717 and -7.0 about -0.717. Exactly 2π stays as it is.
    if (std::fabs(phase) > kTwoPi) phase -= std::trunc(phase / kTwoPi) * kTwoPi;
    return phase;
}

// Maps physicsRandomUnit's value u to 2u - 1. Each call is one draw from the shared sequence, so
// the order of calls decides which value each noise gets.
float signedRandom() { return 2.0f * physicsRandomUnit() - 1.0f; }

Lanes wrapPhases(Lanes phase) {
    // Fast path: when no lane is past a full turn, the phases come back untouched and the
    // lane-by-lane scalar wrap is skipped.
    if (!lanes::any(lanes::abs(phase) > kTwoPi)) return phase;
    for (int i = 0; i < 4; ++i) phase[i] = wrapPhase(phase[i]);
    return phase;
}

// Pairs of used fraction and cell voltage, copied into cellCurve_ at construction. cellVoltage
// interpolates between them and needs the used fractions ascending, as they are here.
const CellCurvePoint kLipoCurve[kCellCurvePoints] = {
    {-0.06f, 4.4f}, {0.0f, 4.2f},  {0.1f, 4.05f},  {0.2f, 3.97f}, {0.5f, 3.85f}, {0.6f, 3.7f},
    {0.85f, 3.63f}, {1.0f, 3.49f}, {1.015f, 3.4f}, {1.03f, 3.3f}, {1.06f, 3.0f}, {1.08f, 0.0f},
};

// One line per kind of unusable preset value and process, not one per preset.
void warnOnce(bool& warned, const char* field, float value, float used) {
    // The flag is set before logging, so even a failing format cannot log the same warning twice.
    if (warned) return;
    warned = true;
    logMessage(kLogWarning, "%s",
               fmt::format("Physics: preset {} of {} is not usable, using {}", field, value, used).c_str());
}

void checkHead(const SimStateHead& h) {
    // Function-local statics, shared by every Physics object in the process: each kind of warning
    // appears at most once, whichever preset triggers it.
    static bool massWarned = false, cthWarned = false, rthWarned = false, inertiaWarned = false, invWarned = false;
    // Written as !(x > 0) so that NaN warns as well as zero and negatives.
    if (!(h.mass > 0)) warnOnce(massWarned, "mass", h.mass, kMinMass);
    if (!(h.motorCth > 0)) warnOnce(cthWarned, "motorCth", h.motorCth, kMinThermalCapacity);
    if (!(h.motorRth > 0)) warnOnce(rthWarned, "motorRth", h.motorRth, kMinThermalResistance);
    // The value reported, 1e-8, is the same floor motorSlice puts under propInertia.
    if (!(h.propInertia > 0)) warnOnce(inertiaWarned, "propInertia", h.propInertia, 1e-8f);
    // All three inverse-inertia entries share one flag, so only the first bad entry is reported.
    for (float inv : h.invInertia) {
        if (!(std::fabs(inv) >= kMinInvInertia)) warnOnce(invWarned, "invInertia", inv, kMinInvInertia);
    }
}

// Lower bound for the force-to-acceleration division in rigidBodyStep.
float effectiveMass(const SimStateHead& h) { return std::max(h.mass, kMinMass); }

float safeInvInertia(float inv) {
    if (std::fabs(inv) >= kMinInvInertia) return inv;
    // Keeps the sign, including the sign of zero: +0 gives +kMinInvInertia and -0 gives
    // -kMinInvInertia.
    return std::signbit(inv) ? -kMinInvInertia : kMinInvInertia;
}

// A float field of the four motor records, as lanes, and back.
Lanes gatherMotors(const SimMotorState* m, float SimMotorState::*field) {
    // Reads the same member from each of the four records through the pointer-to-member, so one
    // helper serves any float field.
    return Lanes{m[0].*field, m[1].*field, m[2].*field, m[3].*field};
}

void scatterMotors(SimMotorState* m, float SimMotorState::*field, Lanes v) {
    for (int i = 0; i < kSimMotorCount; ++i) m[i].*field = v[i];
}

// Four vectors, one per motor, as lanes by axis.
struct Vec3Lanes {
    Lanes x, y, z;
};

Vec3Lanes gatherVec3(const Vec3* v) {
    return {Lanes{v[0].x, v[1].x, v[2].x, v[3].x}, Lanes{v[0].y, v[1].y, v[2].y, v[3].y},
            Lanes{v[0].z, v[1].z, v[2].z, v[3].z}};
}

// The propeller model for the four motors at once: thrust and load torque
// at these speeds and axial air speeds.
Lanes propThrustLanes(const SimStateHead& h, Lanes rpm, Lanes v) {
    const Lanes zero = lanes::splat(0.0f);
    if (h.propPitch > 0.0f) {
        const Lanes r = lanes::max(rpm, zero);
        // rpm * pitchSpeed is the axial speed at which the blade advances 90% of its pitch per
        // revolution; dividing by 60 turns per-minute into per-second.
        const float pitchSpeed = 0.9f * h.propPitch * kPerMinute;
        // The speed at propMaxRpm, floored at 0.01 so the division in pushing stays finite.
        const float vmax = std::max(0.01f, std::max(0.0f, h.propMaxRpm) * pitchSpeed);
        const Lanes vp = r * pitchSpeed;
        // Reversal happens only when air comes in along positive v faster than the blade's own
        // pitch speed.
        const LaneInts reverse = (v > 0.0f) & (v * v > vp * vp);
        const Lanes braking = -0.5772677f * square(h.propDiameter / 2.0f) * (v * v - vp * vp);
        // With air at rest and rpm at propMaxRpm, vp equals vmax, so the thrust is exactly
        // propThrustFactor[2]. Incoming air (v > 0) subtracts v², and outgoing air subtracts
        // nothing.
        const Lanes pushing = (vp * vp - (v > 0.0f ? v * v : zero)) * h.propThrustFactor[2] / (vmax * vmax);
        // Chosen lane by lane. braking is negative here because v² exceeds vp².
        return reverse ? braking : pushing;
    }
    const Lanes va = lanes::max(v, zero);
    const float rmax = std::max(0.01f, h.propMaxRpm);
    // Static thrust at full speed as a quadratic in the axial air speed, with negative speeds
    // counted as zero.
    const Lanes t0 =
        lanes::max(zero, h.propThrustFactor[0] * va * va + h.propThrustFactor[1] * va + h.propThrustFactor[2]);
    // A quadratic in rpm through 0 at rpm 0 and through t0 at rpm rmax: at rmax the terms give t0
    // - a·rmax² + a·rmax² = t0. The result is clamped at zero thrust.
    return lanes::max(zero, (t0 - h.propAFactor * rmax * rmax) / rmax * rpm + h.propAFactor * rpm * rpm);
}

Lanes propLoadTorqueLanes(const SimStateHead& h, Lanes rpm, Lanes v) {
    // Without a pitch the load torque is simply proportional to the thrust.
    if (h.propPitch <= 0.0f) return propThrustLanes(h, rpm, v) * h.propTorqueFactor;
    const float k = h.propTorqueFactor * h.propThrustFactor[2];
    const float pitchSpeed = 0.9f * h.propPitch * kPerMinute;
    const float vmax = std::max(0.0f, h.propMaxRpm) * pitchSpeed;
    // The same reference speed as the thrust model. When it falls below 0.01 the divisor is 1e-4,
    // which keeps kd finite.
    const float kd = k / (vmax < 0.01f ? 1e-4f : vmax * vmax);
    const Lanes r = lanes::max(rpm, lanes::splat(0.0f)) * pitchSpeed;
    const Lanes vp2 = r * r;
    // At v = 0 this equals the v <= 0 branch, kd·vp², so the torque is continuous where the air
    // starts coming in.
    const Lanes below = kd * (vp2 - 0.75f * v * v);
    const Lanes above = kd * (vp2 - (v * v - vp2) * (1.0f / 0.44000006f)) * 0.25f;
    // Three cases by the axial air: outgoing or still air loads fully; incoming air slower than
    // the blade reduces the load; faster air takes the reduced, scaled branch.
    return v <= 0.0f ? kd * vp2 : (v * v <= vp2 ? below : above);
}

}  // namespace

Physics::Physics(SimState& state) : state_(state) {
    // cellVoltage reads only this member copy of the curve.
    std::copy(std::begin(kLipoCurve), std::end(kLipoCurve), cellCurve_);
}

void Physics::setDebugOutput(uint8_t (*activeMode)(), PhysicsDebugSink sink) {
    debugModeReader_ = activeMode;
    debugSink_ = sink;
}

const Physics::SliceFactors& Physics::sliceFactors(float dt) {
    // The cache compares bit patterns, so a repeated NaN dt still hits, while 0 and -0 count as
    // different.
    if (factorsSet_ && std::bit_cast<uint32_t>(dt) == std::bit_cast<uint32_t>(factors_.dt)) return factors_;
    factors_.dt = dt;
    factors_.lp45 = lowPassFactor(45.0f, dt);
    factors_.lp500 = lowPassFactor(500.0f, dt);
    factors_.lp1000 = lowPassFactor(1000.0f, dt);
    // The command delay of 0.0003 s in whole slices, truncated: dt 0.001 gives 0, which the clamp
    // below raises to 1.
    const int delaySlices = static_cast<int>(0.0003f / std::max(1e-6f, dt));
    // At least one slice, and below the delay line's capacity so pushing one more command always
    // fits.
    factors_.delaySlices = std::clamp(delaySlices, 1, SimCommandDelay::kCapacity - 1);
    factorsSet_ = true;
    return factors_;
}

Quat Physics::attitudeOf(const float m[9]) {
    // Byte comparison of all nine floats: any change, including a sign of zero, triggers a new
    // conversion.
    if (attitudeSet_ && std::memcmp(attitudeMatrix_, m, sizeof attitudeMatrix_) == 0) return attitude_;
    std::memcpy(attitudeMatrix_, m, sizeof attitudeMatrix_);
    attitude_ = quatFromMatrix(m);
    attitudeSet_ = true;
    return attitude_;
}

// The integrated quaternion stays the attitude of the matrix made from it,
// so the next slice needs no conversion back. Its sign is the one the
// conversion from a matrix picks (the largest of w, x, y, z by the matrix's
// diagonal is positive), so the outputs keep one sign convention.
void Physics::keepAttitude(Quat q, const float m[9]) {
    const float components[4] = {q.w, q.x, q.y, q.z};
    // Only the sign flips: q and -q are the same rotation, so the attitude stays the same.
    if (components[matrixLeadComponent(m)] < 0.0f) q = Quat{-q.x, -q.y, -q.z, -q.w};
    std::memcpy(attitudeMatrix_, m, sizeof attitudeMatrix_);
    attitude_ = q;
    attitudeSet_ = true;
}

float Physics::slowWashNoise(int motor, float slowPhase) {
    // The noise argument is quantized down to quarter steps toward zero: slowPhase 1.3 gives
    // trunc(5.2) = 5 and so 1.25. The noise therefore changes in steps.
    const float arg = std::trunc(4.0f * slowPhase) * 0.25f;
    float& noise = washNoise_[motor];
    // The simplex noise is sampled only when the quantized argument changes, and is otherwise
    // served from the per-motor cache.
    if (washNoiseSet_[motor] && std::bit_cast<uint32_t>(arg) == std::bit_cast<uint32_t>(washNoiseArg_[motor])) {
        return noise;
    }
    washNoiseArg_[motor] = arg;
    noise = clampf(std::fabs(simplexNoise1(arg)), 0.0f, 1.0f);
    washNoiseSet_[motor] = true;
    return noise;
}

// Both the mode reader and the sink must be set; the reader is called on each check.
bool Physics::debugTpa() const { return debugModeReader_ && debugSink_ && debugModeReader_() == kPhysicsDebugModeTpa; }

SimState& Physics::setState(const SimStateHead& head) {
    SimState& s = state_;
    s.head = head;
    // Forces termination whatever the copied head held in its last byte.
    s.head.eepromPath[kSimEepromPathSize - 1] = '\0';
    checkHead(s.head);
    // Placeholders until the first batteryStep computes the real resting and loaded voltages.
    s.restingVoltage = 0.1f;
    s.loadedVoltage = 0.1f;
    // A fresh state starts from the charged capacity, not from batCapacity.
    s.remainingMah = s.head.batCapacityCharged;
    for (int i = 0; i < kSimMotorCount; ++i) {
        s.motors[i].position = s.head.motorPos[i];
        s.motors[i].temperature = s.head.ambientTemp;
    }
    // From here on, update() reports ready; nothing clears the flag.
    headSet_ = true;
    return s;
}

bool Physics::update() {
    if (headSet_) return true;
    // Logs the first refused call and then every 2000th, so a caller polling every slice does not
    // flood the log.
    if (refusedCalls_++ % 2000 == 0) logMessage(kLogWarning, "Physics::update failed, no SimState set.");
    return false;
}

void Physics::applyInput(const SimInput& input) {
    SimInput& in = state_.input;
    // The easing mode goes out ×1000 as an int16 before the input is applied.
    if (debugTpa()) debugSink_(2, static_cast<int16_t>(input.easingMode * 1000));
    const Vec3 oldRate = in.angularRate;
    const Vec3 oldVelocity = in.velocity;
    in = input;
    // Any mode other than 1 or 2 leaves both factors at zero, so the old rate and velocity are
    // kept while the rest of the new input is taken.
    float kRate = 0.0f, kVelocity = 0.0f;
    if (input.easingMode == 2) {
        kRate = kVelocity = 1.0f;
    } else if (input.easingMode == 1) {
        kRate = 0.5f;
        kVelocity = 0.75f;
    }
    // Moves from the old toward the new value by the factor: an old rate of 0, a new one of 10 and
    // mode 1 give 5.
    in.angularRate = oldRate + (input.angularRate - oldRate) * kRate;
    in.velocity = oldVelocity + (input.velocity - oldVelocity) * kVelocity;
}

namespace {

// Rotor and frame vibration, the four rotors side by side; moves the rotors'
// phases (the frame's two have moved already).
Vec3 vibration(SimState& s, float dt) {
    const SimInput& in = s.input;
    const SimStateHead& h = s.head;
    const float psi1 = s.frameHarmonicPhase[0], psi2 = s.frameHarmonicPhase[1];
    static_assert(kSimMotorCount == 4, "one lane per motor");
    const SimMotorState* mo = s.motors;
    const Lanes rpm = lanes::max(gatherMotors(mo, &SimMotorState::rpm), lanes::splat(0.0f));
    // The no-load speed at full cell voltage (KV × cells × 4.2), at least 0.1 so the division
    // below stays finite.
    const Lanes rpmMax =
        lanes::max(lanes::splat(0.1f), lanes::load(h.motorKV) * static_cast<float>(h.batCellCount) * 4.2f);
    // Load fraction of each rotor; for example, half the no-load speed gives 0.5.
    const Lanes load = rpm / rpmMax;
    const Lanes damage = lanes::load(in.propDamage) + 0.05f;
    // Amplitude grows with the square of the load. The 0.05 gives even an undamaged propeller some
    // vibration.
    const Lanes amp = load * load * damage;
    const Lanes f = rpm * kPerMinute;
    // The rotor phase advances by the rotation frequency in Hz times 2π·dt and is wrapped, then
    // stored back below for the next slice.
    const Lanes phase1 = wrapPhases(gatherMotors(mo, &SimMotorState::rotorPhase1) + f * kTwoPi * dt);
    // The slow phase turns at 1% of the rotor rate; slowWashNoise samples it later in motorStep.
    const Lanes slow = wrapPhases(gatherMotors(mo, &SimMotorState::slowPhase) + 0.01f * f * kTwoPi * dt);
    scatterMotors(s.motors, &SimMotorState::rotorPhase1, phase1);
    scatterMotors(s.motors, &SimMotorState::slowPhase, slow);
    const auto [imbX, imbY, imbZ] = gatherVec3(in.motorImbalance);
    // The harmonics at twice and three times the rotor phase, by the
    // multiple-angle formulas: one sine and cosine per rotor instead of three.
    const SinCosLanes rotor = phaseSinCos(phase1);
    const Lanes s1 = rotor.sin, c1 = rotor.cos;
    // Double-angle forms from s1 and c1: sin 2θ = 2 sin θ cos θ and cos 2θ = cos²θ - sin²θ.
    const Lanes s2 = 2.0f * s1 * c1, c2 = (c1 - s1) * (c1 + s1);
    // Triple-angle forms: sin 3θ = sin θ (3 - 4 sin²θ) and cos 3θ = cos θ (4 cos²θ - 3).
    const Lanes s3 = s1 * (3.0f - 4.0f * s1 * s1), c3 = c1 * (4.0f * c1 * c1 - 3.0f);
    const float h1 = h.propHarmonic1Amp, h2 = h.propHarmonic2Amp;
    // These ramps reach 1 at loads 0.43 and 0.3; the frame terms below use 1 - r, which fades to
    // zero there. A load of 0.215 gives 1 - 0.5 = 0.5 for the first.
    const Lanes r1 = load * (1.0f / 0.43f);
    const Lanes r2 = load * (1.0f / 0.3f);
    const Lanes zero = lanes::splat(0.0f);
    // The sums over the rotors, four at a time, each in rotor order.
    const Lanes vibSpin =
        lanes::sumsInOrder(zero, imbX * amp * (s1 + h1 * s2 + h2 * s3), imbY * amp * (c1 + h1 * c2 + h2 * c3),
                           0.5f * imbZ * amp * ((s1 + c1) + h1 * (s2 + c2) + h2 * (s3 + c3)),
                           lanes::min(lanes::splat(1.0f), load * (1.0f / 0.15f)));
    // Zero is written where r > 1, so 1 - r never turns negative past its ramp's end.
    const Lanes lowImbalance = lanes::sumsInOrder(zero, r1 > 1.0f ? zero : 1.0f - r1, r2 > 1.0f ? zero : 1.0f - r2,
                                                  imbX * damage, imbY * damage);
    Vec3 vib{vibSpin[0], vibSpin[1], vibSpin[2]};
    // The four rotors' terms are summed, so ×0.25 makes these the averages over the rotors.
    const float spin = vibSpin[3] * 0.25f;
    const float low1 = lowImbalance[0] * 0.25f;
    const float low2 = lowImbalance[1] * 0.25f;
    // The z imbalance sum needs a fifth vector, so it is summed separately, in the same rotor
    // order.
    const Vec3 imbalance = Vec3{lowImbalance[2], lowImbalance[3], lanes::sumInOrder(0.0f, imbZ * damage)} * 0.25f;
    const float a1 = in.frameHarmonic1Amp, a2 = in.frameHarmonic2Amp;
    // The frame's two phases share one call; the last two lanes are filler and are not read.
    const SinCosLanes frame = phaseSinCos(Lanes{psi1, psi2, 0.0f, 0.0f});
    const float sp1 = frame.sin[0], cp1 = frame.cos[0], sp2 = frame.sin[1], cp2 = frame.cos[1];
    vib.x += a1 * imbalance.x * sp1 * low1 * spin + a2 * imbalance.x * sp2 * low2 * spin;
    vib.y += a1 * imbalance.y * cp1 * low1 * spin + a2 * imbalance.y * cp2 * low2 * spin;
    vib.z += a1 * imbalance.z * sp1 * cp1 * low1 * spin + a2 * imbalance.z * sp2 * cp2 * low2 * spin;
    return vib;
}

}  // namespace

void Physics::sensorStep(float dt) {
    SimState& s = state_;
    const SimInput& in = s.input;

    // Three draws for the base gyro noise come first in the slice's random sequence.
    const float nx = signedRandom() * in.gyroBaseNoiseAmp;
    const float ny = signedRandom() * in.gyroBaseNoiseAmp;
    const float nz = signedRandom() * in.gyroBaseNoiseAmp;
    s.gyroNoise = Vec3{nx, ny, nz};

    // The frame's two vibration phases move first (no other random draw
    // comes between), then the rotors'.
    float& psi1 = s.frameHarmonicPhase[0];
    float& psi2 = s.frameHarmonicPhase[1];
    // Each frame harmonic wanders up to ±70 Hz (±60 Hz for the second) around its set frequency in
    // this slice.
    psi1 = wrapPhase(psi1 + (signedRandom() * 70.0f + in.frameHarmonic1Freq) * kTwoPi * dt);
    psi2 = wrapPhase(psi2 + (signedRandom() * 60.0f + in.frameHarmonic2Freq) * kTwoPi * dt);
    s.vibration = vibration(s, dt);
    const Vec3 total = s.gyroNoise + s.vibration;
    s.totalNoise = total;

    s.attitude = attitudeOf(in.orientation);

    Vec3 rate;
    if (!in.motorBypass) {
        // The gyro is filtered at 500 Hz; the factor comes from the per-dt cache.
        const float a = sliceFactors(dt).lp500;
        const float raw[3] = {in.angularRate.x + total.x, in.angularRate.y + total.y, in.angularRate.z + total.z};
        for (int axis = 0; axis < 3; ++axis) {
            // gyroFilter interleaves each axis's filtered value (even index) with the factor last
            // used (odd index).
            float& value = s.gyroFilter[axis * 2];
            value += a * (raw[axis] - value);
            s.gyroFilter[axis * 2 + 1] = a;
        }
        rate = Vec3{s.gyroFilter[0], s.gyroFilter[2], s.gyroFilter[4]};
    } else {
        // Under the bypass the gyro sees the input rate with neither noise nor filtering.
        rate = in.angularRate;
    }
    s.gyro = worldToBody(in.orientation, rate);
    // An accelerometer measures the specific force: the body's actual
    // acceleration (the target's forces and what the world's contacts added)
    // less gravity. Level at rest it reads 1 g up, in free fall nothing. A
    // craft held by the bypass does not move.
    const Vec3 moving = in.motorBypass ? Vec3{} : s.linearAcceleration + in.externalAcceleration;
    s.accelerometer = worldToBody(in.orientation, moving - in.gravity);
}

float Physics::propThrust(float rpm, float v) const {
    return propThrustLanes(state_.head, lanes::splat(rpm), lanes::splat(v))[0];
}

float Physics::propLoadTorque(float rpm, float v) const {
    return propLoadTorqueLanes(state_.head, lanes::splat(rpm), lanes::splat(v))[0];
}

float Physics::cellVoltage(float used) const {
    const CellCurvePoint* c = cellCurve_;
    const int n = kCellCurvePoints;
    if (used >= c[n - 1].used) return c[n - 1].voltage;
    if (used <= c[0].used) return c[0].voltage;
    for (int i = 1; i < n; ++i) {
        if (used <= c[i].used) {
            const float span = c[i].used - c[i - 1].used;
            const float t = span > 0.0f ? (used - c[i - 1].used) / span : 0.0f;
            return c[i - 1].voltage + t * (c[i].voltage - c[i - 1].voltage);
        }
    }
    return c[n - 1].voltage;
}

namespace {

// False for ±infinity and for NaN, because any comparison with NaN fails.
LaneInts finiteLanes(Lanes v) { return lanes::abs(v) <= std::numeric_limits<float>::max(); }

// Four neighbouring float fields of the four motor records, from `first` on:
// one load per record and a transpose give a lane set per field; the way
// back is the same.
struct MotorFields {
    Lanes f[4];
};

MotorFields gatherMotorFields(const SimMotorState* m, float SimMotorState::*first) {
    MotorFields out;
    // Copies 16 bytes starting at `first` from each record. This is only valid because the
    // static_asserts below prove the four fields are adjacent floats.
    for (int i = 0; i < kSimMotorCount; ++i) std::memcpy(&out.f[i], &(m[i].*first), sizeof(Lanes));
    // The rows are motors and the columns fields; after the transpose, f[j] holds field j for all
    // four motors.
    lanes::transpose(out.f[0], out.f[1], out.f[2], out.f[3]);
    return out;
}

void scatterMotorFields(SimMotorState* m, float SimMotorState::*first, MotorFields fields) {
    // The transpose is its own inverse for 4×4, so transposing again gives per-motor rows for the
    // copies back.
    lanes::transpose(fields.f[0], fields.f[1], fields.f[2], fields.f[3]);
    for (int i = 0; i < kSimMotorCount; ++i) std::memcpy(&(m[i].*first), &fields.f[i], sizeof(Lanes));
}

// The field runs the motor step moves four at a time.
constexpr bool followEachOther(size_t a, size_t b, size_t c, size_t d) {
    return b == a + sizeof(float) && c == b + sizeof(float) && d == c + sizeof(float);
}
// Each run must be four consecutive floats in declared order, or gatherMotorFields and
// scatterMotorFields would read the wrong fields.
static_assert(followEachOther(offsetof(SimMotorState, command), offsetof(SimMotorState, drive),
                              offsetof(SimMotorState, driveFactor), offsetof(SimMotorState, temperature)));
static_assert(followEachOther(offsetof(SimMotorState, current), offsetof(SimMotorState, rpm),
                              offsetof(SimMotorState, thrust), offsetof(SimMotorState, motorTorque)));
static_assert(followEachOther(offsetof(SimMotorState, propTorque), offsetof(SimMotorState, netTorque),
                              offsetof(SimMotorState, washLoss), offsetof(SimMotorState, washFactor)));

// The motor step's numbers that hold for the whole slice.
struct MotorSlice {
    float supply, washSpeedScale, aoa, span;
    // Reciprocals taken once per slice: divisions dominated the motor loop.
    float rpmPerTorque, perRth, dtPerCth;
};

MotorSlice motorSlice(const SimState& s, float dt) {
    const SimStateHead& h = s.head;
    // The same floors that checkHead announces; here they replace unusable values.
    const float inertia = std::max(h.propInertia, 1e-8f);
    const float rth = h.motorRth > 0.0f ? h.motorRth : kMinThermalResistance;
    const float cth = h.motorCth > 0.0f ? h.motorCth : kMinThermalCapacity;
    MotorSlice k;
    // At least 1 V, so the heat term and the applied voltage never use a collapsed supply.
    k.supply = std::max(s.loadedVoltage, 1.0f);
    k.washSpeedScale = std::max(0.001f, h.maxPropWashSpeed);
    k.aoa = std::min(0.99f, h.propWashAngleOfAttack);
    // span is 1 - aoa, where aoa is capped at 0.99, so it stays near 0.01 at least and the
    // washRatio division stays finite.
    k.span = h.propWashAngleOfAttack > 0.99f ? 0.00999999f : 1.0f - h.propWashAngleOfAttack;
    k.rpmPerTorque = dt * 60.0f / (kTwoPi * inertia);
    k.perRth = 1.0f / rth;
    k.dtPerCth = dt / cth;
    return k;
}

// The air through each rotor (world frame) and how far the rotor descends
// into its own wash.
struct RotorAir {
    Lanes x, y, z, speed;
    Lanes washSpeedRatio, washRatio;
};

RotorAir rotorAir(const SimInput& in, const SimStateHead& h, const MotorSlice& k, Lanes lastThrust) {
    const float* m = in.orientation;
    // The orientation matrix's second column, used in the wash test and by motorStep as the thrust
    // axis.
    const Vec3 up{m[1], m[4], m[7]};
    const Lanes zero = lanes::splat(0.0f);
    const Vec3Lanes wind = gatherVec3(in.rotorWind);
    RotorAir air;
    air.x = in.velocity.x - wind.x;
    air.y = in.velocity.y - wind.y;
    air.z = in.velocity.z - wind.z;
    const Lanes wx = air.x, wy = air.y, wz = air.z;
    // Relative air speed per rotor; the velocity minus that rotor's wind.
    air.speed = lanes::sqrt(wx * wx + wy * wy + wz * wz);
    const Lanes speed = air.speed;
    air.washSpeedRatio = lanes::min(lanes::splat(1.0f), speed / k.washSpeedScale);
    const Lanes perSpeed = 1.0f / speed;
    // Positive when the relative air runs against the up axis, that is, when the craft sinks into
    // its own downwash.
    const Lanes descentIn = -((wx * perSpeed) * up.x + (wy * perSpeed) * up.y + (wz * perSpeed) * up.z);
    // At zero speed perSpeed is infinite and descentIn may be NaN; the speed > 0 term masks that
    // lane to zero.
    const LaneInts descending =
        (speed > h.minPropWashSpeed) & (lastThrust > 0.0f) & (speed > 0.0f) & (descentIn > 0.0f);
    const Lanes descent = descending ? descentIn : zero;
    const float aoa = k.aoa, span = k.span;
    // Squared overshoot of the descent past the angle of attack: with aoa 0.5, span 0.5 and
    // descent 0.75, the ratio is 0.5² = 0.25.
    air.washRatio = descent > aoa ? ((descent - aoa) / span) * ((descent - aoa) / span) : zero;
    return air;
}

// The propeller in its wash: the filtered wash loss, the thrust the wash
// leaves, the blade noise of a damaged propeller and the damage's own loss.
struct PropWash {
    Lanes loss, thrust, bladeLoss, damageLoss;
};

PropWash propWash(const SimStateHead& h, const SimMotorState* mo, const RotorAir& air, Lanes damage, Lanes noise,
                  float lp45) {
    const Lanes zero = lanes::splat(0.0f), one = lanes::splat(1.0f);
    PropWash wash;
    Lanes washLoss = gatherMotors(mo, &SimMotorState::washLoss);
    // The stored wash loss follows the slow noise through a 45 Hz low-pass, so its value carries
    // over from slice to slice.
    washLoss += lp45 * (noise - washLoss);
    wash.loss = washLoss;
    // The thrust left in the wash is clamped to [0, 1]; it shrinks with relative speed, wash loss,
    // descent ratio and the preset factor.
    wash.thrust =
        lanes::min(lanes::max(1.0f - air.washSpeedRatio * washLoss * air.washRatio * h.propWashFactor, zero), one);
    // The blade noise is bounded: an intact propeller loses nothing to it.
    wash.bladeLoss = one;
    // Only damaged lanes, or lanes whose wash loss went non-finite, take the scalar noise path;
    // the others keep 1.
    const LaneInts noisyBlade = (damage != 0.0f) | ~finiteLanes(washLoss);
    if (lanes::any(noisyBlade)) {
        for (int i = 0; i < kSimMotorCount; ++i) {
            if (!noisyBlade[i]) continue;
            wash.bladeLoss[i] = 1.0f - std::max(0.0f, (simplexNoise1(mo[i].rotorPhase1 * air.speed[i]) + 1.0f) * 0.5f) *
                                           damage[i] * washLoss[i];
        }
    }
    // Full damage with full wash loss leaves no thrust.
    wash.damageLoss = 1.0f - washLoss * damage;
    return wash;
}

// The time each motor has spun up for: full at 300 rpm, none at no command.
Lanes spinUpTimes(const SimMotorState* mo, Lanes rpm, Lanes command, float dt) {
    const Lanes spinUp = gatherMotors(mo, &SimMotorState::spinUpTime);
    // Checked in order: at 300 rpm or more the spin-up is complete; with no command it resets;
    // otherwise it accumulates dt up to kSpinUpSeconds (about 120 slices at dt 0.001).
    return lanes::abs(rpm) >= 300.0f ? lanes::splat(kSpinUpSeconds)
           : command <= 0.0f         ? lanes::splat(0.0f)
           : spinUp < kSpinUpSeconds ? spinUp + dt
                                     : spinUp;
}

// The drive level the speed controllers follow, with its filter factor, and
// the voltage it applies. Without the bypass the commands come through each
// motor's delay line, and a motor still spinning up gets none.
struct Drive {
    Lanes level, applied;
    float factor;
};

Drive driveVoltage(bool bypass, SimMotorState* mo, Lanes command, Lanes level, Lanes spinUp, float supply, float lp500,
                   float lp1000, int delaySlices) {
    Drive drive;
    // Under the bypass the level follows the command at 500 Hz directly: no delay line and no
    // spin-up gate.
    if (bypass) {
        drive.factor = lp500;
        drive.level = level + lp500 * (command - level);
        drive.applied = drive.level * supply;
        return drive;
    }
    Lanes delayed = command;
    // Each slice pushes the current command, then pops the oldest entries until at most
    // delaySlices remain; the last one popped becomes the delayed command. When nothing is popped,
    // the current command stands.
    for (int i = 0; i < kSimMotorCount; ++i) {
        pushCommandDelay(mo[i].commandDelay, mo[i].command);
        // A lane has no address of its own: popped through a plain float.
        float lane = delayed[i];
        while (mo[i].commandDelay.count > delaySlices) popCommandDelay(mo[i].commandDelay, &lane);
        delayed[i] = lane;
    }
    drive.factor = lp1000;
    drive.level = level + lp1000 * (delayed - level);
    // A motor still spinning up gets zero voltage even though its level keeps filtering toward the
    // delayed command.
    drive.applied = spinUp < kSpinUpSeconds ? lanes::splat(0.0f) : drive.level * supply;
    return drive;
}

// The motors' electrical torque and current at this voltage and speed.
struct Electrical {
    Lanes kv, torque, current;
};

Electrical electricalTorque(const SimStateHead& h, Lanes applied, Lanes rpm, Lanes damage, Lanes bladeLoss) {
    const Lanes kvIn = lanes::load(h.motorKV);
    const LaneInts noKv = kvIn < 1e-4f;
    Electrical e;
    // A KV below 1e-4 is replaced by 1e-4, with the reciprocal 1e4 and kt = 8.3 × 1e4 fixed to
    // match.
    e.kv = noKv ? lanes::splat(1e-4f) : kvIn;
    const Lanes perKv = noKv ? lanes::splat(1e4f) : 1.0f / kvIn;
    const Lanes kt = noKv ? lanes::splat(83000.01f) : 8.3f * perKv;
    const Lanes i0 = lanes::load(h.motorI0) + 2.0f * damage;
    // Back-EMF subtracted: (V - rpm/kv)·kt/R. With V 10, rpm 0, kv 1000 and R 0.1, te = 10 ×
    // 0.0083 / 0.1 = 0.83.
    const Lanes te = (applied - rpm * perKv) * (kt / lanes::max(lanes::load(h.motorR), lanes::splat(1e-4f)));
    // Friction torque from the no-load current; damage adds 2 A per unit.
    const Lanes tf = kt * i0;
    const Lanes driving = bladeLoss * (te - tf), braking = bladeLoss * (te + tf);
    const LaneInts forward = rpm > 1.0f, backward = rpm < -1.0f;
    // Spinning either way, friction opposes the motion. Near standstill (|rpm| ≤ 1) the motor
    // moves only if |te| beats friction; otherwise the torque is zero. In the example, 0.83 >
    // 0.0083 gives 0.8217 × bladeLoss.
    e.torque = forward ? driving : backward ? braking : te > tf ? driving : te < -tf ? braking : lanes::splat(0.0f);
    const Lanes perAmp = e.torque * (e.kv * kPerTorqueConstant);
    // Current is torque/kt, plus the no-load current signed with the spin; the standstill example
    // gives about 0.8217 / 0.0083 ≈ 99 A, without i0.
    e.current = forward ? perAmp + i0 : backward ? perAmp - i0 : perAmp;
    return e;
}

// The propellers' load and the speed it leaves; a burnt motor stops.
struct Spin {
    Lanes load, rpm;
    LaneInts flags, burnt;
};

Spin newSpeed(const SimStateHead& h, const SimMotorState* mo, const Electrical& e, Lanes rpm, Lanes axial, Lanes damage,
              Lanes applied, float rpmPerTorque) {
    const Lanes zero = lanes::splat(0.0f);
    Spin spin;
    // Damage reduces the load torque, by half at full damage.
    spin.load = propLoadTorqueLanes(h, rpm, axial) * (1.0f - 0.5f * damage);
    Lanes delta = (e.torque - spin.load) * rpmPerTorque;
    // The largest step allowed: the gap between the current speed and the no-load speed
    // applied·kv.
    const Lanes limit = lanes::abs(applied * e.kv - rpm);
    // The step is limited only while the propeller loads the motor; a negative (driving) load
    // integrates unbounded.
    delta = spin.load >= 0.0f ? lanes::min(lanes::max(delta, -limit), limit) : delta;
    Lanes newRpm = rpm + delta;
    // A tiny rotor inertia can make the integration ring; keep it finite.
    newRpm = finiteLanes(newRpm) ? newRpm : zero;
    // After a non-finite speed is zeroed, the speed is clamped to ±kMaxRpm.
    newRpm = lanes::min(lanes::max(newRpm, lanes::splat(-kMaxRpm)), lanes::splat(kMaxRpm));
    for (int i = 0; i < kSimMotorCount; ++i) spin.flags[i] = static_cast<int32_t>(mo[i].flags);
    // A motor flagged burnt on an earlier slice is forced to zero speed; the flags carry over from
    // the records.
    spin.burnt = (spin.flags & static_cast<int32_t>(kSimMotorBurnt)) != 0;
    spin.rpm = spin.burnt ? zero : newRpm;
    return spin;
}

// The rotors' thrust: the propeller's, through a duct where there is one,
// near the ground, in the wash, with a damaged blade and in turbulence (its
// random draws motor by motor). Upside down the motors reverse.
struct Thrust {
    Lanes thrust;
    float yawSign;
};

Thrust rotorThrust(const SimInput& in, const SimStateHead& h, SimMotorState* mo, Lanes rpm, Lanes axial, Lanes intact,
                   const PropWash& wash, float dt) {
    const Lanes one = lanes::splat(1.0f);
    Lanes thrust = propThrustLanes(h, rpm, axial);
    Lanes duct = one;
    if (h.ductThrustGain > 0.0f && h.propPitch > 0.0f) {
        // The duct's reference speed: half the pitch speed at this rpm.
        const Lanes p = 0.9f * h.propPitch * rpm / 60.0f * 0.5f;
        const Lanes inflow = 1.0f - axial / p;
        // Incoming or still air gets the full duct gain. Otherwise the gain scales with the inflow
        // fraction, so gain 0.2 with axial at half of p gives 1.1. Too little pitch speed or no
        // inflow gives no gain.
        duct = axial <= 0.0f                     ? lanes::splat(1.0f + h.ductThrustGain)
               : ((p > 0.01f) & (inflow > 0.0f)) ? 1.0f + inflow * h.ductThrustGain
                                                 : one;
    }
    thrust *= duct;
    const Lanes ground = lanes::load(in.groundProximity);
    // The ground boosts thrust by up to 70% at proximity 1, scaled by intactness, wash thrust and
    // damage loss.
    thrust = thrust * intact * (1.0f + 0.7f * (ground * ground)) * wash.thrust * wash.damageLoss;

    if (h.rotorTurbulence > 0.0f) {
        // The turbulence filter's time step relative to a 0.06 s time constant.
        const float k = dt / 0.06f;
        for (int i = 0; i < kSimMotorCount; ++i) {
            const float u1 = physicsRandomUnit();
            // A Box–Muller standard normal. A draw near zero is given a fixed radius, so log(0) is
            // never taken. Each motor takes two draws, in motor order.
            const float radius = u1 < 1e-7f ? 5.6776924f : std::sqrt(-2.0f * std::log(u1));
            const float z = radius * std::cos(kTwoPi * physicsRandomUnit());
            float& state = mo[i].turbulenceState;
            if (k < 1.0f) {
                // A first-order noise filter: the sqrt(2k) scale keeps the state's spread steady
                // across different dt.
                state = state * (1.0f - k) + std::sqrt(2.0f * k) * z;
            } else {
                // When dt reaches the time constant, the filter collapses to fresh scaled noise in
                // each slice.
                state = 1.4142135f * z;
            }
            thrust[i] *= std::max(0.0f, 1.0f + state * h.rotorTurbulence);
        }
    }
    // Dividing out the duct removes its gain before the thrust is reversed and cut to 30%. The yaw
    // sign also flips for the reaction torque.
    if (in.crashFlip) return {-0.3f * (thrust / duct), -1.0f};
    return {thrust, 1.0f};
}

// The windings' temperature after the slice.
Lanes windingTemperature(const SimStateHead& h, const MotorSlice& k, Lanes temperatureIn, Lanes current, Lanes speed,
                         Lanes intact, Lanes thrust) {
    const Lanes motorR = lanes::load(h.motorR);
    // Heat from a supply-scaled current term plus winding resistance losses.
    const Lanes heat = k.supply * lanes::abs(current) * 0.05f + current * current * motorR * 0.35f;
    const Lanes excess = temperatureIn - h.ambientTemp;
    // Cooling is proportional to the excess over ambient and grows with air speed and with thrust
    // (scaled by intactness), divided by the thermal resistance.
    const Lanes cool = excess * (1.0f + 0.5f * speed + 0.5f * intact * lanes::abs(thrust)) * k.perRth;
    const Lanes temperature = temperatureIn + (heat - cool) * k.dtPerCth;
    // A tiny thermal capacity would overshoot ambient and ring; cool to it.
    const Lanes settled =
        lanes::abs(cool * k.dtPerCth) > lanes::abs(excess) ? h.ambientTemp + heat * k.dtPerCth : temperature;
    // A non-finite temperature becomes one degree past the limit, which motorStep turns into the
    // burnt flag.
    return finiteLanes(settled) ? settled : lanes::splat(h.motorMaxT + 1.0f);
}

}  // namespace

// The four motors side by side, one per lane; what draws random numbers or
// walks a motor's own delay line runs motor by motor, in motor order.
float Physics::motorStep(float dt) {
    SimState& s = state_;
    SimInput& in = s.input;
    const SimStateHead& h = s.head;
    SimMotorState* mo = s.motors;
    // The factors depend only on dt, so repeated slices of the same length reuse them.
    const SliceFactors& factors = sliceFactors(dt);
    const MotorSlice k = motorSlice(s, dt);
    // Reads command, drive, driveFactor and temperature in one gather; the second gather reads
    // current, rpm, thrust and motorTorque.
    const MotorFields driveFields = gatherMotorFields(mo, &SimMotorState::command);
    const MotorFields speedFields = gatherMotorFields(mo, &SimMotorState::current);
    const Lanes command = driveFields.f[0], temperatureIn = driveFields.f[3];
    const Lanes rpm = speedFields.f[1];

    // Passes the thrust stored on the previous slice, the third field of the speed run, as
    // lastThrust.
    const RotorAir air = rotorAir(in, h, k, speedFields.f[2]);
    const Lanes damage = lanes::min(lanes::max(lanes::load(in.propDamage), lanes::splat(0.0f)), lanes::splat(1.0f));
    // The clamped damage is written back, so the input holds values in [0, 1] for rotorDrag and
    // later slices.
    std::memcpy(in.propDamage, &damage, sizeof in.propDamage);
    const Lanes intact = 1.0f - damage;
    Lanes noise;
    // Motor by motor, because each motor's noise cache is updated as it is read.
    for (int i = 0; i < kSimMotorCount; ++i) noise[i] = slowWashNoise(i, mo[i].slowPhase);
    const PropWash wash = propWash(h, mo, air, damage, noise, factors.lp45);
    const Lanes spinUp = spinUpTimes(mo, rpm, command, dt);
    const Drive drive = driveVoltage(in.motorBypass, mo, command, driveFields.f[1], spinUp, k.supply, factors.lp500,
                                     factors.lp1000, factors.delaySlices);
    const Electrical motor = electricalTorque(h, drive.applied, rpm, damage, wash.bladeLoss);
    const float* m = in.orientation;
    const Lanes axial = m[1] * air.x + m[4] * air.y + m[7] * air.z;
    const Spin spin = newSpeed(h, mo, motor, rpm, axial, damage, drive.applied, k.rpmPerTorque);
    // A burnt motor draws no current and so adds no heat or battery load.
    const Lanes current = spin.burnt ? lanes::splat(0.0f) : motor.current;
    const Thrust thrust = rotorThrust(in, h, mo, spin.rpm, axial, intact, wash, dt);
    const Lanes temperature = windingTemperature(h, k, temperatureIn, current, air.speed, intact, thrust.thrust);
    // A temperature past the limit sets the burnt flag; it stays set until reset clears the flags.
    const LaneInts flags =
        spin.flags | (temperature > h.motorMaxT ? LaneInts{} + static_cast<int32_t>(kSimMotorBurnt) : LaneInts{});

    for (int i = 0; i < kSimMotorCount; ++i) mo[i].flags = static_cast<uint32_t>(flags[i]);
    scatterMotors(mo, &SimMotorState::spinUpTime, spinUp);
    // The driveFactor field receives the filter factor used this slice, the same in every lane.
    scatterMotorFields(mo, &SimMotorState::command, {command, drive.level, lanes::splat(drive.factor), temperature});
    scatterMotorFields(mo, &SimMotorState::current, {current, spin.rpm, thrust.thrust, motor.torque});
    // netTorque is stored as motor torque minus load, and washFactor as the 45 Hz factor.
    scatterMotorFields(mo, &SimMotorState::propTorque,
                       {spin.load, motor.torque - spin.load, wash.loss, lanes::splat(factors.lp45)});

    if (debugTpa()) {
        // The first debug values come from motor 3's lane only; slots 4 to 7 then carry each
        // motor's thrust.
        debugSink_(0, saturatingCast<int16_t>(air.washRatio[3] * 1000.0f));
        debugSink_(1, saturatingCast<int16_t>(wash.damageLoss[3] * 1000.0f));
        debugSink_(3, saturatingCast<int16_t>(wash.thrust[3] * 1000.0f));
        for (int i = 0; i < kSimMotorCount; ++i) {
            debugSink_(4 + i, saturatingCast<int16_t>(mo[i].thrust * 1000.0f));
        }
    }
    // The reaction torque, signed by each motor's direction and by crash-flip reversal and summed
    // in motor order; rigidBodyStep adds it about the body's up axis.
    return lanes::sumInOrder(0.0f, thrust.yawSign * lanes::load(h.motorDir) * motor.torque);
}

namespace {

// The rotors' drag, in the rotor plane only, the four rotors side by side,
// in the body frame (its y is zero there); none without a drag factor.
struct RotorDrag {
    bool any;
    Lanes x, z;
};

RotorDrag rotorDrag(const SimStateHead& h, const SimInput& in, const SimMotorState* mo) {
    // Without a positive drag factor and diameter, both lanes are zero and any is false, so
    // rigidBodyStep skips the sum.
    if (!(h.rotorDragFactor > 0.0f && h.propDiameter > 0.0f)) return {false, lanes::splat(0.0f), lanes::splat(0.0f)};
    const float* m = in.orientation;
    // The fallback is 0.01 rpm in rad/s, matching the floor used on propMaxRpm elsewhere.
    const float omegaMax = h.propMaxRpm < 0.01f ? 0.0010471976f : h.propMaxRpm * kRpmToRadPerSec;
    // 0.6125 is 0.5 × 1.225, the same product as in the frame drag of rigidBodyStep.
    const float k0 = std::sqrt(std::max(0.0f, h.propThrustFactor[2]) * kPi * square(h.propDiameter / 2.0f) * 0.6125f);
    const Lanes omega = lanes::abs(gatherMotors(mo, &SimMotorState::rpm)) * kRpmToRadPerSec;
    // Negative, so drag opposes the in-plane air. It grows with rotor speed relative to full speed
    // and vanishes at full damage.
    const Lanes k = -(h.rotorDragFactor * k0 / omegaMax) * omega * (1.0f - lanes::load(in.propDamage));
    const Vec3Lanes wind = gatherVec3(in.rotorWind);
    const Lanes vx = in.velocity.x - wind.x;
    const Lanes vy = in.velocity.y - wind.y;
    const Lanes vz = in.velocity.z - wind.z;
    // The relative air is projected onto the body's x axis (column 0) and z axis (column 2); the
    // thrust axis is left out.
    return {true, k * (m[0] * vx + m[3] * vy + m[6] * vz), k * (m[2] * vx + m[5] * vy + m[8] * vz)};
}

// The frame's own torques in the body frame: its shape in the air, the
// buffeting above 2 m/s (which moves the wash phases), the drag's lever and
// the damping of the body rates r.
Vec3 frameTorque(SimState& s, Vec3 airBody, float speed, float area, float mass, Vec3 r, float dt) {
    const SimInput& in = s.input;
    const SimStateHead& h = s.head;
    const float areaX = h.frameDragArea[0], areaY = h.frameDragArea[1], areaZ = h.frameDragArea[2];
    // Body-frame relative air velocity, using the world wind rather than the per-rotor wind.
    const Vec3 c2 = worldToBody(in.orientation, in.velocity - in.wind);
    const float arm = length(h.motorPos[0]);
    const float shape = h.frameDragConstant * 0.6125f * arm * mass * 0.1f;
    // Each term is zero when the two areas involved are equal, so a frame with the same area on
    // all axes gets no shape torque.
    Vec3 torque{c2.y * c2.z * (areaZ - areaY) * shape, c2.z * c2.x * (areaX - areaZ) * shape,
                c2.y * c2.x * (areaY - areaX) * shape};
    if (speed > 2.0f) {
        // The buffet amplitude, quadratic in speed. The wash phases advance at 2·speed Hz and at
        // 0.85 of that.
        const float buffet = 2e-5f * speed * speed * area;
        s.washPhase[0] = wrapPhase(s.washPhase[0] + 2.0f * speed * kTwoPi * dt);
        s.washPhase[1] = wrapPhase(s.washPhase[1] + 2.0f * speed * 0.85f * kTwoPi * dt);
        torque.x += std::sin(s.washPhase[0]) * buffet;
        torque.z += std::cos(s.washPhase[1]) * buffet;
    }
    // Frame drag in the body frame, acting at a lever of a tenth of motor 0's arm.
    const Vec3 drag = airBody * (-0.6125f * speed * speed * area * h.frameDragConstant);
    const float lever = 0.1f * arm;
    torque.x += lever * drag.z;
    torque.z -= lever * drag.x;
    // Rate damping with a linear and a quadratic term, each axis clamped to ±2.
    torque.x += clampf(-(std::fabs(r.x) * 1e-5f * areaX + 1e-6f) * r.x, -2.0f, 2.0f);
    torque.y += clampf((std::fabs(r.y) * 2e-6f * areaY + 1e-6f) * r.y, -2.0f, 2.0f);
    torque.z += clampf(-(std::fabs(r.z) * 1e-5f * areaZ + 1e-6f) * r.z, -2.0f, 2.0f);
    return torque;
}

// The world angular rate after the slice: alpha = J^-1 (tau - w x J w),
// worked in the body frame (body rates r), bounded and kept finite.
Vec3 nextAngularRate(const SimStateHead& h, const float m[9], Vec3 rate, Vec3 r, Vec3 torqueBody, float dt) {
    const Vec3 inv{safeInvInertia(h.invInertia[0]), safeInvInertia(h.invInertia[1]), safeInvInertia(h.invInertia[2])};
    // J·r with a diagonal inertia, dividing by the inverse entries that the floors keep away from
    // zero.
    const Vec3 momentum{r.x / inv.x, r.y / inv.y, r.z / inv.z};
    const Vec3 net = torqueBody - cross(r, momentum);
    // Euler's equation, J⁻¹(τ - r × Jr), taken in the body frame and rotated to the world frame
    // before integration.
    const Vec3 alpha = bodyToWorld(m, Vec3{inv.x * net.x, inv.y * net.y, inv.z * net.z});
    Vec3 omega = rate + alpha * dt;
    // Each axis is bounded to ±100; a non-finite result then resets all three to zero.
    omega.x = clampf(omega.x, -100.0f, 100.0f);
    omega.y = clampf(omega.y, -100.0f, 100.0f);
    omega.z = clampf(omega.z, -100.0f, 100.0f);
    if (!std::isfinite(omega.x + omega.y + omega.z)) omega = Vec3{0, 0, 0};
    return omega;
}

// The attitude turned at the rate omega for the slice: q += 0.5 dt (w (x) q).
Quat turned(Quat q, Vec3 omega, float dt) {
    const float hdt = 0.5f * dt;
    // Components of ω ⊗ q with ω as a pure quaternion in the world frame, so the rotation is
    // left-multiplied.
    const float dw = -omega.x * q.x - omega.y * q.y - omega.z * q.z;
    const float dx = omega.x * q.w + omega.y * q.z - omega.z * q.y;
    const float dy = omega.y * q.w + omega.z * q.x - omega.x * q.z;
    const float dz = omega.z * q.w + omega.x * q.y - omega.y * q.x;
    q.x += hdt * dx;
    q.y += hdt * dy;
    q.z += hdt * dz;
    q.w += hdt * dw;
    // One explicit Euler step, followed by renormalization through unitOrIdentity.
    return unitOrIdentity(q);
}

}  // namespace

void Physics::rigidBodyStep(float dt, float yawReaction) {
    SimState& s = state_;
    SimInput& in = s.input;
    const SimStateHead& h = s.head;
    float* m = in.orientation;
    // The body's up axis in world coordinates: the thrust direction for every rotor.
    const Vec3 up{m[1], m[4], m[7]};
    const float mass = effectiveMass(h);

    // Frame drag.
    const Vec3 air = in.velocity - in.wind;
    const float speed = length(air);
    const Vec3 airDir = speed > 0.0f ? air * (1.0f / speed) : Vec3{0, 0, 0};
    const Vec3 b = worldToBody(m, airDir);
    // The area facing the air: air along body x uses frameDragArea[0] alone, and oblique air mixes
    // the three.
    const float area =
        std::fabs(b.x) * h.frameDragArea[0] + std::fabs(b.y) * h.frameDragArea[1] + std::fabs(b.z) * h.frameDragArea[2];
    // Gravity plus frame drag, opposite to the air's direction.
    Vec3 force = in.gravity * mass - airDir * (0.5f * 1.225f * speed * speed * h.frameDragConstant * area);

    // The rotors' drag and thrust, summed in motor order.
    const SimMotorState* mo = s.motors;
    const Lanes zero = lanes::splat(0.0f);
    const Lanes thrust = gatherMotors(mo, &SimMotorState::thrust);
    const RotorDrag drag = rotorDrag(h, in, mo);
    if (drag.any) {
        // Body-frame drag rotated to the world frame row by row; the y terms are zero. The sums
        // are taken in motor order.
        const Lanes sum = lanes::sumsInOrder(
            Lanes{force.x, force.y, force.z, 0.0f}, m[0] * drag.x + m[1] * zero + m[2] * drag.z,
            m[3] * drag.x + m[4] * zero + m[5] * drag.z, m[6] * drag.x + m[7] * zero + m[8] * drag.z, zero);
        force = Vec3{sum[0], sum[1], sum[2]};
    }
    const Lanes withThrust =
        lanes::sumsInOrder(Lanes{force.x, force.y, force.z, 0.0f}, up.x * thrust, up.y * thrust, up.z * thrust, zero);
    force = Vec3{withThrust[0], withThrust[1], withThrust[2]};
    const Vec3 accel = force * (1.0f / mass);
    s.linearAcceleration = accel;
    // Under the bypass the velocity is held at zero, though the acceleration is still stored for
    // the accelerometer.
    in.velocity = in.motorBypass ? Vec3{} : in.velocity + accel * dt;

    // Torques, first in the body frame. The rotor torques are summed there,
    // where the thrust is along the body's up axis: no transform per motor.
    const Vec3 r = worldToBody(m, in.angularRate);
    const Vec3 bodyTorque = frameTorque(s, b, speed, area, mass, r, dt);
    const auto [px, py, pz] = gatherVec3(h.motorPos);
    // Each rotor's body-frame force: in-plane drag on x and z and thrust on y. The torque sums r ×
    // F over the four motor positions.
    const Lanes fx = 0.0f + drag.x, fy = thrust + 0.0f, fz = 0.0f + drag.z;
    const Lanes torqueSum = lanes::sumsInOrder(Lanes{bodyTorque.x, bodyTorque.y, bodyTorque.z, 0.0f}, py * fz - pz * fy,
                                               pz * fx - px * fz, px * fy - py * fx, zero);
    Vec3 torqueBody{torqueSum[0], torqueSum[1], torqueSum[2]};
    // The motors' reaction torque acts about the body's y axis, the thrust axis.
    torqueBody.y += yawReaction;

    const Vec3 omega = nextAngularRate(h, m, in.angularRate, r, torqueBody, dt);
    in.angularRate = omega;
    // Starts from the cached quaternion of the current matrix, so no conversion is needed when the
    // matrix is unchanged.
    const Quat q = turned(attitudeOf(m), omega, dt);
    matrixFromQuat(q, m);
    // Caches the new quaternion together with the matrix just written, so the next attitudeOf and
    // writeOutputs use it directly.
    keepAttitude(q, m);
}

float Physics::packVoltage() const {
    const SimState& s = state_;
    const SimStateHead& h = s.head;
    // The used fraction is taken against batCapacity (at least 1) in double: remaining 500 of 1000
    // gives 0.5.
    const float used = static_cast<float>(1.0 - s.remainingMah / std::max(1.0, static_cast<double>(h.batCapacity)));
    // Pack voltage, never below 0.1 V. At used 0.5 the curve point gives 3.85 V, or 15.4 V for
    // four cells.
    return std::max(0.1f, static_cast<float>(h.batCellCount) * cellVoltage(used));
}

void Physics::batteryStep(float dt) {
    SimState& s = state_;
    const SimStateHead& h = s.head;
    s.restingVoltage = packVoltage();

    float load = 0.0f;
    // The mean command, squared below; a negative mean counts as no load.
    for (const SimMotorState& m : s.motors) load += m.command;
    load *= 0.25f;
    load = load > 0.0f ? load * load : 0.0f;
    // The fraction drawn from the charged capacity. Below 1 mAh of charged capacity, the remaining
    // mAh is used without division.
    const double emptied =
        h.batCapacityCharged < 1.0f ? 1.0 - s.remainingMah : 1.0 - s.remainingMah / h.batCapacityCharged;
    const float e = static_cast<float>(emptied);
    float sag;
    if (h.internalResistance > 0.0f) {
        // With an internal resistance, the sag uses the current stored by the previous slice,
        // growing as the pack empties.
        sag = h.internalResistance * static_cast<float>(s.currentA) * (e * e + 1.0f);
    } else {
        // Without a resistance, the sag is the preset maximum scaled by load, plus more as the
        // pack empties.
        sag = h.maxVoltageSag * e * e * load + h.maxVoltageSag * load;
    }
    // Subtracts a random drop of up to 0.01 V, one draw from the shared sequence, then clamps to
    // [0, 100] V.
    s.loadedVoltage = clampf(s.restingVoltage - sag - std::fabs(signedRandom() * 0.01f), 0.0f, 100.0f);

    float total = 0.0f;
    // Each motor's current counts only as far as its command, clamped to [0, 1]; the electronics
    // add their power over the loaded voltage with ±5% jitter.
    for (const SimMotorState& m : s.motors) total += std::fabs(m.current) * clampf(m.command, 0.0f, 1.0f);
    total += (signedRandom() * 0.05f + 1.0f) * h.electronicsPower / std::max(0.01f, s.loadedVoltage);
    // The charge drawn uses the previous slice's current; 36 A over 0.1 s takes 36 × 0.1 / 3.6 = 1
    // mAh.
    s.remainingMah -= s.currentA * dt / 3.6;
    // The new total is stored after the charge update, for the next slice's sag and charge.
    s.currentA = total;
    s.consumedMah = h.batCapacityCharged - s.remainingMah;
}

void Physics::writeOutputs() {
    SimState& s = state_;
    SimOutput& out = s.output;
    out.attitude = attitude_;  // the rigid body's, kept with the matrix it just made
    out.angularRate = s.input.angularRate;
    out.velocity = s.input.velocity;
    for (int i = 0; i < kSimMotorCount; ++i) {
        const SimMotorState& m = s.motors[i];
        out.motorCommand[i] = m.command;
        out.motorRpm[i] = m.rpm;
        out.motorTorque[i] = m.motorTorque;
        out.propTorque[i] = m.propTorque;
        out.netTorque[i] = m.netTorque;
        out.motorThrust[i] = m.thrust;
        out.motorCurrent[i] = m.current;
        out.motorTemp[i] = m.temperature;
        out.motorFlags[i] = m.flags;
    }
    // Reports the resting voltage, not the loaded one.
    out.batteryVoltage = s.restingVoltage;
}

void Physics::dynamicsStep(float dt) {
    // The order matters: the rigid body needs the new thrust and reaction torque, and the battery
    // needs the new currents and commands.
    const float yawReaction = motorStep(dt);
    rigidBodyStep(dt, yawReaction);
    batteryStep(dt);
    writeOutputs();
}

void Physics::reset(int kind) {
    SimState& s = state_;
    // Restores charge and ambient temperature and clears the flags, so a burnt motor runs again.
    if (kind == kPhysicsResetMotorsAndBattery) {
        s.remainingMah = s.head.batCapacityCharged;
        for (SimMotorState& m : s.motors) {
            m.temperature = s.head.ambientTemp;
            m.flags = 0;
        }
    } else if (kind == kPhysicsResetMotion) {
        s.linearAcceleration = Vec3{};
        s.input.angularRate = Vec3{};
        s.input.velocity = Vec3{};
    }
}

}  // namespace avq::fw
