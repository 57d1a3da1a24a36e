/*
 * Returns every module to its power-on state in layer order: base, then flight, then I/O, then
 * system. The layers are connected first, with bootFirmware named as the boot entry. The parameter
 * groups are reset before anything that reads them. Last, it drops any pending reboot request and
 * resets the board when one is attached.
 */
#include "firmware/system/firmware_state.h"

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/dshot.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/io_resources.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/base/print_format.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/serial.h"
#include "firmware/base/sim_sensors.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/crash_flip.h"
#include "firmware/flight/current_meter.h"
#include "firmware/flight/feedforward.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/inflight_adjustments.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer_3d.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/rpm_filter.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/rx_task.h"
#include "firmware/flight/voltage_meter.h"
#include "firmware/io/camera_control.h"
#include "firmware/io/cli.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/menus.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"
#include "firmware/io/msp_display_port.h"
#include "firmware/io/osd.h"
#include "firmware/system/param_group_registry.h"
#include "firmware/system/startup.h"
#include "firmware/system/task_table.h"
#include "firmware/system/wiring.h"

namespace avq::fw {

void resetFirmwareState() {
    connectFirmwareLayers(bootFirmware);

    // Base: settings at their defaults, then the modules that read them.
    resetAllParamGroups();
    // Zeroes the command line's copy buffers and the hash words of the last load; the live groups
    // were reset just before.
    resetParamGroupCopies();
    resetConfigState();
    resetConfigImageState();
    resetDebugOutput();
    resetPrintSink();
    resetClock();
    resetSpareRecord();
    // Builds the table with soft serial off; each boot rebuilds it according to whether the soft
    // serial feature is active.
    setupSerialPortTable(false);
    resetSimulatedSensors();
    resetMotorLayer();
    resetDshotState();
    resetScheduler();

    // Flight.
    resetRuntimeState();
    // This is the same set of flight modules that bootFirmware resets on every reboot.
    resetFlightModulesForBoot();
    resetActiveProfile();
    resetFeedforward();
    resetRcSmoothing();
    resetMixer3d();
    resetCrashFlip();
    resetRpmFilter();
    resetCurrentMeters();
    resetVoltageMeters();
    resetLinkStats();
    resetBeeper();
    resetBoardIdentity();
    resetInflightAdjustments();
    resetGps();
    resetRxTask();

    // I/O.
    resetCli();
    resetCameraControl();
    resetMsp();
    resetMspCommands();
    resetModeBoxes();
    resetOsd();
    resetMenus();
    resetMspDisplayPort();
    resetFlightRecorder();

    // System.
    linkTaskRecords();
    // Forgets the display the OSD was given at the last boot.
    resetBootState();

    clearRebootRequest();
    // Without an attached board, only the firmware's own state is reset.
    if (isBoardAttached()) board().resetBoard();
}

}  // namespace avq::fw
