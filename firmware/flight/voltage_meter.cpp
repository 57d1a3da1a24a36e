/*
 * Keeps the ADC battery meter and the combined ESC meter, each with a first-order display filter,
 * and serves readings by meter identifier. detectSagCompensation must run before the start
 * functions, since they read its flag. A sag-compensating profile switches the filters to the 5 ms
 * step and gives the ADC meter a second sag filter. Update functions feed the filters. Read
 * functions copy results into a zeroed reading, so any field not produced reads 0. A separate
 * tracker judges whether a value has held steady.
 */
#include "firmware/flight/voltage_meter.h"

#include <cstring>

#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

constexpr float kSagStepS = 0.005f;
constexpr float kDisplayStepS = 0.02f;

struct EscVoltageMeter {
    uint16_t filtered;
    uint16_t unfiltered;
    LowPass1Filter filter;
};

struct VoltageMeters {
    VoltageMeterState adc;
    EscVoltageMeter esc;
    uint8_t sagConfigured;
};

VoltageMeters meters;

void fromEscRecord(const EscTelemetry* t, VoltageMeterReading* out) {
    resetVoltageMeterReading(out);
    if (!isEscTelemetryValid(t)) return;
    out->filtered = t->voltage;
    out->unfiltered = t->voltage;
}

}  // namespace

// The stored period becomes a cut-off of 1/period Hz; e.g. 5 tenths is 0.5 s, a 2 Hz cut-off.
float meterFilterGain(uint8_t periodTenths, float dT) {
    // A period of 0 can arrive from a stored configuration; it means no
    // smoothing rather than an infinite cut-off.
    if (periodTenths == 0) return 1.0f;
    return computeLowPass1Gain(1.0f / (float(periodTenths) / 10.0f), dT);
}

void readVoltageMeter(uint8_t id, VoltageMeterReading* out) {
    // Id 10 is the battery, 50 the combined ESC reading, and 60..79 motors 0..19. Any other id, 80
    // included, gives a zero reading.
    if (id == kMeterIdBattery) {
        readAdcVoltageMeter(0, out);
    } else if (id == kMeterIdEscCombined) {
        readEscVoltageMeter(out);
    } else if (id >= kMeterIdEscMotorFirst && id < kMeterIdEscMotorFirst + kMeterIdEscMotorCount) {
        readEscVoltageOfMotor(uint8_t(id - kMeterIdEscMotorFirst), out);
    } else {
        resetVoltageMeterReading(out);
    }
}

void resetVoltageMeterReading(VoltageMeterReading* reading) { *reading = VoltageMeterReading{}; }

void resetAdcVoltageMeter() { meters.adc = VoltageMeterState{}; }

void startAdcVoltageMeter() {
    const BatteryConfig& b = batteryConfig();
    resetAdcVoltageMeter();
    // The display filter's step depends on whether sag is configured, and the sag filter is set up
    // only then.
    const float step = meters.sagConfigured ? kSagStepS : kDisplayStepS;
    initLowPass1(&meters.adc.displayFilter, meterFilterGain(b.vbat_display_lpf_period, step));
    if (meters.sagConfigured) initLowPass1(&meters.adc.sagFilter, meterFilterGain(b.vbat_sag_lpf_period, kSagStepS));
}

// The board has no voltage divider on an ADC pin: the meter samples 0 V.
void updateAdcVoltageMeters() {
    VoltageMeterState& m = meters.adc;
    m.unfiltered = 0;
    m.filtered = uint16_t(applyLowPass1(&m.displayFilter, float(m.unfiltered)));
    if (meters.sagConfigured) m.sagFiltered = uint16_t(applyLowPass1(&m.sagFilter, float(m.unfiltered)));
}

void readAdcVoltageMeter(uint8_t meter, VoltageMeterReading* out) {
    resetVoltageMeterReading(out);
    // Only meter 0 exists. sagCompensated stays 0 unless a sag filter runs.
    if (meter != 0) return;
    out->filtered = meters.adc.filtered;
    out->unfiltered = meters.adc.unfiltered;
    out->sagCompensated = int16_t(meters.adc.sagFiltered);
}

void detectSagCompensation() {
    meters.sagConfigured = 0;
    for (const PidTuningSet& p : pidProfileSet().profiles) {
        if (p.vbat_sag_compensation > 0) meters.sagConfigured = 1;
    }
}

bool isSagCompensationConfigured() { return meters.sagConfigured != 0; }

void startEscVoltageMeter() {
    meters.esc = EscVoltageMeter{};
    const float step = meters.sagConfigured ? kSagStepS : kDisplayStepS;
    initLowPass1(&meters.esc.filter, meterFilterGain(batteryConfig().vbat_display_lpf_period, step));
}

void updateEscVoltageMeter() {
    const EscTelemetry* combined = lookupEscTelemetry(kEscCombinedIndex);
    // A missing combined record keeps the last values. An invalid record feeds 0 into the filter.
    if (!combined) return;
    const uint16_t value = isEscTelemetryValid(combined) ? combined->voltage : 0;
    meters.esc.unfiltered = value;
    meters.esc.filtered = uint16_t(applyLowPass1(&meters.esc.filter, float(value)));
}

void readEscVoltageMeter(VoltageMeterReading* out) {
    // The ESC meter leaves sagCompensated at 0.
    resetVoltageMeterReading(out);
    out->filtered = meters.esc.filtered;
    out->unfiltered = meters.esc.unfiltered;
}

void readEscVoltageOfMotor(uint8_t motor, VoltageMeterReading* out) { fromEscRecord(lookupEscTelemetry(motor), out); }

// Each time 100 ms or more has passed since the last tick, a 1 bit is appended. A move of more
// than 10 from the reference clears only the newest bit, and the value becomes the new reference.
void trackVoltageStability(VoltageStabilityTracker* t, uint16_t value, int32_t nowMs) {
    t->value = value;
    if (nowMs - t->timeMs >= 100) {
        t->bits = uint16_t((t->bits << 1) | 1);
        t->timeMs = nowMs;
    }
    const int32_t step = int32_t(value) - int32_t(t->reference);
    if (step > 10 || step < -10) {
        t->bits = uint16_t(t->bits & ~1u);
        t->reference = value;
    }
}

// Stable needs at least 10 of the latest 12 bits set; from cleared bits that takes ten steady
// ticks.
bool isVoltageStable(const VoltageStabilityTracker* t) { return __builtin_popcount(t->bits & 0x0FFFu) > 9; }

// This also zeroes the filters and the sag flag, so detection and the start functions must run
// again afterwards.
void resetVoltageMeters() { std::memset(static_cast<void*>(&meters), 0, sizeof meters); }

}  // namespace avq::fw
