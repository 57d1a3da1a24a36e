#pragma once
// The quad model that runs around each firmware step at 8 kHz: motors,
// propellers, rigid body, battery and the synthesised gyro, accelerometer and
// attitude. All state lives in the bound SimState.
#include <cstdint>

#include "firmware/tethra/sim_state.h"

namespace avq::fw {

struct CellCurvePoint {
    float used;     // fraction of the capacity used
    float voltage;  // cell voltage, V
};

constexpr int kCellCurvePoints = 12;

// Physics reset kinds.
constexpr int kPhysicsResetMotorsAndBattery = 2;
constexpr int kPhysicsResetMotion = 4;

// Active firmware debug mode that the physics writes to, and where.
constexpr uint8_t kPhysicsDebugModeTpa = 90;  // TPA
using PhysicsDebugSink = void (*)(int index, int16_t value);

class Physics {
public:
    explicit Physics(SimState& state);

    // Copies the head (with the EEPROM path) in and re-derives the motor and
    // battery start values.
    SimState& setState(const SimStateHead& head);
    void applyInput(const SimInput& input);
    // False until a head was set; such steps are refused.
    bool update();
    void sensorStep(float dt);
    void dynamicsStep(float dt);
    void reset(int kind);

    float propThrust(float rpm, float axialSpeed) const;
    float propLoadTorque(float rpm, float axialSpeed) const;
    float cellVoltage(float usedFraction) const;
    // The pack's voltage without load at the charge it holds now.
    float packVoltage() const;

    // Debug output: the active firmware debug mode and a writer of its values;
    // the bridge connects these to the firmware.
    void setDebugOutput(uint8_t (*activeMode)(), PhysicsDebugSink sink);

private:
    // Values that depend only on the slice length, worked out again only when
    // it changes.
    struct SliceFactors {
        float dt;
        float lp45, lp500, lp1000;
        int delaySlices;
    };

    const SliceFactors& sliceFactors(float dt);
    // The attitude of an orientation matrix: the matrix stays the same
    // between the sensor step, the rigid body and the outputs of one slice.
    Quat attitudeOf(const float m[9]);
    void keepAttitude(Quat q, const float m[9]);
    float slowWashNoise(int motor, float slowPhase);
    float motorStep(float dt);
    void rigidBodyStep(float dt, float yawReaction);
    void batteryStep(float dt);
    void writeOutputs();
    bool debugTpa() const;

    SimState& state_;
    CellCurvePoint cellCurve_[kCellCurvePoints];
    bool headSet_ = false;
    uint32_t refusedCalls_ = 0;
    uint8_t (*debugModeReader_)() = nullptr;
    PhysicsDebugSink debugSink_ = nullptr;
    SliceFactors factors_ = {};
    bool factorsSet_ = false;
    float attitudeMatrix_[9] = {};
    Quat attitude_ = {};
    bool attitudeSet_ = false;
    // The wash noise's argument moves in quarter steps of a slow phase: the
    // last argument and its noise per motor.
    float washNoiseArg_[kSimMotorCount] = {};
    float washNoise_[kSimMotorCount] = {};
    bool washNoiseSet_[kSimMotorCount] = {};
};

}  // namespace avq::fw
