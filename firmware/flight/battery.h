#pragma once
#include <cstdint>

#include "firmware/flight/current_meter.h"
#include "firmware/flight/voltage_meter.h"

// The battery monitor: voltage, current and charge drawn, the cell count and
// the battery's state, with the low-battery alerts and the low-voltage
// throttle cutoff.

namespace avq::fw {

enum BatteryStatus : int32_t {
    kBatteryOk = 0,
    kBatteryWarning = 1,
    kBatteryCritical = 2,
    kBatteryNotPresent = 3,
    kBatteryInit = 4,
};

struct LowVoltageCutoff {
    uint8_t enabled;
    uint8_t percentage;  // of the throttle still allowed
};

void startBatteryMonitor();
// The simulator target's pack: sets the cell count and from then on the
// target's values in the meter records win over the meter tasks.
void applyCellCount(uint8_t cells);
// The target's meter values: the loaded and the resting voltage (0.01 V),
// the current (0.01 A) and the charge drawn.
void feedSimulatedMeters(uint16_t volts, uint16_t restingVolts, int32_t amps, int32_t mAh);
// A pack that appears while disarmed asks for the PID profile of its cell
// count; the profile switch sits above this monitor and registers here when
// the layers are connected (none: no switch).
void setCellCountProfileHandler(void (*handler)(uint8_t cells));

// Task bodies (the alert tones: beepBatteryAlerts, beeper.h).
void runBatteryVoltageTask();
// mixedThrottle (0..1, the mixer's) drives the virtual current meter.
void runBatteryCurrentTask(uint32_t now, float mixedThrottle);
void checkBatteryPresence();
void evaluateBatteryAlerts(uint32_t now);
// The energy step of the alert evaluation on its own.
void updateConsumedWh();

int32_t readBatteryStatus();
int32_t readVoltageState();
int32_t readConsumptionState();
const char* batteryStatusName(int32_t status);
uint16_t readBatteryVoltage();        // 0.01 V
uint16_t readBatteryVoltageTenths();  // 0.1 V
uint16_t readBatteryVoltageRaw();
uint8_t readCellCount();
uint16_t readAverageCellVoltage();
float readSagCellVoltage();    // 0.01 V per cell
int32_t readBatteryCurrent();  // 0.01 A
int32_t readBatteryCurrentRaw();
int32_t readConsumedMah();
float readConsumedWh();
uint8_t readBatteryPercent();
bool isBatteryMeterConfigured();
bool isCurrentMeterConfigured();
LowVoltageCutoff readLowVoltageCutoff();
// True while the cutoff limits the throttle; percent gets the share allowed.
bool isBatteryThrottleLimited(uint8_t* percent);

// The meter records (feedSimulatedMeters writes them for the target).
const VoltageMeterState& voltageMeterState();
const CurrentMeterState& currentMeterState();

// Power-on state of the monitor and its meters.
void resetBatteryMonitor();

}  // namespace avq::fw
