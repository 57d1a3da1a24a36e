#pragma once
#include <cstdint>

// ESC telemetry over a serial port: the ESCs are polled one motor at a time
// and each answers with a 10-byte frame.

namespace avq::fw {

constexpr uint8_t kEscCombinedIndex = 255;
constexpr uint8_t kEscAgeNever = 255;
constexpr uint8_t kEscAgeValidLimit = 10;
constexpr int kEscFrameSize = 10;

struct EscTelemetry {
    uint8_t dataAge;      // 0 fresh, +1 per failed poll, 255 never received
    uint8_t temperature;  // C
    uint16_t voltage;     // 0.01 V
    int32_t current;      // 0.01 A
    int32_t consumption;  // mAh
    int16_t rpm;          // eRPM / 100
};
static_assert(sizeof(EscTelemetry) == 16);

inline bool isEscTelemetryValid(const EscTelemetry* t) { return t && t->dataAge <= kEscAgeValidLimit; }

void startEscSensor();
void runEscSensorTask(uint32_t now);
// A motor's record, or the combined one for kEscCombinedIndex; null with
// feature ESC_SENSOR off or a motor index not below the motor count.
const EscTelemetry* lookupEscTelemetry(uint8_t index);

// Received bytes go to the caller's buffer (count reset) until it is full.
void captureEscSerial(uint8_t* buffer, uint8_t capacity);
uint8_t capturedEscByteCount();
// CRC-8, polynomial 0x07, initial 0.
uint8_t escInfoCrc8(const uint8_t* buffer, int length);

// The receive path of the port, for the platform and tests.
void receiveEscSerialByte(uint16_t byte, void* arg);
bool isEscSensorPortOpen();

void resetEscSensor();

}  // namespace avq::fw
