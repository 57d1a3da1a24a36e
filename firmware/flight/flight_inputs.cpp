/*
 * Returns the flight input modules to their start state in a fixed order and runs sensor
 * detection.
 */
#include "firmware/flight/flight_inputs.h"

#include "firmware/flight/accelerometer.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/rc_stats.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/rx_update.h"
#include "firmware/flight/stick_commands.h"

namespace avq::fw {

void resetFlightInputs() {
    resetGyro();
    resetAccelerometer();
    resetBarometer();
    resetCompass();
    resetAttitude();
    resetReceiver();
    resetModeActivation();
    resetArming();
    resetStickCommands();
    resetRcStats();
    resetRxUpdate();
    resetFailsafe();
}

bool detectSensors() {
    const bool found = detectGyro();
    // The accelerometer is only probed when a gyro was found, since it takes its rate from the
    // gyro device. Barometer and compass detection run either way, and the result reflects only
    // the gyro.
    if (found) detectAccelerometer(gyroDeviceAccRateHz());
    detectBarometer();
    detectCompass();
    return found;
}

}  // namespace avq::fw
