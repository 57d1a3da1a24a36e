// One drone-world step with the drone in contact with a 100,000-triangle
// mesh: the contact passes, prop strikes and the snapshot, without the
// firmware (its share is measured by server_world). A bumpy 50 m terrain of
// 224 x 224 cells lies under the default quad, which rests on it (first
// case) or slides across it at 3 m/s (second case). The goal is under 10%
// of the 1 ms step budget at 1 kHz: a Time per step under 100 us.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/drone_preset.h"
#include "core/log.h"
#include "server/drone_sim.h"

namespace {
using namespace avq;

constexpr float kStep = 0.001f;
constexpr int kCells = 224;  // 2 x 224 x 224 = 100,352 triangles
constexpr float kSize = 50.0f;

float terrainHeight(float x, float z) { return 0.05f * std::sin(1.3f * x) * std::cos(0.9f * z); }

std::vector<CollisionTriangle> terrain() {
    std::vector<CollisionTriangle> out;
    out.reserve(static_cast<size_t>(kCells) * kCells * 2);
    const float cell = kSize / kCells, origin = -kSize / 2;
    const auto at = [&](int i, int k) {
        const float x = origin + static_cast<float>(i) * cell, z = origin + static_cast<float>(k) * cell;
        return Vec3{x, terrainHeight(x, z), z};
    };
    for (int i = 0; i < kCells; ++i) {
        for (int k = 0; k < kCells; ++k) {
            out.push_back(CollisionTriangle{at(i, k), at(i, k + 1), at(i + 1, k + 1), 0});
            out.push_back(CollisionTriangle{at(i, k), at(i + 1, k + 1), at(i + 1, k), 0});
        }
    }
    return out;
}

void BM_StepInContact(benchmark::State& state) {
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    CollisionWorld collision;
    collision.setStaticSurfaces(terrain());
    DroneSim world(&collision);
    const DronePreset preset = builtinDefaultPreset();
    world.spawn(preset, Vec3{0, 1, 0}, Quat{}, Vec3{});
    // 1 mm into the ground: the contact pass leaves the drone touching it.
    const Vec3 start{0, terrainHeight(0, 0) + world.lowestSphereDepth() - 0.001f, 0};
    world.placeAt(start, Quat{});
    const float slide = static_cast<float>(state.range(0));
    const ChannelFrame rest;
    size_t steps = 0, touching = 0;
    for (auto _ : state) {
        if (slide > 0) {
            // Back to the start every 12 m, well inside the terrain.
            if (steps % 4000 == 3999) world.placeAt(start, Quat{});
            world.push(Vec3{slide, -0.5f, 0}, true);  // pressed onto the bumps: no gravity without the firmware
        }
        world.step(kStep, rest, false);
        touching += world.snapshot().groundContact;
        ++steps;
    }
    state.counters["touching%"] = 100.0 * static_cast<double>(touching) / static_cast<double>(steps);
}
BENCHMARK(BM_StepInContact)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
