#pragma once
#include <cstdint>

#include "firmware/io/msp.h"

// The commands the firmware answers over MSP: reads of identity, live state
// and configuration, commands whose answer depends on the request, setters,
// and the actions that run once a reply has left the port.

namespace avq::fw {

// The command processor handed to serviceMspPorts.
int32_t processMspCommand(int32_t descriptor, MspFrame* request, MspFrame* reply, MspPostReplyFn* postReply);
// kMspUnknownCommand when the command's answer does not depend on the request.
int32_t processMspCommandWithArgs(int32_t descriptor, int16_t command, MspFrame* request, MspFrame* reply,
                                  MspPostReplyFn* postReply);
// The reply processor: replies that reach the firmware are read and dropped.
void processMspReply(MspFrame* reply);

// A read command's answer; false when the command is not one.
bool answerMspReadCommand(int16_t command, MspFrame* reply);

// Post-reply actions.
void rebootAfterReply(SerialEndpoint* port);

void resetMspCommands();

}  // namespace avq::fw
