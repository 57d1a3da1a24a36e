#pragma once
// The lock-step bridge: cuts each server step into 125-microsecond slices and
// in every slice runs the sensor synthesis, one firmware step and the motor
// and rigid-body physics, in that order.
#include <atomic>
#include <cstdint>
#include <thread>

#include "firmware/tethra/physics.h"
#include "firmware/tethra/sim_state.h"

namespace avq::fw {

struct ReceiverRuntime;

constexpr uint32_t kSimSliceMicros = 125;
constexpr float kSimSliceSeconds = 1.25e-4f;
constexpr int64_t kSimMaxStepMicros = 100000;
constexpr uint32_t kSimRcDefaultIntervalMicros = 2000;
constexpr uint8_t kSimRcFrameComplete = 1;
constexpr uint8_t kSimRcFrameDropped = 8;

// Attaches the simulated board and the WebSocket UARTs to the firmware; the
// bridge does it when it is made.
void attachSimDevices();

namespace Tethra {

class Sim {
public:
    // The process-wide bridge, constructed on first use.
    static Sim& instance();

    Sim();
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Sets the parameter head, boots the firmware and starts the WebSocket
    // service thread.
    void init(const SimStateHead& head);
    // A new preset on a running firmware.
    void setState(const SimStateHead& head);
    // One server step.
    void update(const SimInput& input);
    // The whole slices still owed, without new input.
    void runPendingSteps();
    void resetPhysics(int kind);
    SimOutput* outputs();

    void startWsThread();
    void ensureWsThread();
    void stop();

    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> wsThreadActive{0};
    SimState state;
    Physics physics;
    int64_t accumulatedMicros = 0;
    std::thread wsThread;

private:
    void runSlices();
};

}  // namespace Tethra

// The pack's current in amperes as the firmware's meter takes it: bounded to
// what the meter holds, NaN (a diverged flight model) as 0.
double meteredPackCurrent(double currentA);
// One firmware step of `micros`; true when a scheduler pass ran.
bool stepFirmware(uint32_t micros, SimState& state);
// Hands the synthesised accelerometer, gyro and attitude to the firmware.
void injectImuSample(SimState& state);
// The 16 channels of SimInput, at most once per radio interval.
void injectRcChannels(const float* channels);
void resetRcChannels();

// The receiver's read and frame-status operations.
float readSimRcChannel(const ReceiverRuntime* receiver, uint8_t index);
uint8_t readSimRcFrameStatus(ReceiverRuntime* receiver);

// Radio injection state, for the status readers and checks.
uint16_t simRcChannel(int index);
uint32_t simRcIntervalMicros();
uint64_t lastSimRcInjectionMicros();
// Back to the power-on state of the radio injection.
void resetSimRcInjection();
// What the facade's radio injection entries set (see facade.h).
void setRcSignalLost(bool lost);
void setRcRate(float hz);
void setRcHook(bool (*hook)());

// The firmware's attitude as the bridge hands it over: the physics' attitude
// turned so that gravity points down the firmware's axis, in the firmware's
// axis order (w, x, y, z).
struct SimFirmwareAttitude {
    float w, x, y, z;
};
SimFirmwareAttitude firmwareAttitudeFrom(const Quat& attitude, const Vec3& gravity);

// Raw sensor samples as the firmware's devices receive them.
struct SimRawSample {
    int16_t x, y, z;
};
SimRawSample accelSampleFrom(const Vec3& accelerometer);
SimRawSample gyroSampleFrom(const Vec3& gyro);

}  // namespace avq::fw
