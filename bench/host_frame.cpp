// bngavq_host's handling of one frame message with the overlay open, through
// libaviqor.so against its live server: the state fed to the library, the
// overlay rendered and encoded, the textures synced and the reply assembled.
// Measured without a drone (no tick) and with one (tick included).
//
// Goal: p99 of a frame without the tick under 1 ms on this machine.
//
// usage: bench_host_frame [frames]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "host/host_log.h"
#include "host/host_session.h"

namespace {

using avq::bench::percentile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace avq::host;

bool request(HostSession& session, MessageType type, const Bytes& payload) {
    HostHeader h;
    h.type = static_cast<uint16_t>(type);
    h.length = static_cast<uint32_t>(payload.size());
    return session.handle(h, payload.data(), payload.size()) == HostSession::Outcome::Reply;
}

std::vector<double> frames(HostSession& session, const Bytes& frame, int count, size_t& replyBytes) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!request(session, MessageType::Frame, frame)) break;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        replyBytes = session.reply().size();
    }
    return samples;
}

void print(const char* what, const std::vector<double>& s, size_t bytes) {
    std::printf("%s, %zu frames: p50 %.1f us, p99 %.1f us, max %.1f us, reply %zu bytes\n", what, s.size(),
                percentile(s, 0.5), percentile(s, 0.99), percentile(s, 1.0), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const fs::path dir = fs::temp_directory_path() / ("avq-bench-host-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "game");
    const std::string dirText = dir.string();
    HostLog log(stderr);
    avq_global_config c;
    avq_global_config_defaults(&c);
    c.data_dir = dirText.c_str();
    c.coords = {0, 4, 2, 1.0f};
    c.flags |= AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    if (avq_global_init(&c) != AVQ_OK) {
        std::fprintf(stderr, "%s\n", avq_last_error());
        return 1;
    }
    int code = 1;
    {
        HostSession session(log, {dirText + "/p.csv", dirText + "/p.on", dirText + "/r.off"}, {dirText}, 1000,
                            findWarheadCalls());
        avq_world_set_raycast_callback(mirrorRaycast, &session.mirror());
        const std::string game = dirText + "/game/";
        Bytes hello(game.begin(), game.end()), spawn, frame;
        encodeSpawn({{0, 0, 3}, {0, 0, 0, 1}, {}}, spawn);
        FrameMsg head;
        head.dt = 1.0f / 60;
        head.displayWidth = 1920;
        head.displayHeight = 1080;
        head.flags = frame_flag::kRenderOverlay | frame_flag::kOpenOverlay;
        std::vector<FramePlane> planes(64, FramePlane{{0, 0, 0}, {0, 0, 1}});
        head.planeCount = static_cast<uint32_t>(planes.size());
        encodeFrame(head, planes, {}, frame);
        size_t bytes = 0;
        if (request(session, MessageType::Hello, hello)) {
            frames(session, frame, 100, bytes);  // warm up: fonts, atlas files
            const std::vector<double> bare = frames(session, frame, count, bytes);
            print("frame with the overlay, no drone", bare, bytes);
            if (request(session, MessageType::Spawn, spawn) && session.reply()[0] == 0) {
                frames(session, frame, 100, bytes);
                print("frame with the overlay and a drone (tick included)", frames(session, frame, count, bytes),
                      bytes);
            }
            const double p99 = percentile(bare, 0.99);
            std::printf("goal p99 < 1000 us without the tick: %s\n", p99 < 1000 ? "met" : "NOT MET");
            code = 0;
        }
        avq_world_set_raycast_callback(nullptr, nullptr);
    }
    avq_global_terminate();
    fs::remove_all(dir);
    return code;
}
