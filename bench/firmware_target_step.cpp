// One 1 ms server step through the lock-step bridge: eight slices of sensor
// synthesis, firmware scheduler pass and physics, with the firmware booted
// on the built-in default drone. The rtf counter is the real-time factor
// (simulated seconds per wall-clock second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/startup.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/sim_state.h"

namespace {
using namespace avq;
using namespace avq::fw;

void BM_TargetStep1ms(benchmark::State& bench) {
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("avq_bench_target_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    auto sim = std::make_unique<Tethra::Sim>();
    const DronePreset preset = builtinDefaultPreset();
    SimStateHead head = simHeadFromPreset(preset);
    setSimEepromPath(head, (folder / "bench.eeprom").c_str());
    sim->setState(head);
    setEepromFileName(head.eepromPath);
    bootFirmware();

    SimInput input = restingSimInput(preset);
    input.dt = 0.001f;
    input.rcChannels[2] = -0.2f;
    // Past the start-up delay so every slice runs a scheduler pass.
    for (int i = 0; i < 50; ++i) sim->update(input);

    for (auto _ : bench) {
        sim->update(input);
        benchmark::DoNotOptimize(sim->state.output.attitude);
    }
    bench.counters["rtf"] =
        benchmark::Counter(0.001 * static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(folder);
    setLogCallback(nullptr, nullptr, kLogInfo);
}
BENCHMARK(BM_TargetStep1ms)->Unit(benchmark::kMicrosecond);

// The physics alone: eight slices with the motors at a fixed command.
void BM_PhysicsSlices1ms(benchmark::State& bench) {
    auto state = std::make_unique<SimState>();
    resetSimState(*state);
    Physics physics(*state);
    const DronePreset preset = builtinDefaultPreset();
    physics.setState(simHeadFromPreset(preset));
    physics.applyInput(restingSimInput(preset));
    for (auto _ : bench) {
        for (int slice = 0; slice < 8; ++slice) {
            physics.sensorStep(kSimSliceSeconds);
            for (SimMotorState& m : state->motors) m.command = 0.3f;
            physics.dynamicsStep(kSimSliceSeconds);
        }
        state->input.velocity = Vec3{};
        benchmark::DoNotOptimize(state->output.attitude);
    }
    bench.counters["rtf"] =
        benchmark::Counter(0.001 * static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhysicsSlices1ms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
