/*
 * Builds the simulation's start-up data from a drone preset. The head is a SimStateHead filled
 * from the preset's flight model over the defaults, and the input is a SimInput at rest, level and
 * with the throttle low. finite3 checks a Vec3 for NaN or infinity.
 */
#pragma once
// A SimState with its physics, set up from the built-in default drone as the
// server would hand it over.
#include <cmath>
#include <cstring>

#include "core/drone_preset.h"
#include "firmware/target/physics.h"
#include "firmware/target/physics_noise.h"
#include "firmware/target/sim_state.h"

namespace avq::test {

// setSimHeadDefaults runs first, so any head field not copied below keeps its default. Vec3 fields
// of the preset are flattened into three-float arrays in x, y, z order.
inline SimStateHead headFromPreset(const DronePreset& preset) {
    SimStateHead head;
    setSimHeadDefaults(head);
    const FlightModelSpec& f = preset.flightModel;
    // The flight model describes four motors; each motor's constants go to the same index.
    for (int i = 0; i < 4; ++i) {
        head.motorKV[i] = f.motorKV[i];
        head.motorR[i] = f.motorR[i];
        head.motorI0[i] = f.motorI0[i];
        head.motorPos[i] = f.motorPos[i];
        head.motorDir[i] = f.motorDir[i];
    }
    head.motorRth = f.motorRth;
    head.motorCth = f.motorCth;
    head.motorMaxT = f.motorMaxT;
    head.bladeCount = f.bladeCount;
    head.propMaxRpm = f.propMaxRpm;
    head.propAFactor = f.propAFactor;
    head.propTorqueFactor = f.propTorqueFactor;
    head.propInertia = f.propInertia;
    head.propThrustFactor[0] = f.propThrustFactor.x;
    head.propThrustFactor[1] = f.propThrustFactor.y;
    head.propThrustFactor[2] = f.propThrustFactor.z;
    head.propHarmonic1Amp = f.propHarmonic1Amp;
    head.propHarmonic2Amp = f.propHarmonic2Amp;
    head.propPitch = f.propPitch;
    head.propDiameter = f.propDiameter;
    head.rotorDragFactor = f.rotorDragFactor;
    head.ductThrustGain = f.ductThrustGain;
    head.electronicsPower = f.electronicsPower;
    head.rotorTurbulence = f.rotorTurbulence;
    head.frameDragArea[0] = f.frameDragArea.x;
    head.frameDragArea[1] = f.frameDragArea.y;
    head.frameDragArea[2] = f.frameDragArea.z;
    head.frameDragConstant = f.frameDragConstant;
    head.mass = f.mass;
    head.invInertia[0] = f.invInertia.x;
    head.invInertia[1] = f.invInertia.y;
    head.invInertia[2] = f.invInertia.z;
    head.maxVoltageSag = f.maxVoltageSag;
    head.internalResistance = f.internalResistance;
    head.batCellCount = f.batCellCount;
    head.batCapacityCharged = f.batCapacityCharged;
    head.batCapacity = f.batCapacity;
    head.minPropWashSpeed = f.minPropWashSpeed;
    head.maxPropWashSpeed = f.maxPropWashSpeed;
    head.propWashAngleOfAttack = f.propWashAngleOfAttack;
    head.propWashFactor = f.propWashFactor;
    head.ambientTemp = f.ambientTemp;
    return head;
}

// The server's reset input: level, at rest, sticks centred, throttle low.
inline SimInput restingInput(const DronePreset& preset) {
    SimInput in;
    // Zeroes the whole record, so every field not set below (velocity, angular rate, external
    // acceleration) starts at 0. The void* cast lets memset take the struct.
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    // A 1 ms step.
    in.dt = 0.001f;
    // Every channel starts at -1, the low end. Channels 0, 1 and 3 are then centred, so channel 2
    // and any channel past 3 stay low.
    for (float& c : in.rcChannels) c = -1.0f;
    in.rcChannels[0] = in.rcChannels[1] = in.rcChannels[3] = 0.0f;
    // -1 on every direct motor command.
    for (float& c : in.directMotorCommands) c = -1.0f;
    // The diagonal of a row-major 3x3 matrix, so the orientation is the identity: level.
    in.orientation[0] = in.orientation[4] = in.orientation[8] = 1.0f;
    // Every motor gets the preset's same imbalance.
    for (Vec3& imb : in.motorImbalance) imb = preset.motorImbalance;
    in.gyroBaseNoiseAmp = preset.gyroBaseNoiseAmp;
    in.frameHarmonic1Amp = preset.frameHarmonic1Amp;
    in.frameHarmonic1Freq = preset.frameHarmonic1Freq;
    in.frameHarmonic2Amp = preset.frameHarmonic2Amp;
    in.frameHarmonic2Freq = preset.frameHarmonic2Freq;
    in.easingMode = 2;
    // Gravity points along -y, so y is up in this input.
    in.gravity = Vec3{0.0f, -9.81f, 0.0f};
    return in;
}

// True only when all three components are finite.
inline bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace avq::test
