#pragma once
#include <cstdint>

// DShot frames, bidirectional telemetry and the DShot command queue.

namespace avq::fw {

struct DshotFrame {
    uint16_t value;  // 0..47 commands, 48..2047 throttle
    uint8_t requestTelemetry;
};
// Clears the frame's telemetry request once used.
uint16_t dshotPacketFromValue(DshotFrame* frame, bool bidirectional);

// Telemetry records, one per motor.
struct DshotTelemetry {
    uint16_t rawWord;     // 12-bit word from the device
    uint16_t erpm;        // units of 100 eRPM
    uint8_t kinds;        // bit 0 eRPM, bits 1..7 extended kinds
    uint8_t extended[8];  // latest value per extended kind
    uint8_t maxTemperature;
};

struct EscTelemetryRecord {
    uint16_t erpm;
    uint8_t temperature;
    uint8_t current;
};

// The platform stores raw words here and marks them new.
void storeDshotTelemetryWord(uint8_t motor, uint16_t word);
void markDshotTelemetryUpdated();

void setupMotorTelemetry(uint32_t loopUs);
void processMotorTelemetry();
uint16_t readMotorErpmField(uint8_t motor);
float readMotorRpm(uint8_t motor);
float readAverageMotorRpm();
float readMotorFrequencyHz(uint8_t motor);
float readLowestMotorFrequencyHz();
bool hasMotorRpmTelemetry(uint8_t motor);
bool allMotorsHaveRpmTelemetry();
void clearDshotTelemetryStats();
float rpmFromErpm(uint16_t erpm);
bool readMotorEscTelemetry(EscTelemetryRecord* record, uint8_t motor);
const DshotTelemetry* dshotTelemetry(uint8_t motor);

// Command queue.
constexpr uint8_t kDshotAllMotors = 255;
constexpr uint8_t kDshotMaxCommand = 47;
enum DshotCommandKind : uint8_t { kDshotCommandInline = 0, kDshotCommandBlocking = 1 };

void setDshotCommandLoopTime(uint32_t us);
bool canStreamDshotCommands();
void issueDshotCommand(uint8_t motor, uint8_t motorCount, uint8_t command, uint8_t kind);
bool isDshotCommandQueueEmpty();
bool isDshotCommandActive();
uint8_t dshotCommandForMotor(uint8_t motor);
bool advanceDshotCommandQueue();

void resetDshotState();

}  // namespace avq::fw
