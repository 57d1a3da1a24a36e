/*
 * Stands in for the firmware's PWM and DShot motor drivers. The start functions put one of two
 * operation tables into the motor device, and the firmware then writes per-motor values through
 * that table into one file-wide record, which the bridge reads back as outputs of 0..1000. PWM
 * writes land in the outputs at once, less the idle pulse. DShot writes wait in a pending array
 * until the commit copies them to the sent array and turns each into a share of full throttle.
 * When bidirectional DShot is on, simulated motor speeds are encoded as telemetry words and handed
 * to the firmware.
 */
#include "firmware/sim_board/sim_devices.h"

#include <cmath>
#include <cstring>

#include "core/assert.h"
#include "core/log.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"

namespace avq::fw {

namespace {

// Shared by both protocols. The arrays hold eight motors, and every per-index accessor rejects or
// masks indexes outside 0..7.
struct SimMotorDevices {
    uint8_t motorCount;  // taken from the device record at start-up
    int16_t output[8];   // 0..1000, read by the bridge
    int16_t idleOffset;
    uint16_t dshotPending[8];
    uint16_t dshotSent[8];
    bool dshotBidirectional;
};

// resetSimMotorDevices clears this record between runs. It does not clear the share table, which
// stays built once filled.
SimMotorDevices devices = {};

// The share of full throttle (0..1000) a DShot throttle value (48..2047)
// stands for, looked up by the commit instead of computed per motor.
constexpr uint16_t kDshotThrottleMin = 48;
constexpr uint16_t kDshotValueCount = 2048;
int16_t dshotShares[kDshotValueCount];

// Values below 48 give 0. Otherwise (value - 48) is scaled onto 0..1000 and rounded: 48 gives 0,
// 1048 gives 1000000/1999 = 500.25, which rounds to 500, and 2047 gives 1000.
int16_t computeDshotShare(uint16_t value) {
    return value < kDshotThrottleMin ? 0 : int16_t(lrintf(float(value - kDshotThrottleMin) * 1000.0f / 1999.0f));
}

// Filled on the first DShot start. Entry 2047 holds 1000 once built, which is the test
// startDshotMotorDevice uses.
void buildDshotShares() {
    for (uint16_t v = 0; v < kDshotValueCount; ++v) dshotShares[v] = computeDshotShare(v);
}

// The pin table's count is set to the full count, but only the first kMaxMotors entries are marked
// enabled.
void markMotorsEnabled(uint8_t count) {
    MotorPins& pins = motorPins();
    pins.count = count;
    for (uint8_t i = 0; i < count && i < kMaxMotors; i++) {
        pins.motors[i].enabled = 1;
    }
}

void doNothing() {}
bool enableWhenPinsExist() { return hasMotorPins(); }
bool telemetryDecoded(const float*, uint32_t) { return true; }

// ---- PWM ----

float pwmToDevice(uint16_t value) { return float(value); }
uint16_t pwmFromDevice(float value) { return uint16_t(int32_t(value)); }

// The idle pulse is subtracted and the result truncated toward zero: with an idle offset of 1000,
// a write of 1500.7 stores 500.
void pwmWriteFloat(uint8_t index, float value) {
    if (index > 7) return;
    devices.output[index] = int16_t(int32_t(value - float(devices.idleOffset)));
}

void pwmWriteInt(uint8_t index, uint16_t value) {
    if (index > 7) return;
    devices.output[index] = int16_t(int32_t(value) - devices.idleOffset);
}

// The commit stores nothing. Its result is only whether the 3D feature is active.
bool pwmCommit() { return isFeatureActive(kFeature3d); }

const MotorDeviceOps kPwmOps = {
    doNothing,        pwmToDevice, pwmFromDevice, enableWhenPinsExist, doNothing, isMotorPinEnabled, nullptr,
    telemetryDecoded, nullptr,     pwmWriteFloat, pwmWriteInt,         pwmCommit, doNothing,         nullptr,
    nullptr,          nullptr,
};

// ---- DShot ----

void dshotStore(uint8_t index, uint16_t value) {
    if (index > 7) return;
    // A pending command replaces the throttle value for its motor.
    if (isDshotCommandActive()) value = dshotCommandForMotor(index);
    devices.dshotPending[index] = value;
}

void dshotWriteFloat(uint8_t index, float value) { dshotStore(index, uint16_t(lrintf(value))); }

void dshotWriteInt(uint8_t index, uint16_t value) { dshotStore(index, value); }

// When queued commands exist and the queue does not advance, this returns without touching the
// sent values or outputs, so the previous frame stays in effect.
bool dshotCommit() {
    if (!isDshotCommandQueueEmpty() && !advanceDshotCommandQueue()) return true;
    for (uint8_t i = 0; i < devices.motorCount && i < kMaxMotors; i++) {
        uint16_t value = devices.dshotPending[i];
        devices.dshotSent[i] = value;
        // Values of 2048 and above miss the table and are computed directly.
        devices.output[i] = value < kDshotValueCount ? dshotShares[value] : computeDshotShare(value);
        AVQ_ASSERT(devices.output[i] >= 0 && devices.output[i] <= 1000);  // DShot throttle is 48..2047
    }
    return true;
}

// A motor counts as idle when the last committed value was 0. Out-of-range indexes also read as
// idle.
bool dshotMotorIdle(uint8_t index) {
    if (index > 7) return true;
    return devices.dshotSent[index] == 0;
}

void dshotRequestTelemetry(uint8_t) {}

float dshotToDevice(uint16_t value) { return float(dshotFromExternal(value)); }
uint16_t dshotFromDevice(float value) { return externalFromDshot(uint16_t(value)); }

const MotorDeviceOps kDshotOps = {
    doNothing, dshotToDevice,    dshotFromDevice, enableWhenPinsExist,   doNothing,     isMotorPinEnabled,
    nullptr,   telemetryDecoded, nullptr,         dshotWriteFloat,       dshotWriteInt, dshotCommit,
    doNothing, dshotMotorIdle,   nullptr,         dshotRequestTelemetry,
};

}  // namespace

// Unlike the DShot start, this leaves earlier outputs in place. It always turns bidirectional
// telemetry off.
bool startPwmMotorDevice(MotorDevice* device, const MotorConfig*, uint16_t idlePulse) {
    if (!device) return false;
    device->ops = &kPwmOps;
    devices.dshotBidirectional = false;
    devices.motorCount = device->count;
    firmwarePrintf("Initialized motor count %d\n", int(device->count));
    devices.idleOffset = int16_t(idlePulse);
    markMotorsEnabled(device->count);
    return true;
}

bool startDshotMotorDevice(MotorDevice* device, const MotorConfig* config) {
    if (!device) return false;
    device->ops = &kDshotOps;
    devices.motorCount = device->count;
    memset(devices.dshotPending, 0, sizeof(devices.dshotPending));
    memset(devices.dshotSent, 0, sizeof(devices.dshotSent));
    memset(devices.output, 0, sizeof(devices.output));
    // A null config leaves bidirectional telemetry off.
    devices.dshotBidirectional = config && config->dshot_bidir != 0;
    if (dshotShares[kDshotValueCount - 1] == 0) buildDshotShares();
    markMotorsEnabled(device->count);
    firmwarePrintf("Initialized DShot motor count %d, bidirectional %s\n", int(device->count),
                   devices.dshotBidirectional ? "on" : "off");
    return true;
}

// The period in microseconds is halved until it fits 9 bits, and the halving count goes into bits
// 9..11. For example, 10000 eRPM gives 6000 µs, which halves four times to 375, so the word is (4
// << 9) | 375 = 2423.
uint16_t encodeDshotPeriodWord(float erpm) {
    if (!(erpm >= 100.0f)) return 4095;  // also NaN from a diverged flight model
    uint32_t period = uint32_t(lrintf(60000000.0f / erpm));
    uint32_t halvings = 0;
    while (period > 511 && halvings < 7) {
        period >>= 1;
        halvings++;
    }
    // After seven halvings the period still exceeds 511 below about 916 eRPM. Such speeds, like
    // those under 100, read as 4095.
    if (period > 511) return 4095;
    return uint16_t((halvings << 9) | period);
}

void simulateDshotRpmTelemetry(const float* rpm, int32_t count) {
    if (!devices.dshotBidirectional) return;
    float poles = float(motorConfig().motor_poles);
    int32_t n = count < kMaxMotors ? count : kMaxMotors;
    for (int32_t i = 0; i < n; i++) {
        // Electrical RPM is mechanical RPM times pole pairs. With 14 poles, -1000 RPM becomes 7000
        // eRPM, because the sign is dropped.
        float erpm = fabsf(rpm[i]) * poles / 2.0f;
        storeDshotTelemetryWord(uint8_t(i), encodeDshotPeriodWord(erpm));
    }
    markDshotTelemetryUpdated();
}

// The index is masked with 7, so 9 reads motor 1.
int16_t simMotorOutput(int index) { return devices.output[index & 7]; }

void setSimMotorOutput(int index, int16_t value) { devices.output[index & 7] = value; }

uint16_t simDshotSent(int index) { return devices.dshotSent[index & 7]; }

bool isSimDshotBidirectional() { return devices.dshotBidirectional; }

void setSimDshotBidirectional(bool on) { devices.dshotBidirectional = on; }

void resetSimMotorDevices() { devices = {}; }

}  // namespace avq::fw
