// Cost of the link's codec and of one small message there and back.
#include <benchmark/benchmark.h>

#include "core/wire.h"

namespace {

void BM_PresetEncodeDecode(benchmark::State& state) {
    const avq::DronePreset preset = avq::builtinDefaultPreset();
    std::string payload;
    avq::DronePreset decoded;
    for (auto _ : state) {
        payload.clear();
        avq::writeDronePreset(payload, preset);
        avq::WireReader reader(payload);
        reader.readDronePreset(decoded);
        // Reading back the decode's status and one decoded field keeps the decode from being
        // optimized away as unused work.
        benchmark::DoNotOptimize(reader.ok);
        benchmark::DoNotOptimize(decoded.flightModel.mass);
    }
    // Every iteration encodes the same preset, so the final payload size stands for each
    // iteration's bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
BENCHMARK(BM_PresetEncodeDecode);

// One 256-byte message each way over a loopback connection.
void BM_MessageRoundTrip256(benchmark::State& state) {
    avq::Socket listener, a, b;
    uint16_t port = 0;
    std::string error;
    // Any failing step fills error and the benchmark is skipped; listenLoopback picks the port
    // that connectLoopback then uses.
    if (!avq::listenLoopback(listener, port, error) || !avq::connectLoopback(a, port, error) ||
        !avq::acceptConnection(listener, b, 5.0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string payload(256, 'p');
    std::string received;
    avq::MessageKind id = 0;
    // One iteration is a full round trip: a sends kind 1, b echoes the received bytes back as kind
    // 2, and a reads them; the received kind is overwritten and never checked.
    for (auto _ : state) {
        if (!avq::sendMessage(a, 1, payload) || !avq::receiveMessage(b, id, received) ||
            !avq::sendMessage(b, 2, received) || !avq::receiveMessage(a, id, received)) {
            state.SkipWithError("link broke");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageRoundTrip256);

}  // namespace

BENCHMARK_MAIN();
