/*
 * Builds the video link's fixed configuration from a drone preset, supplies antenna-gain and
 * two-ray path-loss helpers, and steps the link once per displayed video frame. updateVideoLink is
 * the entry point. It copies configuration fields into the frame record and reuses a cached record
 * while the frame index is unchanged. Otherwise it advances multipath phases, Doppler frequencies
 * and slow shadowing, then hands off to the digital or analog frame simulation. All random draws
 * come from the state's own generator, so a given seed and input sequence reproduce the same
 * pictures.
 */
#include "world/video_link.h"

#include <algorithm>
#include <cmath>

#include "core/drone_preset.h"
#include "world/analog_video.h"

namespace avq {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2 * kPi;
constexpr uint32_t kDefaultSeed = 0x51f15eed;
// The goggles' sensitivity in the analog margin report.
constexpr float kAnalogMarginRefDb = 104;

}  // namespace

void makeVideoLinkConfig(VideoLinkConfig& c, const DronePreset& preset) {
    const CameraSpec& cam = preset.camera;
    const VideoTransmitterSpec& vtx = preset.videoTransmitter;
    c = VideoLinkConfig{};
    c.digital = vtx.digital ? 1 : 0;
    // Aspects at or below 0.5 count as unset: the camera falls back to 4:3 and the display to the
    // camera aspect.
    c.cameraAspect = cam.aspect > 0.5f ? cam.aspect : 1.3333334f;
    c.displayAspect = cam.displayAspect > 0.5f ? cam.displayAspect : c.cameraAspect;
    c.osdRows = (vtx.digital || cam.pal || cam.osdRows >= 16) ? 16 : 13;
    // Milliwatts to dBm with a 0.01 mW floor (-20 dBm); 25 mW gives about 14 dBm.
    c.txPowerDbm = 10 * std::log10(std::max(0.01f, vtx.powerMw));
    c.powerNoise = std::clamp(vtx.powerNoise, 0.0f, 1.0f);
    c.minCellVoltage = vtx.minCellVoltage;
    c.sharpening = std::clamp(cam.sharpening, 0.0f, 1.0f);
    if (vtx.digital) {
        c.videoSystem = 2;
        c.lines = std::clamp(vtx.height, 240, 2160);
        // Width follows the aspect and is rounded to an even number: 720 lines at 4:3 gives 480 *
        // 2 = 960.
        c.pictureWidth = std::max(2, 2 * static_cast<int>(std::lround(c.lines * c.cameraAspect * 0.5f)));
        c.frameRate = std::clamp(vtx.fps, 10.0f, 240.0f);
        c.freezes = vtx.freezes;
        c.sensitivityDbm = vtx.sensitivityDbm;
        c.horizontalResolution = c.pictureWidth * 0.5f;
        c.activeLineTimeUs = c.pictureWidth * 0.25f;
        c.subcarrierCycles = 0;
        return;
    }
    float subcarrierHz, transmission;
    if (cam.pal == 1) {
        c.videoSystem = 1;
        c.lines = 576;
        c.frameRate = 50;
        c.activeLineTimeUs = 52;
        subcarrierHz = 4433618.75f;
        transmission = 1.4792899e-5f;
    } else {
        c.videoSystem = 0;
        c.lines = 480;
        c.frameRate = 59.94f;
        c.activeLineTimeUs = 52.66f;
        subcarrierHz = 3579545;
        transmission = 1.4424419e-5f;
    }
    // Camera, transmission chain and display limit the resolution together.
    float tvl = cam.tvl > 100 ? cam.tvl : 100;
    float camera = 0.5f * c.cameraAspect * tvl;
    // Each stage adds its inverse square. Example: PAL, 600 TVL and 4:3 give a camera term of 400,
    // so 1/sqrt(6.25e-6 + 1.479e-5 + 7.72e-6) is about 186.
    c.horizontalResolution = 1 / std::sqrt(1 / (camera * camera) + transmission + 7.716049e-6f);
    // Subcarrier cycles over the active line: PAL gives 52e-6 * 4433618.75, about 230.5.
    c.subcarrierCycles = c.activeLineTimeUs * 1e-6f * subcarrierHz;
}

float twoRayExcessLossDb(float distanceM, float height1M, float height2M, float wavelengthM) {
    // Breakpoint 4·h1·h2/λ with heights floored at 5 cm; 1.5 m and 2 m at the video wavelength
    // give about 232 m.
    float breakpoint = std::max(0.05f, height2M) * 4 * std::max(0.05f, height1M) / wavelengthM;
    if (distanceM <= breakpoint) return 0;
    // Beyond the breakpoint the loss rises 14 dB per decade, so ten times the breakpoint costs 14
    // dB.
    return 14 * std::log10(distanceM / breakpoint);
}

float vtxAntennaGainDb(Vec3 dir, float frameShadowDb) {
    float d = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    float pattern = 0.75f, shadow = 0;
    // A zero-length direction keeps the pattern at 0.75 with no shadow, about 0.85 dB.
    if (d > 1e-12f) {
        float ny = dir.y / d, nz = dir.z / d;
        // Cosine between the direction and the axis (0, 0.866, -0.5); the pattern 1 - c² is zero
        // along that axis and is floored at 0.03, about -15 dB.
        float c = ny * 0.866f + nz * -0.5f;
        pattern = std::max(0.03f, std::max(0.0f, 1 - c * c));
        // The frame shades directions toward +z that are not well above the antenna.
        float g = smoothstep01((nz + 0.3f) / 0.9f);
        // g ramps from 0 at nz = -0.3 to 1 at nz = 0.6; h falls from 1 at ny = 0.2 to 0 at ny =
        // 0.6.
        float h = 1 - smoothstep01((ny - 0.2f) / 0.4f);
        shadow = std::max(0.0f, frameShadowDb) * g * h;
    }
    return 10 * std::log10(pattern) + 2.1f - shadow;
}

float goggleAntennaGainDb(float angle) {
    float c = std::cos(angle);
    float a = std::fabs(angle) / 1.13f;
    // The larger of a cos² pattern floored at 0.05 and a parabola. On axis this gives 8 dB. At
    // 1.13 rad it gives -4 dB, where cos² alone would give about -5.3 dB.
    return std::max(10 * std::log10(std::max(0.05f, c * c)) + 2.1f, 8 - 12 * a * a);
}

void advanceMultipathPhases(VideoLinkState& s, float dt) {
    for (MultipathSet& m : s.antennas)
        for (int i = 0; i < 8; ++i) {
            // Frequencies can be negative, so fmod may return a negative phase, which is wrapped
            // up. Rounding can make that exactly 2π, which is folded to 0 to keep 0 ≤ phase < 2π.
            float p = std::fmod(m.phase[i] + kTwoPi * m.frequency[i] * dt, kTwoPi);
            if (p < 0) p += kTwoPi;
            if (p >= kTwoPi) p = 0;
            m.phase[i] = p;
        }
}

void initVideoLinkState(VideoLinkState& s, uint32_t seed) {
    s = VideoLinkState{};
    s.rng = xorshift32Seed(seed);
    for (MultipathSet& m : s.antennas)
        for (int k = 0; k < 8; ++k) {
            // Draws run antenna 0 first, then u before v for each path, so the seed fixes every
            // angle and phase.
            float u = s.uniformRandom();
            float v = s.uniformRandom();
            // Each path's angle falls in its own 45° sector with a random offset, so the eight
            // angles cover the circle. Frequencies stay 0 until updateVideoLink sets them.
            m.angle[k] = kTwoPi * (static_cast<float>(k) + u) / 8;
            m.phase[k] = kTwoPi * v;
            m.frequency[k] = 0;
        }
}

void updateVideoLink(VideoLinkState& s, float dt, const VideoLinkConfig& config, const VideoLinkInput& in,
                     VideoFrameEffects& out) {
    out = VideoFrameEffects{};
    // Lazy initialisation with a fixed seed, so a state that was never seeded still behaves
    // reproducibly.
    if (!s.initialised) {
        initVideoLinkState(s, kDefaultSeed);
        s.initialised = 1;
    }
    // Negative steps count as 0, and long pauses count as 0.25 s.
    dt = std::clamp(dt, 0.0f, 0.25f);
    s.linkTime += dt;
    float impact = std::clamp(in.impactIntensity, 0.0f, 1.0f);
    // The peak decays with a 0.15 s time constant unless a new impact is larger; impactMax only
    // grows.
    s.impactPeak = std::max(impact, s.impactPeak * std::exp(-dt / 0.15f));
    s.impactMax = std::max(impact, s.impactMax);

    uint32_t flags = 0;
    if (in.videoNoise) flags |= kVideoFlagNoise;
    if (in.cameraResolution) flags |= kVideoFlagResolution;
    if (flags && !config.digital) flags |= kVideoFlagAnalog;
    out.flags = flags;
    out.videoSystem = config.videoSystem;
    out.cameraAspect = config.cameraAspect;
    out.pictureWidth = config.pictureWidth;
    out.lines = config.lines;
    out.horizontalResolution = config.horizontalResolution;
    out.activeLineTimeUs = config.activeLineTimeUs;
    out.subcarrierCycles = config.subcarrierCycles;
    out.sharpening = config.sharpening;
    out.displayAspect = config.displayAspect;
    out.osdRows = config.osdRows;
    if (in.noSignal) {
        out.signalDbm = -120;
        out.marginDb = -16;
    } else {
        out.signalDbm = in.signalDbm;
        // Example: -90 dBm gives a 14 dB margin.
        out.marginDb = in.signalDbm + kAnalogMarginRefDb;
    }
    out.passThrough = in.passThrough;

    // Frame index from elapsed link time; 1.0 s at 59.94 fps is frame 59.
    const uint64_t index = static_cast<uint64_t>(std::floor(config.frameRate * s.linkTime));
    if (s.haveFrame && index == s.lastFrameIndex) {
        // Within one video frame the picture does not change.
        out = s.cached;
        // Only flags, passThrough and the frame number come from this call. Signal and margin stay
        // those of the frame's first call.
        out.flags = flags;
        out.passThrough = in.passThrough;
        out.frameNumber = static_cast<uint32_t>(index);
        return;
    }
    float elapsed = 1 / config.frameRate;
    if (s.haveFrame)
        elapsed = static_cast<float>(std::min<uint64_t>(index - s.lastFrameIndex, 1000)) / config.frameRate;
    // Phases advance with the previous frame's frequencies before the new Doppler frequencies are
    // set below.
    advanceMultipathPhases(s, elapsed);
    const float doppler = std::max(1.0f, in.dopplerHz);
    // Each path takes its share of the Doppler shift by the cosine of its arrival angle.
    for (MultipathSet& m : s.antennas)
        for (int k = 0; k < 8; ++k) m.frequency[k] = std::cos(m.angle[k]) * doppler;
    float a = std::exp(-elapsed / 0.4f);
    // First-order random process with a 0.4 s time constant. The sqrt(1 - a²) factor keeps the
    // standard deviation at 2.5 dB whatever the frame interval.
    s.shadowingDb = a * s.shadowingDb + 2.5f * std::sqrt(1 - a * a) * s.gaussianRandom();

    // Recorded before simulating, since the digital path derives its noise seed from it.
    s.lastFrameIndex = index;
    s.haveFrame = 1;
    const float period = 1 / config.frameRate;
    if (config.digital)
        simulateDigitalVideo(s, config, in, period, out);
    else
        simulateAnalogVideo(s, config, in, period, out);
    out.frameNumber = static_cast<uint32_t>(index);
    s.cached = out;
}

void simulateDigitalVideo(VideoLinkState& s, const VideoLinkConfig& config, const VideoLinkInput& in,
                          float /*framePeriod*/, VideoFrameEffects& out) {
    out.fieldParity = 0;
    out.lineCount = 0;
    out.noiseSeed = static_cast<float>(s.lastFrameIndex & 0xfff) * 0.618034f + s.uniformRandom();
    // Without the noise flag there are no glitches, freezes or degradation.
    if (!in.videoNoise) return;

    // Best of the two antennas at the current phases.
    float multipath = std::max(s.multipathGainDb(0, 0.0, in.kFactor), s.multipathGainDb(1, 0.0, in.kFactor));
    float margin = in.noSignal ? -60.0f : in.signalDbm + s.shadowingDb + multipath - config.sensitivityDbm;
    if (config.minCellVoltage > 0) {
        // Brown-out of the transmitter as the battery sags.
        float v = (config.minCellVoltage - in.cellVoltage) * 4;
        // The full 20 dB loss applies once the cell is 0.25 V below the minimum; a 3.3 V minimum
        // with a 3.2 V cell costs 8 dB.
        if (v > 0) margin -= 20 * std::min(v, 1.0f);
    }
    // Logistic glitch probability: 0.5 at a 0 dB margin, about 0.007 at +6 dB and about 0.993 at
    // -6 dB.
    float p = 1 / (1 + std::exp(margin / 1.2f));
    if (s.impactPeak > 0.3f) p = std::max(p, 0.05f * s.impactPeak);

    if (!config.freezes) {
        out.glitchLevel = p;
        out.degradation = 0;
        // Without freezing, the picture is frozen only below -8 dB.
        out.frozen = margin < -8 ? 1 : 0;
        return;
    }
    out.glitchLevel = p * 0.25f;
    // Blockiness goes from 0 at a 10 dB margin to 1 at 0 dB, and is 0.5 at 5 dB.
    out.degradation = smoothstep01((margin - 10) / -10);
    // While a freeze counts down, the frame stays frozen. The frame where the count reaches 0 is
    // clear and skips a new roll, so every freeze is followed by at least one clear frame.
    if (s.freezeFrames > 0) {
        --s.freezeFrames;
        out.frozen = s.freezeFrames > 0 ? 1 : 0;
        return;
    }
    float u = s.uniformRandom();
    // Freeze chance rises from 0 at a 1 dB margin to 1 at -4 dB; a freeze lasts 2 to 11 frames.
    if (u < smoothstep01((margin - 1) / -5)) {
        float w = s.uniformRandom();
        s.freezeFrames = static_cast<int32_t>(w * 10) + 2;
        out.frozen = 1;
    }
}

}  // namespace avq
