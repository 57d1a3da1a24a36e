// Cost of the link and wind models per call.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/drone_preset.h"
#include "world/rc_link.h"
#include "world/video_link.h"
#include "world/wind_field.h"
#include "world/wind_shelter.h"

namespace {

using namespace avq;

// One RC link step per iteration at 2 ms. The same state carries over between calls, so the cost
// measured is that of a link that keeps running.
void BM_RcLinkStep(benchmark::State& state) {
    RcLinkConfig config;
    config.enabled = 1;
    config.mode = 1;
    config.maxPowerMw = 500;
    config.dynamicPower = 1;
    RcLinkState link;
    initRcLink(link, config, 1);
    RcLinkInput in;
    in.linkGainDb = -110;
    in.kFactor = 4;
    in.dopplerHz = 60;
    in.armed = 1;
    for (auto _ : state) benchmark::DoNotOptimize(stepRcLink(link, in, 0.002f));
}
BENCHMARK(BM_RcLinkStep);

// One new PAL frame of 313 line records per call.
void BM_VideoFramePal(benchmark::State& state) {
    DronePreset preset = builtinDefaultPreset();
    preset.camera.pal = 1;
    VideoLinkConfig config;
    makeVideoLinkConfig(config, preset);
    VideoLinkState link;
    VideoLinkInput in;
    in.signalDbm = -92;
    in.kFactor = 2;
    in.dopplerHz = 40;
    in.videoNoise = 1;
    in.interferenceLevel = 0.3f;
    // Four interference tones at 2500, 2600, 2700 and 2800 Hz.
    for (int k = 0; k < 4; ++k) in.interferenceHz[k] = 2500 + 100 * k;
    VideoFrameEffects fx;
    for (auto _ : state) {
        // Each call advances 1/50 s, one PAL frame. Reading line record 100 keeps the frame's
        // output in use.
        updateVideoLink(link, 1 / 50.0f, config, in, fx);
        benchmark::DoNotOptimize(fx.lineRecords[100]);
    }
}
BENCHMARK(BM_VideoFramePal);

void BM_VideoFrameDigital(benchmark::State& state) {
    DronePreset preset = builtinDefaultPreset();
    preset.videoTransmitter.digital = 1;
    preset.videoTransmitter.freezes = 1;
    VideoLinkConfig config;
    makeVideoLinkConfig(config, preset);
    VideoLinkState link;
    VideoLinkInput in;
    in.signalDbm = -88;
    in.videoNoise = 1;
    VideoFrameEffects fx;
    for (auto _ : state) {
        // Each call advances 1/60 s, one frame at 60 Hz.
        updateVideoLink(link, 1 / 60.0f, config, in, fx);
        benchmark::DoNotOptimize(fx.glitchLevel);
    }
}
BENCHMARK(BM_VideoFrameDigital);

void BM_WindSample(benchmark::State& state) {
    WindSettings ws;
    ws.enabled = 1;
    ws.meanWind = {4, 0, 3};
    ws.noiseDrift = {4, 0, 3};
    ws.turbulence = 1.2f;
    ws.turbulenceScale = 30;
    // Arg 1 adds one wind source, while Arg 0 measures the field without any.
    if (state.range(0)) ws.sources.push_back({{0, 5, 0}, {0, -1, 0}, 12, 0.3f, 0, 5});
    WindField field;
    std::vector<WindBlast> blasts;
    Vec3 out;
    float x = 0;
    for (auto _ : state) {
        // Advances 1 ms, then samples a point that moves 1 cm along x per call, so each sample
        // falls somewhere new.
        advanceWind(field, ws, 0.001);
        sampleWind(out, ws, field, blasts, {x, 2, 0.5f}, 1.0);
        x += 0.01f;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WindSample)->Arg(0)->Arg(1);

// One shelter probe (the frame's wind settings when a probe is due) on a flat ground.
void BM_WindShelterProbe(benchmark::State& state) {
    // Flat ground at y = 0. Rays not heading down miss. Otherwise t = -o.y / d.y: from y = 10 with
    // d.y = -0.5 this gives t = 20, which is a hit when within maxDist.
    WindRaycast ground = [](const Vec3& o, const Vec3& d, float maxDist, float& dist, Vec3& n) {
        if (d.y >= 0) return false;
        float t = -o.y / d.y;
        if (t > maxDist) return false;
        dist = t;
        n = {0, 1, 0};
        return true;
    };
    WindShelterProbe probe;
    for (auto _ : state) {
        probeWindShelter(probe, {0, 10, 0}, {1, 0, 0}, ground);
        benchmark::DoNotOptimize(probe);
    }
}
BENCHMARK(BM_WindShelterProbe);

}  // namespace

BENCHMARK_MAIN();
