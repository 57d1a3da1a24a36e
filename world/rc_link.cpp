/*
 * Simulates the RC link one packet at a time on an RcLinkState the caller owns. Each packet's
 * signal is faded and shadowed, then drawn against a logistic success curve. A received packet is
 * smoothed into the reported RSSI and SNR and counted into a 100-slot link-quality window. Every
 * 0.25 s of packet time, adaptRcPower draws a telemetry packet back and moves the transmitter's
 * power step. All draws come from the state's own xorshift32 generator, so one seed with the same
 * inputs replays the same packets. stepRcLink runs one packet per call; advanceRcLink runs as many
 * whole packet intervals as elapsed time holds.
 */
#include "world/rc_link.h"

#include <algorithm>
#include <cmath>

#include "world/link_random.h"

namespace avq {

namespace {

// Fields in order: name, band, packet rate, sensitivity, SNR offset, RSSI power-control flag, SNR
// raise threshold, SNR lower threshold, RF mode code.
const RcLinkPreset kPresets[kRcLinkModeCount] = {
    {"2.4 GHz F1000 (race)", 0, 1000, -104, 0, 1, 0, 0, 33},
    {"2.4 GHz 500 Hz (freestyle)", 0, 500, -105, -2.5f, 0, 5, 9.5f, 29},
    {"2.4 GHz 250 Hz", 0, 250, -108, -5, 0, 3, 9.5f, 27},
    {"2.4 GHz 150 Hz", 0, 150, -112, -7.5f, 0, 0, 8.5f, 24},
    {"2.4 GHz 50 Hz (long range)", 0, 50, -115, -10, 0, -2.5f, 6, 21},
    {"900 MHz 200 Hz", 1, 200, -112, -5, 0, 1, 3, 5},
    {"900 MHz 100 Hz", 1, 100, -117, -7.5f, 0, -1.5f, 2, 2},
    {"900 MHz 50 Hz (long range)", 1, 50, -120, -10, 0, -4, 1, 1},
    {"900 MHz 25 Hz (long range)", 1, 25, -123, -12.5f, 0, -6.5f, 0, 0},
};

// An out-of-range mode takes the nearest preset instead of indexing past the table.
int clampMode(int mode) { return std::clamp(mode, 0, kRcLinkModeCount - 1); }

// This is the highest step not above the configured maximum; a maximum below 10 mW still gives
// step 0.
int maxStep(const RcLinkState& s) { return rcPowerStepIndex(s.config.maxPowerMw); }

int applyStep(RcLinkState& s, int step) {
    s.powerStep = step;
    s.txPowerMw = kRcPowerStepsMw[step];
    return s.txPowerMw;
}

// The smoothed values are overwritten too, so smoothing restarts from this floor once packets
// return.
void reportLinkLost(RcLinkState& s) {
    s.rssiDbm = s.smoothRssiDbm = -130;
    s.snrDb = s.smoothSnrDb = -30;
}

// A disabled link reports a healthy connection at the top allowed power and draws no random
// numbers.
void reportDisabledLink(RcLinkState& s) {
    s.connected = true;
    s.linkQuality = 100;
    s.rssiDbm = -50;
    s.snrDb = 10;
    s.consecutiveLost = 0;
    s.txPowerMw = kRcPowerStepsMw[maxStep(s)];
}

}  // namespace

const int32_t kRcPowerStepsMw[kRcPowerStepCount] = {10, 25, 50, 100, 250, 500, 1000};

uint32_t RcLinkState::nextRandom() { return xorshift32Next(rng); }
float RcLinkState::uniformRandom() { return xorshift32Uniform(rng); }
float RcLinkState::gaussianRandom() { return xorshift32Normal(rng); }

const RcLinkPreset& rcLinkPreset(int mode) { return kPresets[clampMode(mode)]; }

// Keeps the last step that fits; for example, 300 mW gives index 4 (250 mW).
int rcPowerStepIndex(int powerMw) {
    int index = 0;
    for (int i = 0; i < kRcPowerStepCount; ++i)
        if (kRcPowerStepsMw[i] <= powerMw) index = i;
    return index;
}

// Weights paths as the video loss does. The dB factor grows with depth up to a cap: at 20 m depth,
// 900 MHz gives 7.4 and 2.4 GHz gives 15. A negative depth uses the base factor.
float rcObstructionLossDb(int band, bool directBlocked, int blockedSideRays, float depthM) {
    float c = 0.125f * static_cast<float>(blockedSideRays) + (directBlocked ? 0.5f : 0.0f);
    float factor;
    if (depthM < 0)
        factor = band == 1 ? 4.0f : 8.0f;
    else if (band == 1)
        factor = std::min(0.17f * depthM + 4.0f, 25.0f);
    else
        factor = std::min(0.35f * depthM + 8.0f, 35.0f);
    return c * factor;
}

float rcAntennaGainDb(int band, Vec3 dir) {
    float d = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    if (d <= 1e-12f) return 10.0f * std::log10(0.250044f) + 2.0f;
    float ny = dir.y / d, nz = dir.z / d;
    // A dipole along (0, -0.5, -0.866): no gain along its axis.
    float c = ny * -0.5f + nz * -0.866f;
    // The pattern is sin squared of the angle to the dipole axis, floored at 0.05 (about -13 dB)
    // so the log stays finite in the null.
    float pattern = std::max(0.05f, 1.0f - c * c);
    // The frame shades the antenna toward +z.
    float fade = band == 1 ? 3.0f : 8.0f;
    // Smoothstep from nz = 0 to nz = 0.8. At nz = 0.4, s = 0.5 gives half the fade, which is 4 dB
    // at 2.4 GHz.
    float s = nz / 0.8f;
    if (s < 0)
        fade = 0;
    else if (s <= 1)
        fade *= (3.0f - 2.0f * s) * s * s;
    return 10.0f * std::log10(pattern) + 2.0f - fade;
}

// The curve is logistic in the margin: 50% at -1 dB, with a width of 0.6 dB. A margin of 0 dB
// gives about 0.84.
float rcPacketSuccessProbability(float marginDb) { return 1.0f / (1.0f + std::exp(-(marginDb + 1.0f) / 0.6f)); }

int initRcLink(RcLinkState& s, const RcLinkConfig& config, uint32_t seed) {
    // The copy is needed because the reset below would otherwise wipe config when it aliases
    // s.config.
    RcLinkConfig c = config;  // may be s.config itself
    s = RcLinkState{};
    s.config = c;
    s.config.mode = clampMode(c.mode);
    s.rng = xorshift32Seed(seed);
    // Dynamic power starts at the lowest step and climbs; fixed power goes straight to the
    // configured step. Returns the power in mW.
    return applyStep(s, c.dynamicPower ? 0 : rcPowerStepIndex(c.maxPowerMw));
}

int configureRcLink(RcLinkState& s, const RcLinkConfig& config) {
    RcLinkConfig c = config;
    c.mode = clampMode(c.mode);
    // A change of mode or enable restarts the link, reseeded from the generator's current value so
    // the run stays repeatable.
    if (c.mode != s.config.mode || c.enabled != s.config.enabled) return initRcLink(s, c, s.rng);
    s.config = c;
    int top = maxStep(s);
    // Other changes keep the link running; dynamic power keeps its step unless the new maximum
    // lies below it.
    return applyStep(s, c.dynamicPower ? std::min(s.powerStep, top) : top);
}

int setRcPowerStep(RcLinkState& s, int index) { return applyStep(s, std::clamp(index, 0, maxStep(s))); }

int adaptRcPower(RcLinkState& s, const RcLinkInput& in, float linkGainDb) {
    const RcLinkPreset& p = rcLinkPreset(s.config.mode);
    const int top = maxStep(s);
    const bool dynamic = s.config.dynamicPower != 0;
    auto toMax = [&] { return applyStep(s, top); };
    auto raise = [&] { return applyStep(s, std::min(s.powerStep + 1, top)); };
    auto lower = [&] { return applyStep(s, std::max(s.powerStep - 1, 0)); };
    // Unarmed, a miss changes nothing. Over 1 s without telemetry goes to full power. From the
    // third straight miss on, each check raises one step, because the counter is not reset by
    // raising.
    auto missed = [&] {
        ++s.missedTelemetry;
        if (!in.armed) return s.txPowerMw;
        if (s.sinceTelemetry > 1.0f) return toMax();
        if (s.missedTelemetry > 2) return raise();
        return s.txPowerMw;
    };

    // While disconnected, dynamic power keeps counting misses and jumps to full power only when
    // armed.
    if (!s.connected) {
        if (!dynamic) return toMax();
        ++s.missedTelemetry;
        return in.armed ? toMax() : s.txPowerMw;
    }
    if (!in.linkAvailable) return dynamic ? missed() : toMax();

    // The receiver's telemetry back to the transmitter, at no more than 100 mW.
    float u = s.uniformRandom();
    // The telemetry power is capped at 100 mW, so at 250 mW the telemetry still counts 20 dB.
    float telemetryRssi = linkGainDb + 10.0f * std::log10(static_cast<float>(std::min(s.txPowerMw, 100)));
    bool arrived = u < rcPacketSuccessProbability(telemetryRssi - p.sensitivityDbm);
    if (!dynamic) return toMax();
    if (!arrived) return missed();

    s.missedTelemetry = 0;
    s.sinceTelemetry = 0;
    float previousAverage = s.averageLinkQuality;
    s.averageLinkQuality += 0.3f * (s.linkQuality - s.averageLinkQuality);
    // A sudden drop goes to full power: quality below 50, or 15 below the running average as it
    // stood before this update.
    if (s.linkQuality < 50 || s.linkQuality < previousAverage - 15) return toMax();
    bool low, high;
    // Between the thresholds (for example, RSSI from -89 to -83 dBm) the power holds.
    if (p.rssiPowerControl) {
        low = s.rssiDbm <= -89;
        high = s.rssiDbm >= -83;
    } else {
        low = s.snrDb <= p.snrRaiseDb;
        high = s.snrDb >= p.snrLowerDb;
    }
    if (low) return raise();
    // Lowering needs both a high margin and quality of at least 95; quality below 85 raises even
    // on a good signal.
    if (high && s.linkQuality >= 95) return lower();
    if (s.linkQuality < 85) return raise();
    return s.txPowerMw;
}

namespace {

// The packet's signal at the receiver: the link's gain at the transmitter's
// power, faded (scatter terms decorrelate over the Doppler coherence time)
// and shadowed; -200 dBm without a link.
float fadedRssi(RcLinkState& s, const RcLinkInput& in, float t) {
    // Coherence time is 0.423 / Doppler, fixed at its 0.5 Hz value below that. At 10 Hz it is 42.3
    // ms; a 4 ms packet then gives a = 0.91.
    float tau = in.dopplerHz < 0.5f ? 0.846f : 0.423f / in.dopplerHz;
    float a = std::exp(-t / tau);
    // g keeps each of fadeI and fadeQ at a stationary variance of 0.5 (a^2 * 0.5 + (1 - a^2) *
    // 0.5), so the scatter power averages 1.
    float gv = (1.0f - a * a) * 0.5f;
    float g = gv > 0 ? std::sqrt(gv) : 0.0f;
    float n1 = s.gaussianRandom();
    s.fadeI = a * s.fadeI + g * n1;
    float n2 = s.gaussianRandom();
    s.fadeQ = a * s.fadeQ + g * n2;

    // Shadowing uses a 0.5 s time constant and a 2 dB standard deviation.
    float b = std::exp(-2.0f * t);
    float n3 = s.gaussianRandom();
    s.shadowingDb = b * s.shadowingDb + 2.0f * std::sqrt(1.0f - b * b) * n3;

    float los = 0, fi = s.fadeI, fq = s.fadeQ;
    // The line-of-sight amplitude and the scaled scatter keep the mean power at 1. K = 3 gives los
    // 0.866 and scale 0.5; a negative K leaves pure scatter.
    if (in.kFactor >= 0) {
        los = std::sqrt(in.kFactor / (in.kFactor + 1.0f));
        float scale = std::sqrt(1.0f / (in.kFactor + 1.0f));
        fi *= scale;
        fq *= scale;
    }
    // The floor keeps a deep fade at -50 dB instead of taking the log of zero.
    float fadingDb = 10.0f * std::log10(std::max(1e-5f, (los + fi) * (los + fi) + fq * fq));
    return in.linkAvailable
               ? in.linkGainDb + 10.0f * std::log10(static_cast<float>(s.txPowerMw)) + fadingDb + s.shadowingDb
               : -200.0f;
}

// Whether the receiver takes the packet: always when forced, by chance
// (arrives) when connected; a lost link reconnects once packets have
// arrived for the countdown.
bool takePacket(RcLinkState& s, const RcLinkInput& in, float t, bool arrives) {
    // Forced reception reconnects at once, skipping the countdown.
    if (in.forceReception) {
        if (!s.connected) {
            s.connected = true;
            s.sinceTelemetry = 0;
        }
        return true;
    }
    if (s.connected) return arrives;
    bool reconnected = false;
    if (arrives) {
        // The countdown runs only on packets that arrive. Until it ends, packets count as lost and
        // the link reports lost values.
        s.reconnectCountdown -= t;
        if (s.reconnectCountdown <= 0) {
            s.connected = true;
            s.sinceReceived = 0;
            s.sinceTelemetry = 0;
            reconnected = true;
        }
    }
    if (!reconnected) reportLinkLost(s);
    return false;
}

// A received packet's signal and noise, smoothed into what the receiver
// reports; a lost one counts, and a second without any drops the link.
// Gives the packet's slot in the link-quality window.
uint8_t notePacket(RcLinkState& s, const RcLinkPreset& p, float rssi, float t, bool received, bool wasConnected) {
    if (received) {
        s.consecutiveLost = 0;
        s.sinceReceived = 0;
        // The SNR is the margin plus the offset, so a packet at sensitivity reads about
        // snrOffsetDb, plus 0.5 dB noise, capped at 13 dB.
        float snr = rssi - (p.sensitivityDbm - p.snrOffsetDb) + 0.5f * s.gaussianRandom();
        snr = std::min(snr, 13.0f);
        // Smoothing uses a 0.1 s time constant; at 500 Hz, alpha is about 0.02 per packet.
        float alpha = 1.0f - std::exp(-t / 0.1f);
        s.smoothRssiDbm += (std::max(-130.0f, rssi) - s.smoothRssiDbm) * alpha;
        s.smoothSnrDb += (snr - s.smoothSnrDb) * alpha;
        s.rssiDbm = s.smoothRssiDbm;
        s.snrDb = p.rssiPowerControl ? 0.0f : s.smoothSnrDb;
        return 1;
    }
    ++s.consecutiveLost;
    // Only lost time while connected adds up. Past 1 s the link drops and arms a 0.3 s reconnect
    // countdown.
    if (wasConnected) {
        s.sinceReceived += t;
        if (s.sinceReceived > 1.0f) {
            s.connected = false;
            s.reconnectCountdown = 0.3f;
            reportLinkLost(s);
        }
    }
    return 0;
}

}  // namespace

bool simulateRcPacket(RcLinkState& s, const RcLinkInput& in, float t) {
    const RcLinkPreset& p = rcLinkPreset(s.config.mode);
    const float rssi = fadedRssi(s, in, t);
    float u = s.uniformRandom();
    float prob = rcPacketSuccessProbability(rssi - p.sensitivityDbm);
    const bool wasConnected = s.connected;
    const bool received = takePacket(s, in, t, u < prob);
    const uint8_t slot = notePacket(s, p, rssi, t, received, wasConnected);

    // The new slot replaces the one from 100 packets ago, so the count is the number received in
    // the last 100 packets, which is the percentage. The initial all-ones window matches the count
    // of 100.
    s.receivedCount += slot - s.window[s.windowPos];
    s.window[s.windowPos] = slot;
    s.windowPos = (s.windowPos + 1) % 100;
    s.linkQuality = static_cast<float>(s.receivedCount);

    s.powerTimer += t;
    s.sinceTelemetry += t;
    if (s.powerTimer >= 0.25f) {
        s.powerTimer -= 0.25f;
        // Transmit power is removed because adaptRcPower adds its own capped telemetry power.
        adaptRcPower(s, in, rssi - 10.0f * std::log10(static_cast<float>(s.txPowerMw)));
    }
    return received;
}

bool stepRcLink(RcLinkState& s, const RcLinkInput& in, float dt) {
    if (!s.config.enabled) {
        reportDisabledLink(s);
        return true;
    }
    float t = dt;
    // Over 0.25 s, one packet stands for 0.25 s; a zero or negative dt stands for one packet
    // interval.
    if (dt > 0.25f)
        t = 0.25f;
    else if (dt <= 0)
        t = 1.0f / rcLinkPreset(s.config.mode).packetRateHz;
    return simulateRcPacket(s, in, t);
}

int advanceRcLink(RcLinkState& s, float dt, const RcLinkInput& in) {
    if (!s.config.enabled) {
        reportDisabledLink(s);
        return 1;
    }
    // The remainder carries to the next call. At 50 Hz (20 ms), a dt of 0.05 s runs 2 packets and
    // keeps 10 ms.
    s.packetTime += std::clamp(dt, 0.0f, 0.25f);
    const float interval = 1.0f / rcLinkPreset(s.config.mode).packetRateHz;
    int received = 0;
    while (s.packetTime >= interval) {
        s.packetTime -= interval;
        if (simulateRcPacket(s, in, interval)) ++received;
    }
    return received;
}

}  // namespace avq
