/*
 * Simulates, once per video frame, the faults of an FM analog video link and writes them as one
 * byte record per scan line plus frame-wide values. simulateAnalogVideo runs the steps in a fixed
 * order. It handles transmitter dropout first, then a frame margin M that drives sync and vertical
 * hold, then tearing. Next it fills the line records from simulateVideoLine, and last it applies
 * the colour disturbance, which rewrites the hue bytes those lines produced. State that persists
 * across lines and frames lives in VideoLinkState: antenna choice, jitter, roll, timers and
 * interference phases. Margins are in dB.
 */
#include "world/analog_video.h"

#include <algorithm>
#include <cmath>

namespace avq {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2 * kPi;
// Audio sample rate used to express line timing in samples; a 64 µs line is 3.072 samples.
constexpr float kSampleRate = 48000;

// Timing of one field: picture-carrying lines, total lines, the line period and the visible part
// of each line, both in seconds.
struct FieldTiming {
    int activeLines;
    int linesPerField;
    double linePeriod;     // s
    float activeLineTime;  // s
};

// videoSystem 1 selects 313-line fields with 288 active lines; every other value gives 263 lines
// with 240 active.
FieldTiming fieldTiming(int videoSystem) {
    if (videoSystem == 1) return {288, 313, 64e-6, 52e-6f};
    return {240, 263, 63.556e-6, 52.66e-6f};
}

// Fractional part, in [0, 1) even for negative input: frac(-0.25) = 0.75.
float frac(float x) { return x - std::floor(x); }

// The bytes 0x80 and the pair 0x80, 0x00 match the encodings of a centred level
// (videoLevelByte(0.5) = 128) and of zero line offset (videoLineOffsetWord(0) = 32768 = 0x8000).
VideoLineEffects neutralLine() { return {0, 0, 255, 255, 0x80, 0x00, 0x80, 0x80}; }

}  // namespace

// Example: 0.5 gives 127.5, which lround rounds to 128; inputs outside 0..1 saturate at 0 or 255.
uint8_t videoLevelByte(float v) { return static_cast<uint8_t>(std::lround(255 * std::clamp(v, 0.0f, 1.0f))); }

// Maps offsets -0.24..0.24 to 0.01..0.49 of 131070, giving 1311..64224, which fits 16 bits; zero
// offset encodes as 32768.
uint16_t videoLineOffsetWord(float offset) {
    return static_cast<uint16_t>(std::lround(131070.0f * (std::clamp(offset, -0.24f, 0.24f) + 0.25f)));
}

// remainder folds the phase into [-pi, pi], so zero phase gives byte 128 and pi/2 gives 0.75, byte
// 191.
uint8_t videoHueByte(float phase) { return videoLevelByte(0.5f + std::remainder(phase, kTwoPi) / kTwoPi); }

// At 0 dB erfc(1) ≈ 0.157 gives about 43 clicks per line; at 10 dB erfc(3.16) ≈ 7.7e-6 gives about
// 0.002.
float fmClicksPerLine(float cnrDb) {
    // Click rate of an FM demodulator with 18 MHz bandwidth, 18e6 / (2 sqrt 3),
    // over one active line.
    return std::erfc(std::sqrt(std::pow(10.0f, cnrDb / 10))) * 5196152.422706632f * 5.266e-5f;
}

namespace {

// Brown-out: the transmitter drops out now and then at low cell voltage.
// Gives how deep in brown-out the transmitter is.
float transmitterDropout(VideoLinkState& s, const VideoLinkConfig& config, const VideoLinkInput& in, float T) {
    float brownOut = 0;
    // Depth rises by 1 for every 0.25 V below minCellVoltage, so 0.1 V below gives 0.4; a
    // minCellVoltage of zero or less disables brown-out.
    if (config.minCellVoltage > 0) brownOut = std::clamp((config.minCellVoltage - in.cellVoltage) * 4, 0.0f, 1.0f);
    // A running dropout only counts down; a new one is rolled only after it has ended.
    if (s.dropoutTimer > 0) {
        s.dropoutTimer -= T;
    } else if (brownOut > 0) {
        float u = s.uniformRandom();
        // Chance per frame is 0.04 times the depth (1.6% at depth 0.4); a dropout lasts 0.4 to 1.0
        // s.
        if (u < 0.04f * brownOut) s.dropoutTimer = 0.4f + 0.6f * s.uniformRandom();
    }
    return brownOut;
}

// Sync at the margin M, then the vertical hold: once lost the picture rolls
// until it locks again.
void syncAndVerticalHold(VideoLinkState& s, float M, bool blackout, float brownOut, bool noise,
                         VideoFrameEffects& out) {
    // Hysteresis: sync is lost below -6 dB and regained only above -2 dB, so a margin between them
    // keeps the previous state.
    if (!s.syncLost && M < -6)
        s.syncLost = 1;
    else if (s.syncLost && M > -2)
        s.syncLost = 0;
    // Deep brown-out can drop sync after the hysteresis check; it stays lost until a later frame
    // sees M above -2.
    if (brownOut > 0.3f) {
        float u = s.uniformRandom();
        if (u < 0.3f * brownOut) s.syncLost = 1;
    }

    bool rolling;
    // A locked hold slips with 30% chance per frame while M < -4 or in blackout, starting a roll
    // of 0.02 to 0.22 of the picture per frame in a random direction.
    if (s.verticalHoldLocked) {
        rolling = false;
        if (M < -4 || blackout) {
            float u = s.uniformRandom();
            if (u < 0.3f) {
                s.verticalHoldLocked = 0;
                float u1 = s.uniformRandom(), u2 = s.uniformRandom();
                s.rollSpeed = (u1 >= 0.5f ? 1.0f : -1.0f) * (0.02f + 0.2f * u2);
                rolling = true;
            }
        }
    } else {
        // An unlocked hold keeps rolling and relocks with 40% chance per frame once M > -1 outside
        // blackout.
        rolling = true;
        if (M > -1 && !blackout) {
            float u = s.uniformRandom();
            if (u < 0.4f) {
                s.verticalHoldLocked = 1;
                rolling = false;
            }
        }
    }
    // With video noise off, the hold is forced locked and the roll cleared, overriding the
    // decision above.
    if (!noise) {
        s.verticalHoldLocked = 1;
        s.rollPosition = 0;
        out.verticalRoll = 0;
    } else if (rolling) {
        s.rollSpeed += 0.01f * s.gaussianRandom();
        // Roll speed takes a small random walk, and the position wraps into [0, 1).
        s.rollPosition = frac(s.rollPosition + s.rollSpeed);
        out.verticalRoll = s.rollPosition;
    } else {
        s.rollPosition = 0;
        out.verticalRoll = 0;
        // While locked, a knock above 0.4 may cause a one-frame jump; a negative jump wraps, so
        // -0.03 becomes 0.97.
        if (s.impactPeak > 0.4f) {
            // A hard knock makes the picture jump.
            float u = s.uniformRandom();
            if (u < 0.5f * s.impactPeak) {
                float r = 0.04f * s.gaussianRandom();
                out.verticalRoll = r < 0 ? r + 1 : r;
            }
        }
    }
}

// A band of lines torn sideways (none when first == end).
struct TearBand {
    bool tear = false;
    int first = 0, end = 0;
    // Horizontal shift as a fraction of the line, copied into the jitter of lines inside the band.
    float shift = 0;
};

// Tearing by a sudden rise in interference x or a knock.
TearBand tearingBand(VideoLinkState& s, const FieldTiming& ft, float x, float T, float powerNoise, bool healthy) {
    const float rise = x - s.previousInterference;
    // Updated every frame, so the rise is measured from one frame to the next.
    s.previousInterference = x;
    // The rise is turned into a rate per second; the argument is 0 at 4 per second and 1 at 15.
    // max(T, 0.001) keeps a zero frame time from dividing by zero.
    const float q1 = rise > 0 ? 0.25f * smoothstep01((rise / std::max(T, 0.001f) - 4) / 11) : 0.0f;
    // Sustained strong interference adds a small chance, with argument 0 at x = 0.6 and 1 at x =
    // 1.
    const float q2 = 0.02f * smoothstep01((x - 0.6f) / 0.4f);
    const float impactMax = s.impactMax;
    // Cleared after reading, so a recorded knock acts in this frame only.
    s.impactMax = 0;
    TearBand band;
    bool randomCheck = true;
    // A knock above 0.3 tears with chance equal to its size and then replaces the interference
    // roll; without healthy reception it yields no tear.
    if (impactMax > 0.3f) {
        float u = s.uniformRandom();
        if (u < impactMax) {
            band.tear = healthy;
            randomCheck = false;
        }
    }
    if (randomCheck && healthy) {
        float u = s.uniformRandom();
        band.tear = u < (q1 + q2) * powerNoise;
    }
    if (band.tear) {
        float a = s.uniformRandom(), b = s.uniformRandom();
        // Length is 6 to 125 lines, weighted toward short bands by the product a*b.
        int length = static_cast<int>(120 * a * b) + 6;
        int s0 = -(length / 2);
        float c = s.uniformRandom();
        // With 288 active lines and length 40 (s0 = -20), first falls in [-20, 248) and end in
        // [20, 288), so the band always overlaps the active lines.
        band.first = static_cast<int>(static_cast<float>(ft.activeLines + s0) * c) + s0;
        band.end = band.first + length;
        float d = s.uniformRandom();
        float sign = d >= 0.5f ? 1.0f : -1.0f;
        float e = s.uniformRandom(), f = s.uniformRandom();
        // Shift is 0.02 to 0.20 of the line, in either direction.
        band.shift = sign * (0.02f + 0.18f * e * f);
    }
    return band;
}

// What holds for every line of the field.
struct FieldLevels {
    float base;  // the margin before multipath, dB
    float k;     // the multipath's K factor
    float hum;   // the interference bars' depth
    bool blackout;
};

// One line of the picture: the goggles' antenna choice, the margin left,
// and from it the line's noise, clicks, sync, picture, jitter, bars and hue.
// True for an active line too weak to hold its colour.
bool simulateVideoLine(VideoLinkState& s, const VideoLinkInput& in, const FieldTiming& ft, const FieldLevels& f,
                       const TearBand& band, int i, VideoLineEffects& r) {
    // Time since the field's start, which drives the multipath fading and the interference bars
    // along the field.
    const double t = i * ft.linePeriod;
    // Diversity: the goggles switch to the other antenna on a clear advantage.
    int sel = static_cast<int>(s.selectedAntenna);
    float gSel = s.multipathGainDb(sel, t, f.k);
    float gOther = s.multipathGainDb(1 - sel, t, f.k);
    // A switch needs more than 2 dB of advantage; the choice stays in s for later lines and
    // frames.
    bool switchLine = gOther > gSel + 2;
    if (switchLine) {
        s.selectedAntenna = static_cast<uint32_t>(1 - sel);
        gSel = gOther;
    }
    const float m0 = f.base + gSel;
    // Outside blackout the margin is power-summed with a ceiling of gSel + 17 dB; m0 = 30 and gSel
    // = 0 give about 16.8 dB.
    float m = f.blackout ? m0 : -10 * std::log10(std::pow(10.0f, -m0 / 10) + std::pow(10.0f, -(gSel + 17) / 10));
    const bool inBand = i >= band.first && i < band.end;
    // Lines inside a tear band are forced down to a margin between -6 and 2 dB.
    if (inBand) {
        float u = s.uniformRandom();
        m = std::min(m, 2 - 8 * u);
    }
    const float clicks = fmClicksPerLine(m) * (1 + 3 * s.impactPeak);
    // Clicks are scaled by 1/360 and capped at 0.6, and the cube root below lifts small counts: 43
    // clicks give 0.119, cube root 0.49, byte 125.
    const float clickValue = std::min(clicks / 360, 0.6f);
    const float noiseAmp =
        1.5f * std::pow(10.0f, -(m0 + 26) / 20) + 0.012f + 0.32f * smoothstep01((m - 9) / -15) + 0.06f * s.impactPeak;
    // The argument runs 0 to 1 as m goes from -11 to -1 dB.
    const float picture = smoothstep01((m + 11) / 10);
    // The argument runs 0 to 1 as m goes from -8 to 0 dB; sync is zero while it is lost.
    const float sync = s.syncLost ? 0.0f : smoothstep01((m + 8) / 8);
    // Per-line hue noise grows as m falls from 12 to 0 dB, on top of the frame's slow hue drift.
    const float huePhase = s.hueDrift + 0.3f * s.gaussianRandom() * smoothstep01((m - 12) / -12);

    float jitterChance = std::min(1.0f, 0.09f * clicks + 0.25f * smoothstep01((m - 3) / -9) + 0.15f * s.impactPeak);
    float w = 0;
    // An antenna switch while m0 is below 22 dB (fully at 8) raises the jitter chance and adds a
    // step to the bars.
    if (switchLine) {
        w = smoothstep01((m0 - 22) / -14);
        if (w > 0) jitterChance = std::max(jitterChance, 0.6f * w);
    }
    float u = s.uniformRandom();
    // Jitter gets a random kick with chance jitterChance. Inside a tear band it is set to the
    // band's shift; elsewhere it decays by 0.86 per line, to about 0.22 after ten lines, and
    // carries into the next frame.
    if (u < jitterChance) s.lineJitter += s.gaussianRandom() * (0.006f + 0.05f * smoothstep01((m - 4) / -12));
    if (inBand)
        s.lineJitter = (band.shift + 0.01f * s.gaussianRandom()) * 0.995f;
    else
        s.lineJitter *= 0.86f;
    // Only active lines with less than 4 dB of margin count toward the colour disturbance.
    const bool weak = i < ft.activeLines && m < 4;
    const float offset = s.lineJitter + 0.0012f * s.gaussianRandom() * smoothstep01((m0 - 14) / -12);

    // Four interference tones at their field-start phases plus frequency times t, in cycles; the
    // sum (at most 4) is scaled by half the hum depth.
    float bars = 0;
    for (int j = 0; j < 4; ++j)
        bars += std::sin(kTwoPi * frac(static_cast<float>(in.interferenceHz[j] * t) + s.interferencePhase[j]));
    bars *= 0.5f * f.hum;
    if (switchLine && w > 0) {
        float v = s.uniformRandom();
        bars += v < 0.5f ? 0.08f * w : -0.06f * w;
    }

    // With no bars the interference byte is 128.
    r.noise = videoLevelByte(2 * noiseAmp);
    r.clicks = videoLevelByte(std::cbrt(clickValue));
    r.sync = videoLevelByte(sync);
    r.picture = videoLevelByte(picture);
    uint16_t word = videoLineOffsetWord(offset);
    // The offset word is split high byte first.
    r.offsetHigh = static_cast<uint8_t>(word >> 8);
    r.offsetLow = static_cast<uint8_t>(word & 0xff);
    r.interference = videoLevelByte(0.5f + bars);
    r.hue = videoHueByte(huePhase);
    return weak;
}

// Colour disturbance: a short hue swing after weak or torn lines.
void colourDisturbance(VideoLinkState& s, const FieldTiming& ft, float T, int weakLines, const TearBand& band,
                       bool healthy, bool noise, VideoFrameEffects& out) {
    // Cooldown counts down every frame; the amplitude holds for colourHoldFrames frames, then
    // decays with a 25 ms time constant, to 0.45 per 20 ms frame.
    if (s.colourCooldownFrames > 0) --s.colourCooldownFrames;
    if (s.colourHoldFrames > 0)
        --s.colourHoldFrames;
    else
        s.colourAmplitude *= std::exp(-T / 0.025f);
    // The chance rises with weak lines, so 25 give 0.63; a tear starting inside the field raises
    // it to at least 0.7.
    float chance = 1 - std::exp(-static_cast<float>(weakLines) / 25);
    if (band.tear && band.first >= 0) chance = std::max(chance, 0.7f);
    bool apply;
    if (healthy) {
        if (s.syncLost) {
            s.colourAmplitude = 0;
            apply = false;
        } else {
            // A new disturbance starts only after the cooldown runs out, and re-arms a 15 to 44
            // frame cooldown and a 1 to 4 frame hold.
            if (s.colourCooldownFrames == 0) {
                float u = s.uniformRandom();
                if (u < chance) {
                    s.colourAmplitude = 1;
                    s.colourHoldFrames = static_cast<int32_t>(4 * s.uniformRandom()) + 1;
                    s.colourCooldownFrames = static_cast<int32_t>(30 * s.uniformRandom()) + 15;
                    s.colourPhaseOffset = (2 * s.uniformRandom() - 1) * kPi;
                    s.colourPhaseSlope = 0.5f * s.gaussianRandom();
                    s.colourGain = 0.3f + 1.2f * s.uniformRandom();
                    float angle = kTwoPi * s.uniformRandom();
                    float r = 0.05f + 0.13f * s.uniformRandom();
                    s.colourU = r * std::cos(angle);
                    s.colourV = r * std::sin(angle);
                    s.colourExtra = 0.25f * s.gaussianRandom();
                }
            }
            apply = true;
        }
    } else if (noise && !s.syncLost) {
        apply = true;
    } else {
        s.colourAmplitude = 0;
        apply = false;
    }
    // Each line's hue byte is decoded back to a phase, shifted by a ramp across the lines scaled
    // by the amplitude, and re-encoded; the loop covers every line of the field, not only active
    // ones.
    if (apply && s.colourAmplitude > 0.01f) {
        const float amp = s.colourAmplitude;
        for (int i = 0; i < ft.linesPerField; ++i) {
            VideoLineEffects& r = out.lineRecords[i];
            float phase = ((static_cast<float>(i) * s.colourPhaseSlope) / static_cast<float>(ft.activeLines) +
                           s.colourPhaseOffset) *
                              amp +
                          (static_cast<float>(r.hue) / 255 - 0.5f) * kTwoPi;
            r.hue = videoHueByte(phase);
        }
    }
    // The frame-wide outputs always scale with the current amplitude, so they are zero once it has
    // been cleared.
    const float amp = s.colourAmplitude;
    out.colourDisturbance[0] = amp * s.colourGain;
    out.colourDisturbance[1] = s.colourU * amp;
    out.colourDisturbance[2] = s.colourV * amp;
    out.colourDisturbance[3] = s.colourExtra * amp;
}

}  // namespace

void simulateAnalogVideo(VideoLinkState& s, const VideoLinkConfig& config, const VideoLinkInput& in, float T,
                         VideoFrameEffects& out) {
    const FieldTiming ft = fieldTiming(config.videoSystem);
    const bool noise = in.videoNoise != 0;
    const float k = in.kFactor;

    // lastFrameIndex is only read here; its low bit gives the field parity.
    out.fieldParity = static_cast<uint32_t>(s.lastFrameIndex & 1);
    out.lineCount = static_cast<uint32_t>(ft.linesPerField);
    out.noiseSeed = static_cast<float>(s.lastFrameIndex & 0xfff) * 0.618034f + s.uniformRandom();

    const float brownOut = transmitterDropout(s, config, in, T);
    // Blackout covers both a missing signal and a running dropout; healthy also needs noise
    // simulation to be on.
    const bool blackout = in.noSignal || s.dropoutTimer > 0;
    const bool healthy = noise && !blackout;

    // Margin above -104 dBm: -80 dBm with no shadowing gives 24 dB. Blackout pins it at -40, below
    // every threshold.
    const float base = blackout ? -40.0f : in.signalDbm + s.shadowingDb + 104;
    // Frame-level decisions use the multipath gain at mid-frame, T/2.
    const float M = base + s.multipathGainDb(static_cast<int>(s.selectedAntenna), T / 2, k);
    syncAndVerticalHold(s, M, blackout, brownOut, noise, out);

    // Hue drift is a leaky walk keeping 0.95 per frame, with noise that grows as M falls from 10
    // to 0 dB.
    s.hueDrift = 0.95f * s.hueDrift + 0.03f * s.gaussianRandom() * smoothstep01((M - 10) / -10);

    // Motor interference: a buzz on the audio and brightness bars on the picture.
    const float x = std::clamp(in.interferenceLevel, 0.0f, 1.0f);
    const float xp = std::pow(x, 1.2f);
    // Power noise below 0.35 gives no buzz or bars, rising to full strength at 1.
    const float n = smoothstep01((config.powerNoise - 0.35f) / 0.65f);
    // The buzz keeps 0.3 of its level even with no interference.
    out.buzzLevel = noise ? 0.03f * n * (xp + 0.3f) : 0.0f;
    const float hum = noise ? 0.02f * n * xp : 0.0f;
    // Active line length in audio samples: 52 µs gives 2.496.
    out.samplesPerActiveLine = ft.activeLineTime * kSampleRate;
    // Fraction of a sample that each line adds: 64 µs is 3.072 samples, so 0.072.
    out.sampleFractionPerLine = frac(static_cast<float>(ft.linePeriod * kSampleRate));
    // Sample phase advances by the frame's samples plus a random jitter, kept in [0, 1).
    s.samplePhase = std::fmod(s.samplePhase + T * kSampleRate + 0.37f * s.uniformRandom(), 1.0f);
    out.samplePhase = s.samplePhase;

    // The tear band is chosen before the line loop because every line reads it.
    const TearBand band = tearingBand(s, ft, x, T, config.powerNoise, healthy);

    int weakLines = 0;
    // With noise off, every line is neutral and no line counts as weak.
    if (!noise) {
        for (int i = 0; i < ft.linesPerField; ++i) out.lineRecords[i] = neutralLine();
    } else {
        const FieldLevels levels{base, k, hum, blackout};
        for (int i = 0; i < ft.linesPerField; ++i) {
            if (simulateVideoLine(s, in, ft, levels, band, i, out.lineRecords[i])) ++weakLines;
        }
    }
    // Phases advance by a whole frame only after the lines, so each line's bars use field-start
    // phases plus its own time.
    for (int j = 0; j < 4; ++j) s.interferencePhase[j] = frac(in.interferenceHz[j] * T + s.interferencePhase[j]);

    // Runs last because it needs the weak-line count and rewrites the hue bytes just written.
    colourDisturbance(s, ft, T, weakLines, band, healthy, noise, out);
}

}  // namespace avq
