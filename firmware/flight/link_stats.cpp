/*
 * Keeps one shared record of radio-link figures and turns raw readings into the values the rest of
 * the firmware reads. Writers pass the source they come from and are ignored unless it matches the
 * selected RSSI source, except that MSP RSSI selects itself when no source is set.
 * countFrameForLinkStats derives link quality and a frame-error RSSI from per-frame verdicts.
 * refreshRssi, called each cycle, reads a channel RSSI, times out MSP RSSI and low-passes the raw
 * RSSI, dBm and SNR toward their shown values. resetLinkStats and then startLinkStats must run
 * first, because the filters are only set up there.
 */
#include "firmware/flight/link_stats.h"

#include "firmware/base/board_calls.h"
#include "firmware/base/filters.h"
#include "firmware/base/maths.h"
#include "firmware/flight/control_groups.h"

namespace avq::fw {

namespace {

// Link quality from frames averages the last 16 verdicts in a ring; 16 samples of 1023 sum to
// 16368, which still fits the uint16_t running sum.
constexpr int kLinkQualityWindow = 16;
// A good frame counts as full scale on the 0..1023 RSSI and link-quality scale, and a bad one
// counts 0.
constexpr uint16_t kGoodFrameSample = 1023;
// Frame-error RSSI is averaged over 100 ms windows before it reaches its low-pass.
constexpr int32_t kFrameErrorPeriodUs = 100000;
// The shown MSP RSSI drops to 0 when no new value arrives within 1.5 s.
constexpr int32_t kMspRssiTimeoutUs = 1500000;
// A gap longer than this between refreshRssi calls skips the smoothing step instead of applying
// one huge gain.
constexpr int32_t kSmoothingGapUs = 250000;

struct LinkStatsState {
    uint8_t rssiSource;
    uint8_t linkQualitySource;
    uint16_t rssiRaw;
    uint16_t rssi;
    int16_t dbmRaw;
    int16_t dbm;
    int16_t snrRaw;
    int16_t snr;
    uint16_t linkQualityRaw;
    uint16_t rfMode;
    uint16_t txPower;
    uint8_t activeAntenna;
    LowPass1Filter rssiFilter;
    LowPass1Filter dbmFilter;
    LowPass1Filter snrFilter;
    LowPass1Filter frameErrorFilter;
    uint32_t lastSmoothingAt;
    uint32_t lastMspRssiAt;
    uint16_t lqSamples[kLinkQualityWindow];
    uint8_t lqIndex;
    uint16_t lqSum;
    int32_t frameErrorElapsed;
    uint16_t frameErrorSum;
    uint16_t frameErrorCount;
};

LinkStatsState state;

// An rssi_smoothing of 0 gives a factor of 1, which makes the gain in refreshRssi exactly 1, so
// there is no smoothing; larger settings shrink both the factor and the gain.
float smoothingFactor() { return float(256 - int(receiverConfig().rssi_smoothing)) / 256.0f; }

// The reset zeroes everything, and these floors keep dBm and SNR at weak-link values rather than 0
// until a reading arrives.
void initialLevels() {
    state.dbmRaw = -130;
    state.dbm = -130;
    state.snrRaw = -30;
    state.snr = -30;
}

}  // namespace

void resetLinkStats() {
    state = {};
    initialLevels();
}

// A non-zero rssi_channel overrides any source set earlier. The frame-error filter's 0.1 s matches
// the 100 ms window that feeds it, and a period setting of 0 falls back to 1 to avoid dividing by
// zero.
void startLinkStats() {
    const ReceiverConfig& rx = receiverConfig();
    if (rx.rssi_channel != 0) state.rssiSource = kRssiSourceChannel;
    const float period = rx.rssi_src_frame_lpf_period ? float(rx.rssi_src_frame_lpf_period) : 1.0f;
    initLowPass1(&state.frameErrorFilter, computeLowPass1Gain(10.0f / period, 0.1f));
    const float k = smoothingFactor();
    initLowPass1(&state.rssiFilter, k);
    initLowPass1(&state.dbmFilter, k);
    initLowPass1(&state.snrFilter, k);
}

uint8_t rssiSource() { return state.rssiSource; }
void setRssiSource(uint8_t source) { state.rssiSource = source; }
uint8_t linkQualitySource() { return state.linkQualitySource; }
void setLinkQualitySource(uint8_t source) { state.linkQualitySource = source; }

void setRfMode(uint16_t mode) { state.rfMode = mode; }
uint16_t readRfMode() { return state.rfMode; }
void setLinkQuality(uint16_t value) { state.linkQualityRaw = value; }
uint16_t readRawLinkQuality() { return state.linkQualityRaw; }

// Raw link quality is 0..1023 unless the source already reports percent; for example, 12 good
// frames out of the last 16 give 767 raw, about three quarters on the 0..100 scale.
uint16_t readLinkQuality() {
    if (state.linkQualitySource == kLinkQualityPercent) return state.linkQualityRaw;
    return uint16_t(mapIntRange(state.linkQualityRaw, 0, 1023, 0, 100));
}

void setTxPower(uint16_t power) { state.txPower = power; }
uint16_t readTxPower() { return state.txPower; }

// Sets both the shown and the raw value, so refreshRssi has nothing to smooth.
void storeRssiRaw(uint16_t value, uint8_t source) {
    if (source != state.rssiSource) return;
    state.rssi = value;
    state.rssiRaw = value;
}

// Sets only the raw value, and refreshRssi then moves the shown value toward it; frame-error
// averages first pass through their own low-pass.
void feedRssi(uint16_t value, uint8_t source) {
    if (source != state.rssiSource) return;
    if (source == kRssiSourceFrameErrors) value = uint16_t(applyLowPass1(&state.frameErrorFilter, float(value)));
    state.rssiRaw = value;
}

// The 0..255 MSP value is multiplied by 4 to reach about the 0..1023 range (255 becomes 1020) and
// is written straight to the shown value; the time stamp drives the timeout in refreshRssi.
void takeMspRssi(uint8_t value) {
    if (state.rssiSource == kRssiSourceNone) state.rssiSource = kRssiSourceMsp;
    if (state.rssiSource != kRssiSourceMsp) return;
    state.rssi = uint16_t(value) * 4;
    state.lastMspRssiAt = getSimMicros();
}

uint16_t readRssi() { return state.rssi; }
uint16_t readRssiRaw() { return state.rssiRaw; }

void storeRssiDbm(int16_t value, uint8_t source) {
    if (source == state.rssiSource) state.dbmRaw = value;
}

void storeRssiDbmUnfiltered(int16_t value, uint8_t source) {
    if (source != state.rssiSource) return;
    state.dbm = value;
    state.dbmRaw = value;
}

int16_t readRssiDbm() { return state.dbm; }
void setLinkSnr(int16_t value) { state.snrRaw = value; }

void storeLinkSnrUnfiltered(int16_t value) {
    state.snr = value;
    state.snrRaw = value;
}

int16_t readLinkSnr() { return state.snr; }
uint8_t readActiveAntenna() { return state.activeAntenna; }
void storeActiveAntenna(uint8_t antenna) { state.activeAntenna = antenna; }
bool hasRssiSource() { return state.rssiSource != kRssiSourceNone; }

// Invert flips the value about 1023, scale is a percentage, and offset is a percent of the 1024
// scale. For example, rssi 512 inverted, with scale 100 and offset 10, gives 511 + 102.4, which
// truncates to 613.
int32_t readRssiAdjusted() {
    const ReceiverConfig& rx = receiverConfig();
    const float level = rx.rssi_invert ? float(1023 - int(state.rssi)) : float(state.rssi);
    return int32_t(float(rx.rssi_scale) / 100.0f * level + float(rx.rssi_offset) * 10.24f);
}

int32_t readRssiPercent() { return mapIntRange(readRssiAdjusted(), 0, 1023, 0, 100); }

// Both averages take the same verdict, and each updates only while its source is selected.
void countFrameForLinkStats(bool goodFrame, int32_t deltaUs) {
    const uint16_t sample = goodFrame ? kGoodFrameSample : 0;
    if (state.linkQualitySource == kLinkQualityFromFrames) {
        // Subtracting the sample that leaves the window and adding the new one keeps the sum over
        // exactly the last 16 samples; the ring starts at all 0 after a reset.
        state.lqSum = uint16_t(state.lqSum - state.lqSamples[state.lqIndex] + sample);
        state.lqSamples[state.lqIndex] = sample;
        state.lqIndex = uint8_t((state.lqIndex + 1) % kLinkQualityWindow);
        state.linkQualityRaw = uint16_t(state.lqSum / kLinkQualityWindow);
    }
    if (state.rssiSource == kRssiSourceFrameErrors) {
        state.frameErrorElapsed += deltaUs;
        state.frameErrorSum = uint16_t(state.frameErrorSum + sample);
        state.frameErrorCount++;
        // The window closes once 100 ms have elapsed, and the overshoot stays in
        // frameErrorElapsed, so the next window is that much shorter and averages keep coming once
        // per 100 ms.
        if (state.frameErrorElapsed > kFrameErrorPeriodUs - 1) {
            feedRssi(uint16_t(state.frameErrorSum / state.frameErrorCount), kRssiSourceFrameErrors);
            state.frameErrorElapsed -= kFrameErrorPeriodUs;
            state.frameErrorSum = 0;
            state.frameErrorCount = 0;
        }
    }
}

void refreshRssi(uint32_t now, const float* channels) {
    const ReceiverConfig& rx = receiverConfig();
    if (state.rssiSource == kRssiSourceChannel) {
        // rssi_channel is 1-based and written from outside; an index past the
        // channel table has no value to read.
        const int channel = int(rx.rssi_channel) - 1;
        if (channel >= 0 && channel < kMaxSupportedRcChannels) {
            // The pulse is clamped to 1000..2000 us and mapped to 0..1023; setting both values
            // leaves nothing to smooth.
            int32_t pulse = int16_t(channels[channel]);
            if (pulse < 1000) pulse = 1000;
            if (pulse > 2000) pulse = 2000;
            const uint16_t value = uint16_t(mapIntRange(pulse, 1000, 2000, 0, 1023));
            state.rssi = value;
            state.rssiRaw = value;
        }
    } else if (state.rssiSource == kRssiSourceMsp) {
        // The signed difference keeps the timeout correct across wraparound of the microsecond
        // clock.
        if (int32_t(now - state.lastMspRssiAt) > kMspRssiTimeoutUs) state.rssi = 0;
    }

    const int32_t dt = int32_t(now - state.lastSmoothingAt);
    // After a long pause, or on the first call, this call only records the time.
    if (dt > kSmoothingGapUs) {
        state.lastSmoothingAt = now;
        return;
    }
    if (dt == 0) return;
    const float f = smoothingFactor();
    // The gain is x / (x - f + 1), with x = dt in seconds * 4 * f. With rssi_smoothing 125, f =
    // 131/256 ≈ 0.512, so dt 1 ms gives x ≈ 0.00205 and a gain of about 0.0042 per call.
    const float x = float(dt) / 1000000.0f * 4.0f * f;
    const float gain = x / (x - f + 1.0f);
    // Each filter runs only while its raw and shown values differ.
    if (state.rssiRaw != state.rssi) {
        setLowPass1Gain(&state.rssiFilter, gain);
        state.rssi = uint16_t(applyLowPass1(&state.rssiFilter, float(state.rssiRaw)));
    }
    if (state.dbmRaw != state.dbm) {
        setLowPass1Gain(&state.dbmFilter, gain);
        state.dbm = int16_t(applyLowPass1(&state.dbmFilter, float(state.dbmRaw)));
    }
    if (state.snrRaw != state.snr) {
        setLowPass1Gain(&state.snrFilter, gain);
        state.snr = int16_t(applyLowPass1(&state.snrFilter, float(state.snrRaw)));
    }
    state.lastSmoothingAt = now;
}

}  // namespace avq::fw
