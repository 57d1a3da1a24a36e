// The motor step runs the four motors side by side in lanes. Here a plain
// loop, motor by motor and branch by branch, steps the same random states: every
// motor record must come out bit for bit the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "core/collision_math.h"
#include "firmware/base/maths.h"
#include "tests/firmware/tethra/test_physics_fixture.h"

namespace avq::fw {
namespace {

using namespace cm;

// A motor below 300 rpm with a positive command adds dt to its spinUpTime until it reaches this
// value; outside the bypass no voltage is applied until then.
constexpr float kSpinUpSeconds = 0.12f;
// Floors that stand in for a zero or negative motorCth or motorRth, so the thermal divisions below
// stay finite.
constexpr float kMinThermalCapacity = 0.001f;
constexpr float kMinThermalResistance = 0.001f;
// kt is 8.3 / kv, so multiplying torque by kv times this constant gives torque / kt, the current
// that torque needs.
constexpr float kPerTorqueConstant = 1.0f / 8.3f;
constexpr float kPerMinute = 1.0f / 60.0f;
// Bound on |rpm| after each step, so an extreme torque cannot carry the rotor to infinity.
constexpr float kMaxRpm = 1e6f;

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float square(float v) { return v * v; }
// First-order low-pass coefficient for a corner of hz over one slice of dt. For example, 500 Hz at
// 1.25e-4 s gives 1 - exp(-0.3927) ≈ 0.325.
float lowPass(float hz, float dt) { return 1.0f - std::exp(-kTwoPi * hz * dt); }

// Thrust has two models. With a pitch, vp is the pitch speed at this rpm. Inflow faster than vp
// gives negative thrust scaled by the disc radius squared. Otherwise (vp² - v²) is scaled so that
// full rpm with no inflow gives propThrustFactor[2].
float plainThrust(const SimStateHead& h, float rpm, float v) {
    if (h.propPitch > 0.0f) {
        const float pitchSpeed = 0.9f * h.propPitch * kPerMinute;
        const float vmax = std::max(0.01f, std::max(0.0f, h.propMaxRpm) * pitchSpeed);
        const float vp = std::max(rpm, 0.0f) * pitchSpeed;
        if (v > 0.0f && v * v > vp * vp) return -0.5772677f * square(h.propDiameter / 2.0f) * (v * v - vp * vp);
        return (vp * vp - (v > 0.0f ? v * v : 0.0f)) * h.propThrustFactor[2] / (vmax * vmax);
    }
    // Without a pitch, t0 is the full-rpm thrust at this inflow. The curve is a * rpm² plus a
    // linear term chosen so that at rpm = rmax it gives t0 - a * rmax² + a * rmax² = t0, clamped
    // at zero.
    const float va = std::max(v, 0.0f);
    const float rmax = std::max(0.01f, h.propMaxRpm);
    const float t0 =
        std::max(0.0f, h.propThrustFactor[0] * va * va + h.propThrustFactor[1] * va + h.propThrustFactor[2]);
    return std::max(0.0f, (t0 - h.propAFactor * rmax * rmax) / rmax * rpm + h.propAFactor * rpm * rpm);
}

// Without a pitch, the load is thrust times the torque factor. With a pitch it is kd * vp².
// Forward inflow up to vp trims it by 0.75 v². Beyond vp the windmilling term can turn it
// negative.
float plainLoadTorque(const SimStateHead& h, float rpm, float v) {
    if (h.propPitch <= 0.0f) return plainThrust(h, rpm, v) * h.propTorqueFactor;
    const float k = h.propTorqueFactor * h.propThrustFactor[2];
    const float pitchSpeed = 0.9f * h.propPitch * kPerMinute;
    const float vmax = std::max(0.0f, h.propMaxRpm) * pitchSpeed;
    // The fallback 1e-4 is 0.01 squared, the same floor the thrust model puts on vmax.
    const float kd = k / (vmax < 0.01f ? 1e-4f : vmax * vmax);
    const float vp2 = square(std::max(rpm, 0.0f) * pitchSpeed);
    if (v <= 0.0f) return kd * vp2;
    if (v * v <= vp2) return kd * (vp2 - 0.75f * v * v);
    return kd * (vp2 - (v * v - vp2) * (1.0f / 0.44000006f)) * 0.25f;
}

// One motor of the step, as a loop over the motors would run it.
void plainMotorStep(SimState& s, int i, float dt) {
    SimInput& in = s.input;
    const SimStateHead& h = s.head;
    SimMotorState& mo = s.motors[i];
    const float* m = in.orientation;
    // Column 1 of the row-major orientation matrix: the body's y axis in world coordinates, used
    // as the rotor's up.
    const Vec3 up{m[1], m[4], m[7]};
    const float supply = std::max(s.loadedVoltage, 1.0f);
    // aoa is capped at 0.99 and span is what remains up to 1. For example, 0.6 gives span 0.4, so
    // descent 0.8 gives a washRatio of (0.2 / 0.4)² = 0.25.
    const float aoa = std::min(0.99f, h.propWashAngleOfAttack);
    const float span = h.propWashAngleOfAttack > 0.99f ? 0.00999999f : 1.0f - h.propWashAngleOfAttack;
    // Converts a torque into an rpm change over dt: τ·dt/I in rad/s, times 60/2π.
    const float rpmPerTorque = dt * 60.0f / (kTwoPi * std::max(h.propInertia, 1e-8f));
    const float perRth = 1.0f / (h.motorRth > 0.0f ? h.motorRth : kMinThermalResistance);
    const float dtPerCth = dt / (h.motorCth > 0.0f ? h.motorCth : kMinThermalCapacity);

    // Air velocity through this rotor: the craft's velocity less the wind local to the rotor.
    const Vec3 w = in.velocity - in.rotorWind[i];
    const float speed = cm::length(w);
    const float washSpeedRatio = std::min(1.0f, speed / std::max(0.001f, h.maxPropWashSpeed));
    const float damage = clampf(in.propDamage[i], 0.0f, 1.0f);
    // The clamped damage is written back into the input; the test compares these bits as well.
    in.propDamage[i] = damage;
    const float intact = 1.0f - damage;
    float descent = 0.0f;
    // Descent counts only above the minimum wash speed and while the last step's thrust was
    // positive. The negated test also turns a NaN into zero.
    if (speed > h.minPropWashSpeed && mo.thrust > 0.0f) {
        descent = speed > 0.0f ? -cm::dot(w * (1.0f / speed), up) : 0.0f;
        if (!(descent > 0.0f)) descent = 0.0f;
    }
    const float washRatio = descent > aoa ? square((descent - aoa) / span) : 0.0f;

    // The slow phase is quantized to quarter steps before the noise. A phase in [0, 0.25) lands on
    // the lattice point 0, where the noise is zero.
    const float noise = clampf(std::fabs(simplexNoise1(std::trunc(4.0f * mo.slowPhase) * 0.25f)), 0.0f, 1.0f);
    const float lp45 = lowPass(45.0f, dt);
    mo.washFactor = lp45;
    // washLoss follows the noise through a 45 Hz low-pass, and washFactor keeps that coefficient.
    mo.washLoss += lp45 * (noise - mo.washLoss);
    const float washThrust = clampf(1.0f - washSpeedRatio * mo.washLoss * washRatio * h.propWashFactor, 0.0f, 1.0f);
    float bladeLoss = 1.0f;
    // The branch is taken for a non-finite washLoss as well, so a NaN still reaches bladeLoss
    // instead of being hidden by its default of 1.
    if (damage != 0.0f || !std::isfinite(mo.washLoss)) {
        bladeLoss = 1.0f - std::max(0.0f, (simplexNoise1(mo.rotorPhase1 * speed) + 1.0f) * 0.5f) * damage * mo.washLoss;
    }
    const float damageLoss = 1.0f - mo.washLoss * damage;

    // From 300 rpm either way, spin-up counts as done. A command of zero or less restarts the
    // wait. Otherwise the wait accumulates until it reaches kSpinUpSeconds.
    if (std::fabs(mo.rpm) >= 300.0f) {
        mo.spinUpTime = kSpinUpSeconds;
    } else if (mo.command <= 0.0f) {
        mo.spinUpTime = 0.0f;
    } else if (mo.spinUpTime < kSpinUpSeconds) {
        mo.spinUpTime += dt;
    }

    float applied;
    // The bypass filters the command at 500 Hz, with no delay line and no spin-up wait.
    if (in.motorBypass) {
        mo.driveFactor = lowPass(500.0f, dt);
        mo.drive += mo.driveFactor * (mo.command - mo.drive);
        applied = mo.drive * supply;
    } else {
        // The delay is 0.3 ms of slices, clamped to 1..capacity-1. For example, dt 1.25e-4 gives
        // 2.4, truncated to 2, while dt 1e-3 gives 0, raised to 1.
        const int delaySlices =
            std::clamp(static_cast<int>(0.0003f / std::max(1e-6f, dt)), 1, SimCommandDelay::kCapacity - 1);
        // The newest command goes in and the oldest are popped until only delaySlices remain.
        // delayed ends as the last popped value, or as the current command while the line is still
        // filling.
        pushCommandDelay(mo.commandDelay, mo.command);
        float delayed = mo.command;
        while (mo.commandDelay.count > delaySlices) popCommandDelay(mo.commandDelay, &delayed);
        mo.driveFactor = lowPass(1000.0f, dt);
        mo.drive += mo.driveFactor * (delayed - mo.drive);
        applied = mo.spinUpTime < kSpinUpSeconds ? 0.0f : mo.drive * supply;
    }

    float kv = h.motorKV[i], kt, perKv;
    // A KV near zero is raised to 1e-4, with kt = 8.3 / 1e-4 and perKv = 1e4 set directly.
    if (kv < 1e-4f) {
        kt = 83000.01f;
        kv = 1e-4f;
        perKv = 1e4f;
    } else {
        perKv = 1.0f / kv;
        kt = 8.3f * perKv;
    }
    const float i0 = h.motorI0[i] + 2.0f * damage;
    // Drive torque is the current through the winding resistance, (applied voltage - back-EMF
    // rpm/kv) / R, times kt. The resistance is floored at 1e-4.
    const float te = (applied - mo.rpm * perKv) * (kt / std::max(h.motorR[i], 1e-4f));
    const float tf = kt * i0;
    float torque, current;
    // Friction torque tf opposes the turning direction, and i0 adds to or subtracts from the
    // current with it. Within ±1 rpm the friction holds the rotor still until |te| exceeds tf.
    if (mo.rpm > 1.0f) {
        torque = bladeLoss * (te - tf);
        current = torque * (kv * kPerTorqueConstant) + i0;
    } else if (mo.rpm < -1.0f) {
        torque = bladeLoss * (te + tf);
        current = torque * (kv * kPerTorqueConstant) - i0;
    } else {
        torque = te > tf ? bladeLoss * (te - tf) : te < -tf ? bladeLoss * (te + tf) : 0.0f;
        current = torque * (kv * kPerTorqueConstant);
    }

    const float axial = cm::dot(up, w);
    const float load = plainLoadTorque(h, mo.rpm, axial) * (1.0f - 0.5f * damage);
    // With a non-negative load, the step is capped at the gap to the no-load speed applied·kv. For
    // example, 10 V at kv 2000 and 19900 rpm allows at most 100 rpm, so a long dt cannot
    // overshoot. A negative (windmilling) load is not capped.
    float delta = (torque - load) * rpmPerTorque;
    if (load >= 0.0f) {
        const float limit = std::fabs(applied * kv - mo.rpm);
        delta = clampf(delta, -limit, limit);
    }
    float rpm = mo.rpm + delta;
    if (!std::isfinite(rpm)) rpm = 0.0f;
    rpm = clampf(rpm, -kMaxRpm, kMaxRpm);
    // A burnt motor has its rpm and current zeroed here, but its torques are still recorded below.
    if (mo.flags & kSimMotorBurnt) {
        rpm = 0.0f;
        current = 0.0f;
    }

    float thrust = plainThrust(h, rpm, axial);
    float duct = 1.0f;
    // The duct adds its full gain for zero or reverse inflow. The gain fades linearly to none as
    // inflow nears half the pitch speed p. For example, gain 0.3 with axial = p/2 gives 1.15.
    if (h.ductThrustGain > 0.0f && h.propPitch > 0.0f) {
        if (axial <= 0.0f) {
            duct = 1.0f + h.ductThrustGain;
        } else {
            const float p = 0.9f * h.propPitch * rpm / 60.0f * 0.5f;
            if (p > 0.01f && 1.0f - axial / p > 0.0f) duct = 1.0f + (1.0f - axial / p) * h.ductThrustGain;
        }
    }
    thrust *= duct;
    // Ground proximity scales thrust by up to 1.7 at a proximity of 1.
    thrust = thrust * intact * (1.0f + 0.7f * square(in.groundProximity[i])) * washThrust * damageLoss;
    // Box–Muller turns the two uniform draws into a normal z, with a fixed radius when u1 is near
    // zero to avoid log(0). The state relaxes with k = dt/0.06, and is replaced outright once k
    // reaches 1, as at dt 0.2. The draws are made motor by motor, and the test seeds both runs the
    // same way.
    if (h.rotorTurbulence > 0.0f) {
        const float k = dt / 0.06f;
        const float u1 = physicsRandomUnit();
        const float radius = u1 < 1e-7f ? 5.6776924f : std::sqrt(-2.0f * std::log(u1));
        const float z = radius * std::cos(kTwoPi * physicsRandomUnit());
        mo.turbulenceState = k < 1.0f ? mo.turbulenceState * (1.0f - k) + std::sqrt(2.0f * k) * z : 1.4142135f * z;
        thrust *= std::max(0.0f, 1.0f + mo.turbulenceState * h.rotorTurbulence);
    }
    // A crash flip reverses the thrust at 30%, without the duct gain.
    if (in.crashFlip) thrust = -0.3f * (thrust / duct);

    const float heat = supply * std::fabs(current) * 0.05f + current * current * h.motorR[i] * 0.35f;
    const float excess = mo.temperature - h.ambientTemp;
    const float cool = excess * (1.0f + 0.5f * speed + 0.5f * intact * std::fabs(thrust)) * perRth;
    float temperature = mo.temperature + (heat - cool) * dtPerCth;
    // If the cooling would carry the motor past ambient in one step, the temperature restarts from
    // ambient plus this step's heat.
    if (std::fabs(cool * dtPerCth) > std::fabs(excess)) temperature = h.ambientTemp + heat * dtPerCth;
    // A non-finite temperature is set just past motorMaxT, so the motor burns out on the next
    // line. The flag is only ever set here, never cleared.
    if (!std::isfinite(temperature)) temperature = h.motorMaxT + 1.0f;
    mo.temperature = temperature;
    if (mo.temperature > h.motorMaxT) mo.flags |= kSimMotorBurnt;
    mo.motorTorque = torque;
    mo.propTorque = load;
    mo.netTorque = torque - load;
    mo.current = current;
    mo.rpm = rpm;
    mo.thrust = thrust;
}

// A state drawn at random around the default drone, reaching every branch
// of the step: reversed and stalled rotors, burnt motors, damage outside
// 0..1, a zero KV, the pitch model with and without a duct, turbulence, the
// bypass and a crash flip.
void randomState(std::mt19937& rng, SimState& s) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto in = [&](float lo, float hi) { return lo + (hi - lo) * unit(rng); };
    const auto chance = [&](float p) { return unit(rng) < p; };
    SimStateHead& h = s.head;
    // Half the time the pitch model is chosen; otherwise the preset's pitch stays.
    if (chance(0.5f)) h.propPitch = in(2.0f, 6.0f);
    h.ductThrustGain = chance(0.5f) ? in(0.1f, 0.5f) : 0.0f;
    h.rotorTurbulence = chance(0.3f) ? in(0.01f, 0.3f) : 0.0f;
    h.propWashAngleOfAttack = in(0.0f, 1.2f);
    h.minPropWashSpeed = in(0.0f, 2.0f);
    h.propWashFactor = in(0.0f, 3.0f);
    // Truncating in(0, 3.99) picks one motor index from 0 to 3.
    if (chance(0.1f)) h.motorKV[static_cast<int>(in(0.0f, 3.99f))] = 0.0f;
    if (chance(0.1f)) h.motorCth = 0.0f;

    SimInput& input = s.input;
    input.motorBypass = chance(0.3f);
    input.crashFlip = chance(0.2f);
    input.velocity = Vec3{in(-20.0f, 20.0f), in(-20.0f, 20.0f), in(-20.0f, 20.0f)};
    matrixFromQuat(cm::normalizedOrIdentity(Quat{in(-1.0f, 1.0f), in(-1.0f, 1.0f), in(-1.0f, 1.0f), in(-1.0f, 1.0f)}),
                   input.orientation);
    s.loadedVoltage = in(0.5f, 26.0f);
    for (int i = 0; i < kSimMotorCount; ++i) {
        // A rotor wind equal to the velocity gives zero airspeed, which covers the speed-zero
        // paths.
        input.rotorWind[i] =
            chance(0.3f) ? input.velocity : Vec3{in(-10.0f, 10.0f), in(-10.0f, 10.0f), in(-10.0f, 10.0f)};
        input.propDamage[i] = chance(0.5f) ? 0.0f : in(-0.2f, 1.2f);
        input.groundProximity[i] = in(0.0f, 1.0f);
        SimMotorState& mo = s.motors[i];
        const float r = unit(rng);
        // About 20% of the rpm draws lie within ±2 rpm (the stall band), about 20% lie within ±400
        // rpm (straddling the 300 rpm spin-up threshold), and the rest include reversed rotors.
        mo.rpm = r < 0.2f ? in(-2.0f, 2.0f) : r < 0.4f ? in(-400.0f, 400.0f) : in(-3000.0f, 40000.0f);
        mo.command = in(-0.1f, 1.0f);
        mo.drive = in(0.0f, 1.0f);
        mo.spinUpTime = in(0.0f, 0.15f);
        mo.temperature = in(h.ambientTemp - 5.0f, h.motorMaxT + 5.0f);
        mo.thrust = in(-1.0f, 10.0f);
        mo.washLoss = in(0.0f, 1.0f);
        mo.rotorPhase1 = in(-kTwoPi, kTwoPi);
        mo.slowPhase = in(-kTwoPi, kTwoPi);
        mo.turbulenceState = in(-2.0f, 2.0f);
        mo.flags = chance(0.1f) ? kSimMotorBurnt : 0u;
        clearCommandDelay(mo.commandDelay);
        // The delay line is preloaded with 0 to 4 entries.
        for (int n = static_cast<int>(in(0.0f, 5.0f)); n > 0; --n) pushCommandDelay(mo.commandDelay, in(0.0f, 1.0f));
    }
}

// Bitwise comparison: a NaN matches an identical NaN, while +0 and -0 differ.
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

TEST(PhysicsMotorStep, LanesMatchAPlainLoopOnRandomStates) {
    const DronePreset preset = builtinDefaultPreset();
    std::mt19937 rng(20261215);
    // The shortest slice gives two delay slices. The longest gives k ≥ 1 for turbulence and the
    // one-slice delay floor.
    const float slices[] = {1.25e-4f, 2.5e-4f, 1e-3f, 0.2f};
    auto state = std::make_unique<SimState>();
    auto expected = std::make_unique<SimState>();
    for (int trial = 0; trial < 3000; ++trial) {
        // The head and resting input are set first, so that randomState overwrites them with its
        // random values.
        resetSimState(*state);
        Physics physics(*state);
        physics.setState(simHeadFromPreset(preset));
        physics.applyInput(restingSimInput(preset));
        randomState(rng, *state);
        const float dt = slices[trial % 4];
        *expected = *state;
        // Both runs are reseeded identically, so the turbulence draws match.
        seedPhysicsRandom(trial + 1);
        for (int i = 0; i < kSimMotorCount; ++i) plainMotorStep(*expected, i, dt);
        seedPhysicsRandom(trial + 1);
        // Only the motor records and propDamage are compared afterwards, whatever else the step
        // updates.
        physics.dynamicsStep(dt);

        for (int i = 0; i < kSimMotorCount; ++i) {
            const SimMotorState& got = state->motors[i];
            const SimMotorState& want = expected->motors[i];
            const struct {
                const char* name;
                float SimMotorState::*field;
            } fields[] = {
                {"drive", &SimMotorState::drive},
                {"driveFactor", &SimMotorState::driveFactor},
                {"temperature", &SimMotorState::temperature},
                {"current", &SimMotorState::current},
                {"rpm", &SimMotorState::rpm},
                {"thrust", &SimMotorState::thrust},
                {"motorTorque", &SimMotorState::motorTorque},
                {"propTorque", &SimMotorState::propTorque},
                {"netTorque", &SimMotorState::netTorque},
                {"washLoss", &SimMotorState::washLoss},
                {"washFactor", &SimMotorState::washFactor},
                {"spinUpTime", &SimMotorState::spinUpTime},
                {"turbulenceState", &SimMotorState::turbulenceState},
            };
            for (const auto& f : fields) {
                ASSERT_TRUE(sameBits(got.*f.field, want.*f.field))
                    << "trial " << trial << " motor " << i << " " << f.name << ": " << got.*f.field << " against "
                    << want.*f.field;
            }
            ASSERT_EQ(got.flags, want.flags) << "trial " << trial << " motor " << i;
            // The delay lines are compared by count and head position, not by their stored values.
            ASSERT_EQ(got.commandDelay.count, want.commandDelay.count) << "trial " << trial << " motor " << i;
            ASSERT_EQ(got.commandDelay.first, want.commandDelay.first) << "trial " << trial << " motor " << i;
            ASSERT_TRUE(sameBits(state->input.propDamage[i], expected->input.propDamage[i])) << "trial " << trial;
        }
    }
}

}  // namespace
}  // namespace avq::fw
