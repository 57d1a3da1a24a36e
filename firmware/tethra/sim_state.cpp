/*
 * Builds, resets and converts the simulator's shared state record. The head gets fixed defaults
 * and is then overwritten field by field from a preset's flight model. The input starts from an
 * idle state and is then given the preset's noise, imbalance and pack values. visitHeadFields and
 * visitInputFields pair each target field with its source, and CopyField picks the copy for each
 * pair by type. The rest is a fixed-capacity FIFO for each motor's delayed commands and
 * conversions between the row-major orientation matrix and a quaternion.
 */
#include "firmware/tethra/sim_state.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/drone_preset.h"

namespace avq {

void setSimHeadDefaults(SimStateHead& head) {
    // memset also clears padding bytes, which member initialisers leave alone, so every byte of
    // the head has a known value before the defaults go in.
    std::memset(static_cast<void*>(&head), 0, sizeof head);
    // The preset copy overwrites this value, batCellCount and the four prop wash fields below, so
    // these defaults last only when the head is not built from a preset.
    head.electronicsPower = 5.0f;
    head.batCellCount = 1;
    head.minPropWashSpeed = 1.0f;
    head.maxPropWashSpeed = 18.0f;
    head.propWashAngleOfAttack = 0.5f;
    head.propWashFactor = 1.0f;
    head.gpsOrigin[0] = kSimGpsOriginLat;
    head.gpsOrigin[1] = kSimGpsOriginLon;
}

namespace {

// Copies one preset value into its simulator field; the head keeps its
// vectors as float triples, the input one imbalance vector per motor.
struct CopyField {
    // Overloads are chosen by the field pair's types. A pair with no matching overload fails to
    // compile, so a type change in either struct shows up here.
    void operator()(float& to, float from) const { to = from; }
    void operator()(uint8_t& to, uint8_t from) const { to = from; }
    void operator()(Vec3& to, const Vec3& from) const { to = from; }
    void operator()(float (&to)[3], const Vec3& from) const {
        to[0] = from.x;
        to[1] = from.y;
        to[2] = from.z;
    }
    // Copies an array into an array of the same length element by element, using the matching
    // scalar or Vec3 overload for each element.
    template <class T, size_t N>
    void operator()(T (&to)[N], const T (&from)[N]) const {
        for (size_t i = 0; i < N; ++i) (*this)(to[i], from[i]);
    }
    // Handles a single Vec3 source with an array target: every element receives the same vector.
    template <size_t N>
    void operator()(Vec3 (&to)[N], const Vec3& from) const {
        for (Vec3& v : to) v = from;
    }
};

// Each flight-model value of the head with its preset field, listed once in
// the head's order.
template <class F>
void visitHeadFields(SimStateHead& h, const FlightModelSpec& f, F& field) {
    // A head field left out of this list keeps its value from setSimHeadDefaults; gpsOrigin and
    // eepromPath are never copied.
    field(h.motorKV, f.motorKV);
    field(h.motorR, f.motorR);
    field(h.motorI0, f.motorI0);
    field(h.motorRth, f.motorRth);
    field(h.motorCth, f.motorCth);
    field(h.motorMaxT, f.motorMaxT);
    field(h.bladeCount, f.bladeCount);
    field(h.propMaxRpm, f.propMaxRpm);
    field(h.propAFactor, f.propAFactor);
    field(h.propTorqueFactor, f.propTorqueFactor);
    field(h.propInertia, f.propInertia);
    field(h.propThrustFactor, f.propThrustFactor);
    field(h.propHarmonic1Amp, f.propHarmonic1Amp);
    field(h.propHarmonic2Amp, f.propHarmonic2Amp);
    field(h.propPitch, f.propPitch);
    field(h.propDiameter, f.propDiameter);
    field(h.rotorDragFactor, f.rotorDragFactor);
    field(h.ductThrustGain, f.ductThrustGain);
    field(h.electronicsPower, f.electronicsPower);
    field(h.rotorTurbulence, f.rotorTurbulence);
    field(h.frameDragArea, f.frameDragArea);
    field(h.frameDragConstant, f.frameDragConstant);
    field(h.mass, f.mass);
    field(h.invInertia, f.invInertia);
    field(h.maxVoltageSag, f.maxVoltageSag);
    field(h.internalResistance, f.internalResistance);
    field(h.batCellCount, f.batCellCount);
    field(h.batCapacityCharged, f.batCapacityCharged);
    field(h.batCapacity, f.batCapacity);
    field(h.motorPos, f.motorPos);
    field(h.motorDir, f.motorDir);
    field(h.minPropWashSpeed, f.minPropWashSpeed);
    field(h.maxPropWashSpeed, f.maxPropWashSpeed);
    field(h.propWashAngleOfAttack, f.propWashAngleOfAttack);
    field(h.propWashFactor, f.propWashFactor);
    field(h.ambientTemp, f.ambientTemp);
}

// Each input field that comes from the preset, with its preset field.
template <class F>
void visitInputFields(SimInput& in, const DronePreset& p, F& field) {
    field(in.motorImbalance, p.motorImbalance);
    field(in.gyroBaseNoiseAmp, p.gyroBaseNoiseAmp);
    field(in.gyroBaseNoiseFreq, p.gyroBaseNoiseFreq);
    field(in.frameHarmonic1Amp, p.frameHarmonic1Amp);
    field(in.frameHarmonic1Freq, p.frameHarmonic1Freq);
    field(in.frameHarmonic2Amp, p.frameHarmonic2Amp);
    field(in.frameHarmonic2Freq, p.frameHarmonic2Freq);
}

}  // namespace

SimInput idleSimInput() {
    SimInput in;
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    // Every channel starts at -1; only channels 0, 1 and 3 are moved to 0, so channel 2 and
    // channels 4 to 15 stay at -1.
    for (float& c : in.rcChannels) c = -1.0f;
    in.rcChannels[0] = in.rcChannels[1] = in.rcChannels[3] = 0.0f;
    for (float& c : in.directMotorCommands) c = -1.0f;
    // Indices 0, 4 and 8 form the diagonal of the row-major 3x3 matrix, so the orientation is the
    // identity (level).
    in.orientation[0] = in.orientation[4] = in.orientation[8] = 1.0f;
    in.easingMode = 2;
    // Gravity points along -y, so the world frame's y axis is up.
    in.gravity = Vec3{0.0f, -9.81f, 0.0f};
    return in;
}

void setSimInputFromPreset(SimInput& in, const DronePreset& preset) {
    CopyField copy;
    visitInputFields(in, preset, copy);
    // The full pack is the cell count times 4.2 V, for example 4 cells give 16.8 V. It is read
    // from the preset, not the head; zero cells give 0 V.
    in.fullPackVoltage = static_cast<float>(preset.flightModel.batCellCount) * 4.2f;
}

SimInput restingSimInput(const DronePreset& preset) {
    // Order matters: the preset fields are applied last, and every field they do not cover keeps
    // its idle value.
    SimInput in = idleSimInput();
    in.dt = 0.001f;
    setSimInputFromPreset(in, preset);
    return in;
}

SimStateHead simHeadFromPreset(const DronePreset& preset) {
    SimStateHead head;
    // Defaults go in first so that fields the visitor skips still hold a value.
    setSimHeadDefaults(head);
    CopyField copy;
    visitHeadFields(head, preset.flightModel, copy);
    return head;
}

void resetSimState(SimState& state) {
    // Every member is plain data; zero it as the record's owner does at construction.
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    setSimHeadDefaults(state.head);
    // After the memset, only the direct motor commands and gravity are set again; the rest of the
    // input stays zero, unlike idleSimInput.
    for (float& c : state.input.directMotorCommands) c = -1.0f;
    state.input.gravity = Vec3{0.0f, -9.81f, 0.0f};
    for (SimMotorState& m : state.motors) clearCommandDelay(m.commandDelay);
}

void setSimEepromPath(SimStateHead& head, const char* path) {
    // Zeroing the whole buffer first guarantees the NUL terminator and a zeroed tail. A null path
    // leaves an empty string.
    std::memset(head.eepromPath, 0, sizeof head.eepromPath);
    if (!path) return;
    size_t n = std::strlen(path);
    // Truncates to 511 bytes: a 600-character path keeps its first 511 characters.
    if (n > kSimEepromPathSize - 1) n = kSimEepromPathSize - 1;
    std::memcpy(head.eepromPath, path, n);
}

void clearCommandDelay(SimCommandDelay& delay) {
    // Only the positions are reset. Old values stay in storage but cannot be read, because every
    // read goes through first and count.
    delay.first = 0;
    delay.count = 0;
}

bool pushCommandDelay(SimCommandDelay& delay, float value) {
    // A full line refuses the value and returns false; the oldest entries are kept.
    if (delay.count >= SimCommandDelay::kCapacity) return false;
    // The write slot is the one just past the newest entry. For example, first 510 and count 5
    // give slot (515 % 512) = 3.
    delay.values[(delay.first + delay.count) % SimCommandDelay::kCapacity] = value;
    ++delay.count;
    return true;
}

bool popCommandDelay(SimCommandDelay& delay, float* value) {
    // value may be null, which drops the oldest entry without reading it.
    if (delay.count == 0) return false;
    if (value) *value = delay.values[delay.first];
    delay.first = static_cast<uint16_t>((delay.first + 1) % SimCommandDelay::kCapacity);
    --delay.count;
    return true;
}

Quat quatFromMatrix(const float m[9]) {
    const float m00 = m[0], m01 = m[1], m02 = m[2];
    const float m10 = m[3], m11 = m[4], m12 = m[5];
    const float m20 = m[6], m21 = m[7], m22 = m[8];
    Quat q;
    // Each branch divides by s built from the largest candidate, which keeps s away from zero. For
    // the identity matrix, the trace is 3 and case 0 gives s = 4, w = 1 and x = y = z = 0.
    switch (matrixLeadComponent(m)) {
    case 0: {
        const float s = std::sqrt(m00 + m11 + m22 + 1.0f) * 2.0f;
        q.w = 0.25f * s;
        q.x = (m21 - m12) / s;
        q.y = (m02 - m20) / s;
        q.z = (m10 - m01) / s;
        break;
    }
    case 1: {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q.w = (m21 - m12) / s;
        q.x = 0.25f * s;
        q.y = (m01 + m10) / s;
        q.z = (m02 + m20) / s;
        break;
    }
    case 2: {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q.w = (m02 - m20) / s;
        q.x = (m01 + m10) / s;
        q.y = 0.25f * s;
        q.z = (m12 + m21) / s;
        break;
    }
    default: {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q.w = (m10 - m01) / s;
        q.x = (m02 + m20) / s;
        q.y = (m12 + m21) / s;
        q.z = 0.25f * s;
        break;
    }
    }
    // Normalising removes float drift. A NaN or zero result falls back to the identity.
    return unitOrIdentity(q);
}

// Writes the row-major body-to-world matrix that quatFromMatrix reads. The 1 - 2(...) diagonal
// terms are a rotation only when q has unit length.
void matrixFromQuat(const Quat& q, float m[9]) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float xw = q.x * q.w, yw = q.y * q.w, zw = q.z * q.w;
    m[0] = 1.0f - 2.0f * (yy + zz);
    m[1] = 2.0f * (xy - zw);
    m[2] = 2.0f * (xz + yw);
    m[3] = 2.0f * (xy + zw);
    m[4] = 1.0f - 2.0f * (xx + zz);
    m[5] = 2.0f * (yz - xw);
    m[6] = 2.0f * (xz - yw);
    m[7] = 2.0f * (yz + xw);
    m[8] = 1.0f - 2.0f * (xx + yy);
}

}  // namespace avq
