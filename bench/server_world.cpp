// The drone world stepped with the firmware flying, against the bare
// lock-step bridge in the same run. The default quad hovers at 2 m over a
// ground plane in ANGLE mode; the world runs in manual timing, 10 s of
// simulated time per iteration, and the bridge runs the same 10 s through
// the facade with nothing around it. rtf is the real-time factor (simulated
// seconds per wall-clock second); the summary line gives the world's own
// share of a step, everything but the firmware and the target's physics.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/drone_preset.h"
#include "core/log.h"
#include "core/socket.h"
#include "firmware/tethra/facade.h"
#include "server/sim_server.h"

namespace {
using namespace avq;

constexpr float kStep = 0.001f;
constexpr float kSeconds = 10.0f;
constexpr float kHoverHeight = 2.0f;
constexpr int kThrottle = 2, kArm = 4, kAngle = 5;

// Throttle stick (-1..1) that holds a height: the error asks for a climb
// rate, an integrating loop finds the hover throttle.
struct HeightHold {
    float integral = 0.2f;
    float stick(float height, float climbRate, float dt) {
        const float wanted = std::clamp(2.0f * (kHoverHeight - height), -1.5f, 1.5f);
        const float error = wanted - climbRate;
        integral = std::clamp(integral + 0.4f * error * dt, 0.05f, 0.6f);
        return 2.0f * std::clamp(integral + 0.12f * error, 0.0f, 1.0f) - 1.0f;
    }
};

// The pilot: arms once nothing blocks it, holds ANGLE and the height.
struct Pilot final : ChannelSource {
    DroneSim* world = nullptr;
    HeightHold hold;

    bool startDevices(std::string&) override { return true; }
    void stopDevices() override {}
    void configureChannels(const ChannelSettings&) override {}
    void pollChannels(double, float dt, ChannelFrame& out, uint8_t& lost) override {
        const FlightSnapshot& s = world->snapshot();
        out = ChannelFrame{};
        out.channels[kAngle] = 1.0f;
        out.channels[kArm] = s.armed || s.armingBlockers == 0 ? 1.0f : -1.0f;
        if (s.armed) out.channels[kThrottle] = hold.stick(s.position.y, s.velocity.y, dt);
        lost = 0;
    }
    void clearDisconnected() override {}
};

struct Bench {
    std::filesystem::path folder;
    Pilot pilot;
    std::unique_ptr<SimServer> server;
    bool hovering = false;

    Bench() {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        folder = std::filesystem::temp_directory_path() / ("avq_bench_world_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        server = std::make_unique<SimServer>(&pilot);
        pilot.world = &server->droneWorld();
        StartConfig config;
        config.eepromFolder = folder.string();
        config.configuratorEnabled = 0;
        config.threaded = 0;
        std::string error;
        server->start(config, error);
        const float h = 100;
        const std::vector<CollisionTriangle> ground = {CollisionTriangle{{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 0},
                                                       CollisionTriangle{{-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 0}};
        server->loadStaticSurfaces(ground);
        server->spawn(builtinDefaultPreset(), Vec3{}, Quat{}, Vec3{0, 0, -5});
        // Arming and the climb to the hover height.
        server->advance(6.0f);
        const FlightSnapshot& s = pilot.world->snapshot();
        hovering = s.armed && std::fabs(s.position.y - kHoverHeight) < 0.3f;
    }
    ~Bench() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

double gWorldSecondsPerStep = 0;
double gBridgeSecondsPerStep = 0;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_DroneWorld(benchmark::State& state) {
    Bench& b = bench();
    if (!b.hovering) {
        state.SkipWithError("the quad does not hover");
        return;
    }
    double wall = 0;
    for (auto _ : state) {
        const double start = wallSeconds();
        b.server->advance(kSeconds);
        wall += wallSeconds() - start;
    }
    const double steps = static_cast<double>(state.iterations()) * kSeconds / kStep;
    gWorldSecondsPerStep = wall / steps;
    state.counters["rtf"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["armed"] = b.pilot.world->snapshot().armed;
    state.counters["height_m"] = b.pilot.world->snapshot().position.y;
}
BENCHMARK(BM_DroneWorld)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same hover with the server's look at the game's link during an
// advance, on a live loopback connection: its cost is the difference in rtf.
void BM_DroneWorldWatchingTheLink(benchmark::State& state) {
    Bench& b = bench();
    Socket listener, client, accepted;
    uint16_t port = 0;
    std::string error;
    if (!b.hovering || !listenLoopback(listener, port, error) || !connectLoopback(client, port, error) ||
        !acceptConnection(listener, accepted, 5.0, error)) {
        state.SkipWithError("no hover or no loopback link");
        return;
    }
    int looks = 0;
    b.server->setGameGoneCheck([&] { return ++looks, peerHasClosed(accepted); });
    for (auto _ : state) b.server->advance(kSeconds);
    b.server->setGameGoneCheck({});
    state.counters["rtf"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["looks"] = looks;
}
BENCHMARK(BM_DroneWorldWatchingTheLink)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same hover through the facade alone: sticks, the target and the
// motion taken back, with nothing of the world around them.
void BM_BareBridge(benchmark::State& state) {
    Bench& b = bench();
    if (!b.hovering) {
        state.SkipWithError("the quad does not hover");
        return;
    }
    const FlightSnapshot start = b.pilot.world->snapshot();
    SimInput in = simTargetState().input;
    in.dt = kStep;
    in.easingMode = 2;
    Vec3 position = start.position;
    HeightHold hold = b.pilot.hold;
    SimOutput out;
    double wall = 0;
    for (auto _ : state) {
        const double begin = wallSeconds();
        for (int i = 0; i < static_cast<int>(kSeconds / kStep); ++i) {
            in.rcChannels[kThrottle] = hold.stick(position.y, in.velocity.y, kStep);
            in.position = position;
            stepSimTarget(in);
            copySimTargetOutputs(&out);
            in = simTargetState().input;
            in.angularRate = out.angularRate;
            in.velocity = out.velocity;
            position.x += out.velocity.x * kStep;
            position.y += out.velocity.y * kStep;
            position.z += out.velocity.z * kStep;
        }
        wall += wallSeconds() - begin;
    }
    gBridgeSecondsPerStep = wall / (static_cast<double>(state.iterations()) * kSeconds / kStep);
    state.counters["rtf"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["armed"] = isFirmwareArmed();
    state.counters["height_m"] = position.y;
}
BENCHMARK(BM_BareBridge)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gWorldSecondsPerStep > 0 && gBridgeSecondsPerStep > 0) {
        const double share = 1.0 - gBridgeSecondsPerStep / gWorldSecondsPerStep;
        std::printf(
            "world step %.1f us, bridge step %.1f us: the world's own share is %.0f%% of a step (goal: "
            "under 25%%)\n",
            gWorldSecondsPerStep * 1e6, gBridgeSecondsPerStep * 1e6, share * 100.0);
    }
    return 0;
}
