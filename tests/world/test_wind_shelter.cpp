/*
 * Tests for wind shelter probing and for building WindSettings from game wind input. StubWorld
 * stands in for the world: a list of axis-aligned boxes answers the WindRaycast callback and
 * counts every cast. probeWindShelter fills a WindShelterProbe from rays around a point.
 * buildWindSettings combines the input wind, a height profile, WindShelterCache probe results and
 * sources into WindSettings. expectedShelter recomputes the per-azimuth shelter formula so the
 * results can be checked against it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "world/wind_shelter.h"

namespace avq {
namespace {

// A stub world of axis-aligned boxes; a ray reports the face it enters.
struct Box {
    // Opposite corners of the box, with lo not above hi on any axis.
    Vec3 lo, hi;
};

struct StubWorld {
    std::vector<Box> boxes;
    // Counts every ray, so tests can tell a fresh probe from a cached one.
    int casts = 0;

    // Slab test against each box. The entry time is the largest per-axis entry, and the axis that
    // set it gives the face normal. The nearest hit within maxDist wins; dist and normal are only
    // written when a box is hit.
    bool cast(const Vec3& o, const Vec3& d, float maxDist, float& dist, Vec3& normal) {
        ++casts;
        bool hit = false;
        float best = maxDist;
        for (const Box& b : boxes) {
            float tmin = -std::numeric_limits<float>::infinity();
            float tmax = std::numeric_limits<float>::infinity();
            int axis = -1;
            const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
            const float lo[3] = {b.lo.x, b.lo.y, b.lo.z}, hi[3] = {b.hi.x, b.hi.y, b.hi.z};
            bool miss = false;
            for (int a = 0; a < 3 && !miss; ++a) {
                // A ray parallel to an axis can only hit if its origin lies inside that slab.
                if (std::fabs(dd[a]) < 1e-9f) {
                    miss = oo[a] < lo[a] || oo[a] > hi[a];
                    continue;
                }
                float t1 = (lo[a] - oo[a]) / dd[a], t2 = (hi[a] - oo[a]) / dd[a];
                if (t1 > t2) std::swap(t1, t2);
                if (t1 > tmin) {
                    tmin = t1;
                    axis = a;
                }
                tmax = std::min(tmax, t2);
            }
            // This skips boxes entered behind the origin or containing it (tmin < 0), boxes
            // farther than the current best, and rays with no usable direction (axis still -1).
            if (miss || tmin > tmax || tmin < 0 || tmin > best || axis < 0) continue;
            best = tmin;
            hit = true;
            float n[3] = {0, 0, 0};
            // The normal opposes the ray on the entry axis.
            n[axis] = dd[axis] > 0 ? -1.0f : 1.0f;
            normal = {n[0], n[1], n[2]};
        }
        if (hit) dist = best;
        return hit;
    }

    // The callable captures this, so the StubWorld must outlive it.
    WindRaycast fn() {
        return [this](const Vec3& o, const Vec3& d, float m, float& dist, Vec3& n) { return cast(o, d, m, dist, n); };
    }
};

// Ground slab whose top face is y = 0.
const Box kGround{{-1000, -1, -1000}, {1000, 0, 1000}};

WindShelterProbe probeIn(StubWorld& world, Vec3 p, Vec3 wind = {1, 0, 0}) {
    WindShelterProbe probe;
    // Any field the probe leaves unwritten keeps -7 and fails the checks.
    probe.speedFactor = -7;  // every field must be written
    probeWindShelter(probe, p, wind, world.fn());
    return probe;
}

// Expected shelter of one upwind azimuth, from the obstacle's height h above
// the drone, the ground below b and the nearest distance e.
void expectedShelter(float h, float b, float e, float& t, float& o) {
    // Worked case from the wall test: h = 3, b = 2, e = 10 gives H = 6.5 and s = 4.5 / 2.95,
    // clamped to 1. Then x ≈ 1.54, t ≈ 1 − 0.85 × 0.898 ≈ 0.237, and o ≈ 0.8 × 0.914 ≈ 0.731.
    float H = std::min(60.0f, b) + h + 1.5f;
    // Both denominators equal 1.6 at H = 2, so s is continuous there.
    float s = std::clamp((h + 1.5f) / (H > 2 ? 0.3f * H + 1 : 1.6f), 0.0f, 1.0f);
    float x = e / std::max(H, 2.0f);
    float k;
    // Both branches give t = 1 − 0.85 s and k = 1 at x = 1, so the curve has no step.
    if (x < 1) {
        t = 1 - ((1 - x) * 0.25f + 0.85f) * s;
        k = 0.5f * x + 0.5f;
    } else {
        t = 1 - 0.85f * std::exp(-(x - 1) / 5) * s;
        k = std::exp(-(x - 1) / 6);
    }
    o = 0.8f * s * k;
}

// With no hits the probe is neutral and both ground distances read 400. Over flat ground both read
// the 5 m height.
TEST(WindShelterProbe, EmptyWorldAndFlatGround) {
    StubWorld empty;
    WindShelterProbe p = probeIn(empty, {0, 5, 0});
    EXPECT_EQ(p.speedFactor, 1);
    EXPECT_EQ(p.turbulenceIncrease, 0);
    EXPECT_EQ(p.updraft, 0);
    EXPECT_EQ(p.enclosure, 0);
    EXPECT_EQ(p.surroundingGround, 400);
    EXPECT_EQ(p.groundBelow, 400);

    StubWorld flat{{kGround}};
    p = probeIn(flat, {0, 5, 0});
    EXPECT_EQ(p.speedFactor, 1);
    EXPECT_EQ(p.surroundingGround, 5);
    EXPECT_EQ(p.groundBelow, 5);

    WindRaycast none;
    WindShelterProbe q;
    // A default WindRaycast throws std::bad_function_call, so the probe calls the callback without
    // checking it.
    EXPECT_THROW(probeWindShelter(q, {0, 5, 0}, {1, 0, 0}, none), std::bad_function_call);
}

TEST(WindShelterProbe, RoofBelowTheDrone) {
    // 1 m above a 20 m roof whose side points reach the ground.
    StubWorld roof{{kGround, {{-10, 0, -10}, {10, 20, 10}}}};
    WindShelterProbe p = probeIn(roof, {0, 21, 0});
    // The roof is 1 m below, while the side rays reach the real ground 21 m down.
    EXPECT_EQ(p.groundBelow, 1);
    EXPECT_EQ(p.surroundingGround, 21);
    EXPECT_EQ(p.speedFactor, 1);  // the roof is below every upwind ray
    EXPECT_EQ(p.enclosure, 0);
}

TEST(WindShelterProbe, UpwindWallShelters) {
    // Wind along +x; an 8 m wall 10 m upwind, the drone 2 m above the ground.
    StubWorld world{{kGround, {{-11, 0, -100}, {-10, 8, 100}}}};
    WindShelterProbe p = probeIn(world, {0, 2, 0});
    float sumT = 0, sumO = 0;
    // Five azimuths from −30° to 30° in 15° steps; along each, the wall is 10 / cos(a) away.
    for (float a : {-30.0f, -15.0f, 0.0f, 15.0f, 30.0f}) {
        float t, o;
        // The rays from 0 and 3 m hit; the one from 10 m (12 m up) passes over.
        expectedShelter(3, 2, 10 / std::cos(a * 3.14159265f / 180), t, o);
        sumT += t;
        sumO += o;
    }
    // The probe averages the per-azimuth values.
    EXPECT_NEAR(p.speedFactor, sumT / 5, 1e-5f);
    EXPECT_NEAR(p.turbulenceIncrease, sumO / 5, 1e-5f);
    EXPECT_LT(p.speedFactor, 0.6f);
    EXPECT_EQ(p.updraft, 0);

    // Table of scans: which heights hit decides the obstacle height.
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        float h, e;  // expected obstacle height and distance; e < 0 = unsheltered
    } cases[] = {
        {"tall building close by", {kGround, {{-11, 0, -100}, {-10, 200, 100}}}, 140, 10},
        {"building behind the wall is too far",
         {kGround, {{-11, 0, -100}, {-10, 8, 100}}, {{-60, 0, -100}, {-50, 200, 100}}},
         3,
         10},
        {"tower behind a low wall, within 25 m",
         {kGround, {{-11, 0, -100}, {-10, 4, 100}}, {{-30, 0, -100}, {-29, 30, 100}}},
         25,
         10},
        {"only a high overhang", {kGround, {{-11, 10, -100}, {-10, 200, 100}}}, 0, -1},
        {"nothing within 80 m", {kGround, {{-90, 0, -100}, {-89, 50, 100}}}, 0, -1},
    };
    for (auto& c : cases) {
        StubWorld w{c.boxes};
        WindShelterProbe r = probeIn(w, {0, 2, 0});
        if (c.e < 0) {
            EXPECT_EQ(r.speedFactor, 1) << c.what;
            EXPECT_EQ(r.turbulenceIncrease, 0) << c.what;
            continue;
        }
        float t, o;
        expectedShelter(c.h, 2, c.e, t, o);  // azimuth 0 only
        // The five azimuths straddle the straight one; bound it by its own value.
        EXPECT_LT(r.speedFactor, 1) << c.what;
        float t30, o30;
        // The 30° azimuth sees the wall at e / cos 30°. The averaged factor must lie between the
        // straight-ahead and 30° values.
        expectedShelter(c.h, 2, c.e / std::cos(0.5235988f), t30, o30);
        EXPECT_GE(r.speedFactor, std::min(t, t30) - 1e-5f) << c.what;
        EXPECT_LE(r.speedFactor, std::max(t, t30) + 1e-5f) << c.what;
    }
}

// A downwind wall 6 m away weights 1 − d / 15 at 0° and ±20° as (f0 + 2 f20) / 3 ≈ (0.6 + 2 ×
// 0.574) / 3 ≈ 0.583. That gives speedFactor ≈ 0.650 and updraft ≈ 0.350.
TEST(WindShelterProbe, DownwindWallAndUpdraft) {
    // A 10 m wall 6 m downwind.
    StubWorld world{{kGround, {{6, 0, -100}, {7, 10, 100}}}};
    WindShelterProbe p = probeIn(world, {0, 2, 0});
    float f0 = 1 - 6.0f / 15, f20 = 1 - 6.0f / std::cos(0.34906585f) / 15;
    float n = (f0 + 2 * f20) / 3;
    EXPECT_NEAR(p.speedFactor, 1 - 0.6f * n, 1e-5f);
    EXPECT_NEAR(p.updraft, 0.2f * (f0 + 2 * f20), 1e-5f);
    // A low wall: no updraft ray hits from 6 m higher.
    StubWorld low{{kGround, {{6, 0, -100}, {7, 5, 100}}}};
    p = probeIn(low, {0, 2, 0});
    // The lower wall leaves the speed factor unchanged and removes only the updraft.
    EXPECT_NEAR(p.speedFactor, 1 - 0.6f * n, 1e-5f);
    EXPECT_EQ(p.updraft, 0);
}

// A roof at 6 m and walls 20 m off on each side: enclosure is 1 when fully closed, 0.5 when open
// at both ends, and 0 without either the roof or the walls.
TEST(WindShelterProbe, Enclosure) {
    const Box roof{{-50, 6, -50}, {50, 7, 50}};
    const Box wallN{{-50, 0, 20}, {50, 6, 21}}, wallS{{-50, 0, -21}, {50, 6, -20}};
    const Box wallE{{20, 0, -50}, {21, 6, 50}}, wallW{{-21, 0, -50}, {-20, 6, 50}};
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        float e;
    } cases[] = {
        {"closed hall", {kGround, roof, wallN, wallS, wallE, wallW}, 1},
        {"open at two ends", {kGround, roof, wallN, wallS}, 0.5f},  // 6 of 8 rays hit
        {"roof only", {kGround, roof}, 0},
        {"walls without roof", {kGround, wallN, wallS, wallE, wallW}, 0},
    };
    for (auto& c : cases) {
        StubWorld w{c.boxes};
        // Wind along z, so the open ends are across it.
        WindShelterProbe p = probeIn(w, {0, 2, 0}, {0, 0, 1});
        EXPECT_NEAR(p.enclosure, c.e, 1e-6f) << c.what;
    }
    // A closed hall keeps only 5 % of the wind and all of its turbulence out.
    StubWorld hall{{kGround, roof, wallN, wallS, wallE, wallW}};
    WindShelterProbe p = probeIn(hall, {0, 2, 0}, {0, 0, 1});
    // Inside the closed hall the factor is positive but at most 0.05, with no added turbulence.
    EXPECT_LT(p.speedFactor, 0.05f + 1e-6f);
    EXPECT_GT(p.speedFactor, 0);
    EXPECT_EQ(p.turbulenceIncrease, 0);
}

// Input with only the wind vector set; every other field keeps its default.
GameWindInput windFrom(Vec3 v) {
    GameWindInput in;
    in.wind = v;
    return in;
}

// In an empty world the probe reports 400 m, so the horizontal wind is scaled by p = ln(400 / 0.3)
// / ln(10 / 0.3) ≈ 2.05 while the vertical part passes through. The source added here is cleared,
// since none are passed in.
TEST(WindSettingsBuild, OpenFieldProfile) {
    StubWorld empty;
    WindShelterCache cache;
    WindSettings ws;
    ws.sources.push_back({});
    buildWindSettings(ws, cache, 0.016f, {0, 5, 0}, windFrom({3, 0.5f, 4}), 1.0f, {}, empty.fn());
    const float p = std::log(400 / 0.3f) / std::log(10 / 0.3f);
    EXPECT_NEAR(p, 2.05f, 0.01f);
    EXPECT_EQ(ws.enabled, 1);
    EXPECT_NEAR(ws.meanWind.x, 3 * p, 1e-4f);
    EXPECT_NEAR(ws.meanWind.z, 4 * p, 1e-4f);
    EXPECT_EQ(ws.meanWind.y, 0.5f);
    EXPECT_NEAR(ws.noiseDrift.x, 3 * p, 1e-4f);  // unsheltered: drifts with the wind
    EXPECT_EQ(ws.noiseDrift.y, 0);
    EXPECT_NEAR(ws.turbulence, 5 * p / std::log(400 / 0.3f), 1e-4f);  // automatic intensity
    EXPECT_EQ(ws.turbulenceScale, 80);
    EXPECT_TRUE(ws.sources.empty());
    EXPECT_EQ(cache.valid, 1);

    // A given intensity and the strength setting.
    GameWindInput in = windFrom({0, 0, 2});
    in.turbulenceIntensity = 0.5f;
    in.referenceHeight = 400;
    WindShelterCache c2;
    buildWindSettings(ws, c2, 0.016f, {0, 5, 0}, in, 2.0f, {}, empty.fn());
    EXPECT_NEAR(ws.meanWind.z, 4, 1e-5f);
    EXPECT_NEAR(ws.turbulence, 2, 1e-5f);
}

// A horizontal speed of 0.05 counts as calm: the wind is disabled, the cache is invalidated and no
// ray is cast. sourcesOnly also disables the ambient wind. noShelter passes the raw wind through
// without calling the default raycast, which would throw.
TEST(WindSettingsBuild, CalmSourcesOnlyAndNoShelter) {
    StubWorld empty;
    WindShelterCache cache;
    cache.valid = 1;
    WindSettings ws;
    buildWindSettings(ws, cache, 0.016f, {}, windFrom({0.03f, 5, 0.04f}), 1.0f, {}, empty.fn());
    EXPECT_EQ(ws.enabled, 0);
    EXPECT_EQ(ws.meanWind.y, 0);
    EXPECT_EQ(ws.turbulenceScale, 20);
    EXPECT_EQ(cache.valid, 0);
    EXPECT_EQ(empty.casts, 0);

    GameWindInput only = windFrom({5, 0, 0});
    only.sourcesOnly = 1;
    cache.valid = 1;
    buildWindSettings(ws, cache, 0.016f, {}, only, 1.0f, {}, empty.fn());
    EXPECT_EQ(ws.enabled, 0);
    EXPECT_EQ(cache.valid, 0);

    GameWindInput raw = windFrom({3, -1, 4});
    raw.noShelter = 1;
    cache.valid = 1;
    buildWindSettings(ws, cache, 0.016f, {}, raw, 1.0f, {}, WindRaycast{});
    EXPECT_EQ(ws.enabled, 1);
    EXPECT_EQ(cache.valid, 0);
    EXPECT_FLOAT_EQ(ws.meanWind.x, 3);
    EXPECT_FLOAT_EQ(ws.meanWind.y, -1);
    EXPECT_FLOAT_EQ(ws.meanWind.z, 4);
    EXPECT_EQ(ws.noiseDrift.y, 0);
    EXPECT_FLOAT_EQ(ws.turbulence, 1.0f);  // 0.2 x 5 when automatic
    EXPECT_EQ(ws.turbulenceScale, 11);
}

// The first build probes and the second reuses the cache. A 20° turn probes at once; a 10° turn
// waits for the 0.1 s countdown, which at 0.02 s per step expires on the fifth step.
TEST(WindSettingsBuild, ProbeTimingTurningAndBlending) {
    StubWorld empty;
    WindShelterCache cache;
    WindSettings ws;
    buildWindSettings(ws, cache, 0.02f, {0, 5, 0}, windFrom({5, 0, 0}), 1, {}, empty.fn());
    const int perProbe = empty.casts;
    EXPECT_GT(perProbe, 0);
    buildWindSettings(ws, cache, 0.02f, {0, 5, 0}, windFrom({5, 0, 0}), 1, {}, empty.fn());
    EXPECT_EQ(empty.casts, perProbe);  // cached
    // Turning by 20 degrees probes again at once.
    float c = std::cos(0.34906585f), s = std::sin(0.34906585f);
    buildWindSettings(ws, cache, 0.02f, {0, 5, 0}, windFrom({5 * c, 0, 5 * s}), 1, {}, empty.fn());
    EXPECT_EQ(empty.casts, 2 * perProbe);
    // 10 degrees does not; the countdown does after 0.1 s.
    c = std::cos(0.17453293f), s = std::sin(0.17453293f);
    for (int i = 0; i < 4; ++i)
        buildWindSettings(ws, cache, 0.02f, {0, 5, 0}, windFrom({5 * c, 0, 5 * s}), 1, {}, empty.fn());
    EXPECT_EQ(empty.casts, 2 * perProbe);
    buildWindSettings(ws, cache, 0.02f, {0, 5, 0}, windFrom({5 * c, 0, 5 * s}), 1, {}, empty.fn());
    EXPECT_EQ(empty.casts, 3 * perProbe);

    // A new probe moves the cache over about 0.6 s.
    StubWorld roof{{kGround, {{-10, 0, -10}, {10, 20, 10}}}};
    // With dt 0 and sinceProbe 0.1, the blend weight is q = 1 − e^(−0.1 / 0.6) ≈ 0.154, which
    // moves the cached 400 m toward 21 and 1.
    cache.countdown = 0;
    cache.sinceProbe = 0.1f;
    buildWindSettings(ws, cache, 0.0f, {0, 21, 0}, windFrom({5 * c, 0, 5 * s}), 1, {}, roof.fn());
    float q = 1 - std::exp(-0.1f / 0.6f);
    EXPECT_NEAR(cache.surroundingGround, 400 + (21 - 400) * q, 1e-3f);
    EXPECT_NEAR(cache.groundBelow, 400 + (1 - 400) * q, 1e-3f);
}

TEST(WindSettingsBuild, JustAboveARoof) {
    StubWorld roof{{kGround, {{-10, 0, -10}, {10, 20, 10}}}};
    WindShelterCache cache;
    WindSettings ws;
    buildWindSettings(ws, cache, 0.016f, {0, 21, 0}, windFrom({5, 0, 0}), 1, {}, roof.fn());
    // The profile takes surroundingGround (21 m) as the height and multiplies by 0.5 + groundBelow
    // × 0.5 / 3 = 0.667 for a 1 m drop.
    float p = std::log(21 / 0.3f) / std::log(10 / 0.3f) * (0.5f + 1 * 0.5f / 3);
    EXPECT_NEAR(ws.meanWind.x, 5 * p, 1e-4f);
    EXPECT_NEAR(ws.turbulenceScale, 0.6f * 21 + 5, 1e-4f);

    // Low over open ground the profile bottoms out at 0.6 m.
    GameWindInput in;
    StubWorld flat{{kGround}};
    WindShelterCache c2;
    // At 0.2 m the height is raised to 0.6 m, so ln(0.6 / 0.3) / ln(10 / 0.3) ≈ 0.198, which rises
    // to the 0.3 floor.
    buildWindSettings(ws, c2, 0.016f, {0, 0.2f, 0}, windFrom({5, 0, 0}), 1, {}, flat.fn());
    // ln 2 / ln(10 / 0.3) is below the 0.3 floor.
    EXPECT_NEAR(ws.meanWind.x, 5 * 0.3f, 1e-5f);
    EXPECT_NEAR(ws.turbulence, 0.35f * 5 * 0.3f, 1e-5f);
    EXPECT_NEAR(ws.turbulenceScale, 0.6f * 0.6f + 5, 1e-5f);
    in = windFrom({5, 0, 0});
    in.referenceHeight = 1;
    WindShelterCache c4;
    buildWindSettings(ws, c4, 0.016f, {0, 0.2f, 0}, in, 1, {}, flat.fn());
    // With referenceHeight 1, ln 2 / ln(1 / 0.3) ≈ 0.576 is above the floor and is used directly.
    EXPECT_NEAR(ws.meanWind.x, 5 * std::log(2.0f) / std::log(1 / 0.3f), 1e-5f);
    in.referenceHeight = 0.5f;
    WindShelterCache c3;
    buildWindSettings(ws, c3, 0.016f, {0, 0.2f, 0}, in, 1, {}, flat.fn());
    // A 0.5 m reference height yields exactly the input speed.
    EXPECT_FLOAT_EQ(ws.meanWind.x, 5);
}

WindSource source(Vec3 p, float radius, int kind = 0, float speed = 5) {
    WindSource s;
    s.position = p;
    s.direction = {0, -1, 0};
    s.speed = speed;
    s.radius = radius;
    s.kind = kind;
    // The preset range of 7 shows whether the build keeps or replaces it.
    s.range = 7;
    return s;
}

TEST(WindSettingsBuild, SourcesByDistanceWithTheirRange) {
    StubWorld flat{{kGround}};
    WindShelterCache cache;
    WindSettings ws;
    // Kept sources appear in input order. A source is dropped when it has zero speed or lies
    // beyond its distance limit; the limit is 190 m for radius 1 and 230 m for radius 2.
    std::vector<WindSource> sources = {
        source({200, 10, 0}, 1),         // 190 m limit: dropped
        source({200, 10, 0}, 2),         // 230 m limit: kept, meets the ground
        source({0, 10, 0}, 0.5f, 1),     // free jet: range as given
        source({0, 10, 0}, 0.5f, 0, 0),  // no speed: dropped
        source({0, 30, 0}, 0.5f),        // the ground is beyond 40 radii
    };
    buildWindSettings(ws, cache, 0.016f, {0, 10, 0}, windFrom({0, 0, 0}), 1, sources, flat.fn());
    EXPECT_EQ(ws.enabled, 1);
    ASSERT_EQ(ws.sources.size(), 3u);
    EXPECT_EQ(ws.sources[0].radius, 2);
    EXPECT_NEAR(ws.sources[0].range, 10, 1e-5f);  // hit 8.8 m + 1.2 m lead
    EXPECT_EQ(ws.sources[1].range, 7);
    // 30 m above the ground exceeds 40 radii (20 m), so the range becomes -1.
    EXPECT_EQ(ws.sources[2].range, -1);
    EXPECT_EQ(ws.meanWind.x, 0);

    std::vector<WindSource> many(40, source({0, 10, 0}, 0.5f, 1));
    buildWindSettings(ws, cache, 0.016f, {0, 10, 0}, windFrom({0, 0, 0}), 1, many, flat.fn());
    // Forty sources are cut down to 32.
    EXPECT_EQ(ws.sources.size(), 32u);
}

}  // namespace
}  // namespace avq
