// bngavq_host's handling of one frame message with the overlay open, through
// libaviqor.so against its live server: the state fed to the library, the
// overlay rendered and encoded, the textures synced and the reply assembled.
// Measured without a drone (no tick) and with one (tick included), and the
// first frame at a new display size, which builds and writes the OSD glyph
// atlas for it.
//
// Goals: p99 of a frame without the tick under 1 ms on this machine; the
// first frame at 3840 x 2160 within 50 ms.
//
// usage: bench_host_frame [frames] [display-size rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "host/host_log.h"
#include "host/host_session.h"
#include "host/png_writer.h"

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

uint32_t replyStatus(const HostSession& session) {
    return session.reply().size() >= kFrameReplyHeadSize ? decodeFrameReplyHead(session.reply().data()).status : 0;
}

// Frames until the simulation has run long enough for the OSD to be sent;
// false when it does not within the deadline.
bool untilSimulationRuns(HostSession& session, const Bytes& frame) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (!request(session, MessageType::Frame, frame)) return false;
        if (replyStatus(session) & status_bit::kSimRunning) return true;
        usleep(1000);
    }
    return false;
}

struct DisplaySize {
    float width, height;
};

// The sizes take turns, so every measured frame is the first at its size; in
// the first round each size is the largest yet, so its buffers are new
// (the max column). Returns the median first frame at 3840 x 2160 in
// microseconds.
double newDisplaySizes(HostSession& session, int rounds) {
    const DisplaySize sizes[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {7680, 4320}, {16384, 16384}};
    constexpr size_t kSizes = std::size(sizes);
    std::vector<double> first[kSizes], next[kSizes];
    Bytes frame;
    FrameMsg head;
    head.dt = 1.0f / 60;
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < kSizes; ++i) {
            head.displayWidth = sizes[i].width;
            head.displayHeight = sizes[i].height;
            frame.clear();
            encodeFrame(head, {}, {}, frame);
            size_t bytes = 0;
            std::vector<double> s = frames(session, frame, 4, bytes);
            if (s.size() < 4) return 0;
            first[i].push_back(s[0]);
            next[i].insert(next[i].end(), s.begin() + 1, s.end());
        }
    double goal = 0;
    for (size_t i = 0; i < kSizes; ++i) {
        std::printf("display %.0fx%.0f, %d rounds: first frame p50 %.1f us, max %.1f us; later frames p50 %.1f us\n",
                    sizes[i].width, sizes[i].height, rounds, percentile(first[i], 0.5), percentile(first[i], 1.0),
                    percentile(next[i], 0.5));
        if (sizes[i].width == 3840) goal = percentile(first[i], 0.5);
    }
    return goal;
}

// The PNG writer alone on the atlas of a 3840 x 2160 display, into a sink
// that keeps nothing. Its checksums are most of its work, so the CRC-32 is
// also timed against the byte-at-a-time form it replaced.
void pngWriter() {
    constexpr int kGw = 91, kGh = 128;
    Bytes sheet(384 * 288 * 4);
    for (size_t i = 0; i < sheet.size(); ++i) sheet[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    Bytes atlas;
    if (!buildGlyphAtlas({sheet.data(), 384, 288}, kGw, kGh, 0, atlas)) return;
    const uint32_t width = 16 * kGw, height = 16 * kGh;
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    PngEncoder encoder;
    size_t bytes = 0;
    const ByteSink count = [&bytes](const uint8_t*, size_t n) {
        bytes += n;
        return true;
    };
    std::vector<double> encode, crc, bytewise;
    uint32_t check = 0;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        encoder.encode(width, height, glyphAtlasRows({sheet.data(), 384, 288}, kGw, kGh, 0), count);
        encode.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        check ^= crc32(atlas.data(), atlas.size());
        crc.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        uint32_t c = ~0u;
        for (uint8_t b : atlas) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
        check ^= ~c;
        bytewise.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf(
        "PNG of a %ux%u glyph atlas made row by row, %zu bytes: p50 %.1f us; CRC-32 of its %zu pixel bytes: "
        "p50 %.1f us (byte at a time: %.1f us)%s\n",
        width, height, bytes / encode.size(), percentile(encode, 0.5), atlas.size(), percentile(crc, 0.5),
        percentile(bytewise, 0.5), check == 0 ? "" : " (CRC MISMATCH)");
}

void print(const char* what, const std::vector<double>& s, size_t bytes) {
    std::printf("%s, %zu frames: p50 %.1f us, p99 %.1f us, max %.1f us, reply %zu bytes\n", what, s.size(),
                percentile(s, 0.5), percentile(s, 0.99), percentile(s, 1.0), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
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
                Bytes plain;
                FrameMsg h;
                h.dt = 1.0f / 60;
                encodeFrame(h, {}, {}, plain);
                if (untilSimulationRuns(session, plain)) {
                    const double firstUs = newDisplaySizes(session, rounds);
                    std::printf("goal first frame at 3840x2160 < 50000 us (p50): %s\n",
                                firstUs < 50000 ? "met" : "NOT MET");
                } else {
                    std::printf("the simulation did not run: no display-size case\n");
                }
            }
            const double p99 = percentile(bare, 0.99);
            std::printf("goal p99 < 1000 us without the tick: %s\n", p99 < 1000 ? "met" : "NOT MET");
            code = 0;
        }
        avq_world_set_raycast_callback(nullptr, nullptr);
    }
    avq_global_terminate();
    fs::remove_all(dir);
    pngWriter();
    return code;
}
