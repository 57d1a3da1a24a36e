#pragma once
#include <cstdint>

// MSP over the serial ports that carry the MSP function.

namespace avq::fw {

struct SerialEndpoint;

constexpr int kMspPortCount = 3;

// Answers one command; what it is given belongs to the MSP code.
using MspCommandHandlerFn = int32_t (*)(void* request, void* reply);
using MspPassthroughFn = void (*)(SerialEndpoint* port);

void startMspPorts();
void serviceMspPorts(bool armed, MspCommandHandlerFn handler, MspPassthroughFn passthrough);
SerialEndpoint* mspPort(int index);

void resetMsp();

}  // namespace avq::fw
