// The flight recorder's cost: one 1 ms server step of the default quad, armed
// and held in the air at hover throttle (gyro noise on), with the log off,
// with "blackbox.bbl" written at 1/1 sampling, and with the firmware step
// bypassed (physics alone). The recorder's share of the firmware's time is
//   (recorder:1 - recorder:0) / (recorder:0 - physics_only).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/tethra/facade.h"

namespace {
using namespace avq;

enum Variant { kNoLog = 0, kLog = 1, kPhysicsOnly = 2 };

bool runCli(const std::string& text) {
    char* out = nullptr;
    const bool done = runFirmwareCli(text.c_str(), &out) == kFirmwareCliDone;
    freeFirmwareCliOutput(out);
    return done;
}

void BM_TargetHover1ms(benchmark::State& bench) {
    const int variant = int(bench.range(0));
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("avq_bench_recorder_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    const DronePreset preset = builtinDefaultPreset();
    SimStateHead head = simHeadFromPreset(preset);
    setSimEepromPath(head, (folder / "bench.eeprom").c_str());
    setFirmwareLogFolder(folder.c_str());
    initSimTarget(head);
    setFirmwareModeRange(0, kFirmwareModeArm, 0, 32, 48);
    const char* device = variant == kLog ? "SERIAL" : "NONE";
    if (!runCli(std::string("set blackbox_device = ") + device + "\nset blackbox_sample_rate = 1/1\nsave"))
        bench.SkipWithError("the command line is busy");

    SimInput in = restingSimInput(preset);
    in.position.y = 2.0f;
    in.rcChannels[4] = -1.0f;
    in.dt = 0.001f;
    for (int i = 0; i < 20000 && !isFirmwareArmed(); ++i) {
        if (readFirmwareArmingBlockers() == 0) in.rcChannels[4] = 1.0f;
        stepSimTarget(in);
    }
    in.rcChannels[2] = -0.2f;  // about hover throttle
    for (int i = 0; i < 1000; ++i) stepSimTarget(in);  // past the log's header
    if (!isFirmwareArmed()) bench.SkipWithError("the quad does not arm");
    if (variant == kPhysicsOnly) {
        in.motorBypass = 1;
        for (float& m : in.directMotorCommands) m = -0.2f;
    }

    for (auto _ : bench) {
        in.velocity = Vec3{};  // held in place
        stepSimTarget(in);
        benchmark::ClobberMemory();
    }
    bench.counters["armed"] = isFirmwareArmed() ? 1 : 0;
    stopSimTarget();
    setFirmwareLogFolder(nullptr);
    const std::filesystem::path log = folder / "blackbox.bbl";
    bench.counters["log_kB"] = std::filesystem::exists(log) ? double(std::filesystem::file_size(log)) / 1024.0 : 0.0;
    std::filesystem::remove_all(folder);
    setLogCallback(nullptr, nullptr, kLogInfo);
}
BENCHMARK(BM_TargetHover1ms)
    ->ArgName("variant")
    ->Arg(kNoLog)
    ->Arg(kLog)
    ->Arg(kPhysicsOnly)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20000)
    // Other work on the machine only adds time: the least of the repetitions
    // is the measure (--benchmark_repetitions=10
    // --benchmark_enable_random_interleaving=true).
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace

BENCHMARK_MAIN();
