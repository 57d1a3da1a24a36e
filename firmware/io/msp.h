#pragma once
#include <cstdint>

#include "firmware/base/byte_stream.h"

// MSP (versions 1 and 2, and 2 carried inside 1) over the serial ports that
// carry the MSP function: the receive state machine, the dispatch of a
// complete request, the reply's encoding, and the bytes that hand an idle
// port to the command line.

namespace avq::fw {

struct SerialEndpoint;

constexpr int kMspPortCount = 3;
constexpr int kMspMaxPayload = 192;
constexpr int kMspReplyBufferSize = 512;
// sendMspFrame to every open port.
constexpr int32_t kMspAllPorts = -2;

enum MspVersion : uint32_t { kMspV1 = 0, kMspV2OverV1 = 1, kMspV2 = 2 };
enum MspResult : int16_t { kMspNoReply = 0, kMspAnswered = 1, kMspError = -1 };

// What a command processor returns for a command whose answer does not
// depend on the request.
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

// A request being read or a reply being built. Writes past the end are
// dropped and mark the frame as overflowed.
struct MspFrame {
    ByteStream data;
    int16_t command;
    int16_t result;
    uint8_t flags;
    uint8_t direction;
    bool overflowed;
};

// Runs after the reply has left the port.
using MspPostReplyFn = void (*)(SerialEndpoint* port);
using MspCommandProcessorFn = int32_t (*)(int32_t descriptor, MspFrame* request, MspFrame* reply,
                                          MspPostReplyFn* postReply);
using MspReplyProcessorFn = void (*)(MspFrame* reply);

struct MspPortState {
    SerialEndpoint* port;  // null: record free
    uint32_t lastByteMs;
    uint32_t pendingRequest;
    uint32_t portMode;
    uint32_t receiveState;
    uint32_t packetType;  // 0 command, 1 reply
    uint8_t input[kMspMaxPayload];
    uint16_t command;
    uint8_t flags;
    uint32_t version;
    uint16_t offset;
    uint16_t dataSize;
    uint8_t checksum1;  // XOR (V1)
    uint8_t checksum2;  // CRC-8 (V2)
    uint8_t shared;
    int32_t descriptor;
};

enum MspByteOutcome { kMspByteTaken, kMspFrameBroken, kMspFrameComplete };
// One byte of a frame in progress (the "$" already seen).
MspByteOutcome feedMspByte(MspPortState* record, uint8_t byte);
// Bytes sent, or 0 when the frame did not fit the port's free room.
int encodeMspFrame(MspPortState* record, MspFrame* frame, uint32_t version);

void startMspPorts();
void openMspPorts();
void releaseMspPort(SerialEndpoint* port);
int32_t findMspPortDescriptor(int32_t serialId);
bool mspPortsHaveInput();
// A null command processor leaves requests unanswered.
void serviceMspPorts(bool armed, MspCommandProcessorFn commands, MspReplyProcessorFn replies);
// To the port with that identifier, or kMspAllPorts; the USB port and ports
// in command-line mode are skipped.
void sendMspFrame(int32_t serialId, int16_t command, const uint8_t* payload, int length, uint8_t flags,
                  uint32_t version);
uint32_t mspPortsMinTxRoom();
SerialEndpoint* mspPort(int index);
// The serial port that carries the MSP display port's frames (-1: none):
// its other bytes never open the command line or the bootloader.
void bindMspDisplaySerial(int32_t portId);
int32_t readMspDisplaySerial();

void resetMsp();

}  // namespace avq::fw
