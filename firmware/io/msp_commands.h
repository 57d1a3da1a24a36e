#pragma once
#include <cstdint>

#include "firmware/io/msp.h"

// The commands the firmware answers over MSP: reads of identity, live state
// and configuration, commands whose answer depends on the request, setters,
// and the actions that run once a reply has left the port.

namespace avq::fw {

constexpr int32_t kMspUnknownCommand = -2;

// Command ids the tests and the OSD's display port name.
enum MspCommand : int16_t {
    kMspApiVersion = 1,
    kMspFirmwareId = 2,
    kMspFirmwareVersion = 3,
    kMspBoardInfo = 4,
    kMspReboot = 68,
    kMspStatus = 101,
    kMspRawImu = 102,
    kMspAttitude = 108,
    kMspBoxNames = 116,
    kMspBoxIds = 119,
    kMspAccCalibration = 205,
    kMspMultiple = 230,
    kMspSerialPassthrough = 245,
    kMspStoreConfig = 250,
};

// The command processor handed to serviceMspPorts.
int32_t processMspCommand(int32_t descriptor, MspFrame* request, MspFrame* reply, MspPostReplyFn* postReply);
// kMspUnknownCommand when the command's answer does not depend on the request.
int32_t processMspCommandWithArgs(int32_t descriptor, int16_t command, MspFrame* request, MspFrame* reply,
                                  MspPostReplyFn* postReply);
// 1, or -1 for a refusal and for every command nobody knows.
int32_t applyMspSetter(int32_t descriptor, int16_t command, MspFrame* request);
// The reply processor: replies that reach the firmware are read and dropped.
void processMspReply(MspFrame* reply);

// A read command's answer; false when the command is not one.
bool answerMspReadCommand(int16_t command, MspFrame* reply);
bool answerMspConfigRead(int16_t command, MspFrame* reply);
// Commands 140, 142 to 145, or kMspUnknownCommand.
int32_t answerMspSimplifiedTuning(int16_t command, MspFrame* request, MspFrame* reply);
// The active profile and the gyro group from their sliders (after 141).
void applyMspSimplifiedTuning();

// The OSD's commands 84, 85 and 87.
void putMspOsdConfig(MspFrame* reply);
int32_t applyMspOsdSetter(MspFrame* request);
int32_t writeMspFontChar(MspFrame* request);

// Post-reply actions.
void rebootAfterReply(SerialEndpoint* port);

void resetMspCommands();
void resetMspSetters();

}  // namespace avq::fw
