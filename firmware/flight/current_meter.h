#pragma once
#include <cstdint>

#include "firmware/base/filters.h"

// Current meters by identifier: the battery (ADC) meter, the virtual meter
// computed from the throttle, and the meters fed by ESC telemetry.

namespace avq::fw {

struct CurrentMeterReading {
    int32_t current;  // 0.01 A
    int32_t latest;   // 0.01 A
    int32_t mAhDrawn;
};

// The battery current record and the ADC meter's state share this shape.
struct CurrentMeterState {
    int32_t filtered;  // 0.01 A
    int32_t latest;    // 0.01 A
    int32_t mAhDrawn;
    LowPass1Filter filter;
};

void readCurrentMeter(uint8_t id, CurrentMeterReading* out);

void resetCurrentMeterReading(CurrentMeterReading* reading);
void startAdcCurrentMeter();
void clearAdcCurrentMeter();
void updateAdcCurrentMeter(int32_t elapsedUs);
void readAdcCurrentMeter(CurrentMeterReading* out);
void resetVirtualCurrentMeter();
// throttle 0..1000.
void updateVirtualCurrentMeter(int32_t elapsedUs, bool armed, bool throttleLowWithMotorStop, int32_t throttle);
void readVirtualCurrentMeter(CurrentMeterReading* out);
void resetEscCurrentMeter();
void updateEscCurrentMeter(int32_t elapsedUs);
void readEscCurrentMeter(CurrentMeterReading* out);
void readEscCurrentOfMotor(uint8_t motor, CurrentMeterReading* out);

void resetCurrentMeters();

}  // namespace avq::fw
