/*
 * Hands the lower layers the routines they call upwards through: the reboot handler, the
 * parameter-group registry, the configuration-store actions, the scheduler's hooks, the PID
 * profile switches, the flight recorder, OSD and CLI services, and the menu links.
 * connectFirmwareLayers is the single entry point. It only passes function pointers and small
 * records of them to setters.
 */
#include "firmware/system/wiring.h"

#include "firmware/base/board_calls.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/io_hooks.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/rx_task.h"
#include "firmware/flight/stick_commands.h"
#include "firmware/io/camera_control.h"
#include "firmware/io/cli.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/menu_pages.h"
#include "firmware/io/menus.h"
#include "firmware/io/osd.h"
#include "firmware/system/configuration.h"
#include "firmware/system/param_group_registry.h"
#include "firmware/system/task_table.h"

namespace avq::fw {

void connectFirmwareLayers(void (*reboot)()) {
    setRebootHandler(reboot);
    installParamGroupRegistry();
    installConfigStoreActions();
    // The scheduler gets the first task record from the table. It also gets the receiver poll
    // wrapped so that its third argument is true only while rxTaskState() returns zero.
    setSchedulerHooks(
        SchedulerHooks{lookupTaskRecord(0), activeGyroDevice, isPidCycleDue, isMidPidCycle,
                       [](uint32_t now, int32_t sinceLastRun) { pollReceiver(now, sinceLastRun, rxTaskState() == 0); },
                       [] { checkRxLossTimeout(); }, advanceFailsafe});
    setCellCountProfileHandler(switchPidProfileForCellCount);
    setPidProfileSwitch(switchPidProfile);
    setIoHooks(IoHooks{advanceFlightRecorder, recordFlightEvent, closeFlightLog, isFlightRecorderConfigured,
                       isFlightRecorderAlwaysOn, suppressOsdStats, isMenuOpen, isCliSessionOpen, setOsdVisualBeep,
                       readOsdProfile, switchOsdProfile});
    linkMenus(MenuLinks{mainMenuPage, saveExitMenuPage, isCameraMenuOpen});
}

}  // namespace avq::fw
