// A static mesh through libaviqor.so to its live server, against one bare
// tree build of the same triangles in the same run, and the bare build's
// time per triangle over mesh sizes.
//
// The load is timed from avq_static_surfaces_load until a reply that the
// server sends only after it has handled the mesh (the link answers in
// order), so it covers the conversion, both processes' copies, the wire and
// the server's tree; the library's own tree is built meanwhile.
// Goal: at most 1.5 bare builds for 1 M triangles; build time per
// n log2 n flat from 100 k to 4 M.
//
// usage: bench_aviqor_static_surfaces [triangles for the load, default 1000000]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/world_records.h"
#include "include/aviqor.h"
#include "world/collision_world.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A rolling terrain on a 2 m grid with a little noise: many centroids share a
// coordinate, as in game meshes. Indexed, as games send them.
struct Terrain {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<uint32_t> indices;
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;

    explicit Terrain(uint32_t wanted) {
        const uint32_t cells = std::max(2u, static_cast<uint32_t>(std::sqrt(wanted / 2.0)));
        const uint32_t side = cells + 1;
        uint32_t noise = 0x12345678u;
        positions.reserve(size_t{3} * side * side);
        for (uint32_t i = 0; i < side; ++i) {
            for (uint32_t k = 0; k < side; ++k) {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                const float x = 2.0f * i, z = 2.0f * k;
                const float y = 6.0f * std::sin(x * 0.013f) * std::cos(z * 0.011f) +
                                static_cast<float>(noise >> 8) * (0.5f / 16777216.0f);
                positions.insert(positions.end(), {x, y, z});
            }
        }
        vertexCount = side * side;
        indices.reserve(size_t{6} * cells * cells);
        for (uint32_t i = 0; i < cells; ++i) {
            for (uint32_t k = 0; k < cells; ++k) {
                const uint32_t v = i * side + k;
                indices.insert(indices.end(), {v, v + 1, v + side + 1, v, v + side + 1, v + side});
            }
        }
        triangleCount = static_cast<uint32_t>(indices.size() / 3);
    }

    avq_mesh mesh() const {
        avq_mesh m{};
        m.positions = positions.data();
        m.vertex_count = vertexCount;
        m.indices = indices.data();
        m.triangle_count = triangleCount;
        m.default_material = 1;
        return m;
    }

    std::vector<avq::CollisionTriangle> triangles() const {
        std::vector<avq::CollisionTriangle> out(triangleCount);
        auto corner = [&](uint32_t v) {
            return avq::Vec3{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
        };
        for (uint32_t j = 0; j < triangleCount; ++j) {
            out[j].a = corner(indices[3 * j]);
            out[j].b = corner(indices[3 * j + 1]);
            out[j].c = corner(indices[3 * j + 2]);
            out[j].material = 1;
        }
        return out;
    }
};

// One bare build of a collision world's static tree, as each process makes
// it from its list; the list's copy is left out.
double bareBuild(const std::vector<avq::CollisionTriangle>& triangles) {
    std::vector<avq::CollisionTriangle> copy = triangles;
    avq::CollisionWorld world;
    const auto start = Clock::now();
    world.setStaticSurfaces(std::move(copy));
    return seconds(Clock::now() - start);
}

// avq_static_surfaces_load until the server's next reply; negative on failure.
double loadThroughServer(const avq_mesh& mesh) {
    avq_configurator_info info{};
    info.struct_size = sizeof info;
    const auto start = Clock::now();
    if (avq_static_surfaces_load(&mesh, 1) != AVQ_OK || avq_configurator_get_info(&info) != AVQ_OK) {
        std::fprintf(stderr, "load: %s\n", avq_last_error());
        return -1;
    }
    return seconds(Clock::now() - start);
}

// The first build of each size meets memory the process never touched; the
// allocator keeps small arrays for the builds after it but maps large ones
// anew each time, so the first-run column compares like with like.
void printBuildScaling() {
    std::printf("bare tree build by size:\n");
    std::printf("%10s %12s %12s %14s %14s\n", "triangles", "first ms", "median ms", "first per", "median per");
    std::printf("%10s %12s %12s %14s %14s\n", "", "", "of 5", "n log2 n *", "n log2 n *");
    double firstBase = 0, medianBase = 0;
    for (uint32_t wanted : {100000u, 250000u, 500000u, 1000000u, 2000000u, 4000000u}) {
        const Terrain terrain(wanted);
        const std::vector<avq::CollisionTriangle> triangles = terrain.triangles();
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(bareBuild(triangles));
        const double n = static_cast<double>(triangles.size()), nLogN = n * std::log2(n);
        const double first = runs[0], middle = median(runs);
        if (firstBase == 0) firstBase = first / nLogN, medianBase = middle / nLogN;
        std::printf("%10zu %12.1f %12.1f %14.2f %14.2f\n", triangles.size(), first * 1e3, middle * 1e3,
                    first / nLogN / firstBase, middle / nLogN / medianBase);
    }
    std::printf("* relative to the first size\n");
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t wanted = argc > 1 ? static_cast<uint32_t>(std::max(1000, std::atoi(argv[1]))) : 1000000u;
    const fs::path dir = fs::temp_directory_path() / ("avq-bench-static-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string dirText = dir.string();
    avq_global_config c;
    avq_global_config_defaults(&c);
    c.data_dir = dirText.c_str();
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    c.log_level = 2;  // no line per load
    if (avq_global_init(&c) != AVQ_OK) {
        std::fprintf(stderr, "%s\n", avq_last_error());
        return 1;
    }
    const Terrain terrain(wanted);
    const avq_mesh mesh = terrain.mesh();
    const std::vector<avq::CollisionTriangle> triangles = terrain.triangles();

    // Alternate the two so that a busy spell of the machine hits both.
    std::vector<double> loads, bare;
    loadThroughServer(mesh);  // warm up: the server's first large allocations
    for (int i = 0; i < 5; ++i) {
        bare.push_back(bareBuild(triangles));
        const double load = loadThroughServer(mesh);
        if (load < 0) break;
        loads.push_back(load);
    }
    avq_static_surfaces_clear();
    avq_global_terminate();
    fs::remove_all(dir);
    if (loads.size() != bare.size()) return 1;

    const double load = median(loads), build = median(bare);
    std::printf("%zu triangles, median of %zu:\n", triangles.size(), loads.size());
    std::printf("  through libaviqor.so to a server that has it: %.1f ms\n", load * 1e3);
    std::printf("  one bare tree build: %.1f ms\n", build * 1e3);
    std::printf("  load / bare build = %.2f; goal at most 1.5: %s\n", load / build,
                load / build <= 1.5 ? "met" : "NOT MET");
    printBuildScaling();
    return 0;
}
