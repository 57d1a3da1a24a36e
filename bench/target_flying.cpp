// One 1 ms server step with the firmware flying: the default quad armed in
// ANGLE mode and hovering, so every slice runs the physics, a scheduler pass
// and, once per loop, gyro filtering, PID and mixer. Driven through the
// facade as the server drives it. The rtf counter is the real-time factor
// (simulated seconds per wall-clock second), also printed on a line of its
// own (goal: 150x or more on one core).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_stats.h"
#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/tethra/facade.h"

namespace {
using namespace avq;

constexpr float kStep = 0.001f;

// The server's side in miniature: sticks, a height hold at 2 m, and the
// motion taken back from the outputs.
struct Flight {
    SimInput in;
    SimOutput out;
    float integral = 0.2f;

    void step() {
        const float wanted = std::clamp(2.0f * (2.0f - in.position.y), -1.5f, 1.5f);
        const float error = wanted - in.velocity.y;
        integral = std::clamp(integral + 0.4f * error * kStep, 0.05f, 0.6f);
        in.rcChannels[2] = isFirmwareArmed() ? 2.0f * std::clamp(integral + 0.12f * error, 0.0f, 1.0f) - 1.0f : -1.0f;
        stepSimTarget(in);
        copySimTargetOutputs(&out);
        matrixFromQuat(out.attitude, in.orientation);
        in.angularRate = out.angularRate;
        in.velocity = out.velocity;
        in.position.y = std::max(0.0f, in.position.y + in.velocity.y * kStep);
        in.position.x += in.velocity.x * kStep;
        in.position.z += in.velocity.z * kStep;
    }
};

void BM_TargetFlying1ms(benchmark::State& bench) {
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("avq_bench_flying_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    const DronePreset preset = builtinDefaultPreset();
    SimStateHead head = simHeadFromPreset(preset);
    setSimEepromPath(head, (folder / "bench.eeprom").c_str());
    initSimTarget(head);
    setFirmwareModeRange(0, kFirmwareModeArm, 0, 32, 48);
    setFirmwareModeRange(1, kFirmwareModeAngle, 1, 32, 48);
    saveFirmwareConfig();
    rebootFirmware();
    const float spin = isFirmwareYawReversed() ? -1.0f : 1.0f;
    const float directions[4] = {spin, -spin, -spin, spin};
    std::copy(directions, directions + 4, head.motorDir);
    setSimTargetState(head);

    Flight flight;
    flight.in = restingSimInput(preset);
    flight.in.dt = kStep;
    flight.in.rcChannels[4] = -1.0f;
    flight.in.rcChannels[5] = 1.0f;  // ANGLE
    // Boot grace, arming and the climb to the hover height.
    for (int i = 0; i < 20000 && !isFirmwareArmed(); ++i) {
        if (readFirmwareArmingBlockers() == 0) flight.in.rcChannels[4] = 1.0f;
        flight.step();
    }
    for (int i = 0; i < 4000; ++i) flight.step();
    if (!isFirmwareArmed() || flight.in.position.y < 1.0f) bench.SkipWithError("the quad does not hover");

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : bench) {
        flight.step();
        benchmark::DoNotOptimize(flight.out.attitude);
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const double simulated = kStep * static_cast<double>(bench.iterations());
    avq::bench::printRealTimeFactor(simulated, wall.count());
    bench.counters["rtf"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    bench.counters["armed"] = isFirmwareArmed() ? 1 : 0;
    bench.counters["height_m"] = flight.in.position.y;
    stopSimTarget();
    std::filesystem::remove_all(folder);
    setLogCallback(nullptr, nullptr, kLogInfo);
}
BENCHMARK(BM_TargetFlying1ms)->Unit(benchmark::kMicrosecond)->Iterations(30000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
