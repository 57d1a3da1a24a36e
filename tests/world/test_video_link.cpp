/*
 * Checks the video link model: the byte layout of VideoFrameEffects, and how makeVideoLinkConfig
 * turns a DronePreset into a clamped config. It also covers the propagation and antenna gain
 * helpers, multipath state set-up, and updateVideoLink and simulateDigitalVideo producing
 * per-frame effects. The state carries the generator, link time, impact peak and freeze count
 * between calls, so the tests call updates in sequence and inspect both state and output. A final
 * determinism check hashes the raw bytes of 200 frames against fixed values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/drone_preset.h"
#include "world/analog_video.h"
#include "world/video_link.h"

namespace avq {
namespace {

// Byte offsets of VideoFrameEffects are pinned, so reordering or resizing a field fails at compile
// time; the determinism hashes below also read this struct as raw bytes.
static_assert(offsetof(VideoFrameEffects, videoSystem) == 4);
static_assert(offsetof(VideoFrameEffects, cameraAspect) == 8);
static_assert(offsetof(VideoFrameEffects, pictureWidth) == 12);
static_assert(offsetof(VideoFrameEffects, lines) == 16);
static_assert(offsetof(VideoFrameEffects, horizontalResolution) == 20);
static_assert(offsetof(VideoFrameEffects, activeLineTimeUs) == 24);
static_assert(offsetof(VideoFrameEffects, subcarrierCycles) == 28);
static_assert(offsetof(VideoFrameEffects, sharpening) == 32);
static_assert(offsetof(VideoFrameEffects, fieldParity) == 40);
static_assert(offsetof(VideoFrameEffects, verticalRoll) == 44);
static_assert(offsetof(VideoFrameEffects, buzzLevel) == 52);
static_assert(offsetof(VideoFrameEffects, samplesPerActiveLine) == 56);
static_assert(offsetof(VideoFrameEffects, sampleFractionPerLine) == 60);
static_assert(offsetof(VideoFrameEffects, glitchLevel) == 68);
static_assert(offsetof(VideoFrameEffects, degradation) == 72);
static_assert(offsetof(VideoFrameEffects, signalDbm) == 80);
static_assert(offsetof(VideoFrameEffects, marginDb) == 84);

// Analog presets default to 1200 TVL and 4:3 aspect; pal selects the video system.
DronePreset analogPreset(uint32_t pal, float tvl = 1200, float aspect = 4.0f / 3) {
    DronePreset p;
    p.camera.pal = pal;
    p.camera.tvl = tvl;
    p.camera.aspect = aspect;
    return p;
}

// Digital presets ask for 13 OSD rows and -90 dBm sensitivity; the config forces the rows to 16.
DronePreset digitalPreset(int height, float fps) {
    DronePreset p;
    p.videoTransmitter.digital = 1;
    p.videoTransmitter.height = height;
    p.videoTransmitter.fps = fps;
    p.videoTransmitter.freezes = 1;
    p.videoTransmitter.sensitivityDbm = -90;
    p.camera.osdRows = 13;
    return p;
}

TEST(VideoLinkConfig, AnalogSystems) {
    VideoLinkConfig c;
    makeVideoLinkConfig(c, analogPreset(1));
    // PAL gives 576 lines, 720 width, 50 frames/s, a 52 µs active line, 16 OSD rows, -95 dBm
    // sensitivity and no freezes.
    EXPECT_EQ(c.videoSystem, 1);
    EXPECT_EQ(c.lines, 576);
    EXPECT_EQ(c.pictureWidth, 720);
    EXPECT_EQ(c.frameRate, 50);
    EXPECT_EQ(c.activeLineTimeUs, 52);
    EXPECT_EQ(c.osdRows, 16);
    EXPECT_NEAR(c.horizontalResolution, 203.8f, 0.05f);
    // Horizontal resolution is the reciprocal root of a sum of inverse squares. Its first term is
    // 0.5 · aspect · TVL = 0.5 · 4/3 · 1200 = 800, which gives 1/640000.
    EXPECT_NEAR(c.horizontalResolution, 1 / std::sqrt(1 / 640000.0 + 1.4792899e-5 + 7.716049e-6), 1e-3);
    EXPECT_NEAR(c.subcarrierCycles, 230.55f, 0.01f);
    EXPECT_EQ(c.sensitivityDbm, -95);
    EXPECT_EQ(c.freezes, 0);

    // For NTSC, TVL 50 is raised to 100 and aspect 0 is replaced by 4/3, so the first term is 0.5
    // · 4/3 · 100 ≈ 66.7.
    DronePreset ntsc = analogPreset(0, 50, 0);  // TVL floors at 100, aspect defaults
    ntsc.camera.osdRows = 13;
    ntsc.camera.displayAspect = 1.7777778f;
    ntsc.videoTransmitter.powerMw = 400;
    ntsc.videoTransmitter.powerNoise = 2;
    ntsc.camera.sharpening = -1;
    makeVideoLinkConfig(c, ntsc);
    EXPECT_EQ(c.videoSystem, 0);
    EXPECT_EQ(c.lines, 480);
    // The other fields clamp: 400 mW becomes 10·log10(400) ≈ 26.02 dBm, powerNoise 2 becomes 1 and
    // sharpening -1 becomes 0; the 13 OSD rows are kept for NTSC.
    EXPECT_FLOAT_EQ(c.frameRate, 59.94f);
    EXPECT_EQ(c.cameraAspect, 1.3333334f);
    EXPECT_EQ(c.displayAspect, 1.7777778f);
    EXPECT_EQ(c.osdRows, 13);
    EXPECT_NEAR(c.subcarrierCycles, 188.5f, 0.01f);
    float t = 0.5f * 1.3333334f * 100;
    EXPECT_NEAR(c.horizontalResolution, 1 / std::sqrt(1 / (t * t) + 1.4424419e-5f + 7.716049e-6f), 1e-3f);
    EXPECT_NEAR(c.txPowerDbm, 26.0206f, 1e-4f);
    EXPECT_EQ(c.powerNoise, 1);
    EXPECT_EQ(c.sharpening, 0);

    ntsc.camera.osdRows = 16;
    ntsc.videoTransmitter.powerMw = 0;
    makeVideoLinkConfig(c, ntsc);
    EXPECT_EQ(c.osdRows, 16);
    // Zero transmit power gives -20 dBm rather than the log of zero.
    EXPECT_NEAR(c.txPowerDbm, -20, 1e-5f);
}

TEST(VideoLinkConfig, DigitalClamps) {
    struct Case {
        int height;
        float fps;
        int lines;
        int width;
        float rate;
    } cases[] = {
        {4000, 300, 2160, 2880, 240},
        {100, 5, 240, 320, 10},
        {720, 60, 720, 960, 60},
    };
    // Height is clamped to [240, 2160] and width is lines · 4/3 (2160 → 2880, 240 → 320, 720 →
    // 960). Frame rate is clamped to [10, 240]. Resolution is half the width and active line time
    // a quarter of it, with no subcarrier.
    for (auto k : cases) {
        VideoLinkConfig c;
        makeVideoLinkConfig(c, digitalPreset(k.height, k.fps));
        EXPECT_EQ(c.videoSystem, 2);
        EXPECT_EQ(c.lines, k.lines);
        EXPECT_EQ(c.pictureWidth, k.width);
        EXPECT_EQ(c.frameRate, k.rate);
        EXPECT_EQ(c.horizontalResolution, k.width * 0.5f);
        EXPECT_EQ(c.activeLineTimeUs, k.width * 0.25f);
        EXPECT_EQ(c.subcarrierCycles, 0);
        // Digital always gets 16 OSD rows, although the preset asks for 13.
        EXPECT_EQ(c.osdRows, 16);
        EXPECT_EQ(c.freezes, 1);
        EXPECT_EQ(c.sensitivityDbm, -90);
    }
}

TEST(VideoPropagation, Helpers) {
    const float lambda = 0.0516884f;
    // Free-space loss is 20·log10(4π·d/λ); distance 0 gives the same value as 0.05 m, so the
    // distance is floored there.
    EXPECT_NEAR(freeSpacePathLossDb(100.0f, lambda), 20 * std::log10(4 * 3.14159265f * 100 / lambda), 1e-4f);
    EXPECT_EQ(freeSpacePathLossDb(0.0f, lambda), freeSpacePathLossDb(0.05f, lambda));
    // b = 4 · h1 · h2 / λ with heights 2 and 1.5. Up to b there is no excess loss, and beyond it
    // loss grows 14 dB per decade, so 10 · b gives 14.
    float b = 1.5f * 4 * 2 / lambda;
    EXPECT_EQ(twoRayExcessLossDb(b, 2, 1.5f, lambda), 0);
    EXPECT_NEAR(twoRayExcessLossDb(10 * b, 2, 1.5f, lambda), 14, 1e-4f);
    // Zero heights are raised to 0.05 m each, putting the break at 4 · 0.05 · 0.05 / λ for
    // distance 1.
    EXPECT_EQ(twoRayExcessLossDb(1, 0, 0, lambda), 14 * std::log10(1 / (0.05f * 4 * 0.05f / lambda)));

    // Direction (0,0,1) takes the full shadow, while (0,0,-1) and the zero vector take none, and a
    // negative shadow counts as none. (1,0,0) takes 8 · (3 - 2/3) / 9 ≈ 2.07 dB of it.
    const float base = 10 * std::log10(0.75f) + 2.1f;
    struct Case {
        Vec3 dir;
        float shadow;
        float db;
    } cases[] = {
        {{0, 0, 0}, 8, base},
        {{0, 0, 1}, 7.6f, base - 7.6f},                          // behind the frame
        {{0, 0, 1}, -3, base},                                   // negative shadow is none
        {{0, 0, -1}, 8, base},                                   // behind: no shadow
        {{0, 0.866f, -0.5f}, 8, 10 * std::log10(0.03f) + 2.1f},  // along the antenna
        {{1, 0, 0}, 8, 2.1f - 8 * (3 - 2 * (1 / 3.0f)) / 9},     // side: part shadow
    };
    for (auto c : cases) EXPECT_NEAR(vtxAntennaGainDb(c.dir, c.shadow), c.db, 2e-4f) << c.dir.x << c.dir.y << c.dir.z;

    // Goggle gain is 8 dB on axis and -4 dB at -1.13 rad, and at π/2 it has the same 10·log10(·) +
    // 2.1 form as the transmitter's along-antenna case.
    EXPECT_FLOAT_EQ(goggleAntennaGainDb(0), 8);
    EXPECT_FLOAT_EQ(goggleAntennaGainDb(-1.13f), -4);
    EXPECT_NEAR(goggleAntennaGainDb(1.5707964f), 10 * std::log10(0.05f) + 2.1f, 1e-5f);

    // Clicks per line fall as the argument rises: large at -100, below 1e-10 at 17, and more at 5
    // than at 8.
    EXPECT_NEAR(fmClicksPerLine(-100), 5196152.422706632 * 5.266e-5, 1e-2);
    EXPECT_LT(fmClicksPerLine(17), 1e-10f);
    EXPECT_GT(fmClicksPerLine(5), fmClicksPerLine(8));
}

TEST(VideoLinkState, InitAndMultipath) {
    VideoLinkState s;
    // Seed 0 leaves the generator where seed 1 advanced 32 times would, and vertical hold starts
    // locked.
    initVideoLinkState(s, 0);
    EXPECT_EQ(s.verticalHoldLocked, 1);
    uint32_t r = 1;
    for (int i = 0; i < 32; ++i) xorshift32Next(r);
    EXPECT_EQ(s.rng, r);
    // Each of the 8 paths per antenna gets an angle inside its own eighth of the circle, a phase
    // in [0, 2π) and a zero frequency.
    for (const MultipathSet& m : s.antennas)
        for (int k = 0; k < 8; ++k) {
            EXPECT_GE(m.angle[k], 6.2831853f * k / 8);
            EXPECT_LT(m.angle[k], 6.2831853f * (k + 1) / 8 + 1e-6f);
            EXPECT_GE(m.phase[k], 0);
            EXPECT_LT(m.phase[k], 6.2831853f);
            EXPECT_EQ(m.frequency[k], 0);
        }
    VideoLinkState t;
    // A different seed gives different angles.
    initVideoLinkState(t, 5);
    EXPECT_NE(t.antennas[0].angle[0], s.antennas[0].angle[0]);

    // A strong line-of-sight path leaves almost no fading; negative K is Rayleigh.
    EXPECT_NEAR(s.multipathGainDb0(0.3, 1e7f), 0, 0.01f);
    // Negative K is treated as 0, and the 0/1 variants equal the general call with that antenna
    // index as the first argument.
    EXPECT_EQ(s.multipathGainDb(1, 0.3, -4), s.multipathGainDb(1, 0.3, 0));
    EXPECT_EQ(s.multipathGainDb1(0.3, 2), s.multipathGainDb(1, 0.3, 2));
    // The two antennas have different path sets, so their gains differ even at time 0 with K = 0.
    EXPECT_NE(s.multipathGainDb0(0, 0), s.multipathGainDb1(0, 0));

    // Phases stay in [0, 2 pi) whichever way they turn.
    for (int k = 0; k < 8; ++k) s.antennas[0].frequency[k] = (k - 4) * 37.3f;
    for (int i = 0; i < 50; ++i) advanceMultipathPhases(s, 0.0173f);
    for (int k = 0; k < 8; ++k) {
        EXPECT_GE(s.antennas[0].phase[k], 0);
        EXPECT_LT(s.antennas[0].phase[k], 6.2831855f);
    }
}

VideoLinkConfig palConfig() {
    VideoLinkConfig c;
    makeVideoLinkConfig(c, analogPreset(1));
    return c;
}

// The base input has -60 dBm, K 3, Doppler 20 and video noise on; passThrough must reach the
// output unchanged.
VideoLinkInput goodInput() {
    VideoLinkInput in;
    in.signalDbm = -60;
    in.kFactor = 3;
    in.dopplerHz = 20;
    in.videoNoise = 1;
    in.passThrough = 77;
    return in;
}

TEST(VideoLinkUpdate, FlagsSignalAndFirstFrame) {
    VideoLinkState s;
    VideoFrameEffects fx;
    VideoLinkConfig pal = palConfig();
    VideoLinkInput in = goodInput();
    // The first update initialises the state with a fixed seed, confirmed by comparing its angles
    // with those of a fresh initVideoLinkState.
    updateVideoLink(s, 0.01f, pal, in, fx);
    EXPECT_EQ(s.initialised, 1);
    VideoLinkState fresh;
    initVideoLinkState(fresh, 0x51f15eed);
    EXPECT_EQ(std::memcmp(s.antennas[0].angle, fresh.antennas[0].angle, sizeof fresh.antennas[0].angle), 0);
    EXPECT_EQ(fx.flags, kVideoFlagNoise | kVideoFlagAnalog);
    EXPECT_EQ(fx.videoSystem, 1);
    EXPECT_EQ(fx.lines, 576);
    EXPECT_EQ(fx.displayAspect, pal.displayAspect);
    EXPECT_EQ(fx.osdRows, 16);
    EXPECT_EQ(fx.signalDbm, -60);
    // Margin is the signal plus 104 in both PAL cases checked: -60 gives 44 and -120 gives -16.
    EXPECT_EQ(fx.marginDb, 44);
    EXPECT_EQ(fx.passThrough, 77u);
    EXPECT_EQ(fx.frameNumber, 0u);
    // Frame 0 of PAL reports 313 lines.
    EXPECT_EQ(fx.lineCount, 313u);

    // The noise flag needs videoNoise and the resolution flag needs cameraResolution. The analog
    // flag appears here only alongside another flag with an analog config. noSignal forces -120
    // dBm.
    struct Case {
        uint8_t noise, res, digital, noSignal;
        uint32_t flags;
        float signal, margin;
    } cases[] = {
        {0, 0, 0, 0, 0, -60, 44},
        {0, 1, 0, 0, kVideoFlagResolution | kVideoFlagAnalog, -60, 44},
        {1, 0, 1, 0, kVideoFlagNoise, -60, 44},
        {1, 1, 0, 1, 7, -120, -16},
    };
    for (auto c : cases) {
        VideoLinkState st;
        VideoLinkConfig cfg = pal;
        cfg.digital = c.digital;
        VideoLinkInput i = goodInput();
        i.videoNoise = c.noise;
        i.cameraResolution = c.res;
        i.noSignal = c.noSignal;
        updateVideoLink(st, 0.01f, cfg, i, fx);
        EXPECT_EQ(fx.flags, c.flags);
        EXPECT_EQ(fx.signalDbm, c.signal);
        EXPECT_EQ(fx.marginDb, c.margin);
    }
}

TEST(VideoLinkUpdate, SameFrameIsCached) {
    VideoLinkState s;
    VideoFrameEffects a, b;
    VideoLinkConfig pal = palConfig();
    VideoLinkInput in = goodInput();
    // At -95 dBm the picture is noisy, so the frame content depends on the generator and any reuse
    // is visible.
    in.signalDbm = -95;  // a noisy picture
    updateVideoLink(s, 0.005f, pal, in, a);
    updateVideoLink(s, 0.005f, pal, in, a);  // 0.01 s: frame 0 still
    uint32_t rng = s.rng;
    in.passThrough = 9;
    in.cameraResolution = 1;
    // 0.019 s is still frame 0 at 50 frames/s, so the generator is not advanced and the line
    // records match. passThrough and flags are still taken from the new input.
    updateVideoLink(s, 0.009f, pal, in, b);  // 0.019 s
    EXPECT_EQ(s.rng, rng);
    EXPECT_EQ(std::memcmp(a.lineRecords, b.lineRecords, sizeof a.lineRecords), 0);
    EXPECT_EQ(b.passThrough, 9u);
    EXPECT_EQ(b.flags, kVideoFlagNoise | kVideoFlagResolution | kVideoFlagAnalog);
    EXPECT_EQ(b.frameNumber, 0u);
    // 0.021 s crosses 0.02, which starts frame 1 with the other field parity.
    updateVideoLink(s, 0.002f, pal, in, b);  // 0.021 s: frame 1
    EXPECT_NE(s.rng, rng);
    EXPECT_EQ(b.frameNumber, 1u);
    EXPECT_EQ(b.fieldParity, 1u);
    // A long dt counts as 0.25 s.
    updateVideoLink(s, 10.0f, pal, in, b);
    EXPECT_EQ(b.frameNumber, 13u);
    EXPECT_NEAR(s.linkTime, 0.271, 1e-6);
}

TEST(VideoLinkUpdate, ImpactPeakDecays) {
    VideoLinkState s;
    VideoFrameEffects fx;
    VideoLinkInput in = goodInput();
    // Intensity 3 is clamped to 1; after 0.15 s without impact the peak falls by a factor of e,
    // i.e. exp(-dt/0.15).
    in.impactIntensity = 3;  // clamped to 1
    updateVideoLink(s, 0.01f, palConfig(), in, fx);
    EXPECT_EQ(s.impactPeak, 1);
    in.impactIntensity = 0;
    updateVideoLink(s, 0.15f, palConfig(), in, fx);
    EXPECT_NEAR(s.impactPeak, std::exp(-1.0f), 1e-6f);
}

// A digital state whose margin is exactly signal - sensitivity.
VideoLinkState calmState() {
    VideoLinkState s;
    initVideoLinkState(s, 3);
    s.shadowingDb = 0;
    return s;
}

VideoLinkConfig digitalConfig(bool freezes) {
    VideoLinkConfig c;
    DronePreset p = digitalPreset(720, 60);
    p.videoTransmitter.freezes = freezes ? 1 : 0;
    makeVideoLinkConfig(c, p);
    return c;
}

TEST(DigitalVideo, FrozenBelowMinus8WithoutFreezes) {
    VideoLinkConfig c = digitalConfig(false);
    VideoLinkInput in = goodInput();
    // A huge K factor removes fading, so the margin follows signalDbm directly.
    in.kFactor = 1e9f;
    // Glitch level is the logistic 1/(1 + exp(margin/1.2)): 0.5 at 0 dB, near 1 far below and near
    // 0 far above. Without freezes enabled, the frame freezes only below -8 dB.
    struct Case {
        float margin;
        uint32_t frozen;
        float glitch;
    } cases[] = {
        {-7.9f, 0, 1 / (1 + std::exp(-7.9f / 1.2f))},
        {-8.1f, 1, 1 / (1 + std::exp(-8.1f / 1.2f))},
        {0, 0, 0.5f},
        {20, 0, 1 / (1 + std::exp(20 / 1.2f))},
    };
    for (auto k : cases) {
        VideoLinkState s = calmState();
        VideoFrameEffects fx{};
        in.signalDbm = -90 + k.margin;
        simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
        EXPECT_EQ(fx.frozen, k.frozen) << k.margin;
        EXPECT_NEAR(fx.glitchLevel, k.glitch, 1e-4f) << k.margin;
        // Digital frames carry no degradation and no line records here.
        EXPECT_EQ(fx.degradation, 0);
        EXPECT_EQ(fx.lineCount, 0u);
    }
    // No signal: margin -60; a knock keeps a floor of glitches.
    VideoLinkState s = calmState();
    VideoFrameEffects fx{};
    // noSignal drives the margin to -60, which freezes the frame.
    in.noSignal = 1;
    simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
    EXPECT_EQ(fx.frozen, 1u);
    in.noSignal = 0;
    in.signalDbm = -40;
    // At -40 dBm the logistic is near 0, but an impact peak of 0.8 holds the glitch level at 0.04.
    s.impactPeak = 0.8f;
    simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
    EXPECT_FLOAT_EQ(fx.glitchLevel, 0.04f);
    // Brown-out takes up to 20 dB.
    c.minCellVoltage = 3.5f;
    in.cellVoltage = 3.3f;
    in.signalDbm = -90 + 10;
    s.impactPeak = 0;
    simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
    EXPECT_NEAR(fx.glitchLevel, 1 / (1 + std::exp(-6 / 1.2f)), 1e-4f);
    // Without video noise only the noise seed is written.
    in.videoNoise = 0;
    fx = VideoFrameEffects{};
    simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
    EXPECT_EQ(fx.glitchLevel, 0);
    EXPECT_GT(fx.noiseSeed, 0);
}

TEST(DigitalVideo, FreezeStretches) {
    VideoLinkConfig c = digitalConfig(true);
    VideoLinkInput in = goodInput();
    in.kFactor = 1e9f;
    VideoLinkState s = calmState();
    VideoFrameEffects fx{};
    in.signalDbm = -90 + 30;
    // Fifty frames at +30 dB margin never freeze.
    for (int i = 0; i < 50; ++i) {
        simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
        EXPECT_EQ(fx.frozen, 0u);
        EXPECT_EQ(fx.degradation, 0);
    }
    // At -10 dB with freezes enabled the frame freezes with degradation 1 and a quarter of the
    // logistic glitch level. A stretch of 2 to 11 frames is stored in freezeFrames.
    in.signalDbm = -90 - 10;  // freezes certainly
    simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
    EXPECT_EQ(fx.frozen, 1u);
    EXPECT_EQ(fx.degradation, 1);
    EXPECT_NEAR(fx.glitchLevel, 0.25f / (1 + std::exp(-10 / 1.2f)), 1e-5f);
    const int stretch = s.freezeFrames;
    EXPECT_GE(stretch, 2);
    EXPECT_LE(stretch, 11);
    in.signalDbm = -90 + 30;  // frozen for the rest of the stretch even with a good signal
    // The rest of the stretch stays frozen despite the good signal; the frame after it is live
    // again and the count is back at 0.
    for (int i = 1; i < stretch; ++i) {
        simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
        EXPECT_EQ(fx.frozen, 1u) << i;
    }
    simulateDigitalVideo(s, c, in, 1 / 60.0f, fx);
    EXPECT_EQ(fx.frozen, 0u);
    EXPECT_EQ(s.freezeFrames, 0);
}

// A 64-bit FNV-1a style hash that xors each byte in and then multiplies; passing h lets calls
// chain over successive buffers.
uint64_t fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// Signal swings slowly around -95 dBm, with interference bursts in 5 frames of every 40, an impact
// at frame 30 and no signal for frames 60 to 69. The whole effects struct of each frame is folded
// into the running hash.
uint64_t runFrames(const VideoLinkConfig& c, int frames) {
    VideoLinkState s;
    VideoFrameEffects fx;
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < frames; ++i) {
        VideoLinkInput in = goodInput();
        in.signalDbm = -95 + 10 * std::sin(i * 0.05f);
        in.interferenceLevel = (i % 40) < 5 ? 0.9f : 0.1f;
        for (int k = 0; k < 4; ++k) in.interferenceHz[k] = 1500 + 100 * k;
        in.impactIntensity = i == 30 ? 0.9f : 0;
        in.noSignal = i >= 60 && i < 70;
        updateVideoLink(s, 0.0125f, c, in, fx);
        h = fnv(&fx, sizeof fx, h);
    }
    return h;
}

// Golden hashes of 200 frames catch any change in the sequence.
TEST(VideoLinkDeterminism, SameInputsSameFrames) {
    VideoLinkConfig pal = palConfig(), dig = digitalConfig(true);
    VideoLinkConfig ntsc;
    makeVideoLinkConfig(ntsc, analogPreset(0));
    // Two runs from fresh state must match each other, and the fixed hashes catch any change in
    // the output for PAL, NTSC and digital.
    EXPECT_EQ(runFrames(pal, 200), runFrames(pal, 200));
    EXPECT_EQ(runFrames(dig, 200), runFrames(dig, 200));
    EXPECT_EQ(runFrames(pal, 200), 4206683894881049492u);
    EXPECT_EQ(runFrames(ntsc, 200), 12159551874392092357u);
    EXPECT_EQ(runFrames(dig, 200), 1787725377409410714u);
}

}  // namespace
}  // namespace avq
