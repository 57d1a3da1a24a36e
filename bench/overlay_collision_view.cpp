// The collision view's triangle pass (gather, split, select, sort and draw)
// with the onboard camera's fisheye lens on, over a wall of small triangles
// filling the view. Goal: 40,000 pieces under 2 ms; 300,000 is reported,
// with the memory the piece queue holds. Run with --benchmark_repetitions:
// the "min" row is the run least disturbed by other work on the machine.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "library/global_context.h"
#include "library/overlay/collision_view.h"
#include "library/overlay/context_host.h"
#include "library/overlay/view_camera.h"

namespace {

using namespace avq;

// Two triangles per 0.1 m cell, 20 m ahead of the camera. Scattered: each
// cell moved to its own depth of 15 to 25 m along its line of sight, so it
// covers the same pixels and only the order of the pieces changes.
std::vector<CollisionTriangle> wall(int pieces, bool scattered = false) {
    const int rows = pieces >= 300000 ? 300 : 100;
    const int cols = pieces / (2 * rows);
    std::vector<CollisionTriangle> out;
    uint32_t seed = 7;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const float s = scattered ? 0.75f + 0.5f * static_cast<float>(seed >> 8) / 16777216.0f : 1.0f;
            const float x = s * (-0.05f * static_cast<float>(cols) + 0.1f * static_cast<float>(c));
            const float y = s * (-0.05f * static_cast<float>(rows) + 0.1f * static_cast<float>(r));
            const float z = 20 * s, d = 0.1f * s;
            CollisionTriangle a, b;
            a.a = {x, y, z}, a.b = {x + d, y, z}, a.c = {x, y + d, z};
            b.a = {x + d, y, z}, b.b = {x + d, y + d, z}, b.c = {x, y + d, z};
            out.push_back(a);
            out.push_back(b);
        }
    return out;
}

void lensCamera(avq_frame& frame) {
    avq_camera& view = frame.onboard_camera;
    view = avq_camera{};
    view.forward[2] = 1;
    view.up[1] = 1;
    view.right[0] = 1;
    view.fov_deg = 100;
    view.near_plane = 0.05f;
    view.lens[0] = 0.55f;
    view.lens[1] = 0.25f;
    view.lens[2] = 1.8f;
}

void trianglePass(benchmark::State& state, bool scattered) {
    const int pieces = static_cast<int>(state.range(0));
    GlobalContext& context = globalContext();
    context.world.setStaticSurfaces(wall(pieces, scattered));
    lensCamera(context.lastFrame);
    context.hasFrame = true;
    ContextHost host(context);

    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.DisplaySize = ImVec2(1920, 1080);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the overlay's renderer
    ImGui::NewFrame();
    ImDrawList list(ImGui::GetDrawListSharedData());

    CollisionView view(host);
    view.mode = CollisionViewMode::XRay;
    view.maxTriangles = 300000;
    const CollisionScene scene = host.collisionScene();
    ViewCamera camera;
    if (!buildViewCamera(scene, 1920, 1080, camera) || !camera.lensOn) {
        state.SkipWithError("no camera with a lens");
        return;
    }
    // The list as the view finds it in the overlay: the frame's flags without
    // anti-aliased fill. One pass first: frames reuse the grown lists.
    const auto pass = [&] {
        list._ResetForNewFrame();
        list.Flags &= ~ImDrawListFlags_AntiAliasedFill;
        list.PushClipRectFullScreen();
        list.PushTextureID(io.Fonts->TexID);
        view.drawTriangles(&list, camera, scene);
    };
    pass();
    for (auto _ : state) {
        pass();
        benchmark::DoNotOptimize(list.VtxBuffer.Data);
    }
    state.counters["pieces"] = static_cast<double>(view.piecesDrawn);
    state.counters["vertices"] = list.VtxBuffer.Size;
    state.counters["queue_bytes"] = static_cast<double>(view.pieces().capacity() * sizeof(TrianglePiece));
    state.counters["scratch_bytes"] = static_cast<double>(view.scratchBytes());
    ImGui::EndFrame();
    ImGui::DestroyContext(imgui);
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_CollisionTrianglePass(benchmark::State& state) { trianglePass(state, false); }
BENCHMARK(BM_CollisionTrianglePass)
    ->Arg(40000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);

// The same pieces at scattered depths: the sort's passes all run.
void BM_CollisionTrianglePassScattered(benchmark::State& state) { trianglePass(state, true); }
BENCHMARK(BM_CollisionTrianglePassScattered)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
