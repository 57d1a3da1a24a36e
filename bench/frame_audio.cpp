// Cost of one 512-frame stereo block at 48 kHz (10.7 ms of sound); the goal
// is under 5 % of that, so the "share_of_realtime" counter stays below 0.05.
#include <benchmark/benchmark.h>

#include <vector>

#include "library/frame/audio_engine.h"
#include "tests/library/frame/audio_signal.h"

namespace {

// Every path runs: the tests' busy scene, with the listener 20 m away behind
// an obstacle.
avq::AudioScene benchScene(float listener) {
    avq::AudioScene s = avq::test::busyScene(listener);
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
    state.counters["share_of_realtime"] =
        benchmark::Counter(512.0 / 48000.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// 0: heard on the drone, 1: heard by the listener.
BENCHMARK(BM_AudioBlock512Stereo48k)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
