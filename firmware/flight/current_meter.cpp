/*
 * Keeps three current meters in one file-scope record and serves them through readCurrentMeter by
 * identifier. The ADC battery meter runs a low-pass filter over a zero input. The virtual meter
 * estimates current from throttle, offset and scale, and integrates it into mAh. The ESC meters
 * come from ESC telemetry. Update functions write the record, read functions copy it into a
 * CurrentMeterReading, and an unrecognised identifier yields an all-zero reading.
 */
#include "firmware/flight/current_meter.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/voltage_meter.h"

namespace avq::fw {

namespace {

// The update interval given to meterFilterGain together with the configured low-pass period.
constexpr float kAdcStepS = 0.02f;
// One mAh is 1 mA for 3600 s, which is 0.1 cA for 3.6e9 µs, or 3.6e8 cA·µs.
constexpr float kMicrosecondCentiampsPerMah = 360000000.0f;

struct VirtualCurrentMeter {
    int32_t current;
    // Keeps the fractional mAh between updates, while mAhDrawn holds only the truncated whole
    // part.
    float mAhAccumulator;
    int32_t mAhDrawn;
};

struct EscCurrentMeter {
    int32_t current;
    int32_t mAhDrawn;
};

struct CurrentMeters {
    CurrentMeterState adc;
    VirtualCurrentMeter virt;
    EscCurrentMeter esc;
};

CurrentMeters meters;

}  // namespace

void readCurrentMeter(uint8_t id, CurrentMeterReading* out) {
    if (id == kMeterIdBattery) {
        readAdcCurrentMeter(out);
        if (activeDebugMode() == kDebugCurrentSensor) {
            setDebugValue(2, out->latest);
            setDebugValue(3, out->mAhDrawn);
        }
    } else if (id == kMeterIdVirtual) {
        readVirtualCurrentMeter(out);
    } else if (id == kMeterIdEscCombined) {
        readEscCurrentMeter(out);
    } else if (id >= kMeterIdEscMotorFirst && id < kMeterIdEscMotorFirst + kMeterIdEscMotorCount) {
        readEscCurrentOfMotor(uint8_t(id - kMeterIdEscMotorFirst), out);
    } else {
        resetCurrentMeterReading(out);
    }
}

void resetCurrentMeterReading(CurrentMeterReading* reading) { *reading = CurrentMeterReading{}; }

void startAdcCurrentMeter() {
    meters.adc = CurrentMeterState{};
    initLowPass1(&meters.adc.filter, meterFilterGain(batteryConfig().ibat_lpf_period, kAdcStepS));
}

void clearAdcCurrentMeter() {
    meters.adc.filtered = 0;
    meters.adc.latest = 0;
    meters.adc.mAhDrawn = 0;
}

// No current sensor is wired to an ADC pin on this board: it reads 0 A.
void updateAdcCurrentMeter(int32_t) {
    meters.adc.latest = 0;
    meters.adc.filtered = int32_t(applyLowPass1(&meters.adc.filter, float(meters.adc.latest)));
}

void readAdcCurrentMeter(CurrentMeterReading* out) {
    out->current = meters.adc.filtered;
    out->latest = meters.adc.latest;
    out->mAhDrawn = meters.adc.mAhDrawn;
}

void resetVirtualCurrentMeter() { meters.virt = VirtualCurrentMeter{}; }

void updateVirtualCurrentMeter(int32_t elapsedUs, bool armed, bool throttleLowWithMotorStop, int32_t throttle) {
    const CurrentSensorConfig& cfg = virtualCurrentSensorConfig();
    int32_t current = cfg.offset;
    if (armed) {
        // The load grows with the square of throttle. Throttle 500 gives 500 + 250000/50 = 5500,
        // and with scale 400 that adds 2200 cA to the offset. The load is zero when disarmed or
        // when the throttle is low with motor stop.
        const int32_t load = throttleLowWithMotorStop ? 0 : throttle + throttle * throttle / 50;
        current += load * cfg.scale / 1000;
    }
    meters.virt.current = current;
    // For example, 2200 cA over 20000 µs adds 44e6 / 3.6e8 ≈ 0.122 mAh.
    meters.virt.mAhAccumulator += float(elapsedUs) * float(current) / kMicrosecondCentiampsPerMah;
    meters.virt.mAhDrawn = int32_t(meters.virt.mAhAccumulator);
}

void readVirtualCurrentMeter(CurrentMeterReading* out) {
    out->current = meters.virt.current;
    out->latest = meters.virt.current;
    out->mAhDrawn = meters.virt.mAhDrawn;
}

void resetEscCurrentMeter() { meters.esc = EscCurrentMeter{}; }

void updateEscCurrentMeter(int32_t) {
    const EscTelemetry* combined = lookupEscTelemetry(kEscCombinedIndex);
    // Invalid or missing combined telemetry zeroes both values instead of keeping the last ones.
    if (!isEscTelemetryValid(combined)) {
        meters.esc = EscCurrentMeter{};
        return;
    }
    const int32_t offset = escSensorConfig().esc_sensor_current_offset;
    meters.esc.current = offset / 10 + combined->current;
    // This treats the offset as mA: /10 gives the 0.01 A unit, and offset × ms / 3,600,000 gives
    // mAh over the whole simulated time. For example, 500 over 7,200,000 ms adds 1000 mAh. The
    // 64-bit product keeps the multiplication from overflowing.
    meters.esc.mAhDrawn = int32_t(int64_t(offset) * getSimMillis() / 3600000) + combined->consumption;
}

void readEscCurrentMeter(CurrentMeterReading* out) {
    out->current = meters.esc.current;
    out->latest = meters.esc.current;
    out->mAhDrawn = meters.esc.mAhDrawn;
}

void readEscCurrentOfMotor(uint8_t motor, CurrentMeterReading* out) {
    // Zeroed first, so a missing or stale motor record leaves an all-zero reading.
    resetCurrentMeterReading(out);
    const EscTelemetry* t = lookupEscTelemetry(motor);
    if (!isEscTelemetryValid(t)) return;
    out->current = t->current;
    out->latest = t->current;
    out->mAhDrawn = t->consumption;
}

// Also zeroes the ADC filter state, so startAdcCurrentMeter is needed to set the gain again.
void resetCurrentMeters() { std::memset(static_cast<void*>(&meters), 0, sizeof meters); }

}  // namespace avq::fw
