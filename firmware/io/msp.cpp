#include "firmware/io/msp.h"

#include <cstring>

#include "firmware/platform/serial.h"

namespace avq {

namespace {

struct MspPortState {
    SerialEndpoint* port;
};
MspPortState mspPorts[kMspPortCount];

}  // namespace

void startMspPorts()
{
    memset(mspPorts, 0, sizeof(mspPorts));
    int index = 0;
    SerialPortEntry* entry = findPortConfigByFunction(FUNCTION_MSP);
    while (entry && index < kMspPortCount) {
        SerialEndpoint* port = openSerialEndpoint(entry->identifier, FUNCTION_MSP, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0);
        if (port) mspPorts[index++].port = port;
        entry = findNextPortConfigByFunction(FUNCTION_MSP);
    }
}

// Until the protocol exists the ports are only kept open.
void serviceMspPorts(bool, MspCommandHandlerFn, MspPassthroughFn) {}

SerialEndpoint* mspPort(int index)
{
    return index >= 0 && index < kMspPortCount ? mspPorts[index].port : nullptr;
}

void setupActiveBoxes() {}

void collectActiveBoxes() {}

void resetMsp()
{
    memset(mspPorts, 0, sizeof(mspPorts));
}

}  // namespace avq
