// avq_drone_tick through libaviqor.so against its live server in threaded
// timing, tick by tick, beside a bare loopback round trip measured in the
// same run. Prints the percentiles and p99 as a multiple of the round trip.
//
// Goals: p50 at most 4 bare round trips, p99 under 0.3 ms on an idle
// machine. A tick waits on the link twice in the usual case (the clock's
// queries with the snapshot pair, then the contact events), so the ratio to
// one round trip says how much of it is the link.
//
// usage: bench_aviqor_drone_tick [ticks]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "core/socket.h"
#include "core/wire.h"
#include "include/aviqor.h"

namespace {

using avq::bench::percentile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A 6-byte header and 8 bytes back from a thread over 127.0.0.1: the floor
// under any call to the server. Empty when the connection cannot be made.
std::vector<double> bareRoundTrips(int count) {
    avq::Socket listener, client, served;
    uint16_t port = 0;
    std::string error;
    if (!avq::listenLoopback(listener, port, error) || !avq::connectLoopback(client, port, error) ||
        !avq::acceptConnection(listener, served, 5.0, error)) {
        std::fprintf(stderr, "loopback: %s\n", error.c_str());
        return {};
    }
    std::thread echo([&] {
        const std::string reply(8, 'a');
        avq::MessageKind id = 0;
        std::string payload;
        while (avq::receiveMessage(served, id, payload) && id != 0) avq::sendMessage(served, id, reply);
    });
    std::vector<double> samples;
    std::string reply;
    avq::MessageKind id = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!avq::sendMessage(client, 40, std::string()) || !avq::receiveMessage(client, id, reply)) break;
        samples.push_back(micros(Clock::now() - start));
    }
    avq::sendMessage(client, 0, std::string());
    echo.join();
    return samples;
}

// Back to back, like the bare round trips: both measure the link hot.
std::vector<double> ticks(avq_drone* drone, int count) {
    std::vector<double> samples;
    avq_frame frame;
    for (int i = 0; i < count; ++i) {
        frame.struct_size = sizeof frame;
        const auto start = Clock::now();
        if (avq_drone_tick(drone, 0.004f, &frame) != AVQ_OK) {
            std::fprintf(stderr, "tick: %s\n", avq_last_error());
            break;
        }
        samples.push_back(micros(Clock::now() - start));
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    const fs::path dir = fs::temp_directory_path() / ("avq-bench-tick-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string dirText = dir.string();
    avq_global_config c;
    avq_global_config_defaults(&c);
    c.data_dir = dirText.c_str();
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    avq_drone* drone = nullptr;
    if (avq_global_init(&c) != AVQ_OK || avq_drone_create(nullptr, &drone) != AVQ_OK) {
        std::fprintf(stderr, "%s\n", avq_last_error());
        return 1;
    }
    ticks(drone, 200);  // warm up: firmware start, caches, the display clock
    const std::vector<double> tick = ticks(drone, count);
    const std::vector<double> bare = bareRoundTrips(count);
    avq_drone_delete(drone);
    avq_global_terminate();
    fs::remove_all(dir);
    if (tick.size() != static_cast<size_t>(count) || bare.empty()) return 1;

    const double p50 = percentile(tick, 0.5), p99 = percentile(tick, 0.99), rtt = percentile(bare, 0.5);
    std::printf("avq_drone_tick, %d ticks: p50 %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n", count, p50,
                percentile(tick, 0.9), p99, percentile(tick, 1.0));
    std::printf("bare loopback round trip: p50 %.1f us, p99 %.1f us\n", rtt, percentile(bare, 0.99));
    std::printf("tick p50 = %.1f bare round trips (goal at most 4): %s\n", p50 / rtt,
                p50 <= 4 * rtt ? "met" : "NOT MET");
    std::printf("tick p99 = %.1f bare round trips; goal p99 < 300 us on an idle machine: %s\n", p99 / rtt,
                p99 < 300 ? "met" : "NOT MET");
    return 0;
}
