#include "firmware/tethra/sim_state.h"

#include <cstring>

#include "core/drone_preset.h"

namespace avq {

void setSimHeadDefaults(SimStateHead& head) {
    std::memset(static_cast<void*>(&head), 0, sizeof head);
    head.electronicsPower = 5.0f;
    head.batCellCount = 1;
    head.minPropWashSpeed = 1.0f;
    head.maxPropWashSpeed = 18.0f;
    head.propWashAngleOfAttack = 0.5f;
    head.propWashFactor = 1.0f;
    head.gpsOrigin[0] = kSimGpsOriginLat;
    head.gpsOrigin[1] = kSimGpsOriginLon;
}

SimInput restingSimInput(const DronePreset& preset) {
    SimInput in;
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    in.dt = 0.001f;
    for (float& c : in.rcChannels) c = -1.0f;
    in.rcChannels[0] = in.rcChannels[1] = in.rcChannels[3] = 0.0f;
    for (float& c : in.directMotorCommands) c = -1.0f;
    in.orientation[0] = in.orientation[4] = in.orientation[8] = 1.0f;
    for (Vec3& imb : in.motorImbalance) imb = preset.motorImbalance;
    in.gyroBaseNoiseAmp = preset.gyroBaseNoiseAmp;
    in.frameHarmonic1Amp = preset.frameHarmonic1Amp;
    in.frameHarmonic1Freq = preset.frameHarmonic1Freq;
    in.frameHarmonic2Amp = preset.frameHarmonic2Amp;
    in.frameHarmonic2Freq = preset.frameHarmonic2Freq;
    in.easingMode = 2;
    in.gravity = Vec3{0.0f, -9.81f, 0.0f};
    return in;
}

SimStateHead simHeadFromPreset(const DronePreset& preset) {
    SimStateHead head;
    setSimHeadDefaults(head);
    const FlightModelSpec& f = preset.flightModel;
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

void resetSimState(SimState& state) {
    // Every member is plain data; zero it as the record's owner does at construction.
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    setSimHeadDefaults(state.head);
    for (float& c : state.input.directMotorCommands) c = -1.0f;
    state.input.gravity = Vec3{0.0f, -9.81f, 0.0f};
    for (SimMotorState& m : state.motors) clearCommandDelay(m.commandDelay);
}

void setSimEepromPath(SimStateHead& head, const char* path) {
    std::memset(head.eepromPath, 0, sizeof head.eepromPath);
    if (!path) return;
    size_t n = std::strlen(path);
    if (n > kSimEepromPathSize - 1) n = kSimEepromPathSize - 1;
    std::memcpy(head.eepromPath, path, n);
}

void clearCommandDelay(SimCommandDelay& delay) {
    delay.first = 0;
    delay.count = 0;
}

bool pushCommandDelay(SimCommandDelay& delay, float value) {
    if (delay.count >= SimCommandDelay::kCapacity) return false;
    delay.values[(delay.first + delay.count) % SimCommandDelay::kCapacity] = value;
    ++delay.count;
    return true;
}

bool popCommandDelay(SimCommandDelay& delay, float* value) {
    if (delay.count == 0) return false;
    if (value) *value = delay.values[delay.first];
    delay.first = static_cast<uint16_t>((delay.first + 1) % SimCommandDelay::kCapacity);
    --delay.count;
    return true;
}

}  // namespace avq
