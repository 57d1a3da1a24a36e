/*
 * Runs the motor output layer, with one file-scope state holding the active device, its pin
 * records and the protocol flags. Every call goes through the device's operation table. That table
 * starts as a null table whose required slots are no-ops and whose enable refuses, so calls do
 * nothing harmful before a device is started. startMotorDevice chooses DShot or PWM start-up from
 * the configured protocol through the board calls; enable, output and shutdown then drive that
 * device. setupMotorOutputRange computes output limits and stores the flags that
 * isMotorProtocolUsable and motorsUseDshot report.
 */
#include "firmware/base/motor.h"

#include <cmath>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/maths.h"

namespace avq::fw {

namespace {

void nullPostInit() {}
float nullExternalToDevice(uint16_t) { return 0.0f; }
uint16_t nullDeviceToExternal(float) { return 0; }
bool nullEnable() { return false; }
void nullDisable() {}
bool nullIsMotorEnabled(uint8_t) { return false; }
bool nullDecodeTelemetry(const float*, uint32_t) { return true; }
void nullWriteFloat(uint8_t, float) {}
void nullWriteInt(uint8_t, uint16_t) {}
bool nullCommit() { return false; }
void nullShutdown() {}

// Slots 6, 8, 13, 14 and 15 are null here; the callers of 0, 7, 13, 14 and 15 test for null before
// calling.
const MotorDeviceOps kNullMotorOps = {
    nullPostInit,
    nullExternalToDevice,
    nullDeviceToExternal,
    nullEnable,
    nullDisable,
    nullIsMotorEnabled,
    nullptr,
    nullDecodeTelemetry,
    nullptr,
    nullWriteFloat,
    nullWriteInt,
    nullCommit,
    nullShutdown,
    nullptr,
    nullptr,
    nullptr,
};

struct MotorLayerState {
    MotorDevice device;
    MotorPins pins;
    bool protocolUsable;
    bool protocolIsDshot;
};

// Default state: null device, no motors, not initialised, no pins, protocol not usable.
MotorLayerState layer = {{&kNullMotorOps, 0, 0, 0, 0}, {}, false, false};

constexpr int32_t kShutdownDelayUs = 1500;
constexpr int32_t kSlowProtocolShutdownDelayUs = 501500;

}  // namespace

MotorPins& motorPins() { return layer.pins; }
bool hasMotorPins() { return layer.pins.count != 0; }
// Bounded by kMaxMotors, whereas motorPinRecord is bounded by the recorded pin count.
bool isMotorPinEnabled(uint8_t index) { return index < kMaxMotors && layer.pins.motors[index].enabled != 0; }
void* motorPinRecord(uint8_t index) { return index < layer.pins.count ? layer.pins.motors[index].pin : nullptr; }

MotorDevice& motorDevice() { return layer.device; }
const MotorDeviceOps* motorDeviceOps() { return layer.device.ops; }

void installNullMotorDevice() {
    layer.device.ops = &kNullMotorOps;
    // initialised keeps its value, but the null enable still refuses, so outputs stay off.
    layer.device.count = 0;
}

void installMotorDevice(const MotorDeviceOps* ops, uint8_t count) {
    layer.device.ops = ops;
    layer.device.count = count;
    layer.device.initialised = 1;
    layer.device.enabled = 0;
    layer.device.enableTimeMs = 0;
}

bool startMotorDevice(uint8_t count) {
    const MotorConfig& config = motorConfig();
    // In 3-D mode the motors idle at the neutral point, otherwise at min_command; brushed motors
    // start at pulse 0 instead.
    const uint16_t idlePulse = isFeatureActive(kFeature3d) ? mode3dConfig().neutral3d : config.min_command;
    // The count is stored before the board call so the start-up sees it.
    layer.device.count = count;
    bool isDshot = false;
    bool started = false;
    if (classifyMotorProtocol(&config, &isDshot)) {
        if (isDshot) {
            started = board().startDshotMotors(&layer.device, &config);
        } else {
            const uint16_t pulse = config.motor_pwm_protocol == kProtocolBrushed ? 0 : idlePulse;
            started = board().startPwmMotors(&layer.device, &config, pulse);
        }
    }
    // An unusable protocol or a failed start leaves the null device with zero motors, so later
    // output calls do nothing.
    if (!started) {
        layer.device.count = 0;
        installNullMotorDevice();
        return false;
    }
    layer.device.initialised = 1;
    layer.device.enableTimeMs = 0;
    return true;
}

void runMotorPostInit() {
    if (layer.device.ops->postInit) layer.device.ops->postInit();
}

float externalToMotorValue(uint16_t externalValue) { return layer.device.ops->externalToDevice(externalValue); }
uint16_t motorToExternalValue(float deviceValue) { return layer.device.ops->deviceToExternal(deviceValue); }

void disableMotorOutputs() {
    layer.device.ops->disable();
    layer.device.enabled = 0;
    layer.device.enableTimeMs = 0;
}

bool enableMotorOutputs() {
    if (layer.device.initialised && layer.device.ops->enable()) {
        layer.device.enabled = 1;
        const uint32_t now = getSimMillis();
        // An enableTimeMs of 0 means never enabled, so a clock reading of 0 is stored as 1.
        layer.device.enableTimeMs = now ? int32_t(now) : 1;
    }
    // Returns the enabled flag, so a refused enable leaves any earlier enabled state standing.
    return layer.device.enabled != 0;
}

bool areMotorOutputsEnabled() { return layer.device.enabled != 0; }
bool isMotorOutputEnabled(uint8_t index) { return layer.device.ops->isMotorEnabled(index); }

void outputMotorValues(const float* values) {
    // Writes nothing while disabled, and values must hold one entry per device motor. Telemetry is
    // decoded with a zero timeout before the writes, and commit follows the last write.
    if (!layer.device.enabled) return;
    const MotorDeviceOps* ops = layer.device.ops;
    if (ops->decodeTelemetry) ops->decodeTelemetry(values, 0);
    for (uint8_t i = 0; i < layer.device.count; ++i) ops->writeFloat(i, values[i]);
    ops->commit();
}

void requestMotorTelemetry(uint8_t index) {
    if (index < layer.device.count && layer.device.ops->requestTelemetry) layer.device.ops->requestTelemetry(index);
}

bool isMotorIdle(uint8_t index) { return layer.device.ops->isMotorIdle ? layer.device.ops->isMotorIdle(index) : false; }

uint32_t lookupMotorIo(uint8_t index) {
    if (index >= layer.device.count || !layer.device.ops->lookupIo) return 0;
    return layer.device.ops->lookupIo(index);
}

void shutDownMotors() {
    layer.device.ops->shutdown();
    layer.device.initialised = 0;
    layer.device.enabled = 0;
    layer.device.enableTimeMs = 0;
    // Slow analogue protocols need half a second of silence.
    requestDelayUs(motorConfig().motor_pwm_protocol < kProtocolBrushed ? kSlowProtocolShutdownDelayUs
                                                                       : kShutdownDelayUs);
}

uint8_t motorDeviceMotorCount() { return layer.device.count; }
int32_t motorEnableTimeMs() { return layer.device.enableTimeMs; }

bool classifyMotorProtocol(const MotorConfig* config, bool* isDshot) {
    const uint8_t p = config->motor_pwm_protocol;
    *isDshot = p >= kProtocolDshot150 && p <= kProtocolProshot1000;
    return p < kProtocolDisabled;
}

int motorProtocolClass(uint8_t protocol) {
    if (protocol <= kProtocolBrushed) return 1;
    if (protocol <= kProtocolProshot1000) return 2;
    return 0;
}

bool isMotorProtocolUsable() { return layer.protocolUsable; }
bool motorsUseDshot() { return layer.protocolIsDshot; }
bool hasLiveDshotTelemetry() { return layer.protocolIsDshot && board().isDshotBidirectional(); }

void setupMotorOutputRange(float limit, float* low, float* high, float* disarm, float* upperStart, float* lowerEnd) {
    const MotorConfig& m = motorConfig();
    bool isDshot = false;
    // An unusable protocol clears both flags and writes none of the outputs. upperStart and
    // lowerEnd are written only in the 3-D branches.
    if (!classifyMotorProtocol(&m, &isDshot)) {
        layer.protocolUsable = false;
        layer.protocolIsDshot = false;
        return;
    }
    layer.protocolUsable = true;
    layer.protocolIsDshot = isDshot;
    const bool use3d = isFeatureActive(kFeature3d);
    // For PWM without 3-D, min_command 1000, motor_idle 550, max_throttle 2000 and limit 0.8 give
    // low 1055 and high 2000 - 0.2 * 945 = 1811.
    if (!isDshot) {
        const Mode3dConfig& d3 = mode3dConfig();
        if (use3d) {
            *disarm = d3.neutral3d;
            // Trims (high - low) * (1 - limit) / 2 from each end, so the 3-D range shrinks
            // symmetrically.
            const float x = float(d3.limit3d_high - d3.limit3d_low) * (1.0f - limit) * 0.5f;
            *low = float(d3.limit3d_low) + x;
            *high = float(d3.limit3d_high) - x;
            *upperStart = d3.deadband3d_high;
            *lowerEnd = d3.deadband3d_low;
        } else {
            *disarm = m.min_command;
            *low = float(m.min_command) + float(m.motor_idle) * 0.1f;
            *high = float(m.max_throttle) - (1.0f - limit) * (float(m.max_throttle) - *low);
        }
        return;
    }
    // DShot idle is the fraction motor_idle / 10000 of the 1999 steps above 48, so motor_idle 550
    // gives 48 + 0.055 * 1999 ≈ 157.9. With 3-D, each half gets 999 steps and the limit trim is
    // halved.
    const float idle = float(m.motor_idle) / 10000.0f;
    const float x = (1.0f - limit) * 1999.0f;
    *disarm = 0.0f;
    if (!use3d) {
        *low = 48.0f + idle * 1999.0f;
        *high = 2047.0f - x;
    } else {
        *low = 48.0f + idle * 999.0f;
        *high = 2047.0f - x / 2.0f;
        *upperStart = 1048.0f + idle * 999.0f;
        *lowerEnd = 1047.0f - x / 2.0f;
    }
}

uint16_t dshotFromExternal(uint16_t us) {
    // Input is clamped to 1000..2000. Without 3-D, 1000 sends 0 and 1001..2000 map onto 48..2047,
    // so 1500 gives 1046. With 3-D, 1500 sends 0, values above map onto 1048..2047, and values
    // below map onto 1047..48 reversed, so 1000 gives 1047.
    int32_t v = us < 1000 ? 1000 : (us > 2000 ? 2000 : us);
    if (!isFeatureActive(kFeature3d)) {
        if (v <= 1000) return 0;
        return uint16_t(mapIntRange(v, 1001, 2000, 48, 2047));
    }
    if (v == 1500) return 0;
    if (v > 1500) return uint16_t(mapIntRange(v, 1501, 2000, 1048, 2047));
    return uint16_t(mapIntRange(v, 1000, 1499, 1047, 48));
}

uint16_t externalFromDshot(uint16_t value) {
    // The inverse mapping, truncated by the cast: 1046 comes back as 1001 + 999 * 998 / 1999 ≈
    // 1499.25, which is 1499. Values below 48 give the stop position, 1000 or 1500.
    const float v = float(value);
    float us;
    if (!isFeatureActive(kFeature3d)) {
        if (value < 48) return 1000;
        us = mapFloatRange(v, 48.0f, 2047.0f, 1001.0f, 2000.0f);
    } else {
        if (value < 48) return 1500;
        if (value <= 1047) {
            us = mapFloatRange(v, 48.0f, 1047.0f, 1499.0f, 1000.0f);
        } else {
            us = mapFloatRange(v, 1048.0f, 2047.0f, 1501.0f, 2000.0f);
        }
    }
    return uint16_t(us);
}

float estimateMotorRpmFromKv(uint16_t batteryVoltage) {
    // Scales batteryVoltage by 0.01 and by motor_kv, then applies a quadratic correction: 1680
    // with motor_kv 2000 gives x = 33600 and a result of about 25577.
    const float x = float(batteryVoltage) * 0.01f * float(motorConfig().motor_kv);
    return (-5.44e-6f * x + 0.944f) * x;
}

// Also clears the pins and protocol flags, which installNullMotorDevice leaves alone.
void resetMotorLayer() { layer = {{&kNullMotorOps, 0, 0, 0, 0}, {}, false, false}; }

}  // namespace avq::fw
