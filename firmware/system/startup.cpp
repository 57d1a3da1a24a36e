/*
 * Brings the firmware up in a fixed sequence. It finishes any leftover flight log and wires the
 * layers, restarts the runtime words and flight modules, then loads or replaces the configuration.
 * Next it brings up the devices and sensors, derives the loop rates, beeps, and starts the
 * services along with the OSD display. Last it holds arming off for the boot grace, enables the
 * motors and sets up the tasks. Later steps read what earlier ones set: the loop step uses the
 * settings the configuration step loaded, and setupTasks uses the detected sensors. The OSD
 * display chosen is kept in a file-level pointer.
 */
#include "firmware/system/startup.h"

#include <strings.h>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/motor.h"
#include "firmware/base/print_format.h"
#include "firmware/base/serial.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/altitude.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/autopilot.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/dispatch.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/flight_inputs.h"
#include "firmware/flight/flight_statistics.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/camera_control.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/menus.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_display_port.h"
#include "firmware/io/osd.h"
#include "firmware/system/config_validation.h"
#include "firmware/system/configuration.h"
#include "firmware/system/task_table.h"
#include "firmware/system/wiring.h"

namespace avq::fw {

namespace {

// The code the board flashes when no gyro is detected on a configured board.
constexpr int32_t kNoGyroFailureCode = 1;
// When this bit is set in beeperOffFlags, the start-up beeps are silenced. Both delays still run,
// so a silent boot takes the same time.
constexpr uint32_t kBeeperSystemInitBit = 1u << 16;
// 10 rounds of 25 ms on and 25 ms off request 500 ms of delay in all.
constexpr int kStartupBeepRounds = 10;
constexpr uint32_t kStartupBeepMs = 25;

// Display devices (`osd_displayport_device`).
constexpr uint8_t kDisplayAuto = 1;
constexpr uint8_t kDisplayMax7456 = 2;
constexpr uint8_t kDisplayMsp = 3;

// Set by chooseOsdDisplay. It is null when the OSD is off or no display was found, and
// bootServices then gives the menus an MSP display port of their own.
DisplaySurface* osdDisplay = nullptr;

// The words a reboot must not carry over: blockers, armed state, modes,
// detected sensors and debug output. The GPS state flags stay (the home
// position is the GPS module's).
void restartRuntimeWords() {
    // The flags are read before resetRuntimeState clears them and are set again afterwards.
    const uint8_t stateFlags = readStateFlags();
    resetRuntimeState();
    setStateFlag(stateFlags);
}

// No display for the OSD: it runs without one and the feature is dropped.
void startOsdWithoutDisplay() {
    startOsd(nullptr, kOsdDisplayNone);
    dropFeaturesNow(kFeatureOsd);
}

// The OSD's display: the simulator's own canvas, the MSP display port, or
// none with feature OSD dropped at once.
void chooseOsdDisplay() {
    // Cleared first so that a boot with the OSD off leaves no display from an earlier boot.
    osdDisplay = nullptr;
    if (!isFeatureActive(kFeatureOsd)) return;
    // HD video always uses the MSP display port, whatever osd_displayport_device says.
    if (videoSystemConfig().vcd_video_system == kVideoSystemHd) {
        osdDisplay = startMspDisplayPort();
        startOsd(osdDisplay, kOsdDisplayMsp);
        return;
    }
    const uint8_t device = osdConfig().osd_displayport_device;
    // For Max7456 the simulator path is taken even when opening fails, so the OSD may start with a
    // null display. Auto falls back to the MSP port and then to no display. For example, Auto with
    // a failed open and a null MSP port ends in startOsdWithoutDisplay.
    if (device == kDisplayAuto || device == kDisplayMax7456) {
        DisplaySurface* display = nullptr;
        if (board().openOsdDisplay(videoSystemConfig().vcd_video_system, &display) || device == kDisplayMax7456) {
            osdDisplay = display;
            startOsd(osdDisplay, kOsdDisplaySimulator);
        } else if ((osdDisplay = startMspDisplayPort()) != nullptr) {
            startOsd(osdDisplay, kOsdDisplayMsp);
        } else {
            startOsdWithoutDisplay();
        }
    } else if (device == kDisplayMsp) {
        osdDisplay = startMspDisplayPort();
        startOsd(osdDisplay, kOsdDisplayMsp);
    } else {
        startOsdWithoutDisplay();
    }
}

void startupBeeps() {
    const bool silent = (beeperConfig().beeperOffFlags & kBeeperSystemInitBit) != 0;
    for (int round = 0; round < kStartupBeepRounds; ++round) {
        requestDelayMs(kStartupBeepMs);
        if (!silent) setBeeperState(true);
        requestDelayMs(kStartupBeepMs);
        setBeeperState(false);
    }
}

}  // namespace

// A null identifier is rejected before the compare. For example, "sitl" matches, while "SITL2"
// does not because its fifth character is not the terminator.
bool isSimulatorBoardIdentifier(const char* identifier) {
    return identifier && strncasecmp(identifier, "SITL", 5) == 0;
}

DisplaySurface* bootOsdDisplay() { return osdDisplay; }

void resetBootState() { osdDisplay = nullptr; }

void resetFlightModulesForBoot() {
    resetFlightInputs();
    resetPidLoop();
    resetBatteryMonitor();
    resetEscSensor();
    resetDispatch();
    resetFlightStatistics();
    resetAltitudeEstimate();
    resetAutopilot();
    resetGpsRescue();
}

namespace {

// A stored configuration that fails to load, is from another version or another board is replaced by the defaults.
void bootConfiguration() {
    // The image is repaired before it is loaded, so the load reads either the stored image or
    // freshly written defaults.
    openConfigStorage();
    repairStoredConfigIfInvalid();
    const bool loaded = loadConfiguration();
    // Before the identifier check below may reset the groups: the identity
    // comes from the image.
    loadBoardIdentity();
    // The extra zero byte terminates the identifier even when the stored field is full. The bytes
    // are copied one by one into that buffer.
    char identifier[sizeof systemConfig().boardIdentifier + 1] = {};
    for (size_t i = 0; i < sizeof systemConfig().boardIdentifier; ++i)
        identifier[i] = systemConfig().boardIdentifier[i];
    // Any one of the three conditions replaces the configuration with the defaults and writes
    // them.
    if (!loaded || !hasCurrentConfigVersion() || !isSimulatorBoardIdentifier(identifier)) {
        restoreDefaultConfiguration();
    }
    // This runs after the possible reset, so the debug mode comes from the groups now in force.
    setActiveDebugMode(systemConfig().debug_mode);
}

void bootDevicesAndSensors() {
    board().initTimers();
    // The table is rebuilt now that the loaded features say whether soft serial is on.
    setupSerialPortTable(isFeatureActive(kFeatureSoftSerial));
    startMixer(mixerConfig().mixerMode);
    startMotorDevice(readMotorCount());

    const BeeperOutputConfig& beeper = beeperOutputConfig();
    resetBeeper();
    board().initBeeper(beeper.ioTag, beeper.beeper_inversion != 0, beeper.beeper_frequency);

    clearGyroHardwareReport();
    setupBoardAlignment();
    // A missing gyro always raises the arming blocker, but the failure code is flashed only on a
    // configured board.
    if (!detectSensors()) {
        if (isBoardConfigured()) board().flashFailureCode(kNoGyroFailureCode);
        raiseArmingBlocker(kArmingBlockerNoGyro);
    }
}

void bootFlightLoop() {
    // The denominator is set before validation, which may change the gyro and loop settings, and
    // set again from the repaired value. The motor telemetry period and the gyro filters then use
    // the final loop period.
    setPidProcessDenom(pidLoopConfig().pid_process_denom);
    fixGyroAndLoopSettings();
    setPidProcessDenom(pidLoopConfig().pid_process_denom);
    setupMotorTelemetry(static_cast<uint32_t>(pidLoopPeriodUs()));
    setupGyroFilters();
    preparePidLoop(currentPidProfile());
    applyMixerProfile();
}

void bootServices() {
    refreshRotationMatrix();
    initFailsafe();
    startReceiver();

    if (isFeatureActive(kFeatureGps)) startGps();
    if (isFeatureActive(kFeatureEscSensor)) startEscSensor();
    startFlightRecorder();

    // Accelerometer calibration starts at boot only for the gimbal mixer; gyro and baro
    // calibration always start.
    if (mixerConfig().mixerMode == kMixerGimbal) beginAccCalibration();
    beginGyroCalibration(false);
    beginBaroCalibration();

    startAltitudeEstimate();
    startAutopilot();
    startBatteryMonitor();
    startCameraControl();
    startDispatch();
    setupActiveBoxes();
    startMspPorts();
    resetMenuDisplays();

    // When no OSD display was chosen, the menus get an MSP display port instead.
    chooseOsdDisplay();
    if (!osdDisplay) attachMenuDisplay(startMspDisplayPort());
}

}  // namespace

void bootFirmware() {
    // A log left open by the run before keeps everything it recorded.
    finishFlightLog();
    // bootFirmware names itself as the boot entry, so a reboot runs this same function again in
    // place.
    connectFirmwareLayers(bootFirmware);
    setupPrintSink();
    board().initSystem();

    linkTaskRecords();
    // A reboot starts from the power-on state of every flight module; the
    // configuration load below re-derives what the settings decide.
    restartRuntimeWords();
    resetFlightModulesForBoot();
    board().earlyInit();

    bootConfiguration();
    bootDevicesAndSensors();
    bootFlightLoop();
    startupBeeps();
    bootServices();

    // Raised only after every service has started, so arming stays blocked through the boot grace.
    raiseArmingBlocker(kArmingBlockerBootGrace);

    runMotorPostInit();
    enableMotorOutputs();

    // GPS rescue starts only with the GPS feature, and only after the motor outputs are enabled.
    if (isFeatureActive(kFeatureGps)) startGpsRescue();

    board().initDebug();
    board().initUnusedPins();

    // Last, because the task setup reads the detected sensors, the loop periods and the features
    // set above.
    setupTasks();
}

}  // namespace avq::fw
