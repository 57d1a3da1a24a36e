#pragma once
// The one record the simulation server and the Tethra target exchange about the
// simulated quad: craft parameters, per-step input, outputs, the four motors,
// the battery and the synthesised sensors. The layout is a contract with the
// server, which writes a few fields in place.
#include <cmath>
#include <cstdint>

#include "core/vec.h"

namespace avq {
struct DronePreset;
}

namespace avq {

constexpr int kSimMotorCount = 4;
constexpr int kSimRcChannelCount = 16;
constexpr int kSimOsdRows = 16;
constexpr int kSimOsdColumns = 30;
constexpr int kSimEepromPathSize = 512;
// Default simulator origin, 1e-7 degree (48.4208769 N, 10.7112636 E).
constexpr int32_t kSimGpsOriginLat = 484208769;
constexpr int32_t kSimGpsOriginLon = 107112636;

// Craft parameters taken from the drone preset, followed by the EEPROM path.
struct SimStateHead {
    float motorKV[4] = {};
    float motorR[4] = {};
    float motorI0[4] = {};
    float motorRth = 0;
    float motorCth = 0;
    float motorMaxT = 0;
    uint8_t bladeCount = 0;
    float propMaxRpm = 0;
    float propAFactor = 0;
    float propTorqueFactor = 0;
    float propInertia = 0;
    float propThrustFactor[3] = {};
    float propHarmonic1Amp = 0;
    float propHarmonic2Amp = 0;
    float propPitch = 0;     // m
    float propDiameter = 0;  // m
    float rotorDragFactor = 0;
    float ductThrustGain = 0;
    float electronicsPower = 0;  // W
    float rotorTurbulence = 0;
    float frameDragArea[3] = {};
    float frameDragConstant = 0;
    float mass = 0;  // kg
    float invInertia[3] = {};
    float maxVoltageSag = 0;
    float internalResistance = 0;
    uint8_t batCellCount = 0;
    float batCapacityCharged = 0;  // mAh
    float batCapacity = 0;         // mAh
    Vec3 motorPos[4] = {};
    float motorDir[4] = {};
    float minPropWashSpeed = 0;
    float maxPropWashSpeed = 0;
    float propWashAngleOfAttack = 0;
    float propWashFactor = 0;
    float ambientTemp = 0;  // deg C
    int32_t gpsOrigin[2] = {};
    char eepromPath[kSimEepromPathSize] = {};
};

// The server's per-step input; refreshed on every update.
struct SimInput {
    float dt = 0;
    float rcChannels[kSimRcChannelCount] = {};
    float directMotorCommands[4] = {};
    Vec3 position;
    float orientation[9] = {};  // body-to-world, row by row
    Vec3 angularRate;           // world frame, rad/s
    Vec3 velocity;              // world frame, m/s
    Vec3 motorImbalance[4] = {};
    float gyroBaseNoiseAmp = 0;
    float gyroBaseNoiseFreq = 0;
    float frameHarmonic1Amp = 0;
    float frameHarmonic1Freq = 0;
    float frameHarmonic2Amp = 0;
    float frameHarmonic2Freq = 0;
    float propDamage[4] = {};
    float groundProximity[4] = {};
    float fullPackVoltage = 0;
    uint8_t easingMode = 0;  // 2 take, 1 blend, else keep
    uint8_t motorBypass = 0;
    uint8_t crashFlip = 0;
    Vec3 wind;
    Vec3 rotorWind[4] = {};
    Vec3 gravity;
    // World frame, m/s^2: what the server's world (contacts, a cargo line)
    // added to the body's acceleration in its last step; the accelerometer
    // feels it beside the target's own forces.
    Vec3 externalAcceleration;
};

struct SimOutput {
    Quat attitude;
    Vec3 angularRate;
    Vec3 velocity;
    float motorCommand[4] = {};
    float motorRpm[4] = {};
    float motorTorque[4] = {};
    float propTorque[4] = {};
    float netTorque[4] = {};
    float motorThrust[4] = {};
    float motorCurrent[4] = {};
    float motorTemp[4] = {};
    uint32_t motorFlags[4] = {};
    float batteryVoltage = 0;
    uint8_t beeper = 0;
    char osdCanvas[kSimOsdRows][kSimOsdColumns] = {};
};

// Written by the firmware step.
struct SimFirmwareStatus {
    uint8_t armed = 0;
    uint32_t armingDisableFlags = 0;
    uint8_t beeperOn = 0;
};

// Past motor commands, first in first out; fixed storage so the slice loop
// never allocates.
struct SimCommandDelay {
    static constexpr int kCapacity = 512;
    float values[kCapacity] = {};
    uint16_t first = 0;
    uint16_t count = 0;
};

constexpr uint32_t kSimMotorBurnt = 1u << 0;

struct SimMotorState {
    Vec3 position;
    float command = 0;
    float drive = 0;
    float driveFactor = 0;
    float temperature = 0;
    float current = 0;
    float rpm = 0;
    float thrust = 0;
    float motorTorque = 0;
    float propTorque = 0;
    float netTorque = 0;
    float washLoss = 0;
    float washFactor = 0;
    float rotorPhase1 = 0;
    float slowPhase = 0;
    uint32_t flags = 0;
    SimCommandDelay commandDelay;
    float spinUpTime = 0;
    float turbulenceState = 0;
};

struct SimState {
    SimStateHead head;
    SimInput input;
    SimOutput output;
    SimFirmwareStatus status;
    SimMotorState motors[kSimMotorCount];
    float restingVoltage = 0;
    float loadedVoltage = 0;
    double remainingMah = 0;
    double currentA = 0;
    double consumedMah = 0;
    Vec3 linearAcceleration;  // world frame, gravity included
    Vec3 gyroNoise;
    Vec3 vibration;
    Vec3 totalNoise;
    float gyroFilter[6] = {};  // per axis: filtered rate, factor used
    Quat attitude;
    Vec3 gyro;           // body frame, rad/s
    Vec3 accelerometer;  // body frame, m/s^2: the body's actual acceleration less gravity
    float frameHarmonicPhase[2] = {};
    float washPhase[2] = {};
    uint64_t firmwareMicros = 0;
    uint32_t osdCanvasGeneration = 0;  // of the OSD canvas last copied into output
};

// Zeroes the record and sets the constructor defaults.
void resetSimState(SimState& state);
// The head's defaults as the target's constructor sets them.
void setSimHeadDefaults(SimStateHead& head);
// The head as the server hands a drone preset's flight model to the target.
SimStateHead simHeadFromPreset(const DronePreset& preset);
// Copies a path into the head, NUL-terminated, at most 511 characters.
void setSimEepromPath(SimStateHead& head, const char* path);
// The input before any preset or step: level, at rest, sticks centred,
// throttle low, motors driven by the firmware.
SimInput idleSimInput();
// The preset's values that the input carries: motor imbalance, gyro noise,
// frame harmonics and the full pack's voltage.
void setSimInputFromPreset(SimInput& in, const DronePreset& preset);
// The server's reset input for a preset, with a 1 ms step.
SimInput restingSimInput(const DronePreset& preset);

// Motor command delay line.
void clearCommandDelay(SimCommandDelay& delay);
bool pushCommandDelay(SimCommandDelay& delay, float value);
bool popCommandDelay(SimCommandDelay& delay, float* value);

// Rotation helpers on the row-major body-to-world matrix, as SimInput holds it.
Quat quatFromMatrix(const float m[9]);
void matrixFromQuat(const Quat& q, float m[9]);
// Which of w, x, y, z the conversion from a matrix takes from the diagonal
// (0 to 3): the largest, which it makes positive.
inline int matrixLeadComponent(const float m[9]) {
    if (m[0] + m[4] + m[8] > 0.0f) return 0;
    if (m[0] > m[4] && m[0] > m[8]) return 1;
    if (m[4] > m[8]) return 2;
    return 3;
}

// Unit length, or the identity when the length is zero or not finite.
inline Quat unitOrIdentity(Quat q) {
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(n > 0.0f && std::isfinite(n))) return Quat{};
    const float perN = 1.0f / n;
    return Quat{q.x * perN, q.y * perN, q.z * perN, q.w * perN};
}
// M v and M^T v.
inline Vec3 bodyToWorld(const float m[9], Vec3 v) {
    return Vec3{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
}
inline Vec3 worldToBody(const float m[9], Vec3 v) {
    return Vec3{m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z};
}

}  // namespace avq
