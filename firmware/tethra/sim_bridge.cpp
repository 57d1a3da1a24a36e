/*
 * Connects the physics to the firmware in lock step. Sim::update turns a server step into
 * microseconds and injects the radio channels and the input. runSlices then spends whole
 * 125-microsecond slices, each one a physics sensor step, one firmware step (or direct motor
 * commands in bypass) and a physics dynamics step. stepFirmware feeds meters, IMU samples,
 * attitude and RPM telemetry in, runs or defers a scheduler pass, and copies commands, status and
 * the OSD canvas back into SimState. The radio injection and the gravity turn live in one
 * file-level state that the receiver callbacks read.
 */
#include "firmware/tethra/sim_bridge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/collision_math.h"
#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/maths.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/sim_sensors.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/sim_board/display_canvas.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/sim_board/sim_devices.h"
#include "firmware/system/startup.h"
#include "firmware/tethra/ws_serial_ports.h"

namespace avq::fw {

namespace {

// The most a pack can give as the meters take it: the firmware multiplies,
// subtracts and negates these values in 32 bits, which a current or charge
// near the ends of that range would overflow.
constexpr double kMaxMeterAmps = 1e4;
constexpr double kMaxMeterMah = 1e7;  // 10,000 Ah

// Truncates toward zero and clamps to ±32767, so -32768 never appears: 1.9 gives 1, and -40000
// gives -32767.
int16_t saturate(float value) {
    if (!(value > -32767.0f)) return -32767;  // also NaN
    if (value > 32767.0f) return 32767;
    return static_cast<int16_t>(std::trunc(value));
}

// Passing the text as a "%s" argument keeps any percent sign in it from being read as a format.
void logLine(const std::string& text) { logMessage(kLogInfo, "%s", text.c_str()); }

// The turn that brings the world's gravity to the firmware's down. Gravity
// changes seldom and the attitude every slice: the turn is kept for the
// gravity it was worked out for.
struct GravityTurn {
    Vec3 gravity;
    Quat turn;
    bool turns;  // false for no gravity: the attitude passes as it is
    // False until the first call, because bridge starts zeroed, so the first gravity always gets a
    // turn worked out.
    bool valid;
};

// The bridge's own state, one set per process: the radio injection and the
// gravity turn.
struct BridgeState {
    uint16_t rcChannels[kSimRcChannelCount];
    // 0 means nothing has been injected yet, and injectRcChannels then injects at once.
    uint64_t lastRcInjectionMicros = 0;
    uint32_t rcIntervalMicros = kSimRcDefaultIntervalMicros;
    bool rcSignalLost = false;
    // When set and returning true, the frame that is due is dropped instead of injected.
    bool (*rcHook)() = nullptr;
    // Injection sets these and readSimRcFrameStatus clears them, so each frame is reported at most
    // once.
    bool rcFrameReady = false;
    bool rcFrameDropped = false;
    GravityTurn gravityTurn = {};
};
// Only resetSimRcInjection restores the radio part; nothing clears the gravity cache.
BridgeState bridge;

// Compares bits, so a NaN gravity still matches its cached copy, while -0 and +0 count as
// different and each gets a new turn.
bool sameBits(const Vec3& a, const Vec3& b) {
    return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
           std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
           std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

// For normalised gravity n, the turn is (nz, 0, -nx, 1 - ny) normalised. Gravity (0, -9.81, 0)
// gives a = 2 and len = 2, so the last component is 1 and the others 0. As ny nears 1 the length
// tends to zero, hence the threshold and fallback.
const GravityTurn& gravityTurnFor(const Vec3& gravity) {
    GravityTurn& t = bridge.gravityTurn;
    if (t.valid && sameBits(t.gravity, gravity)) return t;
    t.gravity = gravity;
    t.valid = true;
    const float g = cm::length(gravity);
    // Near-zero gravity leaves turns false and the turn unset, so the caller passes the attitude
    // through unchanged.
    t.turns = g > 1e-6f;
    if (!t.turns) return t;
    const float nx = gravity.x / g, ny = gravity.y / g, nz = gravity.z / g;
    const float a = 1.0f - ny;
    t.turn = Quat{1.0f, 0.0f, 0.0f, 0.0f};  // gravity straight up: half a turn about x
    if (a > 1e-6f) {
        const float len = std::sqrt(nz * nz + nx * nx + a * a);
        t.turn = Quat{nz / len, 0.0f, -nx / len, a / len};
    }
    return t;
}

}  // namespace

void attachSimDevices() {
    attachSimBoard();
    attachUartDevice(openWebSocketSerialPort);
}

namespace Tethra {

Sim& Sim::instance() {
    static Sim sim;
    return sim;
}

// state is declared before physics, so it is built first and physics binds to a constructed
// object. The capture-less lambda converts to the plain function pointer that the sink type needs.
Sim::Sim() : physics(state) {
    attachSimDevices();
    resetSimState(state);
    physics.setDebugOutput(activeDebugMode, [](int index, int16_t value) { setDebugValue(index, value); });
}

// Detaches instead of joining, so destruction never waits on the service loop; stop() is the call
// that joins it.
Sim::~Sim() {
    running = 0;
    if (wsThread.joinable()) wsThread.detach();
}

// running is set before the thread starts so its loop does not end at once. setState must precede
// setEepromFileName because the path is read from the head it copies in.
void Sim::init(const SimStateHead& head) {
    running = 1;
    if (!wsThread.joinable()) startWsThread();
    physics.setState(head);
    resetRcChannels();
    logLine("Initializing skyvane");
    setEepromFileName(state.head.eepromPath);
    bootFirmware();
}

void Sim::setState(const SimStateHead& head) { physics.setState(head); }

// A refused physics step adds no time. For example, dt = 0.004 s gives 4000 us, which is 32
// slices. More than 0.1 s is capped at 100000 us (800 slices), and a negative dt becomes 1 us.
void Sim::update(const SimInput& input) {
    if (!physics.update()) return;
    int64_t dt = saturatingCast<int64_t>(static_cast<double>(input.dt) * 1000000.0);
    if (dt > kSimMaxStepMicros) dt = kSimMaxStepMicros;
    if (dt < 0) dt = 1;
    accumulatedMicros += dt;
    if (!input.motorBypass) injectRcChannels(input.rcChannels);
    physics.applyInput(input);
    runSlices();
}

void Sim::runPendingSteps() { runSlices(); }

// Runs while at least 125 us are owed, and any remainder carries to the next call: 4100 us run 32
// slices and leave 100.
void Sim::runSlices() {
    while (accumulatedMicros > static_cast<int64_t>(kSimSliceMicros) - 1) {
        accumulatedMicros -= kSimSliceMicros;
        physics.sensorStep(kSimSliceSeconds);
        // Bypass skips the firmware step entirely, so its clock, sensors and scheduler do not
        // advance in that slice.
        if (state.input.motorBypass) {
            for (int i = 0; i < kSimMotorCount; ++i) state.motors[i].command = state.input.directMotorCommands[i];
        } else {
            stepFirmware(kSimSliceMicros, state);
        }
        physics.dynamicsStep(kSimSliceSeconds);
    }
}

void Sim::resetPhysics(int kind) { physics.reset(kind); }

SimOutput* Sim::outputs() { return &state.output; }

// wsThreadActive is raised before the thread exists. The loop reads running through a const
// reference and gets the active flag by reference.
void Sim::startWsThread() {
    startRequestedWebSocketPorts();
    logLine("Starting ws update thread");
    wsThreadActive = 1;
    wsThread = std::thread(wsServiceLoop, std::cref(running), std::ref(wsThreadActive));
}

void Sim::ensureWsThread() {
    running = 1;
    if (!wsThread.joinable()) startWsThread();
}

// The ports are woken so that a loop blocked on them sees running cleared. They are destroyed only
// after the join, once the loop no longer uses them.
void Sim::stop() {
    running = 0;
    wakeWebSocketPorts();
    if (wsThread.joinable()) wsThread.join();
    destroyWebSocketPorts();
}

}  // namespace Tethra

// NaN gives 0, and 2e5 A is bounded to 1e4 A, which the caller scales to 1,000,000 hundredths.
double meteredPackCurrent(double currentA) {
    if (std::isnan(currentA)) return 0;
    return std::clamp(currentA, -kMaxMeterAmps, kMaxMeterAmps);
}

// Order matters here. The clock, meters, cell count, IMU and RPM telemetry go in before the
// scheduler pass that reads them, and commands and status are read back after it.
bool stepFirmware(uint32_t micros, SimState& state) {
    advanceSimMicros(micros);

    // A flight model that diverged, or a preset past reason (a negative
    // electronics power gives a negative current without bound), hands over
    // NaN or values past what the meters hold: they saturate (NaN reads as 0).
    feedSimulatedMeters(saturatingCast<uint16_t>(state.loadedVoltage * 100.0f),
                        saturatingCast<uint16_t>(state.restingVoltage * 100.0f),
                        saturatingCast<int32_t>(meteredPackCurrent(state.currentA) * 100.0),
                        saturatingCast<int32_t>(std::clamp(state.consumedMah, -kMaxMeterMah, kMaxMeterMah)));
    applyCellCount(state.head.batCellCount);

    injectImuSample(state);
    float rpm[kSimMotorCount];
    for (int i = 0; i < kSimMotorCount; ++i) rpm[i] = state.motors[i].rpm;
    simulateDshotRpmTelemetry(rpm, kSimMotorCount);

    bool ran = false;
    // A pending delay is counted down by the slice instead of running a pass. For example, 300 us
    // becomes 175, then 50, then 0 because 50 < 125, and the pass runs on the fourth slice.
    const int64_t delay = pendingSimDelayMicros();
    if (delay <= 0) {
        runSchedulerPass();
        ran = true;
    } else {
        setPendingSimDelayMicros(delay > int64_t(micros) ? delay - int64_t(micros) : 0);
    }

    // The canvas changes a few times a second; the copy follows it.
    const uint32_t canvasGeneration = simOsdOutputGeneration();
    // The whole canvas is copied only when its generation changes, so most slices skip the memcpy.
    if (canvasGeneration != state.osdCanvasGeneration) {
        std::memcpy(state.output.osdCanvas, simOsdOutputCanvas(), sizeof state.output.osdCanvas);
        state.osdCanvasGeneration = canvasGeneration;
    }
    state.status.armed = (readArmingState() & kArmingStateArmed) ? 1 : 0;
    state.status.armingDisableFlags = readArmingBlockers();
    state.firmwareMicros = getSimMicros64();
    // The firmware's motor output divided by 1000, so 500 gives 0.5.
    for (int i = 0; i < kSimMotorCount; ++i) state.motors[i].command = static_cast<float>(simMotorOutput(i)) / 1000.0f;
    const uint8_t beeper = isBeeperOn() ? 1 : 0;
    state.status.beeperOn = beeper;
    state.output.beeper = beeper;
    // A restart asked for during the pass (a command line's "save") happens
    // now that nothing of the pass runs any more.
    runRequestedReboot();
    return ran;
}

// Axes map as firmware (x, y, z) = (-z, x, y). 9.81 m/s^2 on y gives 256.09, which truncates to
// 256 on z.
SimRawSample accelSampleFrom(const Vec3& a) {
    const float k = 26.104734f;  // counts per m/s^2 at 256 counts per g
    return SimRawSample{saturate(-a.z * k), saturate(a.x * k), saturate(a.y * k)};
}

// Converts rad/s to deg/s to counts, with axes (-z, x, -y). 1 rad/s about x gives 939.65, so 939
// on y, and rates near 34.9 rad/s saturate.
SimRawSample gyroSampleFrom(const Vec3& g) {
    const float k = 16.4f;  // counts per deg/s
    const float rad = 57.295776f;
    return SimRawSample{saturate(-g.z * k * rad), saturate(g.x * k * rad), saturate(-g.y * k * rad)};
}

// The turned product is renormalised, and a zero result falls back to (0, 0, 0, 1). The return
// reorders and negates components into the firmware's axes.
SimFirmwareAttitude firmwareAttitudeFrom(const Quat& q, const Vec3& gravity) {
    Quat p = q;
    const GravityTurn& t = gravityTurnFor(gravity);
    if (t.turns) {
        using cm::operator*;
        p = t.turn * q;
        const float n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
        if (n > 0.0f) {
            p = Quat{p.x / n, p.y / n, p.z / n, p.w / n};
        } else {
            p = Quat{0.0f, 0.0f, 0.0f, 1.0f};
        }
    }
    return SimFirmwareAttitude{p.w, -p.z, -p.x, p.y};
}

// A device the firmware lacks yields no sample, but the attitude is injected on every call.
void injectImuSample(SimState& state) {
    if (AccDevice* acc = simulatedAccelDevice()) {
        const SimRawSample s = accelSampleFrom(state.accelerometer);
        setSimulatedAccelSample(acc, s.x, s.y, s.z);
    }
    if (GyroDevice* gyro = simulatedGyroDevice()) {
        const SimRawSample s = gyroSampleFrom(state.gyro);
        setSimulatedGyroSample(gyro, s.x, s.y, s.z);
    }
    const SimFirmwareAttitude a = firmwareAttitudeFrom(state.attitude, state.input.gravity);
    injectAttitudeQuaternion(a.w, a.x, a.y, a.z);
}

// Calls within one interval of the last injection are skipped; a first call, or a clock that went
// back, injects. The timestamp moves even when the frame is dropped, so a drop also spends the
// interval. Channels map -1 to 1000, 0 to 1500 and 1 to 2000, and the array must hold
// kSimRcChannelCount values.
void injectRcChannels(const float* channels) {
    const uint64_t now = getSimMicros64();
    const uint64_t last = bridge.lastRcInjectionMicros;
    if (last != 0 && now >= last && now - last < bridge.rcIntervalMicros) return;
    bridge.lastRcInjectionMicros = now;
    if (bridge.rcSignalLost || (bridge.rcHook && bridge.rcHook())) {
        bridge.rcFrameDropped = true;
        bridge.rcFrameReady = false;
        return;
    }
    bridge.rcFrameReady = true;
    for (int i = 0; i < kSimRcChannelCount; ++i) {
        bridge.rcChannels[i] = saturatingCast<uint16_t>(channels[i] * 500.0f + 1500.0f);
    }
    ReceiverRuntime& rx = receiverRuntime();
    rx.kind = kReceiverSim;
    rx.channelCount = kSimRcChannelCount;
    rx.lastFrameMicros = static_cast<uint32_t>(now);
    rx.readChannel = readSimRcChannel;
    rx.frameStatus = readSimRcFrameStatus;
}

// 1000 is the value a channel at -1 maps to.
void resetRcChannels() {
    for (uint16_t& c : bridge.rcChannels) c = 1000;
}

float readSimRcChannel(const ReceiverRuntime*, uint8_t index) {
    return index < kSimRcChannelCount ? static_cast<float>(bridge.rcChannels[index]) : 0.0f;
}

// A drop is reported once and before any ready frame, and a ready frame is reported once per
// injection.
uint8_t readSimRcFrameStatus(ReceiverRuntime*) {
    if (bridge.rcFrameDropped) {
        bridge.rcFrameDropped = false;
        return kSimRcFrameDropped;
    }
    if (!bridge.rcFrameReady) return 0;
    bridge.rcFrameReady = false;
    return kSimRcFrameComplete;
}

uint16_t simRcChannel(int index) { return index >= 0 && index < kSimRcChannelCount ? bridge.rcChannels[index] : 0; }
uint32_t simRcIntervalMicros() { return bridge.rcIntervalMicros; }
uint64_t lastSimRcInjectionMicros() { return bridge.lastRcInjectionMicros; }

// Leaves the gravity-turn cache as it is.
void resetSimRcInjection() {
    resetRcChannels();
    bridge.lastRcInjectionMicros = 0;
    bridge.rcIntervalMicros = kSimRcDefaultIntervalMicros;
    bridge.rcSignalLost = false;
    bridge.rcHook = nullptr;
    bridge.rcFrameReady = false;
    bridge.rcFrameDropped = false;
}

void setRcSignalLost(bool lost) { bridge.rcSignalLost = lost; }

// Any rate below 1 Hz, zero and negatives included, means one frame per second; 500 Hz gives 2000
// us.
void setRcRate(float hz) { bridge.rcIntervalMicros = hz < 1.0f ? 1000000u : saturatingCast<uint32_t>(1000000.0f / hz); }

void setRcHook(bool (*hook)()) { bridge.rcHook = hook; }

}  // namespace avq::fw
