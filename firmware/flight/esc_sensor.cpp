/*
 * Polls ESC telemetry one motor at a time over a receive-only serial port. runEscSensorTask waits
 * for a start delay. It then points the byte capture at the frame buffer and requests the current
 * motor's data, then waits for a full frame or a timeout before moving to the next motor. The
 * port's receive callback stores bytes into whatever buffer captureEscSerial last set. A frame
 * whose CRC-8 over the first nine bytes matches the tenth is decoded into that motor's record,
 * while bad or missing replies age the record. The combined record is rebuilt only when a lookup
 * finds it marked dirty.
 */
#include "firmware/flight/esc_sensor.h"

#include <algorithm>
#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/crc.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"
#include "firmware/base/serial.h"
#include "firmware/flight/motor_mix.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

constexpr uint32_t kEscBaud = 115200;
// Compared with the absolute clock, not with the time the sensor started, so polling begins once
// the clock passes 5 s.
constexpr uint32_t kEscStartDelayUs = 5000000;
constexpr uint32_t kEscReplyTimeoutMs = 100;
// Port option: transmit and receive share the one wire.
constexpr uint32_t kSerialOptionHalfDuplex = 1u << 3;

enum EscPollState : uint8_t { kWaitForStart = 0, kRequest = 1, kWaitForReply = 2 };

struct EscSensorState {
    SerialEndpoint* port;
    uint8_t pollState;
    uint8_t motor;
    uint32_t requestMs;
    uint8_t frame[kEscFrameSize];
    uint8_t* capture;
    uint8_t captureCount;
    uint8_t captureCapacity;
    uint16_t timeouts;
    uint16_t crcErrors;
    EscTelemetry motors[kMaxMotors];
    EscTelemetry combined;
    uint8_t combinedDirty;
};

EscSensorState esc;

// Clamped to kMaxMotors so every index stays inside the motors array.
uint8_t motorCount() { return std::min<uint8_t>(readMotorCount(), kMaxMotors); }

void debugEsc(int index, int32_t value) {
    if (activeDebugMode() == kDebugEscSensor) setDebugValue(index, value);
}

void ageMotor(uint8_t motor) {
    // Saturates at kEscAgeNever. A record counts as valid up to age 10, so 11 failed polls in a
    // row invalidate a motor.
    if (esc.motors[motor].dataAge < kEscAgeNever) ++esc.motors[motor].dataAge;
}

uint16_t bigEndian16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Frame layout: byte 0 holds the temperature, bytes 1–2, 3–4, 5–6 and 7–8 hold the big-endian
// voltage, current, consumption and rpm, and byte 9 holds the CRC.
void storeFrame(uint8_t motor) {
    EscTelemetry& t = esc.motors[motor];
    t.temperature = esc.frame[0];
    t.voltage = bigEndian16(&esc.frame[1]);
    t.current = bigEndian16(&esc.frame[3]);
    t.consumption = bigEndian16(&esc.frame[5]);
    t.rpm = int16_t(bigEndian16(&esc.frame[7]));
    t.dataAge = 0;
    esc.combinedDirty = 1;
    if (motor < 4) {
        const uint8_t mode = activeDebugMode();
        if (mode == kDebugEscSensorRpm) setDebugValue(motor, int32_t(rpmFromErpm(uint16_t(t.rpm)) / 10.0f));
        if (mode == kDebugEscSensorTmp) setDebugValue(motor, t.temperature);
    }
}

void nextMotor() {
    const uint8_t count = motorCount();
    // With no motors the index stays 0 and polling still returns to kRequest.
    esc.motor = count ? uint8_t((esc.motor + 1) % count) : 0;
    esc.pollState = kRequest;
}

// The age and temperature are the maxima, so one stale motor makes the combined record stale.
// Current and consumption are summed, while voltage and rpm are averaged; for example, 1600 and
// 1620 give 1610. With no motors the record stays all zero.
void combineRecords() {
    const uint8_t count = motorCount();
    EscTelemetry c{};
    if (count > 0) {
        int32_t voltage = 0;
        int32_t rpm = 0;
        for (int i = 0; i < count; ++i) {
            const EscTelemetry& t = esc.motors[i];
            c.dataAge = std::max(c.dataAge, t.dataAge);
            c.temperature = std::max(c.temperature, t.temperature);
            voltage += t.voltage;
            c.current += t.current;
            c.consumption += t.consumption;
            rpm += t.rpm;
        }
        c.voltage = uint16_t(voltage / count);
        c.rpm = int16_t(rpm / count);
    }
    esc.combined = c;
    esc.combinedDirty = 0;
}

}  // namespace

void startEscSensor() {
    resetEscSensor();
    const SerialPortEntry* entry = findPortConfigByFunction(FUNCTION_ESC_SENSOR);
    if (!entry) return;
    const uint32_t options = escSensorConfig().esc_sensor_halfduplex ? kSerialOptionHalfDuplex : 0;
    esc.port = openSerialEndpoint(entry->identifier, FUNCTION_ESC_SENSOR, receiveEscSerialByte, nullptr, kEscBaud,
                                  SERIAL_MODE_RX, options);
}

void runEscSensorTask(uint32_t now) {
    // Without a port or with motor outputs disabled, polling pauses in its current state.
    if (!esc.port || !areMotorOutputsEnabled()) return;
    const uint32_t nowMs = now / 1000;
    switch (esc.pollState) {
    case kWaitForStart:
        if (now >= kEscStartDelayUs) esc.pollState = kRequest;
        break;
    case kRequest:
        esc.requestMs = nowMs;
        // The capture is reset before the request so the reply's bytes fill the frame from byte 0.
        captureEscSerial(esc.frame, kEscFrameSize);
        requestMotorTelemetry(esc.motor);
        esc.pollState = kWaitForReply;
        debugEsc(0, esc.motor + 1);
        break;
    default:
        // On a full frame the poll moves on to the next motor whether or not the CRC matches.
        if (esc.captureCount >= kEscFrameSize) {
            if (escInfoCrc8(esc.frame, kEscFrameSize - 1) == esc.frame[kEscFrameSize - 1]) {
                storeFrame(esc.motor);
            } else {
                ageMotor(esc.motor);
                debugEsc(2, ++esc.crcErrors);
            }
            nextMotor();
        } else if (int32_t(nowMs - esc.requestMs) >= int32_t(kEscReplyTimeoutMs)) {
            ageMotor(esc.motor);
            debugEsc(1, ++esc.timeouts);
            nextMotor();
        }
        break;
    }
}

const EscTelemetry* lookupEscTelemetry(uint8_t index) {
    if (!isFeatureActive(kFeatureEscSensor)) return nullptr;
    if (index == kEscCombinedIndex) {
        if (esc.combinedDirty) combineRecords();
        debugEsc(3, esc.combined.dataAge);
        return &esc.combined;
    }
    if (index >= motorCount()) return nullptr;
    return &esc.motors[index];
}

void captureEscSerial(uint8_t* buffer, uint8_t capacity) {
    esc.capture = buffer;
    esc.captureCapacity = capacity;
    esc.captureCount = 0;
}

uint8_t capturedEscByteCount() { return esc.captureCount; }

uint8_t escInfoCrc8(const uint8_t* buffer, int length) {
    // A negative length is treated as 0.
    return crc8Block(0, buffer, uint32_t(std::max(length, 0)), 0x07);
}

void receiveEscSerialByte(uint16_t byte, void*) {
    // Bytes arriving with no buffer set, or after the buffer is full, are dropped.
    if (esc.capture && esc.captureCount < esc.captureCapacity) esc.capture[esc.captureCount++] = uint8_t(byte);
}

bool isEscSensorPortOpen() { return esc.port != nullptr; }

void resetEscSensor() {
    std::memset(static_cast<void*>(&esc), 0, sizeof esc);
    // After zeroing, every motor is marked never received and the combined record is marked dirty,
    // so the first lookup rebuilds it.
    for (EscTelemetry& t : esc.motors) t.dataAge = kEscAgeNever;
    esc.combinedDirty = 1;
}

}  // namespace avq::fw
