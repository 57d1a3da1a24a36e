/*
 * Runs the receiver work as a three-step cycle, one step per scheduler run: step 0 reads a frame,
 * step 1 updates the modes, step 2 refreshes the RC commands and rechecks arming. It keeps a
 * learned duration for each step in 1/64 us and passes the coming step's duration to the
 * scheduler.
 */
#include "firmware/flight/rx_task.h"

#include "firmware/base/board_calls.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/rx_update.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

struct RxTask {
    uint8_t state;
    int32_t learned[3];  // 1/64 us
};

RxTask rx = {};

}  // namespace

bool checkRxTask(uint32_t, int32_t) { return rx.state != 0 || isRxDataPending(); }

void runRxTask(uint32_t now) {
    const uint32_t start = getSimMicros();
    // The step is captured before the switch changes rx.state, so the timing below is charged to
    // the step that just ran.
    const uint8_t state = rx.state;
    switch (state) {
    case 0:
        excludeTaskRateFromStats();
        // A false result leaves the task on step 0, so the mode step only follows a processed
        // frame.
        rx.state = processRxFrame(now) ? 1 : 0;
        break;
    case 1:
        excludeTaskRateFromStats();
        updateModes(now);
        rx.state = 2;
        break;
    default:
        refreshRcCommandValues(isFailsafeEngaged());
        recheckArmingWhileDisarmed();
        rx.state = 0;
        break;
    }
    if (isTaskDurationExcluded()) return;
    int32_t& learned = rx.learned[state];
    const int32_t anticipated = plannedTaskStateUs();
    // If the scheduler's plan disagrees, the learned value restarts from it. It then jumps to any
    // longer run (elapsed plus 1 us) and otherwise sinks by 1/64 us per run: 640 with a 4 us run
    // becomes 639, and with a 12 us run it becomes 832.
    if (learned / 64 != anticipated) learned = anticipated * 64;
    const int32_t elapsed = static_cast<int32_t>(getSimMicros() - start) + 1;
    if (elapsed * 64 > learned) {
        learned = elapsed * 64;
    } else {
        learned -= 1;
    }
    planNextTaskStateUs(rx.learned[rx.state] / 64);
    if (activeDebugMode() == kDebugRxStateTime) setDebugValue(state, learned / 64);
}

uint8_t rxTaskState() { return rx.state; }
int32_t rxTaskLearnedTime(int state) { return state >= 0 && state < 3 ? rx.learned[state] : 0; }
void resetRxTask() { rx = {}; }

}  // namespace avq::fw
