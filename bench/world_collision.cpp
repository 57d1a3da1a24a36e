// Collision world speed on a large mesh: BVH build time, single-ray casts per
// second on one core (compared with Embree where it is installed) and drone
// sphere contacts per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/collision_math.h"
#include "core/drone_preset.h"
#include "world/bvh.h"
#include "world/collision_spheres.h"
#include "world/collision_world.h"

#ifdef AVQ_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {
using namespace avq;

// Deterministic generator so every run casts the same rays.
struct Rng {
    // Xorshift state. It must not be zero, since every shift-and-xor of zero stays zero.
    // Benchmarks that need their own stream overwrite it before the first draw.
    uint32_t s = 0x12345678u;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Keeps the top 24 bits and scales them by 2^-24, so the result lies in [0, 1) and is exact as
    // a float. range() maps that onto [lo, hi).
    float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
};

// 700 x 700 cells x 2 triangles gives 980,000, and the boxes add 1700 x 12 = 20,400, so the mesh
// holds 1,000,400 triangles over kExtent = 1400 m per side.
constexpr int kGrid = 700;     // terrain cells per side: 980,000 triangles
constexpr float kCell = 2.0f;  // metres
constexpr int kBoxes = 1700;   // 12 triangles each
constexpr float kExtent = kGrid * kCell;

// Two crossed sine layers give up to about ±8 m of rolling ground, plus ±0.25 m drawn from rng.
// The heights therefore depend on the order in which the constructor visits the grid.
float terrainHeight(float x, float z, Rng& rng) {
    return 6.0f * std::sin(x * 0.013f) * std::cos(z * 0.011f) + 2.0f * std::sin(x * 0.07f + z * 0.05f) +
           rng.range(-0.25f, 0.25f);
}

// Splits quad a-b-c-d along the a-c diagonal into (a, b, c) and (a, c, d), keeping the winding of
// the given corner order.
void addQuad(std::vector<CollisionTriangle>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, uint8_t m) {
    CollisionTriangle t;
    t.material = m;
    t.a = a, t.b = b, t.c = c;
    out.push_back(t);
    t.a = a, t.b = c, t.c = d;
    out.push_back(t);
}

// Builds the test mesh once, in order: heights, then terrain, then boxes, all from one generator
// stream. It then times the world's BVH build on a copy of the triangles.
struct Scene {
    // Kept unchanged so the BVH build benchmark and the Embree scene start from the same triangles
    // the world was given.
    std::vector<CollisionTriangle> triangles;  // as generated
    // (kGrid + 1)^2 corner heights, with i along x and k along z, stored at index i * (kGrid + 1)
    // + k.
    std::vector<float> heights;
    double buildSeconds = 0;
    CollisionWorld world;

    // Returns the height at the cell's lower corner, not an interpolated surface. For example x =
    // 3.9 gives i = 1, so the sample at x = 2 m. Positions off the grid clamp to the border cells.
    float groundAt(float x, float z) const {
        int i = std::min(kGrid - 1, std::max(0, static_cast<int>(x / kCell)));
        int k = std::min(kGrid - 1, std::max(0, static_cast<int>(z / kCell)));
        return heights[static_cast<size_t>(i) * (kGrid + 1) + k];
    }

    Scene() {
        Rng rng;
        heights.resize(static_cast<size_t>(kGrid + 1) * (kGrid + 1));
        for (int i = 0; i <= kGrid; ++i)
            for (int k = 0; k <= kGrid; ++k)
                heights[static_cast<size_t>(i) * (kGrid + 1) + k] = terrainHeight(i * kCell, k * kCell, rng);
        auto vtx = [&](int i, int k) {
            return Vec3{i * kCell, heights[static_cast<size_t>(i) * (kGrid + 1) + k], k * kCell};
        };
        // Reserved for exactly the terrain and box triangles, so the million push_backs never
        // reallocate.
        triangles.reserve(static_cast<size_t>(kGrid) * kGrid * 2 + kBoxes * 12);
        for (int i = 0; i < kGrid; ++i)
            for (int k = 0; k < kGrid; ++k)
                addQuad(triangles, vtx(i, k), vtx(i, k + 1), vtx(i + 1, k + 1), vtx(i + 1, k), 1);
        // Scattered boxes standing on the terrain, turned about y.
        for (int b = 0; b < kBoxes; ++b) {
            // Centres stay 10 m inside the edges. Footprint half sizes run 0.5 to 6 m, and heights
            // run 2 to 24 m because ly below doubles hy.
            const float cx = rng.range(10, kExtent - 10), cz = rng.range(10, kExtent - 10);
            const float hx = rng.range(0.5f, 6), hz = rng.range(0.5f, 6), hy = rng.range(1, 12);
            // A turn in [0, π) reaches every orientation, since a box looks the same after half a
            // turn.
            const float a = rng.range(0, 3.14159f), c = std::cos(a), s = std::sin(a);
            const float y0 = groundAt(cx, cz) - 1;
            Vec3 p[8];
            for (int j = 0; j < 8; ++j) {
                // Bit 0 of j picks +x, bit 1 picks +z and bit 2 picks the top, so p[7] is the top
                // (+hx, +hz) corner.
                const float lx = (j & 1) ? hx : -hx, lz = (j & 2) ? hz : -hz, ly = (j & 4) ? 2 * hy : 0;
                // Rotates the local offset about the vertical axis by angle a, then moves it to
                // the box centre.
                p[j] = {cx + lx * c + lz * s, y0 + ly, cz - lx * s + lz * c};
            }
            // Uses the bit numbering above: bottom, top, then the -z, +z, -x and +x sides.
            const int f[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
            for (const auto& q : f) addQuad(triangles, p[q[0]], p[q[1]], p[q[2]], p[q[3]], 2);
        }
        // Timing starts after the copy, so buildSeconds counts only setStaticSurfaces, and
        // triangles stays as generated.
        std::vector<CollisionTriangle> copy = triangles;
        const auto t0 = std::chrono::steady_clock::now();
        world.setStaticSurfaces(std::move(copy));
        buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

// Built on the first call and never deleted, so no destructor runs at exit. main calls it first,
// so the build lands in no benchmark's timing.
Scene& scene() {
    static Scene* s = new Scene;
    return *s;
}

struct Ray {
    Vec3 origin, dir;
};
// The same maximum distance is used for our casts and for Embree's tfar, so the two hit counts are
// comparable.
constexpr float kRayLength = 200.0f;

// Rays from a few metres to 60 m above the ground, in all directions.
const std::vector<Ray>& rays() {
    // 1 << 18 = 262,144 rays, a power of two that BM_RaycastStatic's index mask relies on. The
    // rays use their own seed and are built after the scene.
    static std::vector<Ray>* r = [] {
        auto* out = new std::vector<Ray>;
        Rng rng;
        rng.s = 0xC0FFEEu;
        const Scene& sc = scene();
        for (int i = 0; i < (1 << 18); ++i) {
            const float x = rng.range(50, kExtent - 50), z = rng.range(50, kExtent - 50);
            const Vec3 o{x, sc.groundAt(x, z) + rng.range(0.5f, 60), z};
            Vec3 d;
            float len;
            // Points drawn inside the unit ball and then normalised give directions spread evenly
            // over the sphere. Vectors shorter than 0.05 are redrawn so the division stays well
            // conditioned.
            do {
                d = {rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1)};
                len = cm::length(d);
            } while (len > 1 || len < 0.05f);
            out->push_back({o, {d.x / len, d.y / len, d.z / len}});
        }
        return out;
    }();
    return *r;
}

// Set by the reporter and by the all-rays benchmarks, and read by main after every benchmark has
// run.
double gOurRate = 0, gEmbreeRate = 0;
uint64_t gOurHits = 0;
#ifdef AVQ_HAVE_EMBREE
uint64_t gEmbreeHits = 0;
#endif

void BM_BvhBuild(benchmark::State& state) {
    const Scene& sc = scene();
    for (auto _ : state) {
        // The copy sits inside the timed loop, so its cost is part of each of the 3 measured
        // builds.
        std::vector<CollisionTriangle> copy = sc.triangles;
        TriangleBVH bvh;
        bvh.build(copy);
        benchmark::DoNotOptimize(bvh.nodes.data());
        state.counters["triangles"] = static_cast<double>(bvh.triangles.size());
        state.counters["nodes"] = static_cast<double>(bvh.nodes.size());
    }
}
BENCHMARK(BM_BvhBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RaycastStatic(benchmark::State& state) {
    const TriangleBVH& bvh = *scene().world.staticSurfaces();
    const std::vector<Ray>& rs = rays();
    const SurfaceMaterial* materials = scene().world.materials();
    size_t i = 0;
    uint64_t hits = 0, count = 0;
    for (auto _ : state) {
        const Ray& r = rs[i];
        // The mask wraps i back to 0 after the last ray, which is correct only because rays() has
        // a power-of-two size.
        i = (i + 1) & (rs.size() - 1);
        float d;
        Vec3 n;
        uint8_t m;
        // One cast per iteration, so the framework's time per iteration is the time per ray.
        hits += bvh.raycast(r.origin, r.dir, kRayLength, d, n, m, 2, materials);
        ++count;
    }
    // kIsRate divides the count by the elapsed time, giving rays per second.
    state.counters["rays/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
    state.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(count);
}
BENCHMARK(BM_RaycastStatic)->MinTime(2.0);

// Every ray once through the world, for the comparison with Embree.
void BM_RaycastWorldAllRays(benchmark::State& state) {
    CollisionWorld& w = scene().world;
    const std::vector<Ray>& rs = rays();
    // The world mutex is taken once for the whole run rather than once per ray.
    std::lock_guard<std::mutex> lock(w.mutex());
    uint64_t hits = 0;
    for (auto _ : state) {
        // Reset on each pass, so the final value is the hit count of one pass over all rays, which
        // main prints next to Embree's.
        hits = 0;
        for (const Ray& r : rs) {
            float d;
            Vec3 n;
            uint8_t m;
            int32_t id;
            hits += w.raycast(r.origin, r.dir, kRayLength, 0.0, d, n, m, id, false);
        }
        benchmark::DoNotOptimize(hits);
    }
    // Counts rays over all iterations. As a kIsRate counter it is reported per second.
    const double rate = static_cast<double>(rs.size()) * static_cast<double>(state.iterations());
    state.counters["rays/s"] = benchmark::Counter(rate, benchmark::Counter::kIsRate);
    gOurHits = hits;
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_RaycastWorldAllRays)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef AVQ_HAVE_EMBREE
// Loads the same triangles into Embree with no shared vertices: vertex 3i + k is corner k of
// triangle i, and the index buffer just counts up.
struct EmbreeScene {
    RTCDevice device;
    RTCScene scene;
    double buildSeconds = 0;
    EmbreeScene() {
        // Device creation falls outside the timed span. Scene, buffers and commits fall inside it.
        device = rtcNewDevice("threads=1");
        const auto t0 = std::chrono::steady_clock::now();
        scene = rtcNewScene(device);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        const std::vector<CollisionTriangle>& tris = ::scene().triangles;
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), tris.size() * 3));
        auto* idx = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), tris.size()));
        for (size_t i = 0; i < tris.size(); ++i) {
            const Vec3 c[3] = {tris[i].a, tris[i].b, tris[i].c};
            for (int k = 0; k < 3; ++k) {
                v[(i * 3 + k) * 3 + 0] = c[k].x;
                v[(i * 3 + k) * 3 + 1] = c[k].y;
                v[(i * 3 + k) * 3 + 2] = c[k].z;
                idx[i * 3 + k] = static_cast<unsigned>(i * 3 + k);
            }
        }
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        // Attaching gives the scene its own reference, so releasing ours here leaves the geometry
        // alive in the scene.
        rtcReleaseGeometry(g);
        // Embree builds its acceleration structure in this commit, which is why the commit ends
        // the timed span.
        rtcCommitScene(scene);
        buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

EmbreeScene& embree() {
    static EmbreeScene* e = new EmbreeScene;
    return *e;
}

void BM_EmbreeBuild(benchmark::State& state) {
    // Only reports the build time measured once in the constructor. The benchmark's own timing of
    // this loop measures nothing of interest.
    for (auto _ : state) state.counters["seconds"] = embree().buildSeconds;
}
BENCHMARK(BM_EmbreeBuild)->Iterations(1);

void BM_EmbreeRaycastAllRays(benchmark::State& state) {
    EmbreeScene& e = embree();
    const std::vector<Ray>& rs = rays();
    RTCIntersectContext context;
    uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Ray& r : rs) {
            rtcInitIntersectContext(&context);
            RTCRayHit rh;
            rh.ray.org_x = r.origin.x, rh.ray.org_y = r.origin.y, rh.ray.org_z = r.origin.z;
            rh.ray.dir_x = r.dir.x, rh.ray.dir_y = r.dir.y, rh.ray.dir_z = r.dir.z;
            // tnear 0 and tfar kRayLength match the range given to our raycast. mask ~0u lets the
            // ray hit every geometry.
            rh.ray.tnear = 0;
            rh.ray.tfar = kRayLength;
            rh.ray.mask = ~0u;
            rh.ray.flags = 0;
            rh.ray.time = 0;
            // Embree writes a geometry ID only on a hit, so an ID still invalid after
            // rtcIntersect1 means a miss.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(e.scene, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        benchmark::DoNotOptimize(hits);
    }
    const double rate = static_cast<double>(rs.size()) * static_cast<double>(state.iterations());
    state.counters["rays/s"] = benchmark::Counter(rate, benchmark::Counter::kIsRate);
    gEmbreeHits = hits;
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_EmbreeRaycastAllRays)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

// The drone's spheres near the ground: one broad-phase box per step, then each
// sphere against the candidates (the flight model's pattern), or each sphere
// walking the tree.
struct DroneSteps {
    std::vector<CollisionSphere> spheres;
    std::vector<Vec3> positions;
    // Radius of a ball about the drone origin that encloses every sphere, taken as the largest
    // |centre| + radius. It sizes the broad-phase box.
    float reach = 0;
    DroneSteps() {
        buildCollisionSpheres(builtinDefaultPreset(), spheres);
        for (const CollisionSphere& s : spheres) reach = std::max(reach, cm::length(s.centre) + s.radius);
        Rng rng;
        rng.s = 0xBEEFu;
        // 4096 fixed positions, each at least 50 m from the edges, which sphereBench cycles
        // through in order.
        for (int i = 0; i < 4096; ++i) {
            const float x = rng.range(50, kExtent - 50), z = rng.range(50, kExtent - 50);
            // Resting on or just above the terrain so that spheres touch it.
            positions.push_back({x, scene().groundAt(x, z) + rng.range(-0.05f, 0.1f), z});
        }
    }
};

DroneSteps& drone() {
    static DroneSteps* d = new DroneSteps;
    return *d;
}

// One iteration is one drone step. With useCandidates, one box query of side 2 * reach fills cands
// and every sphere is tested against that list. Otherwise each sphere walks the world's tree on
// its own.
void sphereBench(benchmark::State& state, bool useCandidates) {
    CollisionWorld& w = scene().world;
    DroneSteps& dr = drone();
    std::lock_guard<std::mutex> lock(w.mutex());
    std::vector<TriangleCandidate> cands;
    std::vector<SurfaceContact> out;
    uint64_t queries = 0, contacts = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Vec3 p = dr.positions[i];
        i = (i + 1) % dr.positions.size();
        // Contacts from every sphere of one step build up in out until the next step clears it.
        out.clear();
        if (useCandidates)
            w.collectTrianglesInBox({p.x - dr.reach, p.y - dr.reach, p.z - dr.reach},
                                    {p.x + dr.reach, p.y + dr.reach, p.z + dr.reach}, cands);
        for (const CollisionSphere& s : dr.spheres) {
            // Centres are offset without rotation, which places the drone level with its body axes
            // on the world axes.
            const Vec3 c{p.x + s.centre.x, p.y + s.centre.y, p.z + s.centre.z};
            contacts += useCandidates ? w.sphereContactsInSet(c, s.radius, 0.0, cands, out)
                                      : w.sphereContacts(c, s.radius, 0.0, out);
            ++queries;
        }
    }
    state.counters["sphere queries/s"] = benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsRate);
    state.counters["contacts/s"] = benchmark::Counter(static_cast<double>(contacts), benchmark::Counter::kIsRate);
    // Iterations are steps, so this counts one per step, while sphere queries/s counts one per
    // sphere.
    state.counters["drone steps/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_DroneSphereContactsCandidates(benchmark::State& state) { sphereBench(state, true); }
void BM_DroneSphereContactsTreeWalk(benchmark::State& state) { sphereBench(state, false); }
BENCHMARK(BM_DroneSphereContactsCandidates)->MinTime(1.0);
BENCHMARK(BM_DroneSphereContactsTreeWalk)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Calling scene() here builds the mesh and its world BVH before any benchmark starts.
    std::printf("mesh: %zu triangles; world BVH build (setStaticSurfaces): %.3f s\n", scene().triangles.size(),
                scene().buildSeconds);
    struct Capture : benchmark::ConsoleReporter {
        // Picks up the rays/s counters of the two all-rays benchmarks, then prints the runs as
        // usual. By this point rate counters are already divided by time.
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& r : runs) {
                auto it = r.counters.find("rays/s");
                if (it == r.counters.end()) continue;
                const double rate = static_cast<double>(it->second);  // already per second
                // A prefix match, since the reported name can carry suffixes such as the minimum
                // time.
                if (r.benchmark_name().find("BM_RaycastWorldAllRays") == 0) gOurRate = rate;
                if (r.benchmark_name().find("BM_EmbreeRaycastAllRays") == 0) gEmbreeRate = rate;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (gOurRate > 0) std::printf("our single-ray rate: %.0f rays/s on one core\n", gOurRate);
#ifdef AVQ_HAVE_EMBREE
    // Builds the Embree scene here if no Embree benchmark has run.
    std::printf("Embree build (one thread): %.3f s\n", embree().buildSeconds);
    if (gOurRate > 0 && gEmbreeRate > 0)
        std::printf("Embree single-ray rate: %.0f rays/s; ours / Embree's = %.3f (hits %llu vs %llu)\n", gEmbreeRate,
                    gOurRate / gEmbreeRate, static_cast<unsigned long long>(gOurHits),
                    static_cast<unsigned long long>(gEmbreeHits));
#else
    std::printf("Embree not available at build time: no comparison\n");
#endif
    benchmark::Shutdown();
    return 0;
}
