// Ten seconds of the hover scenario through the whole tool path: the build's
// tethra-fly started as a program (boot, settings, arming, the climb and the
// hover, its JSON lines and the EEPROM it saves). The rtf counter and the
// line printed after the runs give simulated seconds per wall-clock second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "platform/process.h"

extern char** environ;

namespace {

constexpr double kSimulatedSeconds = 10.0;
constexpr double kDeadlineSeconds = 120.0;

std::vector<std::string> ownEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    return entries;
}

// Starts the tool with its lines going to /dev/null (the child takes our
// standard output, so it is pointed there while the child starts).
bool startQuietly(avq::platform::ChildProcess& child, const std::string& folder, std::string& error) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int saved = ::dup(STDOUT_FILENO);
    if (devNull < 0 || saved < 0) {
        error = "cannot redirect the tool's output";
        if (devNull >= 0) ::close(devNull);
        if (saved >= 0) ::close(saved);
        return false;
    }
    std::fflush(stdout);
    ::dup2(devNull, STDOUT_FILENO);
    int errorNumber = 0;
    const bool started = child.start(AVQ_TETHRA_FLY_PROGRAM,
                                     {"tethra-fly", "--scenario", "hover", "--seconds", "10", "--eeprom", folder},
                                     ownEnvironment(), errorNumber);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(devNull);
    if (!started) error = std::string("cannot start tethra-fly: ") + std::strerror(errorNumber);
    return started;
}

void BM_TethraFlyHover10s(benchmark::State& bench) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("avq_bench_fly_" + std::to_string(getpid()));
    double wallSum = 0;
    for (auto _ : bench) {
        // A fresh EEPROM each time, as a first flight.
        std::filesystem::remove_all(folder);
        avq::platform::ChildProcess child;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        if (!startQuietly(child, folder.string(), error)) {
            bench.SkipWithError(error.c_str());
            break;
        }
        // Polled finely: the run takes tens of milliseconds.
        while (!child.ended()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(kDeadlineSeconds)) {
                child.killAndReap(5.0);
                bench.SkipWithError("tethra-fly did not finish");
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        wallSum += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::filesystem::remove_all(folder);
    const double simulated = kSimulatedSeconds * static_cast<double>(bench.iterations());
    avq::bench::printRealTimeFactor(simulated, wallSum);
    bench.counters["rtf"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TethraFlyHover10s)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
