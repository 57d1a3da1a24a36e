#pragma once
#include <cstdint>

#include "firmware/base/config_groups.h"

// Motor device layer: a device behind a table of operations, its start-up,
// output ranges and value conversions for PWM and DShot.

namespace avq::fw {

constexpr int kMaxMotors = 8;

// Operation table of a motor device, in slot order; slots 6, 8, 13, 14 and
// 15 may be empty.
struct MotorDeviceOps {
    void (*postInit)();                                                // 0
    float (*externalToDevice)(uint16_t externalValue);                 // 1
    uint16_t (*deviceToExternal)(float deviceValue);                   // 2
    bool (*enable)();                                                  // 3
    void (*disable)();                                                 // 4
    bool (*isMotorEnabled)(uint8_t index);                             // 5
    bool (*waitBetweenFrames)();                                       // 6
    bool (*decodeTelemetry)(const float* values, uint32_t timeoutUs);  // 7
    void (*updateStart)();                                             // 8
    void (*writeFloat)(uint8_t index, float value);                    // 9
    void (*writeInt)(uint8_t index, uint16_t value);                   // 10
    bool (*commit)();                                                  // 11
    void (*shutdown)();                                                // 12
    bool (*isMotorIdle)(uint8_t index);                                // 13
    uint32_t (*lookupIo)(uint8_t index);                               // 14
    void (*requestTelemetry)(uint8_t index);                           // 15
};

struct MotorDevice {
    const MotorDeviceOps* ops;
    uint8_t count;
    uint8_t initialised;
    uint8_t enabled;
    int32_t enableTimeMs;
};

// Per-motor pin records, written by the platform's device set-up.
struct MotorPinRecord {
    uint8_t enabled;
    void* pin;
};
struct MotorPins {
    uint8_t count;
    MotorPinRecord motors[kMaxMotors];
};
MotorPins& motorPins();
bool hasMotorPins();
bool isMotorPinEnabled(uint8_t index);
void* motorPinRecord(uint8_t index);

MotorDevice& motorDevice();
const MotorDeviceOps* motorDeviceOps();
void installNullMotorDevice();
// Installs a device table directly (the platform's devices and tests).
void installMotorDevice(const MotorDeviceOps* ops, uint8_t count);
bool startMotorDevice(uint8_t count);

void runMotorPostInit();
float externalToMotorValue(uint16_t externalValue);
uint16_t motorToExternalValue(float deviceValue);
void disableMotorOutputs();
bool enableMotorOutputs();
bool areMotorOutputsEnabled();
bool isMotorOutputEnabled(uint8_t index);
void outputMotorValues(const float* values);
void requestMotorTelemetry(uint8_t index);
bool isMotorIdle(uint8_t index);
uint32_t lookupMotorIo(uint8_t index);
void shutDownMotors();
uint8_t motorDeviceMotorCount();
int32_t motorEnableTimeMs();

// Protocol classes.
bool classifyMotorProtocol(const MotorConfig* config, bool* isDshot);
int motorProtocolClass(uint8_t protocol);  // 1 PWM kinds, 2 DShot, 0 otherwise
bool isMotorProtocolUsable();
bool motorsUseDshot();
bool hasLiveDshotTelemetry();

// limit: motor output limit as a fraction; upperStart and lowerEnd are the
// 3-D range edges.
void setupMotorOutputRange(float limit, float* low, float* high, float* disarm, float* upperStart, float* lowerEnd);
uint16_t dshotFromExternal(uint16_t us);
uint16_t externalFromDshot(uint16_t value);
float estimateMotorRpmFromKv(uint16_t batteryVoltage);

void resetMotorLayer();

}  // namespace avq::fw
