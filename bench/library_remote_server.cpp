// The round trip of a small operation through RemoteServer and the real
// aviqor-server, against a bare loopback ping-pong of the same sizes in the
// same run; prints their ratio (goal: at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/sim_messages.h"
#include "library/remote_server.h"

namespace {

using namespace avq;

// Answers nothing: the benchmark never asks for channels.
class IdleChannels : public ChannelSource {
public:
    bool startDevices(std::string&) override { return true; }
    void stopDevices() override {}
    void configureChannels(const ChannelSettings&) override {}
    void pollChannels(double, float, ChannelFrame&, uint8_t&) override {}
    void clearDisconnected() override {}
};

// simTime: an empty request, an 8-byte reply.
void BM_SimTimeRoundTrip(benchmark::State& state) {
    IdleChannels channels;
    RemoteServer server(channels);
    std::string error;
    if (!server.connect(error)) {
        state.SkipWithError(("aviqor-server did not start: " + error).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(server.simTime());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimTimeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same exchange on a bare connection, answered by a thread.
void BM_BareLoopbackRoundTrip(benchmark::State& state) {
    Socket listener, client, peer;
    uint16_t port = 0;
    std::string error;
    if (!listenLoopback(listener, port, error) || !connectLoopback(client, port, error) ||
        !acceptConnection(listener, peer, 5.0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::thread answerer([&peer] {
        const std::string reply = encodeMessage(F64Reply{1.0});
        MessageKind id = 0;
        std::string request;
        while (receiveMessage(peer, id, request) && sendMessage(peer, id, reply)) {
        }
    });
    MessageKind id = 0;
    std::string reply;
    for (auto _ : state) {
        if (!sendMessage(client, kMsgSimTime, std::string()) || !receiveMessage(client, id, reply)) {
            state.SkipWithError("link broke");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    shutdownSocket(client);
    answerer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef AVQ_SERVER_PROGRAM
    setenv("AVIQOR_SERVER", AVQ_SERVER_PROGRAM, 0);
#endif
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto remote = reporter.seconds.find("BM_SimTimeRoundTrip/real_time");
    const auto bare = reporter.seconds.find("BM_BareLoopbackRoundTrip/real_time");
    if (remote != reporter.seconds.end() && bare != reporter.seconds.end() && bare->second > 0) {
        std::printf("simTime round trip / bare loopback round trip = %.2f (goal: at most 2)\n",
                    remote->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
