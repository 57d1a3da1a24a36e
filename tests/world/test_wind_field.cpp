/*
 * Tests for the wind model: lattice gradient noise, the per-step advance of a WindField's noise
 * offset and phases, and sampling of wind velocity at a point from WindSettings, jet sources and
 * blasts. Each test fills WindSettings by hand, steps the field with advanceWind where needed, and
 * reads velocities back through sampleWind's output Vec3. Many checks compare floats exactly, so
 * any change to the noise permutation, phase rates, wrap limits or source formulas shows up as a
 * failure here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "world/wind_field.h"

namespace avq {
namespace {

// Euclidean length, used to compare sampled speeds regardless of direction.
float len(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The noise is exactly zero on integer lattice points, repeats every 256 cells on each axis, and
// over 4000 points reaches beyond ±0.4 while staying within ±1.1.
TEST(PerlinNoise, LatticeZerosPeriodAndRange) {
    EXPECT_EQ(perlinNoise3(0, 0, 0), 0.0f);
    EXPECT_EQ(perlinNoise3(3, -7, 200), 0.0f);
    for (float x : {0.25f, 1.5f, 17.75f, -3.125f}) {
        float v = perlinNoise3(x, 2.5f, -0.375f);
        // Bit-identical results after a shift of 256 show that the permutation wraps with period
        // 256.
        EXPECT_EQ(perlinNoise3(x + 256, 2.5f, -0.375f), v);
        EXPECT_EQ(perlinNoise3(x, 2.5f - 256, -0.375f + 512), v);
    }
    // Starting both bounds at 0 cannot mask a failure, since the checks require hi above 0.4 and
    // lo below -0.4.
    float lo = 0, hi = 0;
    for (int i = 0; i < 4000; ++i) {
        float v = perlinNoise3(i * 0.173f, i * 0.0917f + 3, i * 0.0311f - 8);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GT(hi, 0.4f);
    EXPECT_LT(lo, -0.4f);
    EXPECT_LE(hi, 1.1f);
    EXPECT_GE(lo, -1.1f);
    // Pins the permutation and the measured deviation.
    EXPECT_EQ(perlinNoise3(0.5f, 0.25f, 0.75f), 0x1.2772p-3f);
    EXPECT_EQ(perlinNoise3(10.3f, -4.7f, 99.1f), -0x1.eb556p-4f);
    EXPECT_EQ(perlinNoiseSigma(), 0x1.1b4eb8p-2f);
}

// Shared settings: mean wind and drift both {3, 0, 4}, a horizontal speed of 5, turbulence 1.5 and
// scale 20.
WindSettings turbulentSettings() {
    WindSettings ws;
    ws.enabled = 1;
    ws.meanWind = {3, 0, 4};
    ws.noiseDrift = {3, 0, 4};
    ws.turbulence = 1.5f;
    ws.turbulenceScale = 20;
    return ws;
}

// A zero or negative step leaves the field untouched; a positive step moves the offset by drift ×
// dt and advances each phase, wrapping at 256.
TEST(WindAdvance, DriftPhasesAndWrap) {
    WindSettings ws = turbulentSettings();
    WindField f;
    // Phase 4 starts just below 256, so one step must wrap it.
    f.phases[4] = 255.99f;
    advanceWind(f, ws, 0.0);
    advanceWind(f, ws, -1.0);
    EXPECT_EQ(f.noiseOffset.x, 0);
    EXPECT_EQ(f.phases[4], 255.99f);
    advanceWind(f, ws, 0.1);
    EXPECT_FLOAT_EQ(f.noiseOffset.x, 0.3f);
    EXPECT_FLOAT_EQ(f.noiseOffset.z, 0.4f);
    // r = 0.1 x 0.5 x 1.5 = 0.075 noise units of time per metre of octave length
    EXPECT_FLOAT_EQ(f.phases[0], 0.075f / 60);
    // 255.99 + 0.0625 passes 256, so the phase wraps to about 0.0525.
    EXPECT_NEAR(f.phases[4], 255.99f + 0.0625f - 256, 1e-4f);
    // Turbulence below 0.3 still evolves at 0.3.
    ws.turbulence = 0;
    WindField g;
    advanceWind(g, ws, 1.0);
    // With dt 1 and the 0.3 floor, r = 1 × 0.5 × 0.3 = 0.15.
    EXPECT_FLOAT_EQ(g.phases[1], 0.15f / 20);

    // Drift is zeroed so that only wrapping can change the offset.
    ws.noiseDrift = {};
    struct Case {
        float before, after;
    } cases[] = {
        {61441, 1}, {-70000, -8560}, {61440, 61440}, {-61440, -61440}, {123, 123},
    };
    for (auto c : cases) {
        WindField h;
        h.noiseOffset = {c.before, c.before, c.before};
        advanceWind(h, ws, 0.01);
        EXPECT_EQ(h.noiseOffset.x, c.after) << c.before;
        EXPECT_EQ(h.noiseOffset.y, c.after) << c.before;
    }
}

// With settings disabled, the output is zeroed despite the mean wind; once enabled with nothing
// else set, the sample equals the mean wind exactly.
TEST(WindSample, MeanWindAndDisabled) {
    WindSettings ws;
    ws.meanWind = {1, 2, 3};
    WindField f;
    // Prefilling with 9 catches a sample that leaves the output unwritten.
    Vec3 out{9, 9, 9};
    sampleWind(out, ws, f, {}, {5, 5, 5}, 0);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.z, 0);
    ws.enabled = 1;
    sampleWind(out, ws, f, {}, {5, 5, 5}, 0);
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, 2);
    EXPECT_EQ(out.z, 3);
}

// Sampling the same point twice gives identical bits. Over 6000 points the along-wind mean is near
// 5 (the length of {3, 0, 4}) and its spread is near the turbulence of 1.5. Vertical gusts average
// near 0 with a spread of about 0.55 × turbulence.
TEST(WindSample, TurbulenceStatisticsAndRepeatability) {
    WindSettings ws = turbulentSettings();
    WindField f;
    const int n = 6000;
    double along = 0, alongSq = 0, vert = 0, vertSq = 0;
    for (int i = 0; i < n; ++i) {
        // The points follow a slanted line whose height cycles through 17 levels between 2 and
        // 16.4 m.
        Vec3 p{i * 1.37f, 2 + (i % 17) * 0.9f, -i * 2.11f};
        Vec3 w;
        sampleWind(w, ws, f, {}, p, 0);
        Vec3 w2;
        sampleWind(w2, ws, f, {}, p, 0);
        ASSERT_EQ(w.x, w2.x);
        ASSERT_EQ(w.y, w2.y);
        ASSERT_EQ(w.z, w2.z);
        double a = (w.x * 3 + w.z * 4) / 5.0;  // along the mean wind
        along += a;
        alongSq += a * a;
        vert += w.y;
        vertSq += w.y * w.y;
    }
    // Population standard deviation computed as sqrt(E[x²] − mean²).
    double mA = along / n, sA = std::sqrt(alongSq / n - mA * mA);
    double mV = vert / n, sV = std::sqrt(vertSq / n - mV * mV);
    EXPECT_NEAR(mA, 5.0, 0.3);
    EXPECT_NEAR(sA, 1.5, 0.5);
    EXPECT_NEAR(mV, 0.0, 0.2);
    EXPECT_NEAR(sV, 0.55 * 1.5, 0.35);
}

// The normalised turbulence vector at a point, read back from a sample with
// no mean wind: gusts are then along z, across x.
Vec3 turbulenceAt(WindSettings ws, const WindField& f, Vec3 p) {
    // With mean wind and sources removed and turbulence set to 1, the sample is pure noise. The
    // result moves the raw z sample into x, scales y by 1 / 0.55, and moves x scaled by 1 / 0.8
    // into z.
    ws.meanWind = {};
    ws.sources.clear();
    ws.turbulence = 1;
    Vec3 w;
    sampleWind(w, ws, f, {}, p, 0);
    return {w.z, w.y / 0.55f, w.x / 0.8f};
}

// The free jet (kind 1) gives no flow behind the outlet and the full speed through a core up to 6
// r0 (3 m). Past the core the flow falls as 6 r0 / u, reaches zero beyond 80 r0 (40 m), and has a
// Gaussian profile across the axis.
TEST(WindSources, FreeJet) {
    WindSource jet;
    jet.position = {0, 5, 0};
    jet.direction = {0, 0, 1};
    jet.speed = 10;
    jet.radius = 0.5f;
    jet.kind = 1;
    struct Case {
        Vec3 p;
        float axial;
    } cases[] = {
        {{0, 5, -0.1f}, 0},                             // behind the outlet
        {{0, 5, 1}, 10},                                // potential core
        {{0, 5, 3}, 10},                                // u = 6 r0
        {{0, 5, 6}, 5},                                 // decays as 6 r0 / u
        {{0, 5, 40.5f}, 0},                             // beyond 80 r0
        {{0.6f, 5, 1}, 10 * std::exp(-0.36f / 0.36f)},  // one width off axis
    };
    for (auto c : cases) {
        // Even one width off axis the flow has no x component, so the jet adds no radial flow.
        Vec3 fl = windSourceFlow(jet, c.p);
        EXPECT_NEAR(fl.z, c.axial, 1e-5f) << c.p.x << " " << c.p.z;
        EXPECT_EQ(fl.x, 0);
    }
    // In the sample the jet adds its flow and a quarter of it as turbulence.
    WindSettings ws = turbulentSettings();
    // Turbulence 0 leaves only the turbulence that the jet itself induces.
    ws.turbulence = 0;
    ws.meanWind = {1, 0, 0};
    ws.sources = {jet};
    WindField f;
    Vec3 behind;
    // Behind the outlet the jet adds nothing, so the sample is exactly the mean wind.
    sampleWind(behind, ws, f, {}, {0, 5, -0.1f}, 0);
    EXPECT_EQ(behind.x, 1);
    EXPECT_EQ(behind.y, 0);
    EXPECT_EQ(behind.z, 0);
    Vec3 p{0.2f, 5, 4};
    Vec3 w;
    sampleWind(w, ws, f, {}, p, 0);
    Vec3 fl = windSourceFlow(jet, p);
    // The expected gusts are the pure noise at p, scaled on each axis by a quarter of the jet's
    // flow magnitude.
    Vec3 g = turbulenceAt(ws, f, p);
    float m = len(fl);
    EXPECT_NEAR(w.x, 1 + 0.25f * m * g.x, 1e-4f);
    EXPECT_NEAR(w.y, 0.25f * m * g.y, 1e-4f);
    EXPECT_NEAR(w.z, fl.z + 0.25f * m * g.z, 1e-4f);
}

// An impinging jet (kind 0) blows downward from 10 m at 8 m/s with radius 1. The axial speed
// follows 8 × 1.42 / w, with w = (u − 1) × 0.1 + 0.71.
TEST(WindSources, ImpingingJetAndWallJet) {
    WindSource jet;
    jet.position = {0, 10, 0};
    jet.direction = {0, -1, 0};
    jet.speed = 8;
    jet.radius = 1;
    jet.kind = 0;
    // A little flow up to one radius behind the outlet, none beyond.
    EXPECT_NEAR(windSourceFlow(jet, {0, 10.5f, 0}).y, -4, 1e-5f);
    EXPECT_EQ(windSourceFlow(jet, {0, 11.01f, 0}).y, 0);
    EXPECT_NEAR(windSourceFlow(jet, {0, 10, 0}).y, -8, 1e-5f);
    // At u = 1, w = 0.71, so the speed is 8 × 1.42 / 0.71 = 16, twice the outlet speed.
    EXPECT_NEAR(windSourceFlow(jet, {0, 9, 0}).y, -16, 1e-4f);  // end of the core
    // At u = 7, w = 6 × 0.1 + 0.71 = 1.31.
    EXPECT_NEAR(windSourceFlow(jet, {0, 3, 0}).y, -8 * 1.42f / 1.31f, 1e-4f);
    EXPECT_EQ(windSourceFlow(jet, {0, -30.5f, 0}).y, 0);  // beyond 40 r0
    // With the ground 6 m below: no axial flow at the wall, a wall jet beside.
    jet.range = 6;
    // At the wall u = 6, so the wall width is 5 × 0.1 + 0.71 = 1.21 m and the wall speed is 8 ×
    // 1.42 / 1.21.
    float wallWidth = (5 * 0.1f + 0.71f);
    float wallSpeed = 8 * 1.42f / wallWidth;
    Vec3 atWall = windSourceFlow(jet, {0, 4, 0});
    EXPECT_EQ(atWall.y, 0);
    EXPECT_EQ(atWall.x, 0);
    // At one wall width from the axis, the flow is purely horizontal at the wall speed; at two
    // widths it is half as strong.
    Vec3 beside = windSourceFlow(jet, {wallWidth, 4, 0});
    EXPECT_NEAR(beside.x, wallSpeed, 1e-4f);
    EXPECT_NEAR(beside.y, 0, 1e-6f);
    Vec3 far = windSourceFlow(jet, {2 * wallWidth, 4, 0});
    EXPECT_NEAR(far.x, wallSpeed / 2, 1e-4f);
    EXPECT_EQ(windSourceFlow(jet, {12.5f, 4, 0}).x, 0);  // beyond 12 r0
    EXPECT_EQ(windSourceFlow(jet, {0, 3.4f, 0}).y, 0);   // past the wall
    // Approaching the wall the axial flow fades over 1.5 wall widths.
    float q = 0.5f;
    float u = 5.5f;
    float w = (u - 1) * 0.1f + 0.71f;
    // At 0.5 m above the wall (u = 5.5), the core speed is scaled by 0.5 / (1.5 × 1.21).
    EXPECT_NEAR(windSourceFlow(jet, {0, 4.5f, 0}).y, -8 * 1.42f / w * q / (1.5f * wallWidth), 1e-4f);
}

// A blast of size 1 starts at t = 10. Its front moves at 100 m/s (0.5 m after 0.005 s). Flow
// begins once the front has passed and falls as (1 / r)^1.5, capped at r = 0.5. It stops beyond a
// 12 m reach and at the centre, and decays exponentially with distance behind the front.
TEST(WindBlasts, FrontReachAndExpiry) {
    WindSettings ws;  // disabled: blasts still blow
    WindField f;
    std::vector<WindBlast> blasts{{{0, 0, 0}, 1, 10.0}};
    struct Case {
        Vec3 p;
        double now;
        float speed;
    } cases[] = {
        {{1, 0, 0}, 9.9, 0},                                                           // not yet started
        {{1, 0, 0}, 10.005, 0},                                                        // the front is at 0.5 m
        {{1, 0, 0}, 10.01, 40},                                                        // the front has just passed
        {{0, 0.25f, 0}, 10.01, 40 * std::pow(2.0f, 1.5f) * std::exp(-0.75f / 3.25f)},  // capped within half the size
        {{4, 0, 0}, 10.04, 40 / 8.0f},                                                 // (1 / 4)^1.5
        {{12.5f, 0, 0}, 10.5, 0},                                                      // beyond the reach of 12 m
        {{0, 0, 0.0005f}, 10.1, 0},                                                    // at the centre
    };
    for (auto c : cases) {
        Vec3 w;
        sampleWind(w, ws, f, blasts, c.p, c.now);
        EXPECT_NEAR(len(w), c.speed, 1e-4f) << c.p.x << " " << c.now;
        if (c.speed > 0) {
            // These points lie on +x or +y, so outward flow makes x + y positive.
            EXPECT_GT(w.x + w.y, 0);
        }
    }
    Vec3 w;
    sampleWind(w, ws, f, blasts, {1, 0, 0}, 10.11);
    // Now 10 m behind a front at 11 m, the expected decay length is 5.75 m.
    EXPECT_NEAR(w.x, 40 * std::exp(-10.0f / 5.75f), 1e-4f);  // decays behind the front
    // A small blast reaches 1.2 m.
    std::vector<WindBlast> small{{{0, 0, 0}, 0.01f, 0.0}};
    sampleWind(w, ws, f, small, {1.1f, 0, 0}, 0.02);
    EXPECT_GT(w.x, 0);
    sampleWind(w, ws, f, small, {1.3f, 0, 0}, 0.02);
    EXPECT_EQ(w.x, 0);

    EXPECT_FALSE(windBlastExpired(blasts[0], 10.455));
    // At 100 m/s, 0.456 s carries the front 45.6 m, the distance at which the blast counts as
    // expired.
    EXPECT_TRUE(windBlastExpired(blasts[0], 10.457));  // the front travelled 45.6 m
    EXPECT_FALSE(windBlastExpired(small[0], 0.3155));
    EXPECT_TRUE(windBlastExpired(small[0], 0.3157));
}

// Pins the exact bits of three samples after a 12.5 s advance with one source and one blast. The
// third point samples with no blasts.
TEST(WindSample, GoldenValues) {
    WindSettings ws = turbulentSettings();
    ws.sources.push_back({{0, 1, 0}, {0, 1, 0}, 6, 0.4f, 0, 3});
    WindField f;
    advanceWind(f, ws, 12.5);
    std::vector<WindBlast> blasts{{{2, 1, 2}, 2, 12.5}};
    Vec3 a, b, c;
    sampleWind(a, ws, f, blasts, {0.1f, 2, 0.2f}, 12.53);
    sampleWind(b, ws, f, blasts, {30, 12, -7}, 12.53);
    sampleWind(c, ws, f, {}, {-1000, 50, 2000}, 12.53);
    struct Row {
        Vec3 got, want;
    } rows[] = {
        {a, {-0x1.96aafep+3f, 0x1.bca9aap+3f, -0x1.5a487cp+3f}},
        {b, {0x1.98e4ap+1f, -0x1.6d3134p+0f, 0x1.1ebfc6p+2f}},
        {c, {0x1.230686p+0f, 0x1.9ab79cp-4f, 0x1.01f59p+2f}},
    };
    for (auto r : rows) {
        EXPECT_EQ(r.got.x, r.want.x);
        EXPECT_EQ(r.got.y, r.want.y);
        EXPECT_EQ(r.got.z, r.want.z);
    }
}

}  // namespace
}  // namespace avq
