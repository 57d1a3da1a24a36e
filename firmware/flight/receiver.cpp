/*
 * Turns raw receiver channels into the microsecond values the flight code reads. startReceiver
 * picks the receiver kind from the features, installs stub hooks, and seeds every channel at
 * centre with throttle low and the arm channel parked off. pollReceiver reads the frame status and
 * the signal timeout and raises newData. processReceivedChannels then reads and maps the raw
 * channels and, per channel, keeps a valid pulse, holds the last value for a while, or substitutes
 * a failsafe value. The MSP path stores channels pushed in by messages and reports each store as
 * one complete frame.
 */
#include "firmware/flight/receiver.h"

#include <cmath>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/maths.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// How long a channel keeps its last value after its pulses stop or turn invalid, before a failsafe
// value replaces it.
constexpr int32_t kHoldMs = 300;
// The signal is declared lost this long after the last good frame, and the loss is then
// re-signalled every kSignalRecheckUs.
constexpr int32_t kSignalTimeoutUs = 150000;
constexpr int32_t kSignalRecheckUs = 50000;
// Every stored channel value is clamped to this band, whatever its source.
constexpr float kMinChannelUs = 750.0f;
constexpr float kMaxChannelUs = 2250.0f;
// Values of RxFailsafeRule::mode.
constexpr uint8_t kFailsafeModeAuto = 0;
constexpr uint8_t kFailsafeModeHold = 1;
constexpr uint8_t kFailsafeModeSet = 2;
constexpr int kRollPitchYawCount = 3;
constexpr int kThrottle = 3;
constexpr int kFlightChannelCount = 4;

// raw holds the mapped pulses of the latest read, channels the values handed out, and holdUntilMs
// each channel's deadline in ms for keeping its last value; pollReceiver raises frameWaiting and
// newData, and processReceivedChannels consumes them.
struct ReceiverState {
    float raw[kMaxSupportedRcChannels];
    int32_t holdUntilMs[kMaxSupportedRcChannels];
    float channels[kMaxSupportedRcChannels];
    uint8_t activeChannels;
    uint8_t signalReceived;
    uint8_t flightChannelsValid;
    uint8_t frameWaiting;
    uint8_t newData;
    uint32_t nextSignalCheckAt;
};

// newFrame feeds the MSP receiver's frame status and newOverrideFrame the override failsafe check;
// each is cleared by its own reader.
struct MspReceiverState {
    uint16_t channels[kMaxSupportedRcChannels];
    uint8_t newFrame;
    uint8_t newOverrideFrame;
};

ReceiverRuntime runtime;
ReceiverState state;

// The signal and valid-channel flags are logged: a change is counted.
void writeRxFlag(uint8_t* flag, uint8_t on) { writeLoggedValue(*flag, on); }
MspReceiverState msp;

// Stubs installed by startReceiver so the hooks are set: no pulses, no frame, and processing that
// reports success.
float readNothing(const ReceiverRuntime*, uint8_t) { return 0.0f; }
uint8_t noFrameStatus(ReceiverRuntime*) { return 0; }
bool processNothing(const ReceiverRuntime*) { return true; }

float readMspChannel(const ReceiverRuntime*, uint8_t channel) {
    return channel < kMaxSupportedRcChannels ? float(msp.channels[channel]) : 0.0f;
}

// Reports each stored MSP frame once as complete, then clears the flag.
uint8_t mspFrameStatus(ReceiverRuntime*) {
    if (!msp.newFrame) return 0;
    msp.newFrame = 0;
    return kRxFrameComplete;
}

float readMspOverrideChannel(const ReceiverRuntime* rx, const ReceiverConfig& config, uint8_t channel) {
    // The mask is 32 bits wide, so channels from 32 up always come from the receiver.
    if (isBoxEngaged(kBoxMspOverride) && channel < 32 && (config.msp_override_channels_mask & (1u << channel))) {
        return readMspChannel(rx, channel);
    }
    return rx->readChannel ? rx->readChannel(rx, channel) : 0.0f;
}

// Whole microseconds, compared without converting: a channel range stored
// with no width maps pulses to infinity or NaN, which are never valid.
bool isValidPulse(float value) {
    const ReceiverConfig& rx = receiverConfig();
    // Truncation lets a fractional pulse pass at the top: 2100.9 against a maximum of 2100 becomes
    // 2100 and is accepted.
    const float pulse = std::trunc(value);
    return pulse >= float(rx.rx_min_usec) && pulse <= float(rx.rx_max_usec);
}

// The receiver's channels, up to the flight channels and the configured aux ones.
void countActiveChannels() {
    // With 2 aux channels configured the limit is 6, so a receiver reporting 8 channels gives 6
    // active, and one reporting 4 gives 4.
    const int limit = int(receiverConfig().max_aux_channels) + kFlightChannelCount;
    int active = runtime.channelCount < limit ? runtime.channelCount : limit;
    if (active > kMaxSupportedRcChannels) active = kMaxSupportedRcChannels;
    state.activeChannels = uint8_t(active);
}

void readRawChannels() {
    const ReceiverConfig& config = receiverConfig();
    const RxChannelRange* ranges = rxChannelRangeConfig().ranges;
    for (int i = 0; i < state.activeChannels; ++i) {
        // The map is written by the command line; a physical channel the
        // receiver does not deliver reads as no pulse.
        const uint8_t physical = i < 8 ? config.channelMap[i] : uint8_t(i);
        float value = 0.0f;
        if (physical < runtime.channelCount && physical < kMaxSupportedRcChannels) {
            value = config.msp_override_channels_mask != 0 ? readMspOverrideChannel(&runtime, config, physical)
                    : runtime.readChannel                  ? runtime.readChannel(&runtime, physical)
                                                           : 0.0f;
        }
        // Only the four flight channels are rescaled from their configured range to 1000..2000; a
        // zero stays zero instead of being mapped into that band.
        if (i < kFlightChannelCount && value != 0.0f) {
            value = mapFloatRange(value, float(ranges[i].min), float(ranges[i].max), 1000.0f, 2000.0f);
        }
        state.raw[i] = value;
    }
}

// The throttle channel, limited to 1000..2000 us.
int32_t throttlePulse() {
    // Reads the processed value, so hold and failsafe substitutions apply here.
    int32_t t = int32_t(rcChannelValue(3));
    if (t < 1000) t = 1000;
    if (t > 2000) t = 2000;
    return t;
}

}  // namespace

ReceiverRuntime& receiverRuntime() { return runtime; }

float rcChannelValue(int channel) {
    if (channel < 0 || channel >= kMaxSupportedRcChannels) return 0.0f;
    return state.channels[channel];
}

const float* rcChannelValues() { return state.channels; }
uint8_t activeRcChannelCount() { return state.activeChannels; }

int32_t readThrottlePercent() {
    const int32_t t = throttlePulse();
    const ReceiverConfig& rx = receiverConfig();
    if (is3dModeActive()) {
        const int32_t m = rx.mid_rc;
        const int32_t d = mode3dConfig().deadband3d_throttle;
        // With mid 1500 and deadband 50, a stick of 1775 gives 225*100/450 = 50, and 1225 gives
        // 225*-100/450 = -50.
        if (t > m + d) return (t - m - d) * 100 / (2000 - m - d);
        if (t < m - d) return (m - d - t) * -100 / (m - d - 1000);
        return 0;
    }
    const int32_t minCheck = rx.min_check;
    // With min_check 1050, a stick of 1525 gives 475*100/950 = 50.
    int32_t percent = (t - minCheck) * 100 / (2000 - minCheck);
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    // In switched 3-D mode with the 3-D disable box on, the percent is reported negative.
    if (isFeatureActive(kFeature3d) && isBoxEngaged(kBox3dDisable) && mode3dConfig().switched_mode3d)
        percent = -percent;
    return percent;
}

bool isThrottleHigh() {
    const float t = rcChannelValue(3);
    const ReceiverConfig& rx = receiverConfig();
    if (is3dModeActive()) {
        const float d = float(mode3dConfig().deadband3d_throttle);
        return t > float(rx.mid_rc) + d || t < float(rx.mid_rc) - d;
    }
    return t >= float(rx.min_check);
}

void resetReceiver() {
    runtime = {};
    state = {};
    // Clearing state clears the logged flags, so the reset is counted as one logged change.
    countLoggedStateChange();
    msp = {};
    resetLinkStats();
}

void startReceiver() {
    resetReceiver();
    const ReceiverConfig& rx = receiverConfig();
    // The first active receiver feature in this order wins; the simulated-input feature selects
    // the MSP kind.
    if (isFeatureActive(kFeatureRxParallelPwm)) {
        runtime.kind = kReceiverParallelPwm;
    } else if (isFeatureActive(kFeatureRxPpm)) {
        runtime.kind = kReceiverPpm;
    } else if (isFeatureActive(kFeatureRxSerial)) {
        runtime.kind = kReceiverSerial;
    } else if (isFeatureActive(kFeatureRxSim)) {
        runtime.kind = kReceiverMsp;
    } else if (isFeatureActive(kFeatureRxSpi)) {
        runtime.kind = kReceiverSpi;
    } else {
        runtime.kind = kReceiverNone;
    }
    runtime.serialProvider = rx.serialProvider;
    runtime.readChannel = readNothing;
    runtime.frameStatus = noFrameStatus;
    runtime.processFrame = processNothing;

    // Every channel starts inside its hold window, so the seeded values stand for kHoldMs before a
    // failsafe value can replace them.
    const int32_t holdUntil = int32_t(getSimMillis()) + kHoldMs;
    for (int i = 0; i < kMaxSupportedRcChannels; ++i) {
        state.holdUntilMs[i] = holdUntil;
        state.channels[i] = float(rx.mid_rc);
    }
    state.channels[kThrottle] = isFeatureActive(kFeature3d) ? float(rx.mid_rc) : float(rx.rx_min_usec);

    // Never start with the arm switch on: park its channel just outside the range.
    for (const ModeSwitchRule& rule : modeSwitchConfig().rules) {
        if (rule.boxId != kBoxArm || rule.startStep >= rule.endStep) continue;
        // Aux channels follow the four flight channels. With startStep 5 the channel parks at
        // 5*25+875 = 1000; with startStep 0 and endStep 10 it parks at 10*25+925 = 1175.
        const int channel = 4 + int(rule.auxChannelIndex);
        if (channel >= kMaxSupportedRcChannels) continue;
        state.channels[channel] =
            rule.startStep > 0 ? float(rule.startStep) * 25.0f + 875.0f : float(rule.endStep) * 25.0f + 925.0f;
    }

    if (runtime.kind == kReceiverMsp) startMspReceiver();
    startLinkStats();

    // Done last, after an MSP receiver has set its channel count.
    countActiveChannels();
}

void startMspReceiver() {
    runtime.channelCount = kMaxSupportedRcChannels;
    runtime.readChannel = readMspChannel;
    runtime.frameStatus = mspFrameStatus;
}

void storeMspRcChannels(const uint16_t* values, int count) {
    // Values past the channel limit are dropped, and channels that were not sent are zeroed.
    if (count <= 0) return;
    if (count > kMaxSupportedRcChannels) count = kMaxSupportedRcChannels;
    for (int i = 0; i < kMaxSupportedRcChannels; ++i) msp.channels[i] = i < count ? values[i] : 0;
    msp.newFrame = 1;
    msp.newOverrideFrame = 1;
}

bool takeMspOverrideFrame() {
    // Reads and clears, so each stored frame counts once.
    const bool pending = msp.newOverrideFrame != 0;
    msp.newOverrideFrame = 0;
    return pending;
}

void pollReceiver(uint32_t now, int32_t delta, bool rxTaskIdle) {
    const bool signalDebug = activeDebugMode() == kDebugRxSignalLoss;
    // Debug slot 2 shows delta/100, capped at 2000.
    if (signalDebug) setDebugValue(2, delta / 100 < 2000 ? delta / 100 : 2000);
    if (!rxTaskIdle) return;

    // The channel count may have been set by whoever delivers frames.
    countActiveChannels();

    bool goodFrame = false;
    // Only kinds serial through sim report frames here; the others never get a good frame, so only
    // the timeout below changes their signal.
    if (runtime.kind >= kReceiverSerial && runtime.kind <= kReceiverSim) {
        const uint8_t status = runtime.frameStatus ? runtime.frameStatus(&runtime) : 0;
        if (signalDebug) setDebugValue(1, (status & kRxFrameFailsafe) ? 1 : 0);
        // A frame is good only when it is complete with neither the failsafe nor the dropped bit
        // set: status 1 is good, but 1|2 is not.
        goodFrame = (status & (kRxFrameComplete | kRxFrameFailsafe | kRxFrameDropped)) == kRxFrameComplete;
        // A simulated receiver with nothing to report is kept out of the link statistics.
        if (status != 0 || runtime.kind != kReceiverSim) countFrameForLinkStats(goodFrame, delta);
        if (status & kRxFrameProcessingRequired) state.frameWaiting = 1;
        if (goodFrame) {
            writeRxFlag(&state.signalReceived, 1);
            state.nextSignalCheckAt = now + kSignalTimeoutUs;
            state.newData = 1;
        }
    }
    // The signed difference keeps the test right across a timer wrap. The deadline then moves on
    // by kSignalRecheckUs from itself, not from now, so the loss re-raises newData on that step.
    if (!goodFrame && int32_t(now - state.nextSignalCheckAt) > 0) {
        writeRxFlag(&state.signalReceived, 0);
        state.nextSignalCheckAt += kSignalRecheckUs;
        state.newData = 1;
    }

    const ReceiverConfig& rx = receiverConfig();
    // With override failsafe configured, an MSP override frame keeps the signal alive even when
    // the radio delivers none.
    if (isBoxEngaged(kBoxMspOverride) && rx.msp_override_channels_mask != 0 && rx.msp_override_failsafe &&
        takeMspOverrideFrame()) {
        writeRxFlag(&state.signalReceived, 1);
        state.nextSignalCheckAt = now + kSignalTimeoutUs;
        state.newData = 1;
    }

    if (activeDebugMode() == kDebugFailsafe) setDebugValue(1, state.signalReceived);
    if (signalDebug) setDebugValue(0, state.signalReceived);
}

float failsafeChannelValue(int channel) {
    if (channel < 0 || channel >= kMaxSupportedRcChannels) return 0.0f;
    const ReceiverConfig& rx = receiverConfig();
    const RxFailsafeRule& rule = rxFailsafeConfig().rules[channel];
    // Auto decides only for flight channels: sticks centre, and throttle centre in 3-D or the
    // minimum pulse otherwise. Auxiliary channels in auto fall through to hold.
    if (rule.mode == kFailsafeModeAuto && channel < kFlightChannelCount) {
        if (channel < kRollPitchYawCount) return float(rx.mid_rc);
        return is3dModeActive() ? float(rx.mid_rc) : float(rx.rx_min_usec);
    }
    // Step 30 gives 30*25 + 750 = 1500 us.
    if (rule.mode == kFailsafeModeSet) return float(rule.step) * 25.0f + 750.0f;
    // Hold (and an auxiliary channel in auto).
    return isBoxEngaged(kBoxFailsafe) ? state.raw[channel] : state.channels[channel];
}

bool processReceivedChannels(uint32_t, bool failsafeEngaged) {
    // Deferred frame decoding runs before checking whether there is anything new.
    if (state.frameWaiting) {
        if (runtime.processFrame) runtime.processFrame(&runtime);
        state.frameWaiting = 0;
    }
    if (!state.newData) return false;
    state.newData = 0;

    readRawChannels();

    const bool boxFailsafe = isBoxEngaged(kBoxFailsafe);
    // Starts as signal present without the failsafe box, and drops to 0 when any flight channel
    // runs out its hold.
    uint8_t valid = state.signalReceived && !boxFailsafe;
    const bool engaged = failsafeEngaged;
    const int32_t nowMs = int32_t(getSimMillis());
    const ReceiverConfig& rx = receiverConfig();

    for (int i = 0; i < state.activeChannels; ++i) {
        const float raw = state.raw[i];
        float value;
        if (valid && isValidPulse(raw)) {
            state.holdUntilMs[i] = nowMs + kHoldMs;
            // While failsafe is engaged, aux channels take their failsafe values even with good
            // pulses; flight channels pass through.
            value = (i >= kFlightChannelCount && engaged) ? failsafeChannelValue(i) : raw;
        } else if (engaged) {
            if (i < kRollPitchYawCount) {
                value = float(rx.mid_rc);
            } else if (i == kThrottle) {
                value = float(failsafeConfig().failsafe_throttle);
            } else {
                value = failsafeChannelValue(i);
            }
        } else if (!boxFailsafe && int32_t(nowMs - state.holdUntilMs[i]) < 0) {
            value = state.channels[i];
        } else {
            // The hold has run out, so a flight channel here makes the whole frame invalid.
            value = failsafeChannelValue(i);
            if (i < kFlightChannelCount) valid = 0;
        }
        if (value < kMinChannelUs) value = kMinChannelUs;
        if (value > kMaxChannelUs) value = kMaxChannelUs;
        state.channels[i] = value;
    }
    // Logged, so each change of validity is counted.
    writeRxFlag(&state.flightChannelsValid, valid);
    if (activeDebugMode() == kDebugRxSignalLoss) setDebugValue(3, int32_t(state.channels[kThrottle]));
    return true;
}

bool isRxDataPending() { return state.frameWaiting || state.newData; }
bool hasRxSignal() { return state.signalReceived != 0; }
bool haveValidFlightChannels() { return state.flightChannelsValid != 0; }

void assumeRxSignal() {
    writeRxFlag(&state.signalReceived, 1);
    state.newData = 1;
    // Starts a full timeout from now, so the signal stands for kSignalTimeoutUs unless frames
    // arrive.
    state.nextSignalCheckAt = getSimMicros() + kSignalTimeoutUs;
}

}  // namespace avq::fw
