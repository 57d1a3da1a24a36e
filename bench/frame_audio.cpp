// Cost of one 512-frame stereo block at 48 kHz (10.7 ms of sound); the goal
// is under 5 % of that, so the "share_of_realtime" counter stays below 0.05.
#include <benchmark/benchmark.h>

#include <vector>

#include "library/frame/audio_engine.h"

namespace {

// Every path runs: four motors (one prop damaged), the buzzer, wind, ground
// and wall reflections, a room, and the listener 20 m away behind an obstacle.
avq::AudioScene benchScene(float listenerIsPilot) {
    avq::AudioScene s;
    for (int m = 0; m < 4; ++m) {
        s.motorRpm[m] = 21000.0f + 2000.0f * m;
        s.motorLoad[m] = 0.4f + 0.1f * m;
        s.motorPan[m] = m % 2 ? 0.7f : -0.7f;
    }
    s.propDamage[2] = 0.5f;
    s.beeperOn = 1;
    s.airflow = 20;
    s.listenerIsPilot = listenerIsPilot;
    s.pan = 0.4f;
    s.groundDelay = 0.002f;
    s.groundGain = 0.4f;
    s.echoDelay = 0.1f;
    s.echoGain = 0.2f;
    s.reverbSend = 0.3f;
    s.reverbAmount = 0.3f;
    s.reverbDecay = 1.2f;
    s.delay = 0.06f;
    s.gain = 0.1f;
    s.airCutoff = 8660;
    s.occlusionCutoff = 1600;
    s.front = -0.2f;
    return s;
}

void BM_AudioBlock512Stereo48k(benchmark::State& state) {
    avq::AudioEngine engine;
    engine.configureOutput(48000, 2);
    engine.setScene(benchScene(float(state.range(0))));
    std::vector<float> block(512 * 2);
    for (int i = 0; i < 100; ++i) engine.synthesize(block.data(), 512);  // past the first-block jumps
    for (auto _ : state) {
        engine.synthesize(block.data(), 512);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    // Seconds spent per second of sound: the inverse of sound made per second.
    state.counters["share_of_realtime"] = benchmark::Counter(
        512.0 / 48000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// 0: heard on the drone, 1: heard by the listener.
BENCHMARK(BM_AudioBlock512Stereo48k)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
