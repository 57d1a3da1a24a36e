// The rate curves by hand-worked points of every rates type.
#include <gtest/gtest.h>

#include <cmath>

#include "library/overlay/rate_curve.h"

namespace avq {
namespace {

// Builds the params in field order; limit defaults to 1998 and quick to 0.
RateCurveParams rates(int type, float rc, float super, float expo, float limit = 1998, uint8_t quick = 0) {
    return RateCurveParams{type, rc, super, expo, limit, quick};
}

// Each row names a rates type (0 to 4; 9 is unknown and acts like 3), a stick position and the
// expected rate within 0.01. For example, type 0 with rc 100, super 70 at half stick gives
// 100/0.65 ≈ 153.85. The limit bounds both signs: limit 300 at full negative stick gives -300.
TEST(RateCurve, HandWorkedPointsOfEveryType) {
    const struct {
        const char* what;
        RateCurveParams params;
        float x, expected;
    } cases[] = {
        {"SKYVANE centre", rates(0, 100, 70, 0), 0.5f, 100 / 0.65f},
        {"SKYVANE full", rates(0, 100, 70, 0), 1, 200 / 0.3f},
        {"SKYVANE expo", rates(0, 100, 0, 50), 0.5f, 56.25f},
        {"SKYVANE rc rate past 2", rates(0, 250, 0, 0), 0.5f, 977},
        {"SKYVANE super rate 100 hits the limit", rates(0, 100, 100, 0), 1, 1998},
        {"RACEFLIGHT", rates(1, 37, 80, 0), 1, 666},
        {"RACEFLIGHT half", rates(1, 37, 80, 0), 0.5f, 259},
        {"RACEFLIGHT expo", rates(1, 37, 80, 50), 0.5f, 161.875f},
        {"KISS", rates(2, 100, 70, 0), 1, 200 / 0.3f},
        {"KISS half", rates(2, 100, 70, 0), 0.5f, 100 / 0.65f},
        {"KISS never past 1998", rates(2, 100, 100, 0, 5000), 1, 1998},
        {"ACTUAL", rates(3, 7, 67, 0), 1, 670},
        {"ACTUAL half", rates(3, 7, 67, 0), 0.5f, 185},
        {"ACTUAL expo", rates(3, 7, 67, 50), 0.5f, 114.6875f},
        {"ACTUAL negative stick", rates(3, 7, 67, 0), -1, -670},
        {"unknown type counts as ACTUAL", rates(9, 7, 67, 0), 1, 670},
        {"QUICK", rates(4, 35, 67, 0), 1, 670},
        {"QUICK half", rates(4, 35, 67, 0), 0.5f, 63.378378f},
        {"QUICK expo on rc", rates(4, 35, 67, 40, 1998, 1), 0.5f, 44.364865f},
        {"QUICK never past 1998", rates(4, 20, 255, 0, 5000), 1, 1998},
        {"a smaller limit holds", rates(3, 7, 67, 0, 500), 1, 500},
        {"a smaller limit holds below", rates(0, 100, 70, 0, 300), -1, -300},
    };
    for (const auto& c : cases) EXPECT_NEAR(rateCurve(c.params, c.x), c.expected, 0.01f) << c.what;
}

// With rc 0, type 4 must give exactly 0 and a finite value at every stick position, with quick at
// 0 or 1 alike.
TEST(RateCurve, QuickWithAnRcRateOfZeroIsFlat) {
    for (float x : {-1.0f, -0.3f, 0.0f, 0.5f, 1.0f}) {
        for (uint8_t quick : {0, 1}) {
            const float v = rateCurve(rates(4, 0, 67, 30, 1998, quick), x);
            EXPECT_TRUE(std::isfinite(v)) << x;
            EXPECT_EQ(v, 0.0f) << x;
        }
    }
}

}  // namespace
}  // namespace avq
