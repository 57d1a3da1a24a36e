/*
 * Checks the analog video model: first the byte encodings of level, line offset and hue, then
 * whole frames from simulateAnalogVideo on seeded states. Helpers build a link config from a
 * preset, an input with almost no fading and a fresh state. frame() steps one frame per call, so
 * sync loss, vertical hold, antenna choice, knocks and colour cooldown carry over from call to
 * call. Each test tunes one input or state field and reads the per-line records or the frame-wide
 * effects. With pal set a frame carries 313 lines, otherwise 263.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/drone_preset.h"
#include "world/analog_video.h"
#include "world/video_link.h"

namespace avq {
namespace {

TEST(AnalogVideoEncoding, LineRecordBytes) {
    // Levels are scaled by 255, rounded and clamped: 0.5 gives 127.5, so 128; 0.1 gives 25.5, so
    // 26; 7 and 1 both give 255.
    struct Level {
        float v;
        int b;
    } levels[] = {{-1, 0}, {0, 0}, {0.5f, 128}, {1, 255}, {7, 255}, {0.1f, 26}};
    for (auto l : levels) EXPECT_EQ(videoLevelByte(l.v), l.b) << l.v;
    // Offsets are clamped to ±0.24 and stored as (v + 0.25) · 131070, rounded: 0 gives 32767.5, so
    // 32768; 0.1 gives 45874.5, so 45875; 0.3 clamps to 0.24 and gives 64224.
    struct Offset {
        float v;
        int w;
    } offsets[] = {
        {0, 32768}, {0.24f, 64224}, {0.3f, 64224}, {5, 64224}, {-0.24f, 1311}, {-0.9f, 1311}, {0.1f, 45875},
    };
    for (auto o : offsets) EXPECT_EQ(videoLineOffsetWord(o.v), o.w) << o.v;
    // The phase wraps by 2π and −π..π maps onto 0..255: π/2 gives 0.75 · 255 = 191.25, so 191, and
    // 2π + 0.5 must give the same byte as 0.5.
    struct Hue {
        float phase;
        int b;
    } hues[] = {
        {0, 128}, {3.1415926f, 255}, {-3.1415926f, 0}, {6.2831853f + 0.5f, videoHueByte(0.5f)}, {1.5707964f, 191},
    };
    for (auto h : hues) EXPECT_EQ(videoHueByte(h.phase), h.b) << h.phase;
}

// Only the camera standard and the transmitter's powerNoise differ from the default preset; a
// powerNoise of 1 is what makes the buzz test hum.
VideoLinkConfig config(uint32_t pal) {
    DronePreset p;
    p.camera.pal = pal;
    p.videoTransmitter.powerNoise = 1;
    VideoLinkConfig c;
    makeVideoLinkConfig(c, p);
    return c;
}

// The returned input sets only signal strength, fading, Doppler and noise; the tests change other
// fields afterwards.
VideoLinkInput input(float signal) {
    VideoLinkInput in;
    in.signalDbm = signal;
    in.kFactor = 1e7f;  // almost no fading
    in.dopplerHz = 1;
    in.videoNoise = 1;
    return in;
}

// One analog frame on a prepared state, as the link update would run it.
VideoFrameEffects frame(VideoLinkState& s, const VideoLinkConfig& c, const VideoLinkInput& in) {
    VideoFrameEffects fx{};
    // The frame index moves on by one before each call, and each call covers exactly one frame
    // period.
    s.lastFrameIndex += 1;
    simulateAnalogVideo(s, c, in, 1 / c.frameRate, fx);
    return fx;
}

// The same seed always gives the same state, so every test starts from a repeatable state.
VideoLinkState freshState(uint32_t seed = 8) {
    VideoLinkState s;
    initVideoLinkState(s, seed);
    return s;
}

// This inverts videoLineOffsetWord: 32768 / 131070 − 0.25 comes to about 0, and 64224 comes to
// about 0.24.
float lineOffset(const VideoLineEffects& r) { return (r.offsetHigh * 256 + r.offsetLow) / 131070.0f - 0.25f; }

TEST(AnalogVideo, DisabledNoiseGivesNeutralLines) {
    for (uint32_t pal : {1u, 0u}) {
        VideoLinkConfig c = config(pal);
        VideoLinkState s = freshState();
        VideoLinkInput in = input(-100);
        in.videoNoise = 0;
        in.noSignal = 1;
        VideoFrameEffects fx{};
        for (int i = 0; i < 20; ++i) fx = frame(s, c, in);
        const int lines = pal ? 313 : 263;
        EXPECT_EQ(fx.lineCount, static_cast<uint32_t>(lines));
        EXPECT_EQ(fx.verticalRoll, 0);
        EXPECT_EQ(fx.buzzLevel, 0);
        EXPECT_EQ(fx.colourDisturbance[0], 0);
        // Records up to the line count must match this pattern byte for byte; the records past it
        // stay all zero.
        const uint8_t neutral[8] = {0, 0, 255, 255, 0x80, 0x00, 0x80, 0x80};
        for (int i = 0; i < kVideoLineRecords; ++i) {
            // Each record is read as eight consecutive bytes starting at its noise field.
            const uint8_t* b = &fx.lineRecords[i].noise;
            for (int j = 0; j < 8; ++j) ASSERT_EQ(b[j], i < lines ? neutral[j] : 0) << i << " " << j;
        }
        // With video noise off, the vertical hold stays locked even with no signal.
        EXPECT_EQ(s.verticalHoldLocked, 1);
    }
}

TEST(AnalogVideo, FieldTimingAndSampleClock) {
    struct Case {
        uint32_t pal;
        float samples, fraction;
    } cases[] = {
        {1, 52e-6f * 48000, 0.072f},
        {0, 52.66e-6f * 48000, 0.050688f},
    };
    for (auto k : cases) {
        VideoLinkState s = freshState();
        VideoFrameEffects fx = frame(s, config(k.pal), input(-40));
        // Samples per active line are the active line time at 48 kHz: 52 µs gives 2.496 for PAL,
        // and 52.66 µs gives 2.52768 otherwise.
        EXPECT_FLOAT_EQ(fx.samplesPerActiveLine, k.samples);
        EXPECT_NEAR(fx.sampleFractionPerLine, k.fraction, 1e-4f);
        EXPECT_GE(fx.samplePhase, 0);
        EXPECT_LT(fx.samplePhase, 1);
        EXPECT_EQ(fx.fieldParity, 1u);
        EXPECT_GE(fx.noiseSeed, 0.618034f);
        EXPECT_LT(fx.noiseSeed, 1.618034f);
    }
}

TEST(AnalogVideo, StrongSignalIsClean) {
    VideoLinkConfig c = config(1);
    VideoLinkState s = freshState();
    for (int f = 0; f < 5; ++f) {
        VideoFrameEffects fx = frame(s, c, input(0));
        for (int i = 0; i < 313; ++i) {
            const VideoLineEffects& r = fx.lineRecords[i];
            ASSERT_EQ(r.clicks, 0) << i;
            ASSERT_EQ(r.sync, 255) << i;
            ASSERT_EQ(r.picture, 255) << i;
            // The line margin cannot exceed the multipath gain + 17 dB, so a
            // floor of noise stays however strong the signal.
            ASSERT_EQ(r.noise, videoLevelByte(2 * 0.012f + 2 * 0.32f * smoothstep01((17 - 9) / -15.0f))) << i;
            // 32768 is the word for a zero offset, so no line is shifted sideways.
            ASSERT_EQ(r.offsetHigh * 256 + r.offsetLow, 32768) << i;
            // 128 is videoLevelByte(0.5), the neutral middle that the interference bars swing
            // around.
            ASSERT_EQ(r.interference, 128);
        }
        EXPECT_EQ(fx.verticalRoll, 0);
        EXPECT_EQ(fx.colourDisturbance[0], 0);
    }
    EXPECT_EQ(s.syncLost, 0);
}

TEST(AnalogVideo, NoSignalLosesEverything) {
    VideoLinkConfig c = config(1);
    VideoLinkState s = freshState();
    VideoLinkInput in = input(-40);
    in.noSignal = 1;
    bool rolled = false;
    for (int f = 0; f < 30; ++f) {
        VideoFrameEffects fx = frame(s, c, in);
        EXPECT_EQ(s.syncLost, 1);
        for (int i = 0; i < 313; ++i) {
            ASSERT_EQ(fx.lineRecords[i].picture, 0);
            ASSERT_EQ(fx.lineRecords[i].sync, 0);
            ASSERT_EQ(fx.lineRecords[i].noise, 255);
            // cbrt(0.6) is about 0.843, which gives 215 after scaling by 255.
            ASSERT_EQ(fx.lineRecords[i].clicks, videoLevelByte(std::cbrt(0.6f)));
        }
        EXPECT_GE(fx.verticalRoll, 0);
        EXPECT_LT(fx.verticalRoll, 1);
        rolled = rolled || fx.verticalRoll > 0;
        EXPECT_EQ(fx.colourDisturbance[0], 0);
    }
    EXPECT_TRUE(rolled);  // the hold is lost 30 % of frames
    EXPECT_EQ(s.verticalHoldLocked, 0);
    // The signal returns: sync at once, the hold within a few frames.
    int frames = 0;
    // The 100-frame bound makes a hold that never relocks fail the check instead of looping
    // forever.
    while (!s.verticalHoldLocked && frames < 100) {
        frame(s, c, input(-40));
        ++frames;
    }
    EXPECT_EQ(s.verticalHoldLocked, 1);
    EXPECT_EQ(s.syncLost, 0);
    EXPECT_EQ(frame(s, c, input(-40)).verticalRoll, 0);
}

TEST(AnalogVideo, AntennaSwitchNeedsTwoDecibels) {
    VideoLinkConfig c = config(1);
    VideoLinkState s = freshState();
    VideoLinkInput in = input(-90);
    in.kFactor = 0;
    // Equal antennas never toggle.
    s.antennas[1] = s.antennas[0];
    for (int f = 0; f < 10; ++f) frame(s, c, in);
    EXPECT_EQ(s.selectedAntenna, 0u);
    // Antenna 0's paths cancel, antenna 1's add up: the first line switches.
    for (int k = 0; k < 8; ++k) {
        // Eight phases spread evenly over 2π sum to zero, while eight in-phase paths add up to 10
        // · log10 8, about 9.03 dB.
        s.antennas[0].phase[k] = 6.2831853f * k / 8;
        s.antennas[0].frequency[k] = 0;
        s.antennas[1].phase[k] = 0;
        s.antennas[1].frequency[k] = 0;
    }
    EXPECT_LT(s.multipathGainDb0(0, 0), -30);
    EXPECT_NEAR(s.multipathGainDb1(0, 0), 10 * std::log10(8.0f), 1e-4f);
    frame(s, c, in);
    EXPECT_EQ(s.selectedAntenna, 1u);
}

TEST(AnalogVideo, TearingFromAKnock) {
    VideoLinkConfig c = config(1);
    for (uint32_t seed = 1; seed < 40; ++seed) {
        VideoLinkState s = freshState(seed);
        s.impactMax = 1;  // a tear is certain on a healthy frame
        VideoFrameEffects fx = frame(s, c, input(-40));
        // The frame uses up the knock whether or not it tears.
        EXPECT_EQ(s.impactMax, 0);
        // Torn lines drop to a margin of at most 2 dB: their noise rises.
        const uint8_t clean = videoLevelByte(2 * 0.012f);
        int first = -1, last = -1, count = 0;
        for (int i = 0; i < 313; ++i)
            if (fx.lineRecords[i].noise > clean) {
                if (first < 0) first = i;
                last = i;
                ++count;
            }
        ASSERT_GE(first, 0) << seed;
        EXPECT_EQ(count, last - first + 1) << "one band";
        EXPECT_LE(count, 125) << seed;
        EXPECT_LT(first, 288);
        if (first > 0) {
            EXPECT_GE(count, 6) << seed;  // a band above the picture is cut
        }
        float widest = 0;
        // The band's largest sideways shift must show, at over 0.01, and stay within the 0.24
        // clamp.
        for (int i = first; i <= last; ++i) widest = std::max(widest, std::fabs(lineOffset(fx.lineRecords[i])));
        EXPECT_GT(widest, 0.01f) << seed;
        EXPECT_LE(widest, 0.24f + 1e-5f);
    }
    // A blacked-out frame does not tear, but the knock is used up.
    VideoLinkState s = freshState();
    s.impactMax = 1;
    VideoLinkInput in = input(-40);
    in.noSignal = 1;
    frame(s, c, in);
    EXPECT_EQ(s.impactMax, 0);
}

TEST(AnalogVideo, InterferenceBuzzAndBars) {
    VideoLinkConfig c = config(1);
    VideoLinkState s = freshState();
    VideoLinkInput in = input(-40);
    in.interferenceLevel = 1;
    for (int k = 0; k < 4; ++k) in.interferenceHz[k] = 1000 + 333 * k;
    s.previousInterference = 1;  // no sudden rise
    VideoFrameEffects fx = frame(s, c, in);
    // With interference level 1 and powerNoise 1, the buzz equals 0.03 · 1.3.
    EXPECT_FLOAT_EQ(fx.buzzLevel, 0.03f * 1.3f);
    int lo = 255, hi = 0;
    for (int i = 0; i < 313; ++i) {
        lo = std::min<int>(lo, fx.lineRecords[i].interference);
        hi = std::max<int>(hi, fx.lineRecords[i].interference);
    }
    EXPECT_GT(hi, 128);
    EXPECT_LT(lo, 128);
    // The bars stay within ±0.04 of the 0.5 midpoint.
    EXPECT_GE(lo, videoLevelByte(0.5f - 0.04f));
    EXPECT_LE(hi, videoLevelByte(0.5f + 0.04f));
    // Low-noise transmitters do not buzz.
    c.powerNoise = 0.35f;
    fx = frame(s, c, in);
    EXPECT_EQ(fx.buzzLevel, 0);
}

TEST(AnalogVideo, ColourDisturbanceAfterWeakLines) {
    VideoLinkConfig c = config(1);
    VideoLinkState s = freshState();
    VideoLinkInput in = input(-101);  // every active line is weak, the sync holds
    std::vector<int> starts;
    int cooldown = 0;
    for (int f = 0; f < 400; ++f) {
        VideoFrameEffects fx = frame(s, c, in);
        EXPECT_EQ(s.syncLost, 0);
        // A new disturbance shows up as the cooldown counter rising above its value from the
        // previous frame.
        bool started = s.colourCooldownFrames > cooldown;
        cooldown = s.colourCooldownFrames;
        if (started) {
            EXPECT_EQ(s.colourAmplitude, 1);
            starts.push_back(f);
            EXPECT_EQ(fx.colourDisturbance[0], s.colourGain);
            EXPECT_GE(s.colourGain, 0.3f);
            EXPECT_LE(s.colourGain, 1.5f);
            float r = std::hypot(fx.colourDisturbance[1], fx.colourDisturbance[2]);
            EXPECT_GE(r, 0.05f - 1e-6f);
            EXPECT_LE(r, 0.18f + 1e-6f);
        }
    }
    ASSERT_GE(starts.size(), 5u);
    // The first weak frame starts a disturbance at once; after that the starts fall 15 to 45
    // frames apart.
    EXPECT_EQ(starts[0], 0);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], 15);
        EXPECT_LE(starts[i] - starts[i - 1], 45);
    }
    // Lost sync clears it.
    in = input(-120);
    // Two frames at −120 dBm are needed before the amplitude reads zero.
    frame(s, c, in);
    frame(s, c, in);
    EXPECT_EQ(s.colourAmplitude, 0);
}

TEST(AnalogVideo, BrownOutDropsOut) {
    VideoLinkConfig c = config(1);
    // Brown-outs occur only when the cell voltage (3.0) is below this minimum (3.5).
    c.minCellVoltage = 3.5f;
    VideoLinkState s = freshState();
    VideoLinkInput in = input(-40);
    in.cellVoltage = 3.0f;
    int dark = 0, lostSync = 0;
    for (int f = 0; f < 500; ++f) {
        VideoFrameEffects fx = frame(s, c, in);
        if (fx.lineRecords[100].picture == 0) ++dark;
        if (fx.lineRecords[100].sync == 0) ++lostSync;
    }
    EXPECT_GT(dark, 20);  // 4 % of frames start a 0.4..1 s dropout
    EXPECT_LT(dark, 450);
    EXPECT_GT(lostSync, dark);  // and 30 % of frames lose the sync
    in.cellVoltage = 4;
    VideoLinkState t = freshState();
    // With the cells at 4 V, above the minimum, the picture is full on every one of the 200
    // frames.
    for (int f = 0; f < 200; ++f) EXPECT_EQ(frame(t, c, in).lineRecords[100].picture, 255);
}

}  // namespace
}  // namespace avq
