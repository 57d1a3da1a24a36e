/*
 * Tests the simulated radio-control link: its preset and power tables, xorshift generator and
 * seeding, start-up and reconfiguration, per-packet loss, dynamic power and time stepping. It also
 * covers the disabled mode and reproducibility. Each test builds a config with makeConfig, calls
 * initRcLink, then drives simulateRcPacket, stepRcLink or advanceRcLink and reads fields of
 * RcLinkState. drawsBetween counts how many generator steps a packet consumed, which pins down the
 * number and order of random draws. runTrace records a long run whose outputs are compared across
 * seeds and against stored values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "world/link_random.h"
#include "world/rc_link.h"

namespace avq {
namespace {

// Flags are stored as 0/1 ints; the link is enabled unless told otherwise.
RcLinkConfig makeConfig(int mode, int maxPowerMw, bool dynamic, bool enabled = true) {
    RcLinkConfig c;
    c.enabled = enabled ? 1 : 0;
    c.mode = mode;
    c.maxPowerMw = maxPowerMw;
    c.dynamicPower = dynamic ? 1 : 0;
    return c;
}

// Gain, K factor and Doppler that the tests use for a good link; all other fields keep
// RcLinkInput's defaults.
RcLinkInput strongInput() {
    RcLinkInput in;
    in.linkGainDb = -40;
    in.kFactor = 20;
    in.dopplerHz = 10;
    return in;
}

// Out-of-range modes clamp: -3 reads preset 0 and 12 reads the last preset.
TEST(RcLinkTables, ModesClampToTheNearestEnd) {
    EXPECT_STREQ(rcLinkPreset(-3).name, "2.4 GHz F1000 (race)");
    EXPECT_STREQ(rcLinkPreset(12).name, "900 MHz 25 Hz (long range)");
    EXPECT_EQ(rcLinkPreset(0).rfModeCode, 33);
    EXPECT_EQ(rcLinkPreset(1).packetRateHz, 500.0f);
    EXPECT_EQ(rcLinkPreset(7).band, 1);
    EXPECT_EQ(rcLinkPreset(7).sensitivityDbm, -120.0f);
    EXPECT_EQ(rcLinkPreset(8).snrOffsetDb, -12.5f);
}

// Expected step is the largest one whose power does not exceed mw, with step 0 as the floor: 249
// gives 3, 250 gives 4, and anything at or above 1000 gives 6.
TEST(RcLinkTables, PowerStepIndex) {
    struct Case {
        int mw, step;
    } cases[] = {
        {-5, 0}, {9, 0}, {10, 0}, {24, 0}, {25, 1}, {249, 3}, {250, 4}, {999, 5}, {1000, 6}, {5000, 6},
    };
    for (auto c : cases) EXPECT_EQ(rcPowerStepIndex(c.mw), c.step) << c.mw;
}

TEST(RcLinkTables, ObstructionLoss) {
    // Per row: band, whether a direct ray is blocked, number of blocked rays, obstruction depth
    // (negative means none), and expected loss.
    struct Case {
        int band;
        bool direct;
        int rays;
        float depth;
        float db;
    } cases[] = {
        {0, true, 2, 10, 8.625f},   // 0.75 x 11.5
        {1, true, 0, -1, 2.0f},     // no depth: factor 4
        {0, false, 4, -1, 4.0f},    // no depth: factor 8
        {0, true, 0, 100, 17.5f},   // capped at 35
        {1, false, 4, 200, 12.5f},  // capped at 25
        {1, false, 0, 10, 0.0f},
    };
    for (auto c : cases)
        EXPECT_NEAR(rcObstructionLossDb(c.band, c.direct, c.rays, c.depth), c.db, 1e-5f)
            << c.band << " " << c.rays << " " << c.depth;
}

TEST(RcLinkTables, AntennaGain) {
    // Gain expected for a zero direction vector, in both bands.
    const float backLobe = 10.0f * std::log10(0.250044f) + 2.0f;
    struct Case {
        int band;
        Vec3 dir;
        float db;
    } cases[] = {
        {0, {0, 0, 0}, backLobe},
        {1, {0, 0, 0}, backLobe},
        {0, {3, 0, 0}, 2.0f},             // broadside, no body fade
        {0, {0, 0, 1}, backLobe - 8.0f},  // full body fade at 2.4 GHz
        {1, {0, 0, 1}, backLobe - 3.0f},
        {0, {0, -0.5f, -0.866f}, 10.0f * std::log10(0.05f) + 2.0f},  // along the axis: floor
        {0, {0, 0.8f, 0.4f}, 0},                                     // half way into the fade
    };
    // s = 0.4472 / 0.8 for the last row
    float n = 0.4f / std::sqrt(0.8f);
    // c is the cosine between the normalised direction and the axis (0, -0.5, -0.866).
    float c = 0.8f / std::sqrt(0.8f) * -0.5f + n * -0.866f;
    float s = n / 0.8f;
    // The body fade is 8 dB scaled by the smoothstep 3s² - 2s³ of s.
    cases[6].db = 10.0f * std::log10(1 - c * c) + 2.0f - 8.0f * (3 - 2 * s) * s * s;
    for (auto k : cases) EXPECT_NEAR(rcAntennaGainDb(k.band, k.dir), k.db, 1e-4f) << k.dir.x << k.dir.y << k.dir.z;
}

TEST(RcLinkRandom, SeedsAndZeroReplacement) {
    RcLinkState s;
    // Seed 0 starts the generator at 1 rather than 0.
    initRcLink(s, makeConfig(1, 250, false), 0);
    EXPECT_EQ(s.rng, 1u);
    EXPECT_EQ(s.nextRandom(), 270369u);  // xorshift32 from 1
    initRcLink(s, makeConfig(1, 250, false), 7);
    // Any other seed is multiplied by this constant.
    EXPECT_EQ(s.rng, 7u * 0x9e3779b1u);
    s.rng = 0;
    // A zero state is replaced before stepping, so it still yields a fixed nonzero draw.
    EXPECT_EQ(s.nextRandom(), 0x9e3779b9u);
    s.rng = 0;
    EXPECT_NEAR(s.uniformRandom(), 0.618034f, 1e-6f);
    EXPECT_NEAR(rcPacketSuccessProbability(-1.0f), 0.5f, 1e-7f);
}

TEST(RcLinkInit, StartPowerAndSelfConfig) {
    RcLinkState s;
    // Dynamic power always starts at 10 mW, whatever the maximum.
    EXPECT_EQ(initRcLink(s, makeConfig(1, 500, true), 3), 10);
    EXPECT_EQ(s.txPowerMw, 10);
    EXPECT_EQ(initRcLink(s, makeConfig(1, 500, false), 3), 500);
    EXPECT_EQ(s.powerStep, 5);
    // A fixed 300 mW maximum falls to the 250 mW step, and the clamped mode is stored back in the
    // config.
    EXPECT_EQ(initRcLink(s, makeConfig(-3, 300, false), 3), 250);
    EXPECT_EQ(s.config.mode, 0);
    // Re-initialising from the state's own config.
    s.linkQuality = 3;
    // Re-initialising resets link quality, counters, connection and reported signal to their
    // perfect starting values.
    EXPECT_EQ(initRcLink(s, s.config, 9), 250);
    EXPECT_EQ(s.linkQuality, 100);
    EXPECT_EQ(s.receivedCount, 100);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.rssiDbm, -50);
    EXPECT_EQ(s.snrDb, 10);
}

TEST(RcLinkInit, ConfigureKeepsOrRestarts) {
    RcLinkState s;
    initRcLink(s, makeConfig(2, 1000, true), 5);
    setRcPowerStep(s, 5);
    EXPECT_EQ(s.txPowerMw, 500);
    // Same mode: the dynamic step is kept but limited to the new maximum.
    EXPECT_EQ(configureRcLink(s, makeConfig(2, 100, true)), 100);
    // Raising the maximum again does not raise the kept step.
    EXPECT_EQ(configureRcLink(s, makeConfig(2, 1000, true)), 100);
    // With dynamic power off, the output jumps to the largest step under the maximum.
    EXPECT_EQ(configureRcLink(s, makeConfig(2, 250, false)), 250);
    // Requested steps are clamped to the range 0 through the maximum's step: 9 gives 250 mW and -2
    // gives 10 mW.
    EXPECT_EQ(setRcPowerStep(s, 9), 250);
    EXPECT_EQ(setRcPowerStep(s, -2), 10);
    // A new mode restarts the link, seeded from the generator.
    s.linkQuality = 40;
    uint32_t rng = s.rng;
    EXPECT_EQ(configureRcLink(s, makeConfig(20, 250, true)), 10);
    EXPECT_EQ(s.config.mode, 8);
    EXPECT_EQ(s.linkQuality, 100);
    // The restart seeds from the current generator state, scaled the same way initRcLink scales a
    // seed.
    EXPECT_EQ(s.rng, rng * 0x9e3779b1u);
}

// Counts generator draws between two states.
int drawsBetween(uint32_t from, uint32_t to) {
    // Steps a copy of from until it equals to, giving up after 64 steps with -1.
    for (int n = 0; n < 64; ++n) {
        if (from == to) return n;
        xorshift32Next(from);
    }
    return -1;
}

TEST(RcLinkPacket, DrawsPerPacketInOrder) {
    RcLinkState s;
    initRcLink(s, makeConfig(1, 250, true), 11);
    RcLinkInput in = strongInput();
    in.forceReception = 1;
    uint32_t before = s.rng;
    ASSERT_TRUE(simulateRcPacket(s, in, 0.002f));
    EXPECT_EQ(drawsBetween(before, s.rng), 9);  // 3 normals, 1 uniform, 1 normal for the SNR
    in.forceReception = 0;
    in.linkAvailable = 0;
    before = s.rng;
    ASSERT_FALSE(simulateRcPacket(s, in, 0.002f));
    // An unavailable link consumes two draws fewer than a received packet.
    EXPECT_EQ(drawsBetween(before, s.rng), 7);
    // Power control is due: no telemetry draw while the link is unavailable...
    s.powerTimer = 0.249f;
    before = s.rng;
    simulateRcPacket(s, in, 0.002f);
    EXPECT_EQ(drawsBetween(before, s.rng), 7);
    // ...one when it is available.
    in.linkAvailable = 1;
    in.forceReception = 1;
    s.powerTimer = 0.249f;
    before = s.rng;
    simulateRcPacket(s, in, 0.002f);
    // Nine draws for the packet plus one telemetry draw.
    EXPECT_EQ(drawsBetween(before, s.rng), 10);
}

TEST(RcLinkPacket, UnavailableLinkLosesEveryPacketAndDisconnects) {
    for (int mode = 0; mode < kRcLinkModeCount; ++mode) {
        RcLinkState s;
        initRcLink(s, makeConfig(mode, 250, true), 1);
        RcLinkInput in = strongInput();
        in.linkAvailable = 0;
        const float interval = 1.0f / rcLinkPreset(mode).packetRateHz;
        int packets = 0;
        float t = 0;
        // The packet cap only guards against a link that never disconnects.
        while (s.connected && packets < 10000) {
            EXPECT_FALSE(simulateRcPacket(s, in, interval));
            ++packets;
            t += interval;
        }
        // Whatever the packet rate, disconnection comes after about one second of losses.
        EXPECT_NEAR(t, 1.0f, 1.5f * interval) << mode;
        EXPECT_EQ(s.snrDb, -30) << mode;
        EXPECT_EQ(s.rssiDbm, -130) << mode;
        EXPECT_EQ(s.consecutiveLost, packets);
        // Each lost packet costs one point of quality, from 100 down to a floor of 0.
        EXPECT_EQ(s.linkQuality, std::max(0, 100 - packets));
    }
}

TEST(RcLinkPacket, ReportsAndReconnects) {
    RcLinkState s;
    initRcLink(s, makeConfig(0, 250, false), 4);
    RcLinkInput in = strongInput();
    ASSERT_TRUE(simulateRcPacket(s, in, 0.001f));
    EXPECT_EQ(s.snrDb, 0);  // the race mode reports no SNR
    EXPECT_GT(s.rssiDbm, -50);

    initRcLink(s, makeConfig(3, 250, false), 4);
    // Sums of kT are exact, so the 20-packet count below does not depend on rounding.
    const float kT = 1.0f / 64;  // exact in binary
    in.linkAvailable = 0;
    while (s.connected) simulateRcPacket(s, in, kT);
    in.linkAvailable = 1;
    // Packets that would arrive run the countdown down; they are still lost.
    int lost = 0;
    while (!s.connected) {
        EXPECT_FALSE(simulateRcPacket(s, in, kT));
        EXPECT_TRUE(s.connected || s.snrDb == -30);
        ++lost;
    }
    // 20 × 1/64 s is 0.3125 s, the first multiple of kT past the countdown.
    EXPECT_EQ(lost, 20);  // 0.3 s of packets that would arrive
    EXPECT_TRUE(simulateRcPacket(s, in, kT));
    EXPECT_GT(s.snrDb, -30);

    // A forced packet reconnects at once.
    in.linkAvailable = 0;
    while (s.connected) simulateRcPacket(s, in, kT);
    in.forceReception = 1;
    EXPECT_TRUE(simulateRcPacket(s, in, kT));
    EXPECT_TRUE(s.connected);
}

TEST(RcLinkPower, DynamicPowerStaysWithinTheMaximum) {
    for (bool dynamic : {true, false}) {
        RcLinkState s;
        initRcLink(s, makeConfig(1, 500, dynamic), 21);
        RcLinkInput in;
        // At this gain the link fades in and out, so the power controller has something to react
        // to.
        in.linkGainDb = -124;  // marginal at low power
        in.kFactor = 2;
        in.dopplerHz = 30;
        in.armed = 1;
        int highest = 0, lowest = 10000;
        for (int i = 0; i < 20000; ++i) {
            advanceRcLink(s, 0.004f, in);
            highest = std::max(highest, s.txPowerMw);
            lowest = std::min(lowest, s.txPowerMw);
        }
        // Dynamic power must reach the 500 mW maximum at some point and also drop below it; fixed
        // power never moves.
        if (dynamic) {
            EXPECT_EQ(highest, 500);
            EXPECT_LT(lowest, 500);
        } else {
            EXPECT_EQ(highest, 500);
            EXPECT_EQ(lowest, 500);
        }
    }
    // A strong link settles at the lowest step.
    RcLinkState s;
    initRcLink(s, makeConfig(1, 1000, true), 21);
    setRcPowerStep(s, 6);
    RcLinkInput in = strongInput();
    in.armed = 1;
    for (int i = 0; i < 1000; ++i) advanceRcLink(s, 0.01f, in);
    // 1000 steps of 0.01 s is 10 s, long enough to step down from 1000 mW to the bottom step.
    EXPECT_EQ(s.txPowerMw, 10);
}

TEST(RcLinkPower, ArmedLossOfTelemetryGoesToMaximum) {
    RcLinkState s;
    initRcLink(s, makeConfig(2, 250, true), 2);
    RcLinkInput in = strongInput();
    in.armed = 1;
    in.linkAvailable = 0;
    // Armed, with telemetry gone for 1.2 s, the power is driven to the 250 mW maximum.
    for (int i = 0; i < 300; ++i) simulateRcPacket(s, in, 0.004f);  // 1.2 s
    EXPECT_EQ(s.txPowerMw, 250);
    // Disarmed, a lost link does not raise the power.
    initRcLink(s, makeConfig(2, 250, true), 2);
    in.armed = 0;
    for (int i = 0; i < 300; ++i) simulateRcPacket(s, in, 0.004f);
    EXPECT_EQ(s.txPowerMw, 10);
    EXPECT_GT(s.missedTelemetry, 2);
}

TEST(RcLinkStep, PacketDurations) {
    RcLinkState s;
    initRcLink(s, makeConfig(2, 250, false), 3);
    RcLinkInput in = strongInput();
    in.linkAvailable = 0;
    // Mode 2 sends a packet every 1/250 s. A 1 s step is capped at 0.25 s of elapsed time.
    stepRcLink(s, in, 1.0f);
    EXPECT_EQ(s.sinceReceived, 0.25f);
    EXPECT_EQ(s.powerTimer, 0.0f);
    // A zero step still counts as one packet interval.
    stepRcLink(s, in, 0.0f);
    EXPECT_EQ(s.sinceReceived, 0.25f + 1.0f / 250.0f);
    stepRcLink(s, in, 0.01f);
    EXPECT_EQ(s.sinceReceived, 0.25f + 1.0f / 250.0f + 0.01f);

    // 50 Hz: 1 s counts as 0.25 s, 12 packets, about 0.01 s kept.
    initRcLink(s, makeConfig(7, 250, false), 3);
    in = strongInput();
    in.forceReception = 1;
    // 1 s is capped to 0.25 s, giving twelve 0.02 s packets (0.24 s) with 0.01 s carried over.
    EXPECT_EQ(advanceRcLink(s, 1.0f, in), 12);
    EXPECT_EQ(s.windowPos, 12);
    EXPECT_NEAR(s.packetTime, 0.01, 1e-6);
    EXPECT_EQ(advanceRcLink(s, -1.0f, in), 0);
    // A negative step adds no time; 0.01 s more on top of the 0.01 s kept completes one packet.
    EXPECT_EQ(advanceRcLink(s, 0.01f, in), 1);
}

TEST(RcLinkStep, DisabledLinkIsPerfect) {
    RcLinkState s;
    initRcLink(s, makeConfig(2, 300, true, false), 3);
    s.connected = false;
    s.linkQuality = 5;
    s.rssiDbm = -130;
    s.snrDb = -30;
    s.consecutiveLost = 9;
    RcLinkInput in;
    in.linkAvailable = 0;
    uint32_t rng = s.rng;
    // A disabled link reports success even though linkAvailable is 0.
    EXPECT_TRUE(stepRcLink(s, in, 0.01f));
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.linkQuality, 100);
    EXPECT_EQ(s.rssiDbm, -50);
    EXPECT_EQ(s.snrDb, 10);
    EXPECT_EQ(s.consecutiveLost, 0);
    // The reported power is the largest step under the 300 mW maximum.
    EXPECT_EQ(s.txPowerMw, 250);
    EXPECT_EQ(s.powerStep, 0);  // the step itself stays
    // 0.2 s yields a single packet here, and no generator draws.
    EXPECT_EQ(advanceRcLink(s, 0.2f, in), 1);
    EXPECT_EQ(s.rng, rng);
}

// One entry per advanceRcLink call: packets received, then the state read after the call.
struct Trace {
    std::vector<int> received;
    std::vector<float> rssi, snr, quality;
    std::vector<int> power;
};

// Mode 4 at 1000 mW with dynamic power, in 0.02 s steps. The gain swings sinusoidally between -128
// and -108 dB. The link is unavailable in steps 1200 to 1599, the last block of each group of four
// 400-step blocks.
Trace runTrace(uint32_t seed) {
    RcLinkState s;
    initRcLink(s, makeConfig(4, 1000, true), seed);
    RcLinkInput in;
    in.kFactor = 1.5f;
    in.dopplerHz = 40;
    in.armed = 1;
    Trace tr;
    for (int i = 0; i < 2000; ++i) {
        in.linkGainDb = -118 - 10.0f * std::sin(i * 0.003f);
        in.linkAvailable = (i / 400) % 4 != 3;
        tr.received.push_back(advanceRcLink(s, 0.02f, in));
        tr.rssi.push_back(s.rssiDbm);
        tr.snr.push_back(s.snrDb);
        tr.quality.push_back(s.linkQuality);
        tr.power.push_back(s.txPowerMw);
    }
    return tr;
}

TEST(RcLinkDeterminism, SameSeedSameSequence) {
    Trace a = runTrace(77), b = runTrace(77), c = runTrace(78);
    EXPECT_EQ(a.received, b.received);
    EXPECT_EQ(a.rssi, b.rssi);
    EXPECT_EQ(a.snr, b.snr);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.power, b.power);
    // A different seed must change the RSSI sequence.
    EXPECT_NE(a.rssi, c.rssi);
}

TEST(RcLinkDeterminism, GoldenSequence) {
    Trace a = runTrace(77);
    int sum = 0;
    for (int r : a.received) sum += r;
    // Total packets received over the 2000 steps of seed 77.
    EXPECT_EQ(sum, 1553);
    struct Row {
        int i;
        float rssi, snr, quality;
        int power;
    } rows[] = {
        {10, -0x1.972a5cp+6f, -0x1.9c0c7ap+0f, 100, 10},
        {500, -0x1.b00736p+6f, -0x1.a0af58p+1f, 97, 500},
        {1300, -130, -30, 0, 1000},
        {1999, -0x1.a5ffd8p+6f, -0x1.d9a716p-2f, 97, 10},
    };
    for (auto r : rows) {
        EXPECT_EQ(a.rssi[r.i], r.rssi) << r.i;
        EXPECT_EQ(a.snr[r.i], r.snr) << r.i;
        EXPECT_EQ(a.quality[r.i], r.quality) << r.i;
        EXPECT_EQ(a.power[r.i], r.power) << r.i;
    }
}

}  // namespace
}  // namespace avq
