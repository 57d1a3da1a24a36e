// The OSD's cost per second of flight: the twelve frames of the default
// osd_framerate_hz, drawn with the default drone's elements while armed,
// against one second of the whole firmware stepped through the facade. The
// share counter is that cost as a part of the firmware's time (goal: below
// 0.02).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/default_diff.h"
#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/io/osd.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_state.h"

namespace {
using namespace avq;
using namespace avq::fw;
using Clock = std::chrono::steady_clock;

constexpr int kFramesPerSecond = 12;
constexpr uint32_t kFramePeriodUs = 1000000 / kFramesPerSecond;

void stepFor(SimInput& input, double seconds) {
    for (long n = long(seconds / input.dt + 0.5); n > 0; --n) stepSimTarget(input);
}

void BM_OsdSecondOfFlight(benchmark::State& bench) {
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("avq_bench_osd_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const DronePreset preset = builtinDefaultPreset();
    SimStateHead head = simHeadFromPreset(preset);
    setSimEepromPath(head, (folder / "bench.eeprom").c_str());
    initSimTarget(head);
    char* out = nullptr;
    runFirmwareCli((buildDefaultDiff(false) + "save noreboot\n").c_str(), &out);
    freeFirmwareCliOutput(out);
    rebootFirmware();

    SimInput input = restingSimInput(preset);
    input.dt = 0.01f;
    stepFor(input, 5.5);
    input.rcChannels[4] = 1.0f;  // armed, past the arming screen
    stepFor(input, 1.0);
    if (!isFirmwareArmed()) bench.SkipWithError("the firmware did not arm");

    const Clock::time_point firmwareStart = Clock::now();
    stepFor(input, 1.0);
    const double firmwareSecond = std::chrono::duration<double>(Clock::now() - firmwareStart).count();

    uint32_t now = getSimMicros();
    const Clock::time_point osdStart = Clock::now();
    for (auto _ : bench) {
        for (int frame = 0; frame < kFramesPerSecond; ++frame) {
            now += kFramePeriodUs;
            isOsdFrameDue(now);
            do {
                runOsdTask(now);
            } while (readOsdRefreshState() != kOsdStateIdle);
        }
    }
    const double osdSecond =
        std::chrono::duration<double>(Clock::now() - osdStart).count() / double(bench.iterations());
    bench.counters["firmware_us"] = firmwareSecond * 1e6;
    bench.counters["share"] = osdSecond / firmwareSecond;

    stopSimTarget();
    std::filesystem::remove_all(folder);
    setLogCallback(nullptr, nullptr, kLogInfo);
}
BENCHMARK(BM_OsdSecondOfFlight)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
