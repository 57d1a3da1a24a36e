/*
 * Checks the fast maths and filter code: trig approximations against the standard library, integer
 * and Q12 helpers, median networks against a sorted copy, running statistics and averages, and
 * scalar and biquad filters driven to steady state. Lane-based axis filters are matched bit for
 * bit against three separate scalar filters. Vector and matrix rotations and the GPS
 * degrees-minutes parser are checked as well. Filters are stepped every 125 µs, matching the time
 * base of the sine used for the notch tone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "firmware/base/filters.h"
#include "firmware/base/maths.h"
#include "firmware/base/vectors.h"

namespace avq::fw {
namespace {

TEST(Trig, ApproximationsStayCloseAndFold) {
    EXPECT_NEAR(approxSine(kHalfPi), 1.0f, 1e-6f);
    // 7π/2 must fold back to 3π/2, where the sine is −1.
    EXPECT_NEAR(approxSine(7 * kPi / 2), -1.0f, 1e-5f);
    EXPECT_TRUE(std::isnan(approxSine(NAN)));
    // Steps of 0.37 over ±20 span several periods, so the folding is exercised at many phases.
    for (float x = -20.0f; x < 20.0f; x += 0.37f) {
        EXPECT_NEAR(approxSine(x), std::sin(x), 2e-4f) << x;
        EXPECT_NEAR(approxCosine(x), std::cos(x), 2e-4f) << x;
    }
    for (float y = -3; y <= 3; y += 0.5f) {
        for (float x = -3; x <= 3; x += 0.5f) {
            // The origin is skipped here and checked on its own below.
            if (x == 0 && y == 0) continue;
            EXPECT_NEAR(approxAtan2(y, x), std::atan2(y, x), 1e-5f) << y << "," << x;
        }
    }
    // Both zero: the polynomial's constant.
    EXPECT_FLOAT_EQ(approxAtan2(0, 0), 3.1455167e-7f);
    for (float a = -1; a <= 1; a += 0.125f) {
        EXPECT_NEAR(approxArcCosine(a), std::acos(a), 1e-4f) << a;
        EXPECT_NEAR(approxArcSine(a), std::asin(a), 1e-4f) << a;
    }
    EXPECT_FLOAT_EQ(radiansFromDegrees(180), 180 * 0.017453292f);
}

TEST(IntegerMaths, DeadbandsRangesAndQ12) {
    // The band is taken off the magnitude: −7 with a band of 5 gives −2, and values up to 5 give
    // 0.
    EXPECT_EQ(applyIntDeadband(-7, 5), -2);
    EXPECT_EQ(applyIntDeadband(4, 5), 0);
    EXPECT_EQ(applyIntDeadband(5, 5), 0);
    EXPECT_FLOAT_EQ(applyFloatDeadband(-0.75f, 0.25f), -0.5f);
    EXPECT_EQ(greatestCommonDivisor(8000, 3200), 1600);
    EXPECT_EQ(mapIntRange(1500, 1000, 2000, 0, 100), 50);
    EXPECT_EQ(mapIntRange(2500, 1000, 2000, 0, 100), 150);  // no clamping
    EXPECT_FLOAT_EQ(mapFloatRange(0.5f, 0, 1, -1, 1), 0.0f);
    // Q12 puts 1.0 at 4096: 4096 is 100 percent, 2048 halves 1000 to 500, and 1/2 gives 2048.
    EXPECT_EQ(q12ToPercent(4096), 100);
    EXPECT_EQ(scaleByQ12(1000, 2048), 500);
    EXPECT_EQ(makeQ12Ratio(1, 2), 2048);
    // 0 and 20 give the two ends, 0 and 1, and 10 lies halfway at 0.5.
    EXPECT_FLOAT_EQ(smoothTransition(0, 10, 4), 0.0f);
    EXPECT_FLOAT_EQ(smoothTransition(20, 10, 4), 1.0f);
    EXPECT_FLOAT_EQ(smoothTransition(10, 10, 4), 0.5f);

    uint32_t words[2] = {0, 0};
    // Bit 33 is bit 1 of the second word, so words[1] becomes 2.
    setBitInArray(words, 33);
    EXPECT_TRUE(testBitInArray(words, 33));
    EXPECT_EQ(words[1], 2u);
    // Copies bit 33 into bit 3; while it is set, words[0] becomes 8, and after bit 33 is cleared
    // the copy clears bit 3 again.
    copyBitInArray(words, 33, 3);
    EXPECT_EQ(words[0], 8u);
    clearBitInArray(words, 33);
    copyBitInArray(words, 33, 3);
    EXPECT_EQ(words[0], 0u);
}

TEST(Medians, NetworksMatchSorting) {
    // A fixed seed keeps the 2000 rounds repeatable.
    srand(7);
    for (int round = 0; round < 2000; round++) {
        int32_t v[9];
        float f[9];
        for (int i = 0; i < 9; i++) {
            // Values from −5 to 4 give many ties, which the networks must handle.
            v[i] = rand() % 10 - 5;
            f[i] = float(v[i]);
        }
        auto median = [&](int n) {
            int32_t s[9];
            std::copy(v, v + n, s);
            std::sort(s, s + n);
            // After sorting the first n values, s[n / 2] is the middle one for odd n.
            return s[n / 2];
        };
        ASSERT_EQ(median3Int(v), median(3));
        ASSERT_EQ(median5Int(v), median(5));
        ASSERT_EQ(median7Int(v), median(7));
        ASSERT_EQ(median9Int(v), median(9));
        ASSERT_EQ(median9Float(f), float(median(9)));
        ASSERT_EQ(median7Float(f), float(median(7)));
        ASSERT_EQ(median5Float(f), float(median(5)));
        ASSERT_EQ(median3Float(f), float(median(3)));
    }
}

TEST(Statistics, RunningStatsAveragerAndMovingAverage) {
    RunningStats s;
    clearRunningStats(&s);
    EXPECT_EQ(runningVariance(&s), 0.0f);
    // The sum is 40, the mean 5 and the squared deviations 32; the expected variance divides by n
    // − 1 = 7.
    const float samples[] = {2, 4, 4, 4, 5, 5, 7, 9};
    for (float x : samples) addRunningSample(&s, x);
    EXPECT_EQ(s.count, 8);
    EXPECT_NEAR(runningVariance(&s), 32.0f / 7.0f, 1e-5f);
    EXPECT_NEAR(runningStdDeviation(&s), std::sqrt(32.0f / 7.0f), 1e-5f);

    Averager a;
    clearAverager(&a);
    // With no samples, the given 17 comes back.
    EXPECT_EQ(takeAveragerMean(&a, 17), 17);
    addAveragerSample(&a, 0xFF);  // taken as -1
    addAveragerSample(&a, 5);
    // (−1 + 5) / 2 = 2, and taking the mean resets the count.
    EXPECT_EQ(takeAveragerMean(&a, 17), 2);
    EXPECT_EQ(a.count, 0);

    float buffer[4];
    MovingAverage m;
    initMovingAverage(&m, 4, buffer);
    // Until the buffer is filled, the mean is over the samples so far: 4, then (4 + 8) / 2 = 6,
    // then 12 / 4 = 3 once it is full.
    EXPECT_FLOAT_EQ(updateMovingAverage(&m, 4), 4);
    EXPECT_FLOAT_EQ(updateMovingAverage(&m, 8), 6);
    updateMovingAverage(&m, 0);
    EXPECT_FLOAT_EQ(updateMovingAverage(&m, 0), 3);
    EXPECT_TRUE(m.filled);
    EXPECT_FLOAT_EQ(updateMovingAverage(&m, 4), 3);  // the first 4 dropped out
}

TEST(Filters, LowPassStagesConverge) {
    const float dT = 125e-6f;
    LowPass1Filter f1;
    LowPass2Filter f2;
    LowPass3Filter f3;
    initLowPass1(&f1, computeLowPass1Gain(100, dT));
    initLowPass2(&f2, computeLowPass2Gain(100, dT));
    initLowPass3(&f3, computeLowPass3Gain(100, dT));
    // w = 2π · 100 · 125 µs ≈ 0.0785, which gives the first-order gain w / (1 + w).
    float w = 100 * kTwoPi * dT;
    EXPECT_FLOAT_EQ(f1.gain, w / (1 + w));
    // 4000 steps are 0.5 s, hundreds of time constants at 100 Hz, so all three orders settle.
    for (int i = 0; i < 4000; i++) {
        applyLowPass1(&f1, 1);
        applyLowPass2(&f2, 1);
        applyLowPass3(&f3, 1);
    }
    EXPECT_NEAR(f1.state, 1, 1e-4f);
    EXPECT_NEAR(f2.state, 1, 1e-4f);
    EXPECT_NEAR(f3.state, 1, 1e-4f);
    // Zero delay gives a gain of 1, so the output follows the input at once.
    EXPECT_EQ(computeLowPass1GainFromDelay(0, dT), 1.0f);
    // The second-order gain scales the delay by 1.553774 inside the dT / (τ + dT) form.
    EXPECT_FLOAT_EQ(computeLowPass2GainFromDelay(0.01f, dT), dT / (0.01f * 1.553774f + dT));
    setLowPass1Gain(&f1, 0.5f);
    EXPECT_NEAR(f1.state, 1, 1e-4f);  // gain change keeps the state
}

TEST(Filters, BiquadLowPassConvergesAndNotchRejects) {
    BiquadStage lp, lpt;
    initBiquadLowPass(&lp, 100, 125);
    initBiquadLowPass(&lpt, 100, 125);
    float y = 0, yt = 0;
    for (int i = 0; i < 4000; i++) {
        // Both forms settle at the input of 3, so each has unity gain at DC.
        y = applyBiquad(&lp, 3.0f);
        yt = applyBiquadTransposed(&lpt, 3.0f);
    }
    EXPECT_NEAR(y, 3.0f, 1e-3f);
    EXPECT_NEAR(yt, 3.0f, 1e-3f);
    EXPECT_EQ(lp.weight, 1.0f);

    // A notch at 200 Hz all but removes a 200 Hz tone once settled.
    BiquadStage n;
    // The tone is 200 Hz, sampled every 125 µs; only the last 4000 samples count, after the
    // settling transient.
    initBiquad(&n, 200, 125, notchQualityFromCutoff(200, 160), BIQUAD_NOTCH, 1.0f);
    float peak = 0;
    for (int i = 0; i < 16000; i++) {
        float out = applyBiquad(&n, std::sin(kTwoPi * 200 * i * 125e-6f));
        if (i > 12000) peak = std::max(peak, std::fabs(out));
    }
    EXPECT_LT(peak, 0.02f);

    // Weight 0 passes the input straight through.
    BiquadStage blend;
    initBiquad(&blend, 100, 125, 0.7f, BIQUAD_LOWPASS, 0.0f);
    // With weight 0, the very first sample comes out unchanged.
    EXPECT_FLOAT_EQ(applyBiquadBlended(&blend, 2.5f), 2.5f);

    // Retune keeps the states.
    float x1 = lp.x1;
    retuneBiquadLowPass(&lp, 50, 125);
    // Retuning changes the coefficients but keeps the input history x1.
    EXPECT_EQ(lp.x1, x1);
}

// The lane stages against three separate filters of each kind, fed a
// different signal per axis: every output and state must match bit for bit.
TEST(Filters, AxisLanesMatchSeparateFilters) {
    struct Case {
        const char* name;
        int order;  // 1 to 3: low-pass; 0: biquad
        bool transposed;
        BiquadKind kind;
    };
    const Case cases[] = {
        {"pt1", 1, false, BIQUAD_LOWPASS}, {"pt2", 2, false, BIQUAD_LOWPASS},
        {"pt3", 3, false, BIQUAD_LOWPASS}, {"biquad", 0, false, BIQUAD_LOWPASS},
        {"notch", 0, false, BIQUAD_NOTCH}, {"transposed notch", 0, true, BIQUAD_NOTCH},
    };
    // One gain, 90 Hz at 125 µs, serves all three low-pass orders.
    const float gain = computeLowPass1Gain(90, 125e-6f);
    for (const Case& c : cases) {
        BiquadStage design;
        // The design is built for every case but only used by the biquad cases.
        initBiquad(&design, 180, 125, 0.9f, c.kind, 1.0f);
        AxisFilterSlot slot;
        if (c.order) {
            setupAxisLowPass(&slot, c.order, gain);
        } else {
            setupAxisBiquad(&slot, design, c.transposed);
        }
        LowPass1Filter pt1[3];
        LowPass2Filter pt2[3];
        LowPass3Filter pt3[3];
        // Each scalar biquad starts as a copy of the design, matching the lanes' starting state.
        BiquadStage bq[3] = {design, design, design};
        for (int axis = 0; axis < 3; ++axis) {
            initLowPass1(&pt1[axis], gain);
            initLowPass2(&pt2[axis], gain);
            initLowPass3(&pt3[axis], gain);
        }
        for (int i = 0; i < 400; ++i) {
            // Each axis gets a different signal: a sine, a step at sample 200 and a slowly
            // drifting cosine; the fourth lane stays 0.
            float v[kAxisLanes] = {std::sin(0.05f * i) * 300.0f, i < 200 ? 0.0f : -45.5f,
                                   std::cos(0.31f * i) + 1e-3f * i, 0};
            float expected[3];
            for (int axis = 0; axis < 3; ++axis) {
                const float x = v[axis];
                switch (c.order) {
                case 1:
                    expected[axis] = applyLowPass1(&pt1[axis], x);
                    break;
                case 2:
                    expected[axis] = applyLowPass2(&pt2[axis], x);
                    break;
                case 3:
                    expected[axis] = applyLowPass3(&pt3[axis], x);
                    break;
                default:
                    expected[axis] = c.transposed ? applyBiquadTransposed(&bq[axis], x) : applyBiquad(&bq[axis], x);
                }
            }
            // Filters the four lanes in place.
            runAxisFilter(&slot, v);
            for (int axis = 0; axis < 3; ++axis)
                ASSERT_EQ(v[axis], expected[axis]) << c.name << " axis " << axis << " step " << i;
            // A zero input in the fourth lane must give a zero output.
            ASSERT_EQ(v[3], 0.0f) << c.name;
        }
    }

    // A gain change keeps the states; switched off, the stage passes its input.
    AxisFilterSlot slot;
    setupAxisLowPass(&slot, 1, gain);
    float v[kAxisLanes] = {1, 2, 3, 0};
    runAxisFilter(&slot, v);
    setAxisLowPassGain(&slot, 0.5f);
    // From a zero state, one first-order step leaves gain times the input, 2 · gain in lane 1, and
    // the gain change keeps it.
    EXPECT_EQ(slot.lowPass.state[1], 2 * gain);
    EXPECT_EQ(slot.lowPass.gain[2], 0.5f);
    switchOffAxisFilter(&slot);
    runAxisFilter(&slot, v);
    // v[2] was already 3 · gain after the earlier run, and the switched-off stage leaves it as it
    // is.
    EXPECT_EQ(v[2], 3 * gain);
}

TEST(Filters, AxisLaneScrubTouchesOnlyItsLane) {
    BiquadStage design;
    initBiquad(&design, 180, 125, 0.9f, BIQUAD_NOTCH, 1.0f);
    AxisFilterSlot slot;
    setupAxisBiquad(&slot, design, false);
    // The infinite input in lane 1 poisons that lane's states.
    float v[kAxisLanes] = {1, std::numeric_limits<float>::infinity(), 3, 0};
    runAxisFilter(&slot, v);
    EXPECT_FALSE(std::isfinite(slot.biquad.y1[1]));
    scrubAxisFilterLane(&slot, 1);
    for (float lane1 : {slot.biquad.x1[1], slot.biquad.x2[1], slot.biquad.y1[1], slot.biquad.y2[1]}) {
        EXPECT_TRUE(std::isfinite(lane1));
    }
    // Scrubbing leaves the coefficients alone, and the other lanes keep their states: lane 0,
    // starting from zero, holds b0 · 1, and lane 2 holds its input 3.
    EXPECT_EQ(slot.biquad.b1[1], design.b1);
    EXPECT_EQ(slot.biquad.y1[0], design.b0 * 1.0f);
    EXPECT_EQ(slot.biquad.x1[2], 3.0f);
}

TEST(Filters, PhaseSlewAndShift) {
    PhaseCompensator p;
    initPhaseCompensator(&p, 100, 0, 125);
    // Zero phase: k = 1, so b0 + b1 - a1 ... the filter passes DC unchanged.
    float y = 0;
    for (int i = 0; i < 100; i++) y = applyPhaseCompensator(&p, 1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-5f);

    SlewLimiter s;
    initSlewLimiter(&s, 10, 50);
    EXPECT_EQ(applySlewLimiter(&s, 60), 60);  // below the threshold: anything goes
    EXPECT_EQ(applySlewLimiter(&s, 40), 60);  // a drop larger than 10 is refused
    EXPECT_EQ(applySlewLimiter(&s, 55), 55);

    ShiftLowPass f;
    initShiftLowPass(&f, 2, 4);
    int32_t out = 0;
    for (int i = 0; i < 100; i++) out = applyShiftLowPass(&f, 100);
    EXPECT_NEAR(out, 100, 1);
}

TEST(Vectors, BasicsAndRotations) {
    Vec3 zero{0, 0, 0}, out{1, 1, 1};
    // Normalizing the zero vector leaves zero rather than NaN.
    normalizeVec3(&out, &zero);
    EXPECT_TRUE(equalVec3(&out, &zero));
    Vec3 a{3, 0, 4};
    // (3, 0, 4) has length 5, so its x becomes 3 / 5 = 0.6.
    normalizeVec3(&out, &a);
    EXPECT_FLOAT_EQ(out.x, 0.6f);
    EXPECT_FLOAT_EQ(lengthOfVec3(&a), 5);
    Vec3 x{1, 0, 0}, yv{0, 1, 0};
    crossVec3(&out, &x, &yv);
    EXPECT_EQ(out.z, 1.0f);

    Vector2 v{1, 0};
    rotateVec2(&v, kHalfPi);
    EXPECT_NEAR(v.x, 0, 1e-5f);
    EXPECT_NEAR(v.y, 1, 1e-5f);
    Vector2 b{0, 2};
    // b.x is 0, so v.x · b.y − v.y · b.x reduces to v.x · 2.
    EXPECT_FLOAT_EQ(crossVec2(&v, &b), v.x * 2);

    // A yaw of 90 degrees as an alignment equals the yaw matrix.
    Matrix3x3 m, yaw;
    // The yaw alignment is in tenths of a degree, so 900 is 90 degrees.
    const int16_t align[3] = {0, 0, 900};
    buildAlignmentMatrix(&m, align);
    yawRotationMatrix(&yaw, 90 * kRadiansPerDegree);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) EXPECT_NEAR(m.m[r][c], yaw.m[r][c], 1e-5f);
    }
    Vec3 p{1, 0, 0};
    multiplyMatrixVec3(&out, &m, &p);
    // The matrix turns the x axis onto +y; the transpose below turns it onto −y.
    EXPECT_NEAR(out.y, 1, 1e-5f);
    rotateVectorByMatrix(&p, &m);  // transpose: the other way round
    EXPECT_NEAR(p.y, -1, 1e-5f);
}

TEST(GpsText, DegreesMinutes) {
    // The text is degrees followed by minutes: 4807.038 is 48° 7.038′ = 48.1173°, scaled by 10^7
    // to 481173000, and 11° 31′ truncates to 115166666.
    struct Case {
        const char* text;
        int32_t expect;
    } cases[] = {
        {"4807.038", 481173000},
        {"4807.0380", 481173000},
        {"01131.000", 115166666},
        {"4807", 481166666},
        {"", 0},
        {"N", 0},
        {"999999999999999", 0},   // 15 digits: degrees far out of range
        {"1234567890123456", 0},  // 16 digits
        {"99999999999999999999999", 0},
        {"21500.0000", 0},  // would not fit in 32 bits
        {"18000.0000", 1800000000},
    };
    // Empty or non-digit text and overlong or out-of-range values give 0; 180° gives 1800000000,
    // still below the 32-bit limit that 215° would pass.
    for (const auto& c : cases) {
        EXPECT_EQ(parseDegreesMinutes(c.text), c.expect) << c.text;
    }
}

}  // namespace
}  // namespace avq::fw
