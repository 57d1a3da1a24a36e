#pragma once
#include <cstdint>

#include "firmware/base/filters.h"

// Voltage meters by identifier: the battery (ADC) meter and the meters fed
// by ESC telemetry. MSP, the OSD and the battery monitor read them.

namespace avq::fw {

constexpr uint8_t kMeterIdBattery = 10;
constexpr uint8_t kMeterIdEscCombined = 50;
constexpr uint8_t kMeterIdEscMotorFirst = 60;
constexpr uint8_t kMeterIdEscMotorCount = 20;
constexpr uint8_t kMeterIdVirtual = 80;
constexpr uint16_t kAdcReferenceMv = 3300;

struct VoltageMeterReading {
    uint16_t filtered;    // 0.01 V
    uint16_t unfiltered;  // 0.01 V
    int16_t sagCompensated;
};

// The battery voltage record and the ADC meter's state share this shape.
struct VoltageMeterState {
    uint16_t filtered;     // display-filtered, 0.01 V
    uint16_t unfiltered;   // latest, 0.01 V
    uint16_t sagFiltered;  // 0.01 V
    LowPass1Filter displayFilter;
    LowPass1Filter sagFilter;
};

void readVoltageMeter(uint8_t id, VoltageMeterReading* out);

void resetVoltageMeterReading(VoltageMeterReading* reading);
void resetAdcVoltageMeter();
void startAdcVoltageMeter();
void updateAdcVoltageMeters();
void readAdcVoltageMeter(uint8_t meter, VoltageMeterReading* out);
void detectSagCompensation();
bool isSagCompensationConfigured();
void startEscVoltageMeter();
void updateEscVoltageMeter();
void readEscVoltageMeter(VoltageMeterReading* out);
void readEscVoltageOfMotor(uint8_t motor, VoltageMeterReading* out);

// Whether a voltage has held still: a step of more than 10 restarts it, and
// every 100 ms one more steady bit enters.
struct VoltageStabilityTracker {
    uint16_t value;
    uint16_t reference;
    int32_t timeMs;
    uint16_t bits;
};
void trackVoltageStability(VoltageStabilityTracker* t, uint16_t value, int32_t nowMs);
bool isVoltageStable(const VoltageStabilityTracker* t);

// Gain of a first-order filter whose period is stored in tenths of a second.
float meterFilterGain(uint8_t periodTenths, float dT);

void resetVoltageMeters();

}  // namespace avq::fw
