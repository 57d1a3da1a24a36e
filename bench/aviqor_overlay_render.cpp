// One avq_overlay_render of libaviqor.so (against its real server) with the
// page the overlay opens on, while the mouse moves every frame as a game
// reports it. Goal: under 1 ms a frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "include/aviqor.h"

namespace {

namespace fs = std::filesystem;

void BM_OverlayRenderOpenPage(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("avq-bench-overlay-" + std::to_string(getpid()));
    const std::string dirText = dir.string();
    avq_global_config c;
    avq_global_config_defaults(&c);
    c.data_dir = dirText.c_str();
    c.timing = AVQ_TIMING_MANUAL;
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    if (avq_global_init(&c) != AVQ_OK) {
        state.SkipWithError(avq_last_error());
        return;
    }
    avq_overlay_set_display(1920, 1080, 1);
    avq_overlay_set_open(1);
    int vertices = 0;
    float x = 0;
    for (auto _ : state) {
        x = x > 1800 ? 0 : x + 7;
        avq_overlay_mouse_move(x, 500);
        const avq_draw_data* data = avq_overlay_render(1.0f / 60);
        vertices = data ? data->total_vertex_count : 0;
        benchmark::DoNotOptimize(data);
    }
    state.counters["vertices"] = vertices;
    avq_global_terminate();
    fs::remove_all(dir);
}
BENCHMARK(BM_OverlayRenderOpenPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
