// Cost of one 512-frame stereo block at 48 kHz (10.7 ms of sound); the goal
// is under 5 % of that, so the "share_of_realtime" counter stays below 0.05.
#include <benchmark/benchmark.h>

#include <vector>

#include "library/frame/audio_engine.h"

namespace {

// All four motors with a damaged prop, the buzzer, wind, and a listener away
// from the drone with ground reflection, echo and reverb: every path runs.
avq::AudioScene busyScene(float listener) {
    avq::AudioScene s;
    for (int m = 0; m < 4; ++m) {
        s.motorRpm[m] = 22000.0f + 1500.0f * m;
        s.motorLoad[m] = 0.6f;
        s.motorPan[m] = m % 2 ? 0.7f : -0.7f;
    }
    s.propDamage[1] = 0.4f;
    s.beeperOn = 1;
    s.airflow = 18;
    s.listenerIsPilot = listener;
    s.delay = 0.06f;
    s.gain = 0.1f;
    s.airCutoff = 8660;
    s.occlusionCutoff = 1600;
    s.pan = 0.3f;
    s.front = -0.2f;
    s.groundDelay = 0.0007f;
    s.groundGain = 0.45f;
    s.echoDelay = 0.12f;
    s.echoGain = 0.1f;
    s.reverbSend = 0.2f;
    s.reverbAmount = 0.1f;
    s.reverbDecay = 1.5f;
    return s;
}

void BM_AudioBlock512Stereo48k(benchmark::State& state) {
    avq::AudioEngine engine;
    engine.configureOutput(48000, 2);
    engine.setScene(busyScene(float(state.range(0))));
    std::vector<float> block(512 * 2);
    for (int i = 0; i < 100; ++i) engine.synthesize(block.data(), 512);  // past the first-block jumps
    for (auto _ : state) {
        engine.synthesize(block.data(), 512);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    // Seconds spent per second of sound: the inverse of sound made per second.
    state.counters["share_of_realtime"] =
        benchmark::Counter(512.0 / 48000.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// 0: heard on the drone, 1: heard by the listener.
BENCHMARK(BM_AudioBlock512Stereo48k)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
