#pragma once
// The receiver: raw radio channels become the 18 channel values in
// microseconds that the flight control reads, with signal detection, per-
// channel hold and failsafe substitution.
#include <cstdint>

#include "firmware/flight/control_groups.h"

namespace avq::fw {

enum ReceiverKind : int32_t {
    kReceiverNone = 0,
    kReceiverParallelPwm = 1,
    kReceiverPpm = 2,
    kReceiverSerial = 3,
    kReceiverMsp = 4,
    kReceiverSpi = 5,
    kReceiverSim = 6,
};

// Frame-status bits.
constexpr uint8_t kRxFrameComplete = 1;
constexpr uint8_t kRxFrameFailsafe = 2;
constexpr uint8_t kRxFrameProcessingRequired = 4;
constexpr uint8_t kRxFrameDropped = 8;

struct ReceiverRuntime;
using RxReadChannelFn = float (*)(const ReceiverRuntime* rx, uint8_t channel);
using RxFrameStatusFn = uint8_t (*)(ReceiverRuntime* rx);
using RxProcessFrameFn = bool (*)(const ReceiverRuntime* rx);

struct ReceiverRuntime {
    int32_t kind;
    uint32_t serialProvider;
    uint8_t channelCount;
    RxReadChannelFn readChannel;
    RxFrameStatusFn frameStatus;
    RxProcessFrameFn processFrame;
    uint32_t lastFrameMicros;  // written by whoever delivers frames
};

ReceiverRuntime& receiverRuntime();

// Channel values in us: 0 roll, 1 pitch, 2 yaw, 3 throttle, 4.. auxiliary.
float rcChannelValue(int channel);
const float* rcChannelValues();
uint8_t activeRcChannelCount();
// The throttle stick: percent of its travel above min_check (3-D: signed,
// from the centre deadband), and whether it is above min_check (3-D: out of
// the deadband).
int32_t readThrottlePercent();
bool isThrottleHigh();

void startReceiver();
// Looks for a new frame, but only while the RX task is between its steps
// (rxTaskIdle); delta is the time since the RX task last ran.
void pollReceiver(uint32_t now, int32_t delta, bool rxTaskIdle);
// The channels of a new frame (or the failsafe's values for them); true when
// there was one, and haveValidFlightChannels() then says whether it counts
// as a valid frame for the failsafe.
bool processReceivedChannels(uint32_t now, bool failsafeEngaged);
float failsafeChannelValue(int channel);
// Whether a frame waits for processing or new data must be processed.
bool isRxDataPending();

bool hasRxSignal();
bool haveValidFlightChannels();
void assumeRxSignal();

// MSP receiver.
void storeMspRcChannels(const uint16_t* values, int count);
void startMspReceiver();
bool takeMspOverrideFrame();

// Power-on state of the receiver and its link statistics.
void resetReceiver();

}  // namespace avq::fw
