/*
 * Boots the simulator firmware in a fixed order: print output, the simulated system and the task
 * records first. Configuration storage comes next; it is replaced by defaults when loading fails,
 * the version is not current or the stored board identifier is not the simulator's. Set-up that
 * reads the configuration follows: serial ports, four motors, beeper, gyro and PID loop, and
 * mixer. The start-up beeps, OSD display choice, motor enabling and task setup close the sequence.
 * bootOsdDisplay returns the display picked during boot, or null when none was.
 */
#include "firmware/flight/startup.h"

#include <strings.h>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_config_hooks.h"
#include "firmware/flight/task_table.h"
#include "firmware/io/io_groups.h"
#include "firmware/platform/config.h"
#include "firmware/platform/config_groups.h"
#include "firmware/platform/eeprom_image.h"
#include "firmware/platform/motor.h"
#include "firmware/platform/print_format.h"
#include "firmware/platform/serial.h"
#include "firmware/target/display_canvas.h"
#include "firmware/target/sim_platform.h"

namespace avq {

namespace {

constexpr uint8_t kQuadMotorCount = 4;
constexpr uint32_t kBeeperSystemInitBit = 1u << 16;
constexpr int kStartupBeepRounds = 10;
constexpr uint32_t kStartupBeepMs = 25;

// Display devices (`osd_displayport_device`) and the HD video system.
constexpr uint8_t kDisplayNone = 0;
constexpr uint8_t kDisplayAuto = 1;
constexpr uint8_t kDisplayMax7456 = 2;
constexpr uint8_t kVideoSystemHd = 3;

DisplaySurface* osdDisplay = nullptr;

// The OSD's display: the simulator's own canvas, or none with feature OSD
// dropped at once.
void chooseOsdDisplay() {
    // Null unless a display is picked below. An HD video system keeps feature OSD on with no
    // display.
    osdDisplay = nullptr;
    if (!isFeatureActive(kFeatureOsd)) return;
    if (videoSystemConfig().vcd_video_system == kVideoSystemHd) return;
    const uint8_t device = osdConfig().osd_displayport_device;
    if (device == kDisplayAuto || device == kDisplayMax7456) {
        DisplaySurface* display = nullptr;
        // If the open fails, feature OSD stays on only when MAX7456 is named explicitly; the
        // display is then whatever the open left. Auto drops the feature.
        if (openSimOsdDisplay(&videoSystemConfig(), &display) || device == kDisplayMax7456) {
            osdDisplay = display;
        } else {
            dropFeaturesNow(kFeatureOsd);
        }
    } else if (device == kDisplayNone || device > 3) {
        dropFeaturesNow(kFeatureOsd);
    }
}

void startupBeeps() {
    // Ten rounds of 25 ms off and 25 ms on take about 500 ms. When the system-init beep is
    // switched off, the timing is kept but the beeper stays silent.
    const bool silent = (beeperConfig().beeperOffFlags & kBeeperSystemInitBit) != 0;
    for (int round = 0; round < kStartupBeepRounds; ++round) {
        requestDelayMs(kStartupBeepMs);
        if (!silent) setBeeperState(true);
        requestDelayMs(kStartupBeepMs);
        setBeeperState(false);
    }
}

}  // namespace

bool isSimulatorBoardIdentifier(const char* identifier) {
    // The count of 5 includes the terminator, so the match is exact apart from case: "sitl"
    // passes, "SITL2" fails, and null gives false.
    return identifier && strncasecmp(identifier, "SITL", 5) == 0;
}

DisplaySurface* bootOsdDisplay() { return osdDisplay; }

void bootFirmware() {
    setupPrintSink();
    initSimulatedSystem();

    linkTaskRecords();
    earlyInitStub();

    openConfigStorage();
    repairStoredConfigIfInvalid();
    const bool loaded = loadConfiguration();
    // The buffer is one byte longer and zero-filled, so the copy is terminated even when the
    // stored field uses every byte.
    char identifier[sizeof systemConfig().boardIdentifier + 1] = {};
    for (size_t i = 0; i < sizeof systemConfig().boardIdentifier; ++i) identifier[i] = systemConfig().boardIdentifier[i];
    if (!loaded || !hasCurrentConfigVersion() || !isSimulatorBoardIdentifier(identifier)) {
        restoreDefaultConfiguration();
    }

    initTimerStub();
    setupSerialPortTable(isFeatureActive(kFeatureSoftSerial));
    startMotorDevice(kQuadMotorCount);

    const BeeperOutputConfig& beeper = beeperOutputConfig();
    initBeeperOutput(beeper.ioTag, beeper.beeper_inversion != 0, beeper.beeper_frequency);

    fixGyroAndLoopSettings();
    preparePidLoop(currentPidProfile());
    applyMixerProfile();

    startupBeeps();

    chooseOsdDisplay();

    runMotorPostInit();
    enableMotorOutputs();

    debugInit();
    unusedPinsInit();

    setupTasks();
}

}  // namespace avq
