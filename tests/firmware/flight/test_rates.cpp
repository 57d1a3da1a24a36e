/*
 * Checks each stick-to-rate curve returned by rateCurveFor against expected rates at centre, half
 * and full stick. The profiles are built by profileFor, which sets only axis 0 and zeroes every
 * other field. The curve functions take the profile, the axis, the signed deflection and its
 * magnitude, as the calls pass (-1, 1) for full negative stick.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/rates.h"

namespace avq::fw {
namespace {

struct CurveCase {
    const char* name;
    uint8_t type;
    uint8_t rcRate;
    uint8_t expo;
    uint8_t superRate;
    float atMinusOne;
    float atHalf;
    float atOne;
};

// Zero-filling first makes every field not taken from the case start at 0, quickrates_rc_expo
// included.
RateProfile profileFor(const CurveCase& c) {
    RateProfile p;
    std::memset(&p, 0, sizeof p);
    p.rates_type = c.type;
    p.rcRates[0] = c.rcRate;
    p.rcExpo[0] = c.expo;
    p.rates[0] = c.superRate;
    return p;
}

// Expected rates in deg/s at deflections -1, 0.5 and 1. The unknown type 9 must produce the
// SKYVANE values.
const CurveCase kCurves[] = {
    {"SKYVANE", kRatesSkyvane, 100, 0, 70, -666.6667f, 153.84616f, 666.6667f},
    {"SKYVANE high rc rate", kRatesSkyvane, 250, 0, 0, -1954.0f, 977.0f, 1954.0f},
    {"RACEFLIGHT", kRatesRaceflight, 37, 50, 80, -666.0f, 161.875f, 666.0f},
    {"KISS", kRatesKiss, 100, 0, 70, -666.6667f, 153.84616f, 666.6667f},
    {"ACTUAL", kRatesActual, 7, 0, 67, -670.0f, 185.0f, 670.0f},
    {"ACTUAL expo", kRatesActual, 7, 50, 67, -670.0f, 114.6875f, 670.0f},
    {"QUICK", kRatesQuick, 100, 0, 67, -670.0f, 154.02299f, 670.0f},
    {"unknown type uses SKYVANE", 9, 100, 0, 70, -666.6667f, 153.84616f, 666.6667f},
};

TEST(RateCurves, AllTypesAtKeyDeflections) {
    for (const CurveCase& c : kCurves) {
        SCOPED_TRACE(c.name);
        const RateProfile p = profileFor(c);
        const RateCurveFn curve = rateCurveFor(c.type);
        EXPECT_EQ(curve(&p, 0, 0.0f, 0.0f), 0.0f);
        // Tolerances are relative to each expected rate, so high-rate cases get a proportionally
        // wider band.
        EXPECT_NEAR(curve(&p, 0, -1.0f, 1.0f), c.atMinusOne, 1e-3f * std::abs(c.atMinusOne));
        EXPECT_NEAR(curve(&p, 0, 0.5f, 0.5f), c.atHalf, 1e-4f * c.atHalf);
        EXPECT_NEAR(curve(&p, 0, 1.0f, 1.0f), c.atOne, 1e-4f * c.atOne);
    }
}

// Centred sticks must never command a rotation, whatever the tuning.
TEST(RateCurves, CentredStickGivesZeroForEveryTypeAndTuning) {
    // 5 types × 5 rc rates × 3 expos × 4 super rates × 2 quick-expo settings gives 600
    // combinations, and each must map centre stick to exactly 0.
    for (uint8_t type = 0; type <= 4; ++type) {
        for (int rc : {0, 1, 7, 100, 255}) {
            for (int expo : {0, 50, 100}) {
                for (int sr : {0, 67, 100, 255}) {
                    for (uint8_t quickExpo : {0, 1}) {
                        CurveCase c{"", type, uint8_t(rc), uint8_t(expo), uint8_t(sr), 0, 0, 0};
                        RateProfile p = profileFor(c);
                        p.quickrates_rc_expo = quickExpo;
                        EXPECT_EQ(rateCurveFor(type)(&p, 0, 0.0f, 0.0f), 0.0f)
                            << "type " << int(type) << " rc " << rc << " expo " << expo << " sr " << sr;
                    }
                }
            }
        }
    }
}

TEST(RateCurves, ActualCentreSensitivityIsTenTimesRcRate) {
    CurveCase c{"", kRatesActual, 7, 0, 67, 0, 0, 0};
    const RateProfile p = profileFor(c);
    // Dividing by a 1e-4 deflection approximates the slope at centre, which for rcRate 7 should be
    // 70.
    EXPECT_NEAR(actualRate(&p, 0, 1e-4f, 1e-4f) / 1e-4f, 70.0f, 0.1f);
}

TEST(RateCurves, KissAndQuickAreClampedAtFullStick) {
    CurveCase kiss{"", kRatesKiss, 255, 0, 99, 0, 0, 0};
    RateProfile p = profileFor(kiss);
    // Even at rcRate 255 and super rate 99, KISS stops at 1998; QUICK keeps the sign when clamped.
    EXPECT_EQ(kissRate(&p, 0, 1.0f, 1.0f), 1998.0f);
    CurveCase quick{"", kRatesQuick, 255, 0, 255, 0, 0, 0};
    p = profileFor(quick);
    p.quickrates_rc_expo = 1;
    EXPECT_EQ(quickRate(&p, 0, -1.0f, 1.0f), -1998.0f);
}

}  // namespace
}  // namespace avq::fw
