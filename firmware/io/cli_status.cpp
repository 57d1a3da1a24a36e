/*
 * Carries out the command line's run-time commands. Each cli function takes the command name for
 * its error lines and a writable argument string, pulls tokens from it with nextCliToken, checks
 * them and answers through the cli print calls. The motor test and DShot programming both check
 * the motor index with acceptMotorIndex, which allows one output below the motor count, or 255 for
 * all. The status command builds its report from small printers for sensors, GPS, OSD and uptime,
 * then adds load, rates, voltage and arming blockers. The only state kept between commands is the
 * beeper row played last, which resetCliStatus sets back to -1.
 */
#include "firmware/io/cli_status.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "firmware/flight/accelerometer.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/beeper.h"
#include "firmware/io/cli_output.h"
#include "firmware/flight/gps.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_state.h"
#include "firmware/io/settings_table.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/display_port.h"
#include "firmware/base/dshot.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/io_resources.h"
#include "firmware/base/motor.h"
#include "firmware/base/number_text.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/serial.h"
#include "firmware/base/board_calls.h"

namespace avq::fw {

namespace {

// The motor index that means every output; acceptMotorIndex lets it through whatever the motor
// count.
constexpr int kAllMotors = 255;
// The DShot command value that cliDshotProg answers by printing ESC information instead of sending
// it.
constexpr int kEscInfoCommand = 6;

struct CommandState {
    int lastSound;  // row of the beeper table played last; -1 before any
};
// Starting before the first row means a bare play command plays row 0 first.
CommandState commands = {-1};

// A motor index as the motor tests read it: below the motor count, or 255
// for all; anything else is reported.
bool acceptMotorIndex(const char* command, int index) {
    // With four motors the accepted indexes are 0 to 3 and 255; 4 or -1 print "RANGE: 0 - 3." and
    // return false.
    const int count = readMotorCount();
    if (index == kAllMotors || (index >= 0 && index < count)) return true;
    cliPrintError(command, "INVALID OUTPUT NUMBER. RANGE: 0 - %d.", count - 1);
    return false;
}

const char* listName(int list, int index) {
    const ValueNameList& names = valueNameList(list);
    // Any index outside the list, negative ones included, gives "UNKNOWN" instead of a read past
    // the list's end.
    return index >= 0 && index < names.count ? names.names[index] : "UNKNOWN";
}

void printSensorLines() {
    cliPrint("GYRO: ");
    if (hasSensor(kSensorGyro)) {
        cliPrintLine("(1) %s enabled", listName(kGyroHardwareList, kGyroHardwareVirtual));
    } else {
        cliPrintLine("None");
    }
    // The accelerometer, barometer and compass lines appear only for sensors that are present; a
    // missing one gets no "None" line, unlike the gyro.
    if (hasSensor(kSensorAccelerometer)) cliPrintLine("%s: %s", "ACC", listName(15, accHardwareReport()));
    if (hasSensor(kSensorBarometer)) cliPrintLine("%s: %s", "BARO", listName(16, 11));
    if (hasSensor(kSensorCompass)) cliPrintLine("%s: %s", "MAG", listName(17, compassConfig().mag_hardware));
}

void printGpsLine() {
    cliPrint("GPS: ");
    if (!isFeatureActive(kFeatureGps)) {
        cliPrintLine("NOT ENABLED");
        return;
    }
    // The link state is printed before the port, so a GPS reached over MSP still shows whether it
    // is connected.
    cliPrint("%s", isGpsLinkUp() ? "connected, " : "NOT CONNECTED, ");
    const GpsConfig& gps = gpsConfig();
    if (gps.provider == kGpsMsp) {
        cliPrint("MSP, ");
    } else if (const SerialPortEntry* port = findPortConfigByFunction(FUNCTION_GPS)) {
        // The low four bits of the port's second baud index pick the rate; index 0 is printed as
        // AUTO inside the parentheses.
        const uint8_t baud = port->baudIndexes[1] & 0x0F;
        cliPrint("%s %ld (set to ", portNameOrDefault(port->identifier, "INVALID"), long(kBaudRates[baud]));
        if (baud == 0) {
            cliPrint("AUTO), ");
        } else {
            cliPrint("%ld), ", long(kBaudRates[baud]));
        }
    } else {
        cliPrint("NO PORT, ");
    }
    if (!gps.autoConfig) {
        cliPrint("auto config OFF");
    } else {
        cliPrint("%s", isGpsLinkUp() ? "configured" : "NOT CONFIGURED");
    }
    cliPrintLine(", version =  %s", "unknown");
}

void printOsdLine() {
    int32_t kind = 0;
    DisplaySurface* display = readOsdDisplayPort(&kind);
    // Without a display the kind is ignored, list entry 0 is printed, and no size follows.
    cliPrint("OSD: %s ", listName(kDisplayDeviceList, display ? kind : 0));
    if (display) cliPrint("(%u x %u)", unsigned(display->columns), unsigned(display->rows));
    // Two line ends: the first finishes the OSD line, the second leaves a blank line before the
    // uptime.
    cliPrintLineEnd();
    cliPrintLineEnd();
}

void printUptimeLine() {
    // Uptime comes from the simulated millisecond clock, cut to whole seconds; the time of day
    // follows only when the clock can supply one.
    cliPrint("System Uptime: %d seconds", int(getSimMillis() / 1000));
    DateTime now;
    if (readClockDateTime(&now)) {
        char text[kDateTimeTextSize];
        formatLocalDateTimeIso(text, &now);
        cliPrint(", Current Time: %s", text);
    }
    cliPrintLineEnd();
}

// Turns a period in microseconds into a rate in hertz: 125 us gives 8000. A zero or negative
// period gives 0 instead of a division by it.
int ratePer(int32_t intervalUs) { return intervalUs > 0 ? int(1000000 / intervalUs) : 0; }

void printEscInfo(int motor) {
    cliPrintLine("Info for ESC %d:", motor);
    cliPrintLine("No Info.");
}

}  // namespace

void cliMotor(const char* command, char* args) {
    char* cursor = args;
    const char* indexText = nextCliToken(&cursor);
    if (!indexText) {
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    const int index = std::atoi(indexText);
    if (!acceptMotorIndex(command, index)) return;
    // The index is checked and echoed before the value is read, so a bad value still leaves the
    // "Using output" line printed.
    cliPrintLine(index == kAllMotors ? "Using all outputs." : "Using output %d.", index);
    const char* valueText = nextCliToken(&cursor);
    // Exactly two tokens are required: a missing value or any third token is rejected.
    if (!valueText || nextCliToken(&cursor)) {
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    const int value = std::atoi(valueText);
    // atoi gives 0 for text that is not a number, so such a value falls below 1000 and is rejected
    // here.
    if (value < 1000 || value > 2000) {
        cliPrintError(command, "VALUE NOT BETWEEN 1000 AND 2000");
        return;
    }
    // The 1000 to 2000 value is converted to the motor driver's units before it is stored among
    // the disarmed-motor values.
    const float deviceValue = externalToMotorValue(uint16_t(value));
    float* disarmed = disarmedMotorValues();
    if (index == kAllMotors) {
        // All kMaxMotors slots are written, not just the first readMotorCount of them.
        for (int i = 0; i < kMaxMotors; ++i) disarmed[i] = deviceValue;
        cliPrintLine("all motors: %d", value);
    } else {
        disarmed[index] = deviceValue;
        cliPrintLine("motor %d: %d", index, value);
    }
}

void cliPlaySound(const char* command, char* args) {
    int row;
    // With an argument the row is used as given; a row without a name ends the command with a
    // plain line, not an error.
    if (args[0] != '\0') {
        row = std::atoi(args);
        if (!beeperModeNameAt(row)) {
            cliPrintLine("No sound for index %d", row);
            return;
        }
    } else {
        const int count = beeperModeCount();
        row = commands.lastSound;
        int tries = 0;
        do {
            // Steps forward from the last row, wrapping to 0, until a row has a name: with count 5
            // and last row 4 it tries 0 next. tries stops the walk after count steps, so a table
            // with no named row still ends the loop.
            row = row + 1 >= count ? 0 : row + 1;
        } while (!beeperModeNameAt(row) && ++tries < count);
        if (!beeperModeNameAt(row)) {
            cliPrintError(command, "ERROR PLAYING SOUND");
            return;
        }
    }
    // The row is stored whether it was given or found, so the next bare command goes on from it.
    commands.lastSound = row;
    // Any sound already playing is stopped before the new one starts.
    hushBeeper();
    cliPrintLine("Playing sound %d: %s", row, beeperModeNameAt(row));
    startBeeper(beeperModeIdAt(row));
}

void cliStatus(const char*, char*) {
    // The clock is shown in whole megahertz, with the remainder dropped.
    cliPrintLine("MCU: %s CLK=%dMHz", mcuTypeName(), int(board().clockHz() / 1000000));
    cliPrintLine("STACK: %db (0x%x)", int(reportedStackSize()), unsigned(reportedStackAddress()));
    cliPrintLine("CONFIG: %s (%db / %db)", isBoardConfigured() ? "CONFIGURED" : "UNCONFIGURED",
                 int(storedConfigBytes()), int(configStorageBytes()));
    cliPrintLineEnd();
    cliPrintLine("DEVICES DETECTED:");
    printSensorLines();
    printGpsLine();
    printOsdLine();
    printUptimeLine();
    // Load is capped at 100 percent for the display.
    const int load = getAverageLoadPercent() > 100 ? 100 : getAverageLoadPercent();
    const int32_t gyroInterval = getTaskLastIntervalUs(kTaskGyro);
    const int rxRate = isRxRateKnown() ? int(readRxFrameRateHz()) : 0;
    cliPrintLine("CPU:%d%%, cycle time: %d, GYRO rate: %d, RX rate: %d, System rate: %d", load, int(gyroInterval),
                 ratePer(gyroInterval), rxRate, ratePer(getTaskLastIntervalUs(kTaskSystemLoad)));
    const uint16_t volts = readBatteryVoltage();
    // The voltage is in hundredths of a volt: 1234 prints as 12.34V.
    cliPrintLine("Voltage: %d.%02dV (%dS battery - %s)", volts / 100, volts % 100, int(readCellCount()),
                 batteryStatusName(readBatteryStatus()));
    cliPrint("Arming disable flags:");
    const uint32_t blockers = readArmingBlockers();
    // Each set bit of the blocker word is named, lowest first; bits at or above
    // kArmingBlockerCount are not printed.
    for (int bit = 0; bit < kArmingBlockerCount; ++bit) {
        if (blockers & (1u << bit)) cliPrint(" %s", armingBlockerName(1u << bit));
    }
    cliPrintLineEnd();
}

void cliTasks(const char*, char*) {
    const bool statistics = systemConfig().task_statistics != 0;
    if (statistics) {
        cliPrintLine("Task list             rate/hz  max/us  avg/us maxload avgload  total/ms   late    run reqd/us");
    } else {
        cliPrintLine("Task list");
    }
    int totalLoadTenths = 0;
    for (int id = 0; id < kTaskCount; ++id) {
        TaskReport report;
        describeTask(id, &report);
        if (!report.runnable) continue;
        // The rate is 10,000,000 divided by averageInterval, rounded to nearest by adding half the
        // divisor first: an interval of 1250 gives 8000. A zero interval gives 0.
        const int rate =
            report.averageInterval ? int((10000000u + report.averageInterval / 2) / report.averageInterval) : 0;
        cliPrint("%02d - (%15s) ", id, report.name);
        if (statistics) {
            // Loads are kept in tenths of a percent. The peak uses run time over 1000, and the
            // average uses run time over 10000 because that time is ten times finer: rate 1000
            // with longestRun 50 gives 50, printed 5.0%.
            const int maxLoad = rate * int(report.longestRun) / 1000;
            const int averageLoad = rate * int(report.averageRunTime) / 10000;
            // The serial task is left out of the total.
            if (id != kTaskSerial) totalLoadTenths += averageLoad;
            cliPrintLine("%6d %7d %7d %4d.%1d%% %4d.%1d%% %9d %6d %6d %7d", rate, int(report.longestRun),
                         int(report.averageRunTime / 10), maxLoad / 10, maxLoad % 10, averageLoad / 10,
                         averageLoad % 10, int(report.totalRunTime / 1000), int(report.lateCount), int(report.runCount),
                         int(report.expectedAtSelection));
        } else {
            cliPrintLine("%6d", rate);
        }
        // Each listed task's peak is cleared after it is shown, so the next listing starts fresh;
        // tasks that are not runnable keep theirs.
        clearTaskPeakTime(id);
    }
    // Without statistics there are no checker or total lines, and the checker's peak is not
    // cleared.
    if (!statistics) return;
    CheckerTimingInfo checker;
    getCheckerTimingInfo(&checker);
    cliPrintLine("RX Check Function %19d %7d %25d", int(checker.longest), int(checker.averageDuration),
                 int(checker.total / 1000));
    cliPrintLine("Total (excluding SERIAL) %33d.%1d%%", totalLoadTenths / 10, totalLoadTenths % 10);
    if (activeDebugMode() == kDebugSchedulerDeterminism)
        cliPrintLine("Scheduler start cycles %d guard cycles %d", int(schedulerLastGyroTarget()),
                     int(schedulerTaskGuard()));
    clearCheckerPeakTime();
}

void cliRcSmoothingInfo(const char*, char*) {
    if (!receiverConfig().rc_smoothing) {
        cliPrintLine("# RC Smoothing Type: OFF");
        return;
    }
    cliPrintLine("# RC Smoothing Type: FILTER");
    const RcSmoothingState& state = rcSmoothingState();
    // The detected frame rate is shown only when the cutoffs are derived automatically.
    if (usesAutoRcSmoothing()) {
        cliPrint("# Detected Rx frequency: ");
        if (isRxRateKnown()) {
            cliPrintLine("%dHz", int(readRxFrameRateHz()));
        } else {
            cliPrintLine("NO SIGNAL");
        }
    }
    // A nonzero configured cutoff marks the active value as manual; zero marks it as automatic.
    cliPrintLine("# Active setpoint and FF cutoff: %dhz %s", int(state.setpointCutoff),
                 state.setpointCutoffSetting ? "(manual)" : "(auto)");
    cliPrintLine("# Active throttle cutoff: %dhz %s", int(state.throttleCutoff),
                 state.throttleCutoffSetting ? "(manual)" : "(auto)");
}

void cliDshotTelemetryInfo(const char*, char*) {
    if (!hasLiveDshotTelemetry()) {
        cliPrintLine("Dshot telemetry not enabled");
        return;
    }
    // These counters are fixed at zero in this report.
    cliPrintLine("Dshot reads: %u", 0u);
    cliPrintLine("Dshot invalid pkts: %u", 0u);
    cliPrintLine("Dshot directionChange cycles: %u, micros: %u", 0u, 0u);
    cliPrintLineEnd();
    cliPrintLine("Motor    Type   eRPM    RPM     Hz   TEMP    VCC   CURR  ST/EV   DBG1   DBG2   DBG3");
    cliPrintLine("=====  ====== ====== ====== ====== ====== ====== ====== ====== ====== ====== ======");
    for (int m = 0; m < readMotorCount(); ++m) {
        const DshotTelemetry& t = *dshotTelemetry(uint8_t(m));
        // Each telemetry type bit that is set prints its letter, otherwise a dash: bits 0 to 3
        // give R, T, V and C, and bit 7 gives S.
        auto kind = [&t](int bit, char letter) { return (t.kinds & (1u << bit)) ? letter : '-'; };
        const int rpm = int(readMotorRpm(uint8_t(m)));
        // eRPM is stored in hundreds and multiplied back; the Hz column is the RPM divided by 60.
        cliPrint("%5d   %c%c%c%c%c %6d %6d %6d", m + 1, kind(0, 'R'), kind(1, 'T'), kind(2, 'V'), kind(3, 'C'),
                 kind(7, 'S'), int(t.erpm) * 100, rpm, rpm / 60);
        // Extended entry 2 is read as quarter volts: 49 prints as 12.25.
        const int quarterVolts = t.extended[2];
        cliPrintLine(" %6d %3d.%02d %6d %6d %6d %6d %6d", int(t.extended[1]), quarterVolts / 4, (quarterVolts % 4) * 25,
                     int(t.extended[3]), int(t.extended[7]), int(t.extended[4]), int(t.extended[5]),
                     int(t.extended[6]));
    }
    cliPrintLineEnd();
    // Two rows of zeros, 22 and then 21 values, end the report.
    for (int i = 0; i < 22; ++i) cliPrint("%u ", 0u);
    cliPrintLineEnd();
    for (int i = 0; i < 21; ++i) cliPrint("%u ", 0u);
    cliPrintLineEnd();
}

void cliDshotProg(const char* command, char* args) {
    char* cursor = args;
    const char* indexText = nextCliToken(&cursor);
    // Fails unless the motors use DShot and a motor index is given.
    if (!motorsUseDshot() || !indexText) {
        cliPrintError(command, "PARSING FAILED");
        return;
    }
    const int index = std::atoi(indexText);
    if (!acceptMotorIndex(command, index)) return;
    bool stopped = false;
    while (const char* t = nextCliToken(&cursor)) {
        const int value = std::atoi(t);
        // An out-of-range command prints an error, and the loop goes on to the next token instead
        // of stopping.
        if (value < 0 || value > kDshotMaxCommand) {
            cliPrintError(command, "INVALID COMMAND. RANGE: 1 - %d.", kDshotMaxCommand);
            continue;
        }
        // Motor outputs are disabled once, before the first valid command, and enabled again after
        // the last; if no command is valid they are never touched.
        if (!stopped) {
            disableMotorOutputs();
            stopped = true;
        }
        if (value == kEscInfoCommand) {
            if (!isFeatureActive(kFeatureEscSensor)) {
                cliPrintLine("Not supported.");
            } else if (index == kAllMotors) {
                for (int m = 0; m < readMotorCount(); ++m) printEscInfo(m);
            } else {
                printEscInfo(index);
            }
        } else {
            // Any other command goes to the chosen motor, or to all of them for index 255, with
            // the blocking flag.
            issueDshotCommand(uint8_t(index), readMotorCount(), uint8_t(value), kDshotCommandBlocking);
        }
        cliPrintLine("Command Sent: %d", value);
    }
    if (stopped) enableMotorOutputs();
}

// Forwarding would hold the firmware's thread; this board answers as a board
// whose ports cannot be bridged.
void cliSerialPassthrough(const char* command, char* args) {
    char* cursor = args;
    const char* tokens[9];
    int count = 0;
    while (const char* t = nextCliToken(&cursor)) {
        // At most eight tokens are kept; a ninth prints its position and text and ends the
        // command.
        if (count == 8) {
            cliPrintLine("Unexpected argument %d (%s)", count + 1, t);
            return;
        }
        tokens[count++] = t;
    }
    if (count == 0) {
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    const char* name = tokens[0];
    // The first token is a port if it names a serial port, "cli" or "esc_sensor", compared without
    // case. Otherwise it must be a whole decimal number: "2" passes and "2x" fails.
    const bool named =
        portIdFromName(name, strcasecmp) >= 0 || strcasecmp(name, "cli") == 0 || strcasecmp(name, "esc_sensor") == 0;
    if (!named) {
        char* end = nullptr;
        std::strtol(name, &end, 10);
        if (end == name || *end != '\0') {
            cliPrintLine("Failed parsing port%d (%s)", 1, name);
            return;
        }
    }
    // A port that passes is only echoed and reported as not opened; the other tokens are not used.
    cliPrintLine("Port%d: %s", 1, name);
    cliPrintLine("Port%d could not be opened.", 1);
}

void cliGpsPassthrough(const char*, char*) {
    // GPS forwarding uses the command line's own port; only a failure prints a line.
    if (!runGpsPassthrough(cliPort())) cliPrintLine("GPS forwarding failed");
}

// Forgets the last sound, so the next bare play command starts again at row 0.
void resetCliStatus() { commands = {-1}; }

}  // namespace avq::fw
