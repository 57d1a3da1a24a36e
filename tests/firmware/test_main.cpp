// The firmware's test programs run on the simulated board with the WebSocket
// UARTs, attached once before any test as the bridge attaches them, and start
// from the firmware's power-on state.
#include <gtest/gtest.h>

#include "firmware/system/firmware_state.h"
#include "firmware/tethra/sim_bridge.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    avq::fw::attachSimDevices();
    avq::fw::resetFirmwareState();
    return RUN_ALL_TESTS();
}
