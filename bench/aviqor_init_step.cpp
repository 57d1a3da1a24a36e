// libaviqor.so against its real server: the first avq_global_init (server
// start included, one fresh process per sample) and one avq_step round trip,
// each printed beside a bare loopback round trip measured in the same run.
//
// Goals: init under 300 ms; avq_step(0) at most 3 bare round trips (its
// counter bare_round_trips, against a round trip measured before the runs),
// and a step of simulated time no more than that plus the step's own
// simulation time (avq_step(0.001) minus avq_step(0)).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/socket.h"
#include "core/wire.h"
#include "include/aviqor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string gDataDir;

avq_global_config benchConfig() {
    avq_global_config c;
    avq_global_config_defaults(&c);
    c.data_dir = gDataDir.c_str();
    c.timing = AVQ_TIMING_MANUAL;
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    return c;
}

// One init in this fresh process: its milliseconds on stdout.
int initOnce() {
    const avq_global_config c = benchConfig();
    const auto start = std::chrono::steady_clock::now();
    const int rc = avq_global_init(&c);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != AVQ_OK) {
        std::fprintf(stderr, "%s\n", avq_last_error());
        return 1;
    }
    std::printf("%.3f\n", ms);
    avq_global_terminate();
    return 0;
}

// Runs this program with --init-once in the same data folder; the
// milliseconds, or a negative value.
double initSample(const char* self) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&files, pipeFds[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--init-once"), gDataDir.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    close(pipeFds[1]);
    std::string out;
    char buffer[128];
    ssize_t n;
    while (rc == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::stod(out);
}

void reportInit(const char* self) {
    std::vector<double> samples;
    for (int i = 0; i < 7; ++i) {
        const double ms = initSample(self);
        if (ms < 0) {
            std::printf("avq_global_init: a sample failed\n");
            return;
        }
        samples.push_back(ms);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("avq_global_init, server start included: median %.1f ms, min %.1f, max %.1f (goal < 300 ms)\n",
                samples[samples.size() / 2], samples.front(), samples.back());
}

// The median bare round trip of this run, in seconds (bareRoundTrip()).
double gBareRoundTrip = 0;

void BM_Step(benchmark::State& state) {
    const float seconds = static_cast<float>(state.range(0)) / 1e6f;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (avq_step(seconds) != AVQ_OK) {
            state.SkipWithError(avq_last_error());
            return;
        }
    }
    const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    if (gBareRoundTrip > 0) state.counters["bare_round_trips"] = each / gBareRoundTrip;
}
BENCHMARK(BM_Step)->Arg(1000)->Arg(0)->ArgName("us")->UseRealTime();

// The median of a few thousand bare round trips, as BM_BareLoopbackRoundTrip
// makes them; 0 when the connection cannot be made.
double bareRoundTrip() {
    avq::Socket listener, client, served;
    uint16_t port = 0;
    std::string error;
    if (!avq::listenLoopback(listener, port, error) || !avq::connectLoopback(client, port, error) ||
        !avq::acceptConnection(listener, served, 5.0, error))
        return 0;
    std::thread echo([&] {
        avq::MessageKind id = 0;
        std::string payload;
        while (avq::receiveMessage(served, id, payload) && id != 0) avq::sendMessage(served, id, payload);
    });
    const std::string request(4, 'r');
    std::string reply;
    avq::MessageKind id = 0;
    std::vector<double> samples;
    for (int i = 0; i < 3000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!avq::sendMessage(client, 40, request) || !avq::receiveMessage(client, id, reply)) break;
        samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    avq::sendMessage(client, 0, std::string());
    echo.join();
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A 6-byte header and 4 bytes of payload to a thread that answers alike, over
// 127.0.0.1: the floor under any call to the server.
void BM_BareLoopbackRoundTrip(benchmark::State& state) {
    avq::Socket listener, client, served;
    uint16_t port = 0;
    std::string error;
    if (!avq::listenLoopback(listener, port, error) || !avq::connectLoopback(client, port, error) ||
        !avq::acceptConnection(listener, served, 5.0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::thread echo([&] {
        avq::MessageKind id = 0;
        std::string payload;
        while (avq::receiveMessage(served, id, payload) && id != 0) avq::sendMessage(served, id, payload);
    });
    const std::string request(4, 'r');
    std::string reply;
    avq::MessageKind id = 0;
    for (auto _ : state) {
        if (!avq::sendMessage(client, 40, request) || !avq::receiveMessage(client, id, reply)) {
            state.SkipWithError("link broke");
            break;
        }
    }
    avq::sendMessage(client, 0, std::string());
    echo.join();
}
BENCHMARK(BM_BareLoopbackRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--init-once") {
        gDataDir = argv[2];
        return initOnce();
    }
    const fs::path dir = fs::temp_directory_path() / ("avq-bench-" + std::to_string(getpid()));
    gDataDir = dir.string();

    fs::remove_all(dir);
    reportInit(argv[0]);
    const avq_global_config c = benchConfig();
    avq_drone* drone = nullptr;
    if (avq_global_init(&c) != AVQ_OK || avq_drone_create(nullptr, &drone) != AVQ_OK) {
        std::fprintf(stderr, "%s\n", avq_last_error());
        return 1;
    }
    gBareRoundTrip = bareRoundTrip();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    avq_drone_delete(drone);
    avq_global_terminate();
    fs::remove_all(dir);
    return 0;
}
